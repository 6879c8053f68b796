'use strict';
// Share wizard. A placeholder until the wizard is built.

function handleRelayAnalyzeProgress() {}

function handleRelayAnalyzeDone() {}

function rerenderShareWizardForLanguage() {}

function closeShareModal() {
  closeOverlay('share-modal-backdrop');
}
