'use strict';
// Sign-in and onboarding: the dialog that opens once while signed out, the server address editors,
// the browser sign-in, the pasted code and what follows a completed sign-in.

const SERVER_URL_PATTERN = /^https?:\/\/\S+$/i;

function isValidServerUrl(value) {
  return SERVER_URL_PATTERN.test(String(value || ''));
}

function statusServerUrl(status) {
  const s = status || {};
  return String(s.server_url || s.default_server_url || '').trim();
}

function setServerUrlHint(el, text, kind) {
  if (!el) return;
  el.textContent = text || '';
  el.className = 'server-url-hint' + (kind ? ' is-' + kind : '') + (text ? '' : ' is-hidden');
}

const ENV_OVERRIDE_HINT = ['当前检测到环境变量 CORVANE_SERVER_URL 覆盖', 'Overridden by CORVANE_SERVER_URL environment variable'];

function serverInputPairs() {
  return [
    { input: qs('set-server-url-input'), hint: qs('set-server-url-hint'), dirty: 'setDirty' },
    { input: qs('ob-server-url-input'), hint: qs('ob-server-url-hint'), dirty: 'obDirty' },
  ];
}

function syncServerUrlInputs(status, force) {
  if (!status) return;
  const override = tr(ENV_OVERRIDE_HINT[0], ENV_OVERRIDE_HINT[1]);
  for (const { input, hint, dirty } of serverInputPairs()) {
    if (!input) continue;
    input.placeholder = String(status.default_server_url || '');
    if (force || (document.activeElement !== input && !state.serverConfig[dirty])) input.value = String(status.server_url || '');
    if (status.server_url_env_override && hint) {
      const hidden = hint.classList.contains('is-hidden');
      if (hidden || ENV_OVERRIDE_HINT.includes(hint.textContent)) setServerUrlHint(hint, override, 'warn');
    }
  }
}

function renderOnboardingState() {
  const status = state.status;
  if (!status) return;
  const ob = state.onboarding;
  const signedIn = isAccountLoggedIn();
  qs('ob-server-url-display').textContent = statusServerUrl(status) || '-';
  const badge = qs('ob-step1-badge');
  badge.className = 'badge ' + (signedIn ? 'badge-success' : 'badge-warning');
  badge.textContent = signedIn ? tr('✓ 已授权', '✓ Authorized') : tr('待授权', 'Pending');
  qs('ob-browser-login-btn').textContent = signedIn
    ? tr('重新通过浏览器授权 / 切换账号', 'Re-authorize / Switch Account in Browser')
    : tr('打开浏览器一键授权登录', 'Sign In via Browser');
  const summary = qs('ob-login-account-summary');
  if (signedIn) {
    qs('ob-login-pending-hint').classList.add('is-hidden');
    const user = (status.auth_me && status.auth_me.user) || {};
    const emp = String((status.employee && status.employee.name) || user.display_name || '').trim() || tr('团队账号', 'Team Account');
    const orgName = String(status.org || user.enterprise_id || '').trim();
    summary.textContent = tf('当前已授权：{emp}{org}', 'Authorized as: {emp}{org}', { emp, org: orgName ? ' (' + orgName + ')' : '' });
    summary.classList.remove('is-hidden');
  } else {
    summary.textContent = '';
    summary.classList.add('is-hidden');
  }
  qs('ob-server-edit-row').classList.toggle('is-hidden', !ob.showServerEdit);
  qs('ob-exchange-wrap').classList.toggle('is-hidden', !ob.showExchange);
  syncServerUrlInputs(status, false);
}

function openOnboarding() {
  const ob = state.onboarding;
  state.serverConfig.obDirty = false;
  ob.showServerEdit = false;
  ob.showExchange = false;
  ob.exchanging = false;
  setServerUrlHint(qs('ob-exchange-error'), '', '');
  renderOnboardingState();
  syncServerUrlInputs(state.status, true);
  openOverlay('onboarding-backdrop');
}

function closeOnboarding(dismissed) {
  if (dismissed) {
    state.onboarding.dismissed = true;
    markOnboardingCompleted();
  }
  closeOverlay('onboarding-backdrop');
}

function maybeAutoOpenOnboarding() {
  const ob = state.onboarding;
  if (state.mode !== 'control' || !state.status || ob.autoPrompted || ob.dismissed || isAccountLoggedIn() || accountAuthError()) return;
  ob.autoPrompted = true;
  openOnboarding();
}

// Only the one member is sent, so a consent answered meanwhile elsewhere is not overwritten by this
// page's older copy of the policy.
async function markOnboardingCompleted() {
  const ob = state.onboarding;
  if ((state.policy && state.policy.onboarding_completed) || ob.autoCompletedSent) return;
  ob.autoCompletedSent = true;
  try {
    const reply = await apiFetch('/api/local/policy', { method: 'PUT', body: { onboarding_completed: true } });
    if (reply && reply.policy && typeof reply.policy === 'object') state.policy = reply.policy;
    else state.policy = Object.assign({}, state.policy, { onboarding_completed: true });
  } catch (_) {
    ob.autoCompletedSent = false;
  }
}

function resetRemoteViewsAfterServerSwitch() {
  state.overview7d = null;
  state.remote.viewer = null;
  state.remote.colleagues = null;
  forgetRelayResults();
  forgetRemoteSessions();
  state.analytics.data = null;
  state.analytics.error = '';
  forgetUpdateCheck();
  state.update.checkedOnce = false;
}

function reloadActiveView() {
  if (state.activeTab === 'relay') loadRelayTab();
  else if (state.activeTab === 'sessions') loadSessions();
  else if (state.activeTab === 'overview') loadOverviewAnalytics();
}

async function saveServerUrl(input, hint, button, reset) {
  const config = state.serverConfig;
  if (config.saving) return;
  const value = String((input && input.value) || '').trim();
  if (!reset) {
    if (!value) {
      setServerUrlHint(hint, tr('请输入远端服务地址（https://tavoro.example）', 'Enter a remote server URL (https://tavoro.example)'), 'error');
      showToast(tr('请输入远端服务地址', 'Please enter a server URL'), 'error');
      return;
    }
    if (!isValidServerUrl(value)) {
      const text = tr('服务地址须以 http:// 或 https:// 开头', 'Server URL must start with http:// or https://');
      setServerUrlHint(hint, text, 'error');
      showToast(text, 'error');
      return;
    }
  }
  config.saving = true;
  const label = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.textContent = tr('保存中...', 'Saving...');
  }
  try {
    const reply = await apiFetch('/api/local/auth/config', { method: 'POST', body: reset ? { reset_default: true } : { server_url: value } });
    config.setDirty = false;
    config.obDirty = false;
    const saved = String((reply.config && reply.config.server_url) || (state.status && state.status.default_server_url) || '');
    for (const pair of serverInputPairs()) if (pair.input) pair.input.value = saved;
    qs('ob-server-url-display').textContent = saved || '-';
    state.onboarding.showServerEdit = false;
    qs('ob-server-edit-row').classList.add('is-hidden');
    const ver = reply.server_version ? ' (v' + reply.server_version + ')' : '';
    if (reply.server_reachable) {
      const text = reply.server_changed
        ? tf('已切换并连通服务端{ver}，请重新授权登录', 'Switched & connected to server{ver}; please sign in again', { ver })
        : tf('已保存并连通服务端{ver}', 'Saved & connected to server{ver}', { ver });
      for (const pair of serverInputPairs()) setServerUrlHint(pair.hint, text, 'ok');
      showToast(text, 'success');
    } else {
      const reason = reply.health_error || tr('请检查地址与网络', 'Check URL and network');
      const text = tf('已保存地址，但暂无法连通：{reason}', 'URL saved, but server unreachable: {reason}', { reason });
      for (const pair of serverInputPairs()) setServerUrlHint(pair.hint, text, 'warn');
      showToast(text, 'info');
    }
    if (reply.server_changed) resetRemoteViewsAfterServerSwitch();
    await refreshStatusAndPending({ refresh: true });
    if (reply.server_changed) reloadActiveView();
  } catch (err) {
    setServerUrlHint(hint, errorText(err), 'error');
    showToast(tf('保存服务地址失败: {err}', 'Failed to save server URL: {err}', { err: errorText(err) }), 'error');
  } finally {
    config.saving = false;
    if (button) {
      button.disabled = false;
      button.textContent = label;
    }
  }
}

// Whether the sign-in that started last has ended; its end can reach the page before the start's reply.
let browserLoginEnded = false;

function noteBrowserLoginEnded() {
  browserLoginEnded = true;
}

async function triggerBrowserLogin(pendingHint, serverUrl) {
  const address = String(serverUrl || '').trim();
  if (address && !isValidServerUrl(address)) {
    showToast(tr('服务地址须以 http:// 或 https:// 开头', 'Server URL must start with http:// or https://'), 'error');
    return;
  }
  browserLoginEnded = false;
  try {
    await apiFetch('/api/local/auth/login/start', { method: 'POST', body: address ? { server_url: address } : {} });
    state.serverConfig.setDirty = false;
    state.serverConfig.obDirty = false;
    // Ended already: the hint and the toast would tell of a page that is no longer waiting.
    if (browserLoginEnded) return;
    if (pendingHint) pendingHint.classList.remove('is-hidden');
    showToast(tr('已在默认浏览器中打开授权页面', 'Opened authorization page in browser'), 'info');
  } catch (err) {
    showToast(tf('启动登录失败: {err}', 'Failed to start sign-in: {err}', { err: errorText(err) }), 'error');
  }
}

async function submitOnboardingExchangeCode() {
  const ob = state.onboarding;
  if (ob.exchanging) return;
  const input = qs('ob-exchange-code-input');
  const error = qs('ob-exchange-error');
  const code = String(input.value || '').trim();
  if (!code) {
    setServerUrlHint(error, tr('请输入网页授权成功后显示的授权码', 'Enter the authorization code from your browser'), 'error');
    input.focus();
    return;
  }
  ob.exchanging = true;
  setServerUrlHint(error, '', 'error');
  const button = qs('ob-exchange-code-btn');
  const label = button.textContent;
  button.disabled = true;
  button.textContent = tr('验证中...', 'Verifying...');
  try {
    const body = { exchange_code: code };
    const server = String(qs('ob-server-url-input').value || '').trim();
    if (server) body.server_url = server;
    const reply = await apiFetch('/api/local/auth/exchange', { method: 'POST', body });
    await completeSignIn(reply.connected_agents, reply.already_authenticated === true);
  } catch (err) {
    setServerUrlHint(error, (err && err.message) || tr('授权码验证失败，请核对后重试', 'Code verification failed. Check and try again.'), 'error');
  } finally {
    ob.exchanging = false;
    button.disabled = false;
    button.textContent = label;
  }
}

async function completeSignIn(connectedAgents, alreadyAuthenticated) {
  if (isOverlayOpen('onboarding-backdrop')) closeOnboarding(true);
  qs('ob-exchange-code-input').value = '';
  setServerUrlHint(qs('ob-exchange-error'), '', 'error');
  for (const id of ['ob-login-pending-hint', 'set-login-pending-banner']) {
    const el = qs(id);
    if (el) el.classList.add('is-hidden');
  }
  const agents = (Array.isArray(connectedAgents) ? connectedAgents : []).filter((a) => String(a || '').trim() !== '');
  if (alreadyAuthenticated) showToast(tr('已确认授权并完成登录', 'Authorization verified and signed in'), 'success');
  else if (agents.length) showToast(tf('授权成功，已自动连接 {n} 个 AI 工具', 'Signed in and auto-connected {n} AI tools', { n: agents.length }), 'success');
  else showToast(tr('团队账号授权成功', 'Team account signed in'), 'success');
  await refreshStatusAndPending({ refresh: true });
  state.sessions.loaded = false;
  loadOverview7dStats();
  reloadActiveView();
  if (state.activeTab !== 'sessions') reloadSessionsQuietly();
}

VIEW_BINDERS.push(() => {
  const ob = state.onboarding;
  const on = (id, type, fn) => {
    const el = qs(id);
    if (el) el.addEventListener(type, fn);
  };
  on('ob-edit-server-btn', 'click', () => {
    ob.showServerEdit = !ob.showServerEdit;
    renderOnboardingState();
    if (ob.showServerEdit) qs('ob-server-url-input').focus();
  });
  on('ob-cancel-server-btn', 'click', () => {
    ob.showServerEdit = false;
    renderOnboardingState();
  });
  on('ob-server-url-input', 'input', () => { state.serverConfig.obDirty = true; });
  on('ob-server-url-input', 'keydown', (event) => {
    if (event.key === 'Enter' && !isComposing(event)) saveServerUrl(qs('ob-server-url-input'), qs('ob-server-url-hint'), qs('ob-save-server-btn'), false);
  });
  on('ob-save-server-btn', 'click', () => saveServerUrl(qs('ob-server-url-input'), qs('ob-server-url-hint'), qs('ob-save-server-btn'), false));
  on('ob-reset-server-btn', 'click', () => saveServerUrl(qs('ob-server-url-input'), qs('ob-server-url-hint'), qs('ob-reset-server-btn'), true));
  on('ob-browser-login-btn', 'click', () => {
    ob.showExchange = true;
    qs('ob-exchange-wrap').classList.remove('is-hidden');
    triggerBrowserLogin(qs('ob-login-pending-hint'), qs('ob-server-url-input').value);
  });
  on('ob-toggle-exchange-btn', 'click', () => {
    ob.showExchange = !ob.showExchange;
    qs('ob-exchange-wrap').classList.toggle('is-hidden', !ob.showExchange);
    if (ob.showExchange) qs('ob-exchange-code-input').focus();
  });
  on('ob-exchange-code-btn', 'click', submitOnboardingExchangeCode);
  on('ob-exchange-code-input', 'keydown', (event) => {
    if (event.key === 'Enter' && !isComposing(event)) submitOnboardingExchangeCode();
  });
  document.querySelectorAll('[data-action="browser-login"]').forEach((btn) => {
    btn.addEventListener('click', () => triggerBrowserLogin(qs('set-login-pending-banner')));
  });
});
