'use strict';
// Consent view. A placeholder until the view is built: the page loads whole and shows the card's
// loading state.

function bindConsentButtons() {}

function loadConsentSession() {}

function renderConsentCard() {}

function finishConsent() {}
