'use strict';
// Tabs: the names the console and the app shell may use, the switch, and __tavoroNavigate.

function normalizeTabName(name) {
  const n = String(name == null ? '' : name).trim();
  if (n === 'sync' || n === 'remote') return 'sessions';
  if (n === 'shares') return 'relay';
  if (n === 'privacy') return 'privacy';
  return VALID_TABS.includes(n) ? n : 'relay';
}

function scrollToPrivacy() {
  const fold = qs('settings-rules-redact-fold');
  if (fold) fold.open = true;
  requestAnimationFrame(() => {
    const target = fold || qs('settings-privacy-section');
    if (target) target.scrollIntoView({ behavior: 'smooth', block: 'start' });
  });
}

function switchTab(name) {
  const normalized = normalizeTabName(name);
  const privacy = normalized === 'privacy';
  const tab = privacy ? 'settings' : normalized;
  state.activeTab = tab;
  document.querySelectorAll('[data-tab]').forEach((btn) => {
    const active = btn.getAttribute('data-tab') === tab;
    btn.classList.toggle('is-active', active);
    btn.setAttribute('aria-selected', active ? 'true' : 'false');
  });
  for (const other of VALID_TABS) {
    const panel = qs('tab-' + other);
    if (panel) panel.classList.toggle('is-hidden', other !== tab);
  }
  try {
    const url = window.location.pathname + window.location.search + '#' + (privacy ? 'privacy' : tab);
    // Opened on the tab already, the address stays as it is: rewriting it costs the page's start.
    if (url !== window.location.pathname + window.location.search + window.location.hash) window.history.replaceState(window.history.state, '', url);
  } catch (_) {
    // Some embedders refuse history changes; the tab still switches.
  }
  if (tab === 'relay') {
    const offline = qs('relay-offline-banner');
    if (offline && state.status) offline.classList.toggle('is-hidden', !relayNeedsSignIn());
    loadRelayTab();
  } else if (tab === 'sessions') {
    renderSessionsOwnerScope();
    if (!state.sessions.loaded && !state.sessions.loading) loadSessions();
  } else if (tab === 'overview') {
    refreshStatusAndPending();
    if (!state.overview7d) loadOverview7dStats();
    loadOverviewAnalytics();
  } else if (tab === 'assistant') {
    loadAssistantTab();
  } else if (tab === 'settings') {
    renderSettingsView();
    if (privacy) scrollToPrivacy();
  }
}

const RELAY_STATUS_FILTERS = ['pending', 'acknowledged', 'handed_off', 'ignored'];
const RELAY_SUBTABS = ['received', 'sent', 'links'];

function navigateToTarget(target) {
  const raw = target && typeof target === 'object' ? target : {};
  const field = (name) => String(raw[name] == null ? '' : raw[name]).trim();
  const given = field('tab');
  const subtab = field('subtab');
  const status = field('status');
  const chatId = field('chat_id');
  const reportId = field('report_id');
  let tab = given ? normalizeTabName(given) : state.activeTab;
  if (given) switchTab(tab);
  if (tab === 'privacy') tab = 'settings';
  if (tab === 'relay') {
    if (RELAY_STATUS_FILTERS.includes(status)) setRelayStatusFilter(status);
    if (RELAY_SUBTABS.includes(subtab)) switchRelaySubtab(subtab);
    else if (status) switchRelaySubtab('received');
  } else if (tab === 'assistant') {
    if (subtab === 'reports' || reportId) openAssistantReports(reportId);
    else openAssistantChat(chatId);
  }
}

window.__tavoroNavigate = navigateToTarget;
