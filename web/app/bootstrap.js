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

// Without a token in the address or the tab's storage only the console's cookie can admit the page.
async function cookieAdmitsPage() {
  try {
    const res = await fetch('/api/local/ping', { credentials: 'same-origin' });
    return res.ok;
  } catch (_) {
    return false;
  }
}

function showTokenMissing() {
  state.mode = 'token-missing';
  document.body.classList.remove('mode-loading');
  document.body.classList.add('mode-token-missing');
  qs('app-shell').classList.add('is-hidden');
  qs('consent-view').classList.add('is-hidden');
  setText('token-missing-title', tr('请用带令牌的地址打开控制台', 'Open the console with its token'));
  setText('token-missing-text', tr(
    '这个地址缺少访问令牌。请打开数据目录中 gui.json 里带 ?token= 的地址（默认 ~/.corvane/gui.json 的 url 加 token），或 scripts/run.sh 启动时打印的那一行地址。',
    'This address lacks the access token. Open the address with ?token= from gui.json in the data home (the url and token in ~/.corvane/gui.json by default), or the line scripts/run.sh prints when it starts.'));
  setText('token-missing-address', window.location.origin + '/?token=…');
  qs('token-missing-view').classList.remove('is-hidden');
}

// A restarted console or a wrong token: the page would fail every request and reconnect for ever.
// It forgets the token and its connection and says how to open the console instead. The console's
// cookie is out of the page's reach (HttpOnly), and a stale one admits nothing.
function forgetRefusedToken() {
  if (state.mode === 'token-missing') return;
  state.token = '';
  try {
    window.sessionStorage.removeItem(TOKEN_STORAGE_KEY);
  } catch (_) {
    // Nothing stored.
  }
  clearSseTimer();
  if (state.sse) {
    state.sse.close();
    state.sse = null;
  }
  hideSseBanner();
  for (const overlay of getOverlayStack()) closeOverlay(overlay.id);
  qs('toast-container').innerHTML = '';
  showTokenMissing();
}

function bootstrap() {
  initToken();
  if (!state.token) {
    cookieAdmitsPage().then((admitted) => (admitted ? startPage() : showTokenMissing()));
    return;
  }
  startPage();
}

function startPage() {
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
