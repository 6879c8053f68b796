'use strict';
// The status cycle: status and held sessions from the console, handed to the language tables and to
// every view that shows them; and the sidebar's share of it (version, account button, badges).

function isPolicyPaused(policy) {
  const until = policy && policy.paused_until;
  if (!until) return false;
  const at = new Date(until).getTime();
  return Number.isFinite(at) && at > Date.now();
}

function setText(id, text) {
  const el = qs(id);
  if (el) el.textContent = text;
}

function setBadge(id, count, title) {
  const el = qs(id);
  if (!el) return;
  if (count > 0) {
    el.textContent = String(count);
    if (title) el.setAttribute('title', title);
    el.classList.remove('is-hidden');
  } else {
    el.textContent = '';
    el.classList.add('is-hidden');
  }
}

function renderGlobalStatus() {
  const status = state.status || {};
  const pendingCount = Array.isArray(state.pending) && state.pending.length ? state.pending.length : toNumber(status.pending_count);
  const queueCount = toNumber(status.queue_count);
  const version = String(status.version || '').trim();
  setText('sidebar-app-version', version ? 'v' + version : 'v-');
  setText('nav-settings-label', version ? tf('设置({v})', 'Settings ({v})', { v: version }) : t('nav.settings'));
  if (version && !state.update.checkedOnce) {
    state.update.checkedOnce = true;
    checkAppUpdate(false);
  }

  const dot = qs('sidebar-account-dot');
  const btn = qs('sidebar-account-btn');
  let dotClass = 'is-offline';
  let label = t('nav.account.login');
  let tip = t('nav.account.loginTitle');
  if (isAccountLoggedIn()) {
    const name = String((status.employee && status.employee.name) || '').trim();
    const org = String(status.org || '').trim();
    dotClass = 'is-online';
    label = name || org || tr('已登录', 'Signed In');
    const orgPart = name && org ? ' · ' + org : '';
    tip = tf('{name}{org}（点击查看账号设置）', '{name}{org} (Click to view account settings)', { name: name || org, org: orgPart });
  } else if (String(status.auth_error || '').trim()) {
    dotClass = 'is-error';
    label = tr('连接异常', 'Connection Error');
    tip = tf('连接异常：{err}', 'Connection error: {err}', { err: status.auth_error });
  }
  if (dot) dot.className = 'account-dot ' + dotClass;
  setText('sidebar-account-label', label);
  if (btn) btn.setAttribute('title', tip);

  setBadge('nav-pending-badge', pendingCount);
  setBadge('nav-queue-badge', queueCount, tf('待发送队列: {n}', 'Pending queue: {n}', { n: queueCount }));

  const banner = qs('paused-banner');
  if (banner) {
    const paused = isPolicyPaused(state.policy);
    banner.classList.toggle('is-hidden', !paused);
    if (paused) setText('paused-banner-text', tf('已暂停至 {t}', 'Paused until {t}', { t: formatTime(state.policy.paused_until) }));
  }
}

function applyStatusPayload() {
  renderGlobalStatus();
  renderOverviewTab();
  renderOverviewSetupBanner();
  renderOnboardingState();
  maybeAutoOpenOnboarding();
  // The console leaves the flag out while it is false.
  if (isAccountLoggedIn() && state.policy && !state.policy.onboarding_completed) markOnboardingCompleted();
  refreshRelayUnreadBadge();
  if (state.activeTab === 'relay') {
    const offline = qs('relay-offline-banner');
    if (offline) offline.classList.toggle('is-hidden', !relayNeedsSignIn());
    if (isAccountLoggedIn() && !state.relay.loadedOnce && !state.relay.loading) loadRelayTab();
    else if (!isAccountLoggedIn()) renderRelayList();
  }
  if (state.activeTab === 'sessions') renderSessionsOwnerScope();
  if (state.activeTab === 'overview' && isAccountLoggedIn() && !state.analytics.data && !state.analytics.loading) {
    loadOverviewAnalytics();
  }
  if (state.activeTab === 'settings') renderSettingsView();
}

// The page head starts the first cycle's two requests before the scripts load; the first cycle takes
// their replies once.
function takeFirstStatusRequests(refresh) {
  const first = window.__tavoroFirstStatus;
  window.__tavoroFirstStatus = null;
  if (!first || refresh) return null;
  return [first.status.then(readApiReply), first.pending.then(readApiReply)];
}

// The first cycle while it runs: a view that needs the status waits for it and asks again only when
// it brought none.
let firstStatusCycle = null;

async function statusKnown() {
  if (!state.status && firstStatusCycle) await firstStatusCycle;
  if (!state.status) await refreshStatusAndPending();
}

function refreshStatusAndPending(options) {
  const refresh = !!(options && options.refresh);
  const early = takeFirstStatusRequests(refresh);
  const cycle = applyStatusReplies(early || [
    apiFetch('/api/local/status' + (refresh ? '?refresh=1' : '')),
    apiFetch('/api/local/pending'),
  ]);
  if (early) {
    firstStatusCycle = cycle;
    cycle.finally(() => { firstStatusCycle = null; }).catch(() => {});
  }
  return cycle;
}

async function applyStatusReplies(requests) {
  const seq = I18N.getMutationSeq();
  const [statusResult, pendingResult] = await Promise.allSettled(requests);
  if (statusResult.status === 'rejected') {
    const err = statusResult.reason;
    showToast(tf('刷新状态失败: {err}', 'Failed to refresh status: {err}', { err: (err && err.message) || String(err) }), 'error');
    return;
  }
  const status = statusResult.value || {};
  state.status = status;
  state.policy = status.policy && typeof status.policy === 'object' ? status.policy : {};
  const pendingReply = pendingResult.status === 'fulfilled' ? pendingResult.value : null;
  state.pending = pendingReply && Array.isArray(pendingReply.pending) ? pendingReply.pending : [];
  I18N.syncFromBackend(status, { mutationSeq: seq });
  rememberSignedIn(isAccountLoggedIn());
  applyStatusPayload();
}

// The next page's head asks for the cloud list before its status is in when this page saw an account.
function rememberSignedIn(signedIn) {
  try {
    const value = signedIn ? '1' : '0';
    if (window.localStorage.getItem(SIGNED_IN_STORAGE_KEY) !== value) window.localStorage.setItem(SIGNED_IN_STORAGE_KEY, value);
  } catch (_) {
    // No storage: the page head waits for the status.
  }
}
