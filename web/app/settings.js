'use strict';
// Settings tab: account and server, the agents' hooks and their path drawer, preferences, quit; the
// sync-policy and queue cards and the privacy fold. Every change is a console route followed by a
// status read, so the tab shows what the console stored.

const PLATFORM_LABELS = {
  darwin: ['macOS (菜单栏常驻)', 'macOS (Menu Bar)'],
  windows: ['Windows (系统托盘常驻)', 'Windows (System Tray)'],
  linux: ['Linux (后台/浏览器模式)', 'Linux (Daemon / Web UI)'],
};

const AGENT_DEFAULT_PATH_HINTS = {
  workbuddy: ['自动识别国内版 ~/.workbuddy/settings.json、WorkBuddy AI 国际版 ~/.workbuddy-ai/settings.json、~/.codebuddy/settings.json，以及环境变量 WORKBUDDY_CONFIG_DIR / CODEBUDDY_CONFIG_DIR。若安装或配置在其他目录，可在下方手动指定。',
    'Auto-detects ~/.workbuddy/settings.json, ~/.workbuddy-ai/settings.json, ~/.codebuddy/settings.json, and WORKBUDDY_CONFIG_DIR / CODEBUDDY_CONFIG_DIR. Specify custom paths below if needed.'],
  'claude-code': ['默认配置为 ~/.claude/settings.json（支持环境变量 CLAUDE_CONFIG_DIR）；也可指定 Claude CLI / 扩展所在位置或自定义配置目录。',
    'Defaults to ~/.claude/settings.json (supports CLAUDE_CONFIG_DIR). You can also specify the Claude CLI binary or custom config directory.'],
  codex: ['默认配置为 ~/.codex/hooks.json（支持环境变量 CODEX_HOME）；可指定 Codex 应用或自定义数据目录。',
    'Defaults to ~/.codex/hooks.json (supports CODEX_HOME). You can also specify the Codex app or custom data directory.'],
  antigravity: ['默认配置为 ~/.gemini/config/hooks.json（支持环境变量 ANTIGRAVITY_CONFIG_DIR / GEMINI_CONFIG_DIR）。',
    'Defaults to ~/.gemini/config/hooks.json (supports ANTIGRAVITY_CONFIG_DIR / GEMINI_CONFIG_DIR).'],
  cursor: ['默认配置为 ~/.cursor/hooks.json（支持环境变量 CURSOR_CONFIG_DIR）；也可指定 Cursor 安装位置或自定义配置目录。',
    'Defaults to ~/.cursor/hooks.json (supports CURSOR_CONFIG_DIR). You can also specify the Cursor app or custom config directory.'],
};
const OTHER_AGENT_PATH_HINT = ['可指定 AI 应用的可执行文件/安装目录，或直接指定配置目录 / JSON 配置文件。',
  'Specify the AI app executable/install folder, or a config folder / JSON config file.'];

// Unsaved edits of the terms box survive the re-renders that every state_changed brings.
let termsDraftDirty = false;
// The terms box holds the stored terms only once a policy was shown in it.
let termsBoxFilled = false;

function hookTargets() {
  const list = state.status && state.status.hook_targets;
  return Array.isArray(list) ? list : [];
}

function hookTarget(agent) {
  return hookTargets().find((h) => h && h.target === agent) || null;
}

function getPendingConnectTargets() {
  return hookTargets().filter((h) => h.detected && !h.installed && !h.disabled);
}

function setShown(id, shown) {
  const el = qs(id);
  if (el) el.classList.toggle('is-hidden', !shown);
}

function uploadMode() {
  const mode = state.policy && state.policy.upload_mode;
  return mode ? String(mode) : 'ask';
}

// Only absolute http(s) addresses become the web-console link.
function resolveSafeHttpUrl(...candidates) {
  for (const candidate of candidates) {
    const text = String(candidate || '').trim();
    if (!text) continue;
    try {
      const url = new URL(text);
      if (url.protocol === 'http:' || url.protocol === 'https:') return url.href;
    } catch (_) {
      // Not an address; try the next one.
    }
  }
  return '';
}

function renderSettingsSummaryCards() {
  const status = state.status;
  if (!status) return;
  const badge = qs('set-conn-badge');
  if (status.connected) {
    badge.className = 'badge badge-success';
    badge.textContent = tr('在线已连接', 'Connected');
    badge.removeAttribute('title');
  } else if (String(status.auth_error || '').trim()) {
    badge.className = 'badge badge-danger';
    badge.textContent = tr('连接异常', 'Connection Error');
    badge.setAttribute('title', status.auth_error);
  } else {
    badge.className = 'badge badge-warning';
    badge.textContent = tr('待认证/离线', 'Offline / Sign In');
    badge.removeAttribute('title');
  }
  syncServerUrlInputs(status, false);
  setText('set-org', String(status.org || '').trim() || '-');
  const employee = status.employee || {};
  const name = String(employee.name || '').trim();
  const dept = String(employee.department || '').trim();
  setText('set-identity', name ? name + (dept ? ' (' + dept + ')' : '') : tr('未配置', 'Not configured'));
  const targets = hookTargets();
  setText('set-tools-count', `${targets.filter((h) => h.installed).length} / ${targets.length || 5}`);
  const authError = !status.connected && String(status.auth_error || '').trim();
  const errorBox = qs('set-auth-error');
  errorBox.textContent = authError ? tf('连接失败：{err}', 'Connection failed: {err}', { err: status.auth_error }) : '';
  setShown('set-auth-error', !!authError);

  const mode = uploadMode();
  setText('set-mode-badge', I18N.translateModeLabel(mode));
  document.querySelectorAll('#set-mode-switch [data-upload-mode]').forEach((btn) => {
    btn.classList.toggle('is-active', btn.getAttribute('data-upload-mode') === mode);
  });
  setText('set-mode-hint', I18N.translateModeHint(mode));
  setShown('set-default-allow-row', mode === 'ask');
  qs('set-default-allow-checkbox').checked = !(state.policy && state.policy.default_allow_project_box === false);
  const paused = isPolicyPaused(state.policy);
  setShown('set-pause-btn', !paused);
  setShown('set-resume-btn', paused);

  const queued = toNumber(status.queue_count);
  setShown('set-queue-card', queued > 0);
  setText('set-queue-count', formatNumber(queued));
}

function hookCardHtml(h) {
  const name = agentLabel(h.target);
  const detected = !!(h.detected || h.installed);
  const status = h.installed ? badgeHtml('success', tr('已连接', 'Connected'))
    : detected ? badgeHtml('primary', tr('已检测到 · 未连接', 'Detected · Not Connected'))
      : badgeHtml('muted', tr('未检测到应用', 'App Not Detected'));
  const chips = [agentBadgeHtml(h.target)];
  if (h.variant) chips.push(`<span class="model-chip">${escapeHtml(h.variant)}</span>`);
  chips.push(status);
  if (h.is_custom) chips.push(badgeHtml('warning', tr('自定义位置', 'Custom Path')));
  if (h.warning) chips.push(badgeHtml('danger', tr('连接异常', 'Connection Issue')));
  const configs = Array.isArray(h.config_paths) && h.config_paths.length > 1 ? h.config_paths.join(' ; ') : (h.config_path || '-');
  const label = tf('切换 {name} 连接', 'Toggle {name} connection', { name });
  return `<div class="hook-card" data-hook-target="${escapeHtml(h.target)}">
    <div class="hook-card-head">${chips.join('')}
      <label class="switch"><input type="checkbox" data-hook-toggle="${escapeHtml(h.target)}" aria-label="${escapeHtml(label)}"${h.installed ? ' checked' : ''}><span class="switch-track"></span></label></div>
    <div class="hook-path"><b>${escapeHtml(tr('应用', 'App'))}</b>${escapeHtml(h.app_path || tr('未检测到安装路径', 'Install path not detected'))}</div>
    <div class="hook-path"><b>${escapeHtml(tr('配置', 'Config'))}</b>${escapeHtml(configs)}</div>
    ${h.warning ? `<div class="hook-warning">${escapeHtml(h.warning)}</div>` : ''}
    <div class="card-actions">
      <button type="button" class="btn btn-secondary btn-xs" data-hook-path="${escapeHtml(h.target)}">${escapeHtml(detected ? tr('修改位置', 'Change Path') : tr('指定位置', 'Set Path'))}</button>
      ${h.is_custom ? `<button type="button" class="btn btn-ghost btn-xs" data-hook-reset="${escapeHtml(h.target)}">${escapeHtml(tr('恢复默认', 'Reset Default'))}</button>` : ''}
    </div></div>`;
}

function renderHookCards() {
  const targets = hookTargets();
  const grid = qs('set-hook-grid');
  grid.innerHTML = targets.length ? targets.map(hookCardHtml).join('')
    : `<div class="empty-state">${escapeHtml(tr('暂未获取到 AI 工具检测信息。', 'No AI tool detection details available yet.'))}</div>`;
  const waiting = getPendingConnectTargets();
  setShown('set-new-agents-banner', waiting.length > 0);
  if (waiting.length) {
    const names = waiting.map((h) => agentLabel(h.target)).join(I18N.getLang() === 'en' ? ', ' : '、');
    setText('set-new-agents-text', tf('检测到 {n} 款已安装的本地 AI 工具尚未连接：{names}', 'Detected {n} installed local AI tool(s) not yet connected: {names}', { n: waiting.length, names }));
  }
}

function renderSettingsView() {
  const status = state.status;
  if (!status) return;
  // Until a status is held these controls would show guesses (both account buttons, no mode).
  for (const el of document.querySelectorAll('[data-needs-status]')) {
    el.removeAttribute('data-needs-status');
    el.disabled = false;
  }
  renderSettingsSummaryCards();
  const signedIn = isAccountLoggedIn();
  setShown('set-browser-login-btn', !signedIn);
  setShown('set-logout-btn', signedIn);
  if (signedIn) setShown('set-login-pending-banner', false);
  const link = qs('set-web-console-link');
  link.setAttribute('href', resolveSafeHttpUrl(status.server_url, status.default_server_url) || '#');
  const os = String(status.os || '').trim();
  const platform = PLATFORM_LABELS[os];
  setText('set-platform-label', platform ? tr(platform[0], platform[1]) : os || '-');
  const autostart = 'autostart' in status ? status.autostart === true
    : state.policy && 'auto_start' in state.policy ? state.policy.auto_start === true : true;
  qs('set-autostart-switch').checked = autostart;
  qs('set-notifications-switch').checked = !(state.policy && state.policy.notifications_enabled === false);
  qs('set-language-select').value = I18N.getPref();
  renderSettingsUpdateCard();
  renderHookCards();
  renderPrivacyTab();
}

function getDraftCustomTerms() {
  return String(qs('privacy-terms-input').value || '').split('\n').map((l) => l.replace(/\r$/, '').trim()).filter((l) => l !== '');
}

// The terms a preview redacts with: the box's draft once it was filled or edited; otherwise nothing,
// so the console applies the stored terms.
function previewCustomTerms() {
  return termsDraftDirty || termsBoxFilled ? getDraftCustomTerms() : undefined;
}

// A sync of the given sessions, masked with the terms the preview shows, so what goes is what it showed.
function runSessionSync(sessionKeys) {
  return apiFetch('/api/local/sync/run', {
    method: 'POST', body: { session_keys: sessionKeys, flush: true, custom_terms: previewCustomTerms() },
  });
}

function renderPrivacyTab() {
  const policy = state.policy || {};
  const terms = Array.isArray(policy.custom_redact_terms) ? policy.custom_redact_terms : [];
  if (!termsDraftDirty) qs('privacy-terms-input').value = terms.join('\n');
  if (state.policy) termsBoxFilled = true;
  const rules = Array.isArray(policy.project_rules) ? policy.project_rules : [];
  setText('privacy-rules-count', tfCount('{n} 条规则', '{n} rule', '{n} rules', { n: rules.length }));
  setText('privacy-terms-count', tfCount('{n} 条敏感词', '{n} term', '{n} terms', { n: terms.length }));
  const table = qs('privacy-rules-table');
  if (rules.length === 0) {
    table.innerHTML = `<div class="empty-state">${escapeHtml(tr('尚未配置任何项目目录规则。', 'No project directory rules configured yet.'))}</div>`;
    return;
  }
  const options = [['allow', '允许自动同步', 'Allow Auto Sync'], ['ask', '每次询问', 'Always Ask'], ['deny', '一律忽略', 'Always Ignore']];
  const rows = rules.map((rule, index) => {
    const name = I18N.translateProjectName(rule.project_name) || I18N.translateProjectName(rule.project_key) || '-';
    const where = rule.path || rule.project_key || '-';
    const select = options.map(([value, zh, en]) => `<option value="${value}"${rule.decision === value ? ' selected' : ''}>${escapeHtml(tr(zh, en))}</option>`).join('');
    return `<tr><td><strong>${escapeHtml(name)}</strong></td><td class="mono">${escapeHtml(where)}</td>
      <td><select class="select input-xs" data-rule-decision="${index}">${select}</select></td>
      <td class="meta">${escapeHtml(formatTime(rule.updated_at))}</td>
      <td><button type="button" class="btn btn-danger-outline btn-xs" data-rule-delete="${index}">${escapeHtml(tr('删除', 'Delete'))}</button></td></tr>`;
  }).join('');
  table.innerHTML = `<table class="data-table"><thead><tr><th>${escapeHtml(tr('项目名称', 'Project Name'))}</th>
    <th>${escapeHtml(tr('目录路径 / Project Key', 'Directory Path / Project Key'))}</th><th>${escapeHtml(tr('当前策略', 'Policy'))}</th>
    <th>${escapeHtml(tr('更新时间', 'Updated'))}</th><th>${escapeHtml(tr('操作', 'Action'))}</th></tr></thead><tbody>${rows}</tbody></table>`;
}

// Sends only the members that change, so a decision written meanwhile elsewhere survives.
async function savePolicyPatch(patch, toast) {
  try {
    const reply = await apiFetch('/api/local/policy', { method: 'PUT', body: patch });
    if (reply && reply.policy && typeof reply.policy === 'object') state.policy = reply.policy;
    const text = toast === undefined ? tr('同步策略已更新', 'Sync policy updated') : toast;
    if (text) showToast(text, 'success');
    refreshStatusAndPending();
    return true;
  } catch (err) {
    showToast(tf('保存策略失败: {err}', 'Failed to save policy: {err}', { err: errorText(err) }), 'error');
    return false;
  }
}

// Runs a request with its button disabled; success and failure toasts as given.
async function withButton(button, busyText, run) {
  const label = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    if (busyText) button.textContent = busyText;
  }
  try {
    return await run();
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = label;
    }
  }
}

function onAgentConnectionsChanged() {
  state.sessions.loaded = false;
  loadOverview7dStats();
  if (state.activeTab === 'sessions') loadSessions();
}

async function toggleHookTarget(agent, on, input) {
  const name = agentLabel(agent);
  const entry = hookTarget(agent);
  if (on && (!entry || !(entry.detected || entry.installed))) {
    input.checked = false;
    showToast(tf('未检测到 {name}，请先全盘扫描或手动指定应用/配置位置', '{name} not detected. Scan machine or specify its app/config path.', { name }), 'info');
    openAgentPathDrawer(agent, true);
    return;
  }
  input.disabled = true;
  try {
    await apiFetch(on ? '/api/local/hooks/install' : '/api/local/hooks/uninstall', { method: 'POST', body: { targets: [agent] } });
    showToast(on ? tf('{name} 已连接（新开终端/IDE 会话后生效）', '{name} connected (active in new terminal/IDE sessions)', { name })
      : tf('已断开 {name} 连接', 'Disconnected {name}', { name }), 'success');
    await refreshStatusAndPending();
    onAgentConnectionsChanged();
  } catch (err) {
    input.checked = !on;
    showToast(on ? tf('连接 {name} 失败: {err}', 'Failed to connect {name}: {err}', { name, err: errorText(err) })
      : tf('断开 {name} 失败: {err}', 'Failed to disconnect {name}: {err}', { name, err: errorText(err) }), 'error');
  } finally {
    input.disabled = false;
  }
}

async function connectAllAgents(button) {
  const waiting = getPendingConnectTargets();
  if (waiting.length === 0) return;
  await withButton(button, tr('连接中...', 'Connecting...'), async () => {
    try {
      await apiFetch('/api/local/hooks/install', { method: 'POST', body: { targets: waiting.map((h) => h.target) } });
      showToast(tf('已一键连接 {n} 款 AI 工具', 'Connected {n} AI tool(s)', { n: waiting.length }), 'success');
      await refreshStatusAndPending();
      onAgentConnectionsChanged();
    } catch (err) {
      showToast(tf('一键连接失败: {msg}', 'Quick connect failed: {msg}', { msg: errorText(err) }), 'error');
    }
  });
}

async function runAgentScan(deep, button) {
  const busy = deep ? tr('正在全盘扫描...', 'Scanning...') : tr('正在检测...', 'Detecting...');
  await withButton(button, busy, async () => {
    try {
      const reply = await apiFetch('/api/local/agents/detect', { method: 'POST', body: { deep: !!deep } });
      if (state.status && Array.isArray(reply.hook_targets)) {
        state.status.hook_targets = reply.hook_targets;
        applyStatusPayload();
      } else {
        await refreshStatusAndPending();
      }
      const n = toNumber(reply.detected_count);
      showToast(tf('扫描完成：已检测到 {n} 款本地 AI 工具', 'Scan complete: detected {n} local AI tools', { n }), n > 0 ? 'success' : 'info');
    } catch (err) {
      showToast(tf('扫描检测失败: {err}', 'Scan failed: {err}', { err: errorText(err) }), 'error');
    }
  });
}

function agentDefaultPathHint(agent) {
  const pair = AGENT_DEFAULT_PATH_HINTS[agent] || OTHER_AGENT_PATH_HINT;
  return tr(pair[0], pair[1]);
}

function openAgentPathDrawer(agent, connectOnSave) {
  const entry = hookTarget(agent) || { target: agent };
  const name = agentLabel(agent);
  const detected = !!(entry.detected || entry.installed);
  const appValue = entry.custom_app_path || entry.app_path || '';
  const configValue = entry.custom_config_path || (detected ? entry.config_path : '') || '';
  const example = tr('例如: ', 'e.g. ') + (entry.config_path || '~/.workbuddy-ai/settings.json');
  const pick = (kind, field, zh, en) => `<button type="button" class="btn btn-secondary btn-xs" data-pick-kind="${kind}" data-pick-field="${field}">${escapeHtml(tr(zh, en))}</button>`;
  const body = `<div class="drawer-form" data-path-drawer="${escapeHtml(agent)}">
    <div class="banner banner-info"><span>${escapeHtml(agentDefaultPathHint(agent))}</span>
      <button type="button" class="btn btn-secondary btn-xs" data-drawer-scan>${escapeHtml(tr('全盘扫描', 'Scan Machine'))}</button></div>
    <label class="field-label">${escapeHtml(tr('应用安装位置（可执行文件 / .app / 安装目录）', 'Application Path (executable / .app / install folder)'))}</label>
    <input type="text" id="agent-path-app" class="input input-sm mono" value="${escapeHtml(appValue)}">
    <div class="inline-form">${pick('app', 'agent-path-app', '选择应用文件...', 'Choose App...')}${pick('dir', 'agent-path-app', '选择安装目录...', 'Choose Install Folder...')}</div>
    <label class="field-label">${escapeHtml(tr('配置目录或配置文件（.json）', 'Config Folder or File (.json)'))}</label>
    <input type="text" id="agent-path-config" class="input input-sm mono" value="${escapeHtml(configValue)}" placeholder="${escapeHtml(example)}">
    <div class="inline-form">${pick('dir', 'agent-path-config', '选择配置目录...', 'Choose Config Folder...')}${pick('file', 'agent-path-config', '选择配置文件...', 'Choose Config File...')}</div>
    <div id="agent-path-error" class="banner banner-danger is-hidden"></div></div>`;
  const footer = `${entry.is_custom ? `<button type="button" class="btn btn-ghost btn-sm" data-drawer-reset>${escapeHtml(tr('恢复自动检测', 'Restore Auto-Detect'))}</button>` : ''}
    <span class="toolbar-spacer"></span>
    <button type="button" class="btn btn-secondary btn-sm" data-drawer-cancel>${escapeHtml(t('common.cancel'))}</button>
    <button type="button" class="btn btn-secondary btn-sm" data-drawer-save="false">${escapeHtml(tr('仅保存位置', 'Save Paths Only'))}</button>
    <button type="button" class="btn btn-primary btn-sm" data-drawer-save="true">${escapeHtml(tr('保存并立即连接', 'Save & Connect'))}</button>`;
  openDrawer(tr('工具位置与连接配置', 'Tool Path & Hook Configuration'), tf('{name} · 位置检测与连接', '{name} · Path & Connection', { name }), body, footer);
  state.pathDrawerAgent = agent;
  if (connectOnSave) {
    showPathDrawerError(tf('未在默认路径发现 {name}，请先「全盘扫描」或选择应用/配置位置后点击「保存并立即连接」。',
      '{name} was not found at default paths. Scan machine or pick paths below, then click Save & Connect.', { name }));
  }
}

function showPathDrawerError(text) {
  const box = qs('agent-path-error');
  if (!box) return;
  box.textContent = text || '';
  box.classList.toggle('is-hidden', !text);
}

async function pickAgentPath(button) {
  const agent = state.pathDrawerAgent;
  const field = qs(button.getAttribute('data-pick-field'));
  const title = agentLabel(agent) + ' · ' + button.textContent.replace(/\.\.\.$/, '');
  await withButton(button, tr('选择中...', 'Choosing...'), async () => {
    try {
      const reply = await apiFetch('/api/local/agents/pick-path', { method: 'POST', body: { kind: button.getAttribute('data-pick-kind'), title } });
      if (!reply.cancelled && reply.path && field) field.value = reply.path;
    } catch (err) {
      showPathDrawerError(tf('打开系统选择器失败，可直接手动粘贴路径: {err}', 'System picker failed; paste path directly: {err}', { err: errorText(err) }));
    }
  });
}

async function saveAgentPaths(button, connect) {
  const agent = state.pathDrawerAgent;
  const name = agentLabel(agent);
  const appPath = String(qs('agent-path-app').value || '').trim();
  const configPath = String(qs('agent-path-config').value || '').trim();
  if (!appPath && !configPath) {
    showPathDrawerError(tr('请至少填写或选择一个应用位置或配置位置', 'Please enter or select at least an app or config path'));
    return;
  }
  await withButton(button, connect ? tr('连接中...', 'Connecting...') : tr('保存中...', 'Saving...'), async () => {
    try {
      await apiFetch('/api/local/agents/config', { method: 'POST', body: { target: agent, app_path: appPath, config_path: configPath, connect } });
      closeDrawer();
      showToast(connect ? tf('{name} 位置已保存并完成连接（新开会话后生效）', '{name} path saved & connected (active in new sessions)', { name })
        : tf('{name} 自定义位置已保存', 'Custom path saved for {name}', { name }), 'success');
      await refreshStatusAndPending();
      onAgentConnectionsChanged();
    } catch (err) {
      showPathDrawerError(errorText(err));
    }
  });
}

async function resetAgentPath(agent) {
  const name = agentLabel(agent);
  try {
    await apiFetch('/api/local/agents/config', { method: 'POST', body: { target: agent, reset: true } });
    showToast(tf('已恢复 {name} 默认自动检测', 'Restored auto-detection for {name}', { name }), 'success');
    await refreshStatusAndPending();
    onAgentConnectionsChanged();
  } catch (err) {
    showToast(tf('恢复默认位置失败: {err}', 'Failed to reset path: {err}', { err: errorText(err) }), 'error');
  }
}

async function toggleAutostart(input) {
  const enabled = input.checked;
  try {
    await apiFetch('/api/local/autostart', { method: 'POST', body: { enabled } });
    showToast(enabled ? tr('已开启开机自启动', 'Launch at login enabled') : tr('已关闭开机自启动', 'Launch at login disabled'), 'success');
    refreshStatusAndPending();
  } catch (err) {
    input.checked = !enabled;
    showToast(tf('设置自启动失败: {err}', 'Failed to update launch at login: {err}', { err: errorText(err) }), 'error');
  }
}

function confirmSignOut() {
  openConfirmModal({
    title: tr('确认退出登录', 'Sign Out'),
    desc: tr('确定要退出当前团队账号并清除本地授权凭证吗？', 'Sign out of your team account and clear local credentials?'),
    warning: tr('退出后将暂停云端会话同步与协作接力；配置的服务端地址与本地项目规则会保留，随时可重新登录或切换账号。',
      'Cloud session sync and team relays will pause until you sign in again. Server URL and local project rules are preserved.'),
    confirmText: tr('确认退出', 'Sign Out'),
    onConfirm: async () => {
      // The user chose to sign out: the welcome dialog does not greet the signed-out page at once, also
      // when the console's event about it is answered before this reply.
      state.onboarding.autoPrompted = true;
      await apiFetch('/api/local/auth/logout', { method: 'POST', body: {} });
      resetRemoteViewsAfterServerSwitch();
      showToast(tr('已退出登录，可重新授权或切换其他账号', 'Signed out; you can sign in again or switch accounts'), 'success');
      refreshStatusAndPending();
    },
  });
}

async function quitClient() {
  try {
    await apiFetch('/api/local/quit', { method: 'POST', body: {} });
  } catch (_) {
    // The shell is asked to quit all the same.
  }
  postBridge({ action: 'quitApp' });
  closeThisWindow();
}

async function policyAction(run, success) {
  try {
    await run();
    showToast(success, 'success');
    refreshStatusAndPending();
  } catch (err) {
    showToast(tf('操作失败: {msg}', 'Action failed: {msg}', { msg: errorText(err) }), 'error');
  }
}

async function setUploadMode(mode) {
  try {
    const reply = await apiFetch('/api/local/policy', { method: 'PUT', body: { upload_mode: mode } });
    if (reply && reply.policy) state.policy = reply.policy;
    showToast(tr('上传模式已更新', 'Upload mode updated'), 'success');
    refreshStatusAndPending();
  } catch (err) {
    showToast(tf('更新模式失败: {msg}', 'Failed to update mode: {msg}', { msg: errorText(err) }), 'error');
  }
}

async function flushQueue(button) {
  await withButton(button, '', async () => {
    try {
      const reply = await apiFetch('/api/local/queue/flush', { method: 'POST', body: {} });
      showToast(tf('队列上传完成（成功 {n} 条）', 'Queue flushed ({n} uploaded)', { n: toNumber(reply.flushed) }), 'success');
      refreshStatusAndPending();
    } catch (err) {
      showToast(tf('上传队列失败: {msg}', 'Queue upload failed: {msg}', { msg: errorText(err) }), 'error');
    }
  });
}

function confirmClearQueue() {
  const n = toNumber(state.status && state.status.queue_count);
  if (n <= 0) {
    showToast(tr('当前本地上传队列为空', 'Local upload queue is empty'), 'info');
    return;
  }
  openConfirmModal({
    title: tr('确认清空本地上传队列', 'Clear Local Upload Queue'),
    desc: tf('确定要清空本地待发送队列中的 {n} 条事件吗？', 'Clear {n} pending event(s) from the local queue?', { n }),
    warning: tr('清空后这些尚未上传的事件将被永久移除，如需同步需后续通过历史扫描重新上传。',
      'Cleared events will be permanently removed from the pending queue. Use Scan History to re-upload them later if needed.'),
    confirmText: tr('确认清空', 'Clear Queue'),
    onConfirm: async () => {
      await apiFetch('/api/local/queue/clear', { method: 'POST', body: {} });
      showToast(tr('已清空本地上传队列', 'Local upload queue cleared'), 'success');
      refreshStatusAndPending();
    },
  });
}

async function browseRuleFolder(button) {
  await withButton(button, '', async () => {
    try {
      const reply = await apiFetch('/api/local/agents/pick-path', { method: 'POST', body: { kind: 'dir', title: tr('选择项目文件夹', 'Select Project Folder') } });
      if (reply.ok && !reply.cancelled && reply.path) {
        qs('privacy-rule-path').value = reply.path;
        const nameField = qs('privacy-rule-name');
        if (!String(nameField.value || '').trim()) nameField.value = lastPathPart(reply.path);
      }
    } catch (err) {
      showToast(tf('选择文件夹失败: {msg}', 'Failed to select folder: {msg}', { msg: errorText(err) }), 'error');
    }
  });
}

async function addProjectRule() {
  const pathField = qs('privacy-rule-path');
  const nameField = qs('privacy-rule-name');
  const path = String(pathField.value || '').trim();
  if (!path) return;
  try {
    await apiFetch('/api/local/policy/project-rule', {
      method: 'POST',
      body: { path, project_name: String(nameField.value || '').trim(), decision: qs('privacy-rule-decision').value },
    });
    pathField.value = '';
    nameField.value = '';
    showToast(tr('项目规则已添加', 'Project rule added'), 'success');
    refreshStatusAndPending();
  } catch (err) {
    showToast(tf('添加规则失败: {msg}', 'Failed to add rule: {msg}', { msg: errorText(err) }), 'error');
  }
}

function ruleAt(index) {
  const rules = (state.policy && state.policy.project_rules) || [];
  return rules[Number(index)] || null;
}

async function changeRuleDecision(index, decision) {
  const rule = ruleAt(index);
  if (!rule) return;
  try {
    await apiFetch('/api/local/policy/project-rule', {
      method: 'POST',
      body: { path: rule.path || '', project_key: rule.project_key || '', project_name: rule.project_name || '', decision },
    });
    showToast(tf('已更新为「{label}」', 'Updated to "{label}"', { label: I18N.translateDecision(decision) }), 'success');
    refreshStatusAndPending();
  } catch (err) {
    showToast(tf('更新规则失败: {msg}', 'Failed to update rule: {msg}', { msg: errorText(err) }), 'error');
  }
}

function confirmDeleteRule(index) {
  const rule = ruleAt(index);
  if (!rule) return;
  const target = rule.path || rule.project_key || tr('该项目', 'this project');
  openConfirmModal({
    title: tr('确认删除项目目录规则', 'Delete Project Rule'),
    desc: tf('确定要删除 {target} 的同步规则吗？', 'Delete the sync rule for {target}?', { target }),
    warning: tr('删除后该项目的新会话将恢复按默认同步策略处理。', 'After deletion, new sessions in this project will follow the default sync policy.'),
    confirmText: tr('确认删除', 'Delete'),
    onConfirm: async () => {
      await apiFetch('/api/local/policy/project-rule', { method: 'DELETE', body: { path: rule.path || '', project_key: rule.project_key || '' } });
      showToast(tr('项目规则已删除', 'Project rule deleted'), 'success');
      refreshStatusAndPending();
    },
  });
}

async function saveCustomTerms() {
  const terms = getDraftCustomTerms();
  try {
    const reply = await apiFetch('/api/local/policy', { method: 'PUT', body: { custom_redact_terms: terms } });
    if (reply && reply.policy) state.policy = reply.policy;
    termsDraftDirty = false;
    showToast(tr('脱敏词库已保存', 'Redaction terms saved'), 'success');
    refreshStatusAndPending();
  } catch (err) {
    showToast(tf('保存词库失败: {msg}', 'Failed to save terms: {msg}', { msg: errorText(err) }), 'error');
  }
}

async function testRedaction() {
  try {
    const reply = await apiFetch('/api/local/redact/preview', {
      method: 'POST',
      body: { text: String(qs('privacy-test-input').value || ''), custom_terms: getDraftCustomTerms() },
    });
    qs('privacy-test-result').textContent = reply.redacted_text || reply.text || '';
  } catch (err) {
    showToast(tf('脱敏测试失败: {msg}', 'Redaction preview failed: {msg}', { msg: errorText(err) }), 'error');
  }
}

VIEW_BINDERS.push(() => {
  const on = (id, type, fn) => {
    const el = qs(id);
    if (el) el.addEventListener(type, fn);
  };
  const serverInput = () => qs('set-server-url-input');
  on('set-server-url-input', 'input', () => { state.serverConfig.setDirty = true; });
  on('set-server-url-input', 'keydown', (event) => {
    if (event.key !== 'Enter' || isComposing(event)) return;
    event.preventDefault();
    saveServerUrl(serverInput(), qs('set-server-url-hint'), qs('set-save-server-btn'), false);
  });
  on('set-save-server-btn', 'click', () => saveServerUrl(serverInput(), qs('set-server-url-hint'), qs('set-save-server-btn'), false));
  on('set-reset-server-btn', 'click', () => saveServerUrl(serverInput(), qs('set-server-url-hint'), qs('set-reset-server-btn'), true));
  on('set-browser-login-btn', 'click', () => triggerBrowserLogin(qs('set-login-pending-banner'), String(serverInput().value || '').trim()));
  on('set-web-console-link', 'click', (event) => {
    if (qs('set-web-console-link').getAttribute('href') === '#') event.preventDefault();
  });
  on('set-logout-btn', 'click', confirmSignOut);
  on('set-scan-btn', 'click', () => runAgentScan(true, qs('set-scan-btn')));
  on('set-connect-all-btn', 'click', () => connectAllAgents(qs('set-connect-all-btn')));
  on('set-hook-grid', 'change', (event) => {
    const input = event.target.closest('[data-hook-toggle]');
    if (input) toggleHookTarget(input.getAttribute('data-hook-toggle'), input.checked, input);
  });
  on('set-hook-grid', 'click', (event) => {
    const path = event.target.closest('[data-hook-path]');
    if (path) openAgentPathDrawer(path.getAttribute('data-hook-path'), false);
    const reset = event.target.closest('[data-hook-reset]');
    if (reset) resetAgentPath(reset.getAttribute('data-hook-reset'));
  });
  on('drawer-backdrop', 'click', (event) => {
    if (!state.pathDrawerAgent || !event.target.closest('[data-path-drawer], #drawer-footer')) return;
    const pick = event.target.closest('[data-pick-kind]');
    if (pick) pickAgentPath(pick);
    const save = event.target.closest('[data-drawer-save]');
    if (save) saveAgentPaths(save, save.getAttribute('data-drawer-save') === 'true');
    if (event.target.closest('[data-drawer-cancel]')) closeDrawer();
    if (event.target.closest('[data-drawer-reset]')) {
      resetAgentPath(state.pathDrawerAgent);
      closeDrawer();
    }
    const scan = event.target.closest('[data-drawer-scan]');
    if (scan) {
      const agent = state.pathDrawerAgent;
      runAgentScan(true, scan).then(() => {
        const entry = hookTarget(agent);
        if (!entry) return;
        if (entry.app_path) qs('agent-path-app').value = entry.app_path;
        if ((entry.detected || entry.installed) && entry.config_path) qs('agent-path-config').value = entry.config_path;
      });
    }
  });
  on('set-language-select', 'change', async () => {
    const result = await I18N.setLanguage(qs('set-language-select').value);
    if (result && result.ok === false) showToast(tr('保存语言设置失败', 'Failed to save language setting'), 'error');
    else showToast(tr('界面语言已更新', 'Display language updated'), 'success');
  });
  on('set-autostart-switch', 'change', () => toggleAutostart(qs('set-autostart-switch')));
  on('set-notifications-switch', 'change', () => {
    const enabled = qs('set-notifications-switch').checked;
    savePolicyPatch({ notifications_enabled: enabled },
      enabled ? tr('已开启系统桌面通知', 'Desktop notifications enabled') : tr('已关闭系统桌面通知', 'Desktop notifications disabled'));
  });
  on('set-quit-btn', 'click', quitClient);
  on('set-mode-switch', 'click', (event) => {
    const btn = event.target.closest('[data-upload-mode]');
    if (btn) setUploadMode(btn.getAttribute('data-upload-mode'));
  });
  on('set-default-allow-checkbox', 'change', () => savePolicyPatch({ default_allow_project_box: qs('set-default-allow-checkbox').checked },
    tr('弹窗默认选项已更新', 'Prompt default updated')));
  on('set-pause-btn', 'click', () => policyAction(() => apiFetch('/api/local/policy/pause', { method: 'POST', body: { minutes: 60 } }),
    tr('已暂停自动同步 1 小时', 'Auto sync paused for 1 hour')));
  on('set-resume-btn', 'click', () => policyAction(() => apiFetch('/api/local/policy/resume', { method: 'POST', body: {} }),
    tr('已恢复实时同步', 'Real-time sync resumed')));
  on('set-queue-flush-btn', 'click', () => flushQueue(qs('set-queue-flush-btn')));
  on('set-queue-clear-btn', 'click', confirmClearQueue);
  on('privacy-rule-browse-btn', 'click', () => browseRuleFolder(qs('privacy-rule-browse-btn')));
  on('privacy-rule-form', 'submit', (event) => {
    event.preventDefault();
    addProjectRule();
  });
  on('privacy-rules-table', 'change', (event) => {
    const select = event.target.closest('[data-rule-decision]');
    if (select) changeRuleDecision(select.getAttribute('data-rule-decision'), select.value);
  });
  on('privacy-rules-table', 'click', (event) => {
    const del = event.target.closest('[data-rule-delete]');
    if (del) confirmDeleteRule(del.getAttribute('data-rule-delete'));
  });
  on('privacy-terms-input', 'input', () => { termsDraftDirty = true; });
  on('privacy-save-terms-btn', 'click', saveCustomTerms);
  on('privacy-test-btn', 'click', testRedaction);
});
