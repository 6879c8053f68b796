'use strict';
// Sign-in and onboarding dialog. A placeholder until the dialog is built: the account button and the
// setup banner open the bare dialog.

function renderOnboardingState() {}

function maybeAutoOpenOnboarding() {}

function markOnboardingCompleted() {}

function openOnboarding() {
  openOverlay('onboarding-backdrop');
}

function completeSignIn() {
  refreshStatusAndPending({ refresh: true });
}
