'use strict';
// Start-up: the token, the mode, the first tab and the live connection.

function refreshUiForLanguageChange() {
  if (state.mode === 'consent') {
    if (state.consentSession) renderConsentCard();
    return;
  }
  const select = qs('set-language-select');
  if (select) select.value = I18N.getPref();
  renderGlobalStatus();
  renderOverviewSetupBanner();
  renderOnboardingState();
  renderOverviewTab();
  if (state.analytics.data) renderOverviewAnalytics();
  rerenderSessionsForLanguage();
  rerenderRelayForLanguage();
  renderSettingsView();
  rerenderAssistantForLanguage();
  rerenderShareWizardForLanguage();
}

function bindControlCentre() {
  document.querySelectorAll('.nav-btn[data-tab]').forEach((btn) => {
    btn.addEventListener('click', () => switchTab(btn.getAttribute('data-tab')));
  });
  const account = qs('sidebar-account-btn');
  if (account) {
    account.addEventListener('click', () => {
      if (isAccountLoggedIn()) switchTab('settings');
      else openOnboarding();
    });
  }
  const reconnect = qs('sse-reconnect-btn');
  if (reconnect) reconnect.addEventListener('click', reconnectSSE);
  bindOverlays();
  bindViews();
}

function bootstrap() {
  initToken();
  window.addEventListener('beforeunload', () => {
    state.sseState.unloading = true;
  });
  const query = pageQuery();
  const body = document.body;
  if (query.get('view') === 'consent' || query.get('mode') === 'consent') {
    state.mode = 'consent';
    state.consentSessionKey = String(query.get('session_key') || '').trim();
    body.classList.remove('mode-loading');
    body.classList.add('mode-consent');
    I18N.applyDomI18n();
    qs('consent-view').classList.remove('is-hidden');
    qs('app-shell').classList.add('is-hidden');
    if (typeof window.__snapConsentWindow === 'function') {
      window.__snapConsentWindow();
      requestAnimationFrame(() => window.__snapConsentWindow());
    }
    I18N.onChange(refreshUiForLanguageChange);
    bindConsentButtons();
    connectSSE();
    loadConsentSession();
    return;
  }
  state.mode = 'control';
  body.classList.remove('mode-loading');
  body.classList.add('mode-control-center');
  I18N.applyDomI18n();
  qs('app-shell').classList.remove('is-hidden');
  qs('consent-view').classList.add('is-hidden');

  const week = computePresetRange(7);
  state.sessions.startDate = week.start;
  state.sessions.endDate = week.end;
  const start = qs('sessions-start-date');
  const end = qs('sessions-end-date');
  if (start) start.value = week.start;
  if (end) end.value = week.end;

  I18N.onChange(refreshUiForLanguageChange);
  bindControlCentre();
  connectSSE();
  window.addEventListener('hashchange', () => {
    const fragment = window.location.hash.replace(/^#/, '');
    if (fragment) switchTab(fragment);
  });

  const initial = normalizeTabName(query.get('tab') || window.location.hash.replace(/^#/, '') || 'relay');
  if (initial !== 'overview') refreshStatusAndPending();
  switchTab(initial);
  const target = {};
  let hasTarget = false;
  for (const name of ['subtab', 'chat_id', 'report_id', 'status']) {
    if (query.has(name)) {
      target[name] = query.get(name);
      hasTarget = true;
    }
  }
  if (hasTarget) navigateToTarget(Object.assign({ tab: initial }, target));
}

// The script is the last element of the body: the page skeleton is there already.
bootstrap();
