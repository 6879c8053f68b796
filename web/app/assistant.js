'use strict';
// Assistant tab. A placeholder until the view is built.

function loadAssistantTab() {}

function openAssistantChat() {}

function openAssistantReports() {}

function handleAssistantChatDelta() {}

function handleAssistantChatDone() {}

function handleAssistantReportProgress() {}

function handleAssistantReportDone() {}

function rerenderAssistantForLanguage() {}

function assistantSubtab() {
  return 'chat';
}

function closeTemplateSaveModal() {
  closeOverlay('template-save-modal-backdrop');
}

function closeEngineLoginModal() {
  closeOverlay('engine-login-modal-backdrop');
}

function closeEngineInstallModal() {
  closeOverlay('engine-install-modal-backdrop');
}
