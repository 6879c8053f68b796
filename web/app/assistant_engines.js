'use strict';
// The engine install and sign-in dialogs: each carries the interrupted chat or report as a pending
// action and resumes it once the engine is ready.

const ENGINE_AUTH_PHRASES = [
  'not logged in', 'please log in', 'please login', 'please sign in', 'must be logged in', 'login required',
  'authentication required', 'not authenticated', 'unauthenticated', 'please run /login', 'run /login',
  'claude auth login', 'codex login', 'cursor-agent login', 'agy login', 'invalid api key', 'invalid_api_key',
  'missing api key', 'oauth token has expired', 'token has expired', 'token expired', '401 unauthorized',
  '请先登录', '未登录', '需要登录', '登录已过期', '登录失效', '重新登录', '授权已过期', '请完成登录',
];

function looksLikeEngineAuthError(text) {
  const lower = String(text == null ? '' : text).toLowerCase();
  if (!lower.trim()) return false;
  return ENGINE_AUTH_PHRASES.some((phrase) => lower.includes(phrase));
}

// The share wizard's analysis lives in the relay view's files; a page without them skips the call.
function callShareWizard(name) {
  const fn = window[name];
  if (typeof fn === 'function') fn();
}

function adoptShareAnalyzeEngine(engineId) {
  state.shareModal.analyzeEngine = engineId;
  callShareWizard('persistRelayAnalyzeEnginePreference');
}

function asstActionSuffix(pending, relayText) {
  const action = pending && pending.action;
  if (action === 'report') return tr('并生成报告', '& generate report');
  if (action === 'chat') return tr('并发送', '& send');
  if (action === 'relay_analyze_preview') return relayText;
  return '';
}

function asstSwitchButtonsHtml(engines, pending, relayText) {
  const suffix = asstActionSuffix(pending, relayText);
  return engines.map((e) => {
    const label = tf('改用 {name} ({cmd})', 'Use {name} ({cmd})', { name: asstEngineName(e), cmd: e.command || '' }) + (suffix ? ' ' + suffix : '');
    return `<button type="button" class="btn btn-secondary btn-sm" data-engine-switch="${escapeHtml(e.id)}">${escapeHtml(label)}</button>`;
  }).join('');
}

function openEngineInstallModal(engineOrId, pendingAction) {
  const a = state.assistant;
  const m = a.installModal;
  const id = engineOrId && typeof engineOrId === 'object' ? engineOrId.id : engineOrId;
  const shown = (id && asstEngineById(id))
    || (engineOrId && typeof engineOrId === 'object' && engineOrId.id ? engineOrId : null)
    || a.engines.find((e) => !e.available) || a.engines[0] || null;
  m.activeEngineId = shown ? shown.id : '';
  m.pendingAction = pendingAction || null;
  if (m.pendingAction && !m.pendingAction.engineInfo && engineOrId && typeof engineOrId === 'object') {
    m.pendingAction.engineInfo = engineOrId;
  }
  m.recheckNotice = '';
  m.checking = false;
  m.open = true;
  renderEngineInstallModal();
  openOverlay('engine-install-modal-backdrop');
}

function closeEngineInstallModal() {
  const m = state.assistant.installModal;
  m.open = false;
  m.pendingAction = null;
  m.recheckNotice = '';
  closeOverlay('engine-install-modal-backdrop');
}

function asstInstallShownEngine() {
  const a = state.assistant;
  const m = a.installModal;
  const info = m.pendingAction && m.pendingAction.engineInfo;
  return asstEngineById(m.activeEngineId) || (info && info.id === m.activeEngineId ? info : null) || a.engines[0] || null;
}

function asstSetModalTitle(backdropId, text) {
  const title = document.querySelector(`#${backdropId} .modal-title`);
  if (title) title.textContent = text;
}

function renderEngineInstallModal() {
  const a = state.assistant;
  const m = a.installModal;
  const engine = asstInstallShownEngine();
  const name = asstEngineName(engine);
  asstSetModalTitle('engine-install-modal-backdrop', engine
    ? tf('{name} 未安装，按以下指引安装后即可使用', '{name} is not installed. Follow the steps below to install:', { name })
    : tr('需要安装本地 AI 工具', 'Local AI Tool Required'));
  const action = m.pendingAction && m.pendingAction.action;
  const subtitles = {
    report: tr('安装并登录完成后点击「重新检测」，将自动继续生成日/周报；也可直接切换为本机已安装工具。', 'After installing and signing in, click "Recheck" to auto-generate the report, or switch to an installed tool below.'),
    chat: tr('您的提问已保留在输入框，安装完成并点击「重新检测」后将自动发送；也可直接切换为本机已安装工具。', 'Your message is saved. After installing, click "Recheck" to send automatically, or switch to an installed tool.'),
    relay_analyze_preview: tr('安装并登录本地 Agent CLI 后点击「重新检测」，即可智能识别本轮移交产物；也可直接切换为本机已安装工具。', 'After installing and signing in, click "Recheck" to auto-detect relay artifacts, or switch to an installed tool.'),
  };
  const subtitle = subtitles[action] || tr('AI 助手直接调用您本机安装的 AI CLI 工具与内置 Tavoro MCP 协作。', 'The AI Assistant uses your local AI CLI tools together with built-in Tavoro MCP.');
  const tabs = a.engines.map((e) => {
    const mark = e.available ? '✓' : tr('未安装', 'Not installed');
    return `<button type="button" class="pill${engine && e.id === engine.id ? ' is-active' : ''}" data-engine-tab="${escapeHtml(e.id)}">${escapeHtml(asstEngineName(e))} ${escapeHtml(mark)}</button>`;
  }).join('');
  let status;
  if (!engine) {
    status = `<div class="banner banner-warning">${escapeHtml(tr('暂未检测到支持的本地引擎元数据，请点击下方重新检测。', 'No local engine metadata yet. Click Recheck below.'))}</div>`;
  } else if (engine.available) {
    const path = engine.binary_path ? ` · <code>${escapeHtml(engine.binary_path)}</code>` : '';
    const strong = `<strong>${escapeHtml(tf('✓ 已检测到 {name}', '✓ Detected {name}', { name }))}</strong>`;
    const cmd = `<code>${escapeHtml(engine.command)}</code>`;
    status = `<div class="banner banner-info engine-status-ready"><span class="asst-banner-line">${I18N.getLang() === 'en'
      ? `${strong} (command ${cmd}${path}); ready for assistant chat and reports.`
      : `${strong}（命令 ${cmd}${path}），可直接用于 AI 助手对话与报告生成。`}</span></div>`;
  } else {
    const cmd = `<code>${escapeHtml(engine.command)}</code>`;
    const strong = `<strong>${escapeHtml(name)}</strong>`;
    status = `<div class="banner banner-warning"><span class="asst-banner-line">${I18N.getLang() === 'en'
      ? `Command ${cmd} for ${strong} was not found in PATH or common directories. Follow the steps below to install and sign in.`
      : `未在本机 PATH 或常用安装目录检测到 ${strong} 的命令 ${cmd}。请按下方步骤安装并完成登录授权。`}</span></div>`;
  }
  let steps = engine && Array.isArray(engine.install_steps) ? engine.install_steps : [];
  if (!steps.length && engine && engine.install_hint) {
    steps = [tf('参考安装指引：{hint}', 'Install guide: {hint}', { hint: engine.install_hint }),
      tr('完成后回到本页面点击「重新检测本地引擎」', 'When finished, return here and click "Recheck Local Tools"')];
  } else if (!steps.length) {
    steps = [tr('请先安装对应 CLI 工具并添加到 PATH，再点击「重新检测本地引擎」', 'Install the CLI tool, add it to PATH, and click "Recheck Local Tools"')];
  }
  const available = a.engines.filter((e) => e.available);
  const cmdBlock = engine && engine.install_cmd ? `
<div class="field"><span class="field-label">${escapeHtml(t('engInstall.cmdLabel'))}</span>
  <div class="engine-cmd"><code>${escapeHtml(engine.install_cmd)}</code>
  <button type="button" class="btn btn-secondary btn-xs" data-engine-copy="install">${escapeHtml(t('engInstall.copyCmdBtn'))}</button></div></div>` : '';
  const doc = engine && /^https?:\/\//i.test(asstText(engine.install_url))
    ? `<a class="btn btn-ghost btn-xs" href="${escapeHtml(engine.install_url)}" target="_blank" rel="noopener noreferrer">${escapeHtml(t('engInstall.docLink'))}</a>` : '';
  qs('engine-install-modal-body').innerHTML = `
<p class="card-desc">${escapeHtml(subtitle)}</p>
<div class="pill-group engine-tabs" role="tablist" aria-label="${escapeHtml(t('engInstall.tabsAria'))}">${tabs}</div>
${status}
${cmdBlock}
<div class="field"><span class="field-label">${escapeHtml(t('engInstall.stepsLabel'))}</span>
  <ol class="engine-steps">${steps.map((s) => `<li>${escapeHtml(s)}</li>`).join('')}</ol></div>
${doc}
${available.length ? `<div class="field"><span class="field-label">${escapeHtml(t('engInstall.switchLabel'))}</span>
  <div class="engine-switch-list">${asstSwitchButtonsHtml(available, m.pendingAction, tr('并识别产物', '& detect artifacts'))}</div></div>` : ''}
${m.recheckNotice ? `<div id="engine-install-notice" class="banner banner-warning">${escapeHtml(m.recheckNotice)}</div>` : ''}
<div class="modal-footer">
  <button type="button" class="btn btn-secondary" data-engine-install="cancel">${escapeHtml(t('engInstall.cancelBtn'))}</button>
  ${engine && engine.available ? `<button type="button" class="btn btn-secondary" data-engine-install="login">${escapeHtml(t('engInstall.loginBtn'))}</button>` : ''}
  <button type="button" id="engine-install-recheck-btn" class="btn btn-primary" data-engine-install="recheck"${m.checking ? ' disabled' : ''}>${escapeHtml(m.checking ? tr('检测中...', 'Checking...') : tr('重新检测本地引擎', 'Recheck Local Tools'))}</button>
</div>`;
}

// Makes the engine the page's choice, with what the pending action also needs.
function asstAdoptEngine(engine, pending) {
  const a = state.assistant;
  a.selectedEngine = engine.id;
  if (pending && pending.action === 'relay_analyze_preview') adoptShareAnalyzeEngine(engine.id);
  if (pending && pending.action === 'report') {
    const select = qs(`asst-${pending.reportKind === 'weekly' ? 'weekly' : 'daily'}-engine`);
    if (select && select.value) select.value = engine.id;
  }
  renderAssistantEngineSelectors();
}

function switchToAssistantEngine(id, fromLogin) {
  const engine = asstEngineById(id);
  if (!engine || !engine.available) return;
  const modal = fromLogin ? state.assistant.loginModal : state.assistant.installModal;
  const pending = modal.pendingAction;
  asstAdoptEngine(engine, pending);
  persistAssistantPreferences();
  if (fromLogin) closeEngineLoginModal();
  else closeEngineInstallModal();
  showToast(tf('已切换本地引擎为 {name}', 'Switched local tool to {name}', { name: asstEngineName(engine) }), 'success');
  resumePendingActionAfterEngineReady(pending);
}

async function recheckEngines() {
  const a = state.assistant;
  const m = a.installModal;
  if (m.checking) return;
  m.checking = true;
  renderEngineInstallModal();
  await loadAssistantStatus(false);
  m.checking = false;
  if (!m.open) return;
  const shown = asstInstallShownEngine();
  const pending = m.pendingAction;
  if (shown && shown.available) {
    asstAdoptEngine(shown, pending);
    closeEngineInstallModal();
    showToast(tf('已检测到 {name}，正在继续...', 'Detected {name}; continuing...', { name: asstEngineName(shown) }), 'success');
    resumePendingActionAfterEngineReady(pending);
    return;
  }
  const ready = a.engines.find((e) => e.available);
  if (!pending && ready) {
    m.recheckNotice = tf('已检测到可用引擎 {ready}，当前选择的 {cur} 仍未检测到。', 'Available engine {ready} detected, but {cur} is still not found.',
      { ready: asstEngineName(ready), cur: asstEngineName(shown) });
  } else {
    m.recheckNotice = tf('仍未检测到 {cmd}。请确认已完成安装并登录，若刚修改过系统 PATH 请重启 Tavoro 后再试。',
      '{cmd} still not found. Verify installation & sign-in; restart Tavoro if you just updated PATH.',
      { cmd: (shown && shown.command) || tr('对应 CLI', 'CLI') });
  }
  renderEngineInstallModal();
}

function openEngineLoginModal(engineOrId, options) {
  const a = state.assistant;
  const opts = options || {};
  const record = engineOrId && typeof engineOrId === 'object' ? engineOrId : null;
  const id = (record && record.id) || (typeof engineOrId === 'string' ? engineOrId : '') || a.selectedEngine;
  const engine = asstEngineById(id) || (record && record.id ? record : null) || getSelectedAssistantEngine();
  if (engine && !engine.available) {
    openEngineInstallModal(engine, opts.pendingAction || null);
    return;
  }
  const m = a.loginModal;
  m.engineId = engine ? engine.id : '';
  m.errorDetail = asstText(opts.errorDetail).trim();
  m.pendingAction = opts.pendingAction || null;
  m.launching = false;
  m.terminalHint = '';
  m.open = true;
  renderEngineLoginModal();
  openOverlay('engine-login-modal-backdrop');
}

function closeEngineLoginModal() {
  const m = state.assistant.loginModal;
  m.open = false;
  m.pendingAction = null;
  m.terminalHint = '';
  closeOverlay('engine-login-modal-backdrop');
}

function renderEngineLoginModal() {
  const a = state.assistant;
  const m = a.loginModal;
  const engine = asstEngineById(m.engineId) || getSelectedAssistantEngine();
  const name = asstEngineName(engine);
  asstSetModalTitle('engine-login-modal-backdrop', engine
    ? tf('需要登录 {name}', 'Sign in to {name}', { name })
    : tr('需要登录本地 AI 工具', 'Sign In to Local AI Tool'));
  const subtitle = m.pendingAction
    ? tr('在本地终端完成账号登录授权后，点击「已完成登录，立即重试」即可自动继续之前的操作。', 'After signing in via terminal, click "Signed In — Retry" to resume automatically.')
    : tr('点击下方按钮直接打开本地终端运行登录命令，完成账号授权即可正常对话与生成报告。', 'Click below to open your terminal and run the login command.');
  const heading = engine
    ? tf('一键打开终端登录 {name}', 'Open Terminal to Sign In to {name}', { name })
    : tr('打开本机终端完成登录', 'Open Terminal to Sign In');
  const line = engine && engine.login_cmd
    ? tf('将自动打开终端窗口并运行 {cmd}', 'Opens terminal and runs: {cmd}', { cmd: engine.login_cmd })
    : tr('Tavoro 将自动打开终端引导登录流程。', 'Tavoro will open terminal to guide sign-in.');
  const command = engine ? (engine.login_cmd || engine.command || '') : '';
  let steps = engine && Array.isArray(engine.login_steps) ? engine.login_steps : [];
  if (!steps.length) {
    steps = [
      tf('点击上方「打开本地终端登录」（或手动在终端运行 {cmd}）', 'Click "Open Terminal to Sign In" above (or run: {cmd})', { cmd: command || tr('对应登录命令', 'the login command') }),
      tr('按终端及浏览器提示完成账号授权或密钥配置', 'Complete authentication or API key setup in terminal/browser'),
      tr('回到 Tavoro 点击「已完成登录，立即重试」', 'Return to Tavoro and click "Signed In — Retry"'),
    ];
  }
  const others = a.engines.filter((e) => e.available && (!engine || e.id !== engine.id));
  const disabled = m.launching || !(engine && engine.available);
  qs('engine-login-modal-body').innerHTML = `
<p class="card-desc">${escapeHtml(subtitle)}</p>
<div class="engine-login-hero"><strong>${escapeHtml(heading)}</strong><p class="meta">${escapeHtml(line)}</p>
  <button type="button" id="engine-login-terminal-btn" class="btn btn-primary btn-sm" data-engine-login="terminal"${disabled ? ' disabled' : ''}>${escapeHtml(m.launching ? tr('正在打开终端...', 'Opening Terminal...') : tr('打开本地终端登录', 'Open Terminal to Sign In'))}</button></div>
${m.errorDetail ? `<div id="engine-login-error" class="banner banner-danger">${escapeHtml(tf('引擎返回提示：{msg}', 'Engine message: {msg}', { msg: m.errorDetail }))}</div>` : ''}
${m.terminalHint ? `<div id="engine-login-hint" class="banner banner-info">${escapeHtml(m.terminalHint)}</div>` : ''}
${command ? `<div class="field"><span class="field-label">${escapeHtml(t('engLogin.cmdLabel'))}</span>
  <div class="engine-cmd"><code>${escapeHtml(command)}</code>
  <button type="button" class="btn btn-secondary btn-xs" data-engine-copy="login">${escapeHtml(t('engLogin.copyCmdBtn'))}</button></div></div>` : ''}
<div class="field"><span class="field-label">${escapeHtml(t('engLogin.stepsLabel'))}</span>
  <ol class="engine-steps">${steps.map((s) => `<li>${escapeHtml(s)}</li>`).join('')}</ol></div>
${others.length ? `<div class="field"><span class="field-label">${escapeHtml(t('engLogin.switchLabel'))}</span>
  <div class="engine-switch-list">${asstSwitchButtonsHtml(others, m.pendingAction, tr('并重试识别', '& retry detection'))}</div></div>` : ''}
<div class="modal-footer">
  <button type="button" class="btn btn-secondary" data-engine-login="cancel">${escapeHtml(t('engLogin.cancelBtn'))}</button>
  ${m.pendingAction ? `<button type="button" id="engine-login-retry-btn" class="btn btn-primary" data-engine-login="retry">${escapeHtml(t('engLogin.retryBtn'))}</button>` : ''}
</div>`;
}

async function launchEngineTerminalLogin(engineId, fromDialog) {
  const a = state.assistant;
  const m = a.loginModal;
  const id = engineId || m.engineId || a.selectedEngine;
  if (!id) {
    showToast(tr('请先选择本地 AI 引擎', 'Please select a local AI tool first'), 'error');
    return;
  }
  if (fromDialog) {
    m.launching = true;
    m.terminalHint = '';
    renderEngineLoginModal();
  }
  try {
    const reply = await apiFetch('/api/local/assistant/engine/login', { method: 'POST', body: { engine: id } });
    showToast(reply.message || tr('已打开本地终端引导登录', 'Opened local terminal for sign-in'), 'success');
    if (fromDialog || m.open) {
      m.terminalHint = tf('已在 {term} 中启动「{cmd}」。请在弹出的终端窗口完成登录，再点击下方「已完成登录，立即重试」。',
        'Launched "{cmd}" in {term}. Complete sign-in there, then click "Signed In — Retry" below.',
        { term: reply.terminal || tr('本地终端', 'Terminal'), cmd: reply.login_cmd || id });
    }
  } catch (err) {
    const data = (err && err.data) || {};
    if (data.code === 'engine_not_installed') {
      const pending = m.pendingAction;
      if (m.open) {
        m.pendingAction = null;
        closeEngineLoginModal();
      }
      const record = data.engine && typeof data.engine === 'object' ? data.engine : null;
      openEngineInstallModal(record || id, pending);
      return;
    }
    const msg = asstErrorMessage(err);
    showToast(msg || tr('打开终端失败', 'Failed to open terminal'), 'error');
    if (fromDialog || m.open) {
      m.terminalHint = tf('自动打开终端失败：{msg}。请点击下方「复制登录命令」在您的终端中手动运行。',
        'Failed to launch terminal: {msg}. Copy the login command below and run it manually.', { msg: msg || tr('未知错误', 'Unknown error') });
    }
  }
  if (fromDialog || m.open) {
    m.launching = false;
    renderEngineLoginModal();
  }
}

function resumePendingActionAfterEngineReady(pending) {
  if (!pending) return;
  if (pending.action === 'chat') {
    // A text kept in the text area is sent from there, so it does not stay behind to be sent twice.
    const input = qs('asst-chat-input');
    if (!pending.overridePrompt && input && input.value.trim() === asstText(pending.prompt).trim()) sendAssistantMessage();
    else sendAssistantMessage(pending.overridePrompt || pending.prompt);
  } else if (pending.action === 'report') {
    triggerReportGenerate(pending.reportKind === 'weekly' ? 'weekly' : 'daily');
  } else if (pending.action === 'relay_analyze_preview' && state.assistant.selectedEngine) {
    adoptShareAnalyzeEngine(state.assistant.selectedEngine);
    callShareWizard('renderShareAnalyzeCard');
    if (isOverlayOpen('share-modal-backdrop')) callShareWizard('startRelayAnalyzePreview');
  }
}

function bindEngineDialogControls() {
  qs('engine-install-modal-body').addEventListener('click', (event) => {
    const a = state.assistant;
    const m = a.installModal;
    const tab = event.target.closest('[data-engine-tab]');
    if (tab) {
      m.activeEngineId = tab.getAttribute('data-engine-tab');
      m.recheckNotice = '';
      renderEngineInstallModal();
      return;
    }
    const sw = event.target.closest('[data-engine-switch]');
    if (sw) {
      switchToAssistantEngine(sw.getAttribute('data-engine-switch'), false);
      return;
    }
    const copy = event.target.closest('[data-engine-copy]');
    if (copy) {
      const engine = asstInstallShownEngine();
      if (engine) copyToClipboard(engine.install_cmd, tr('已复制安装命令', 'Install command copied'));
      return;
    }
    const btn = event.target.closest('[data-engine-install]');
    if (!btn || btn.disabled) return;
    const what = btn.getAttribute('data-engine-install');
    if (what === 'cancel') closeEngineInstallModal();
    else if (what === 'recheck') recheckEngines();
    else if (what === 'login') {
      const engine = asstInstallShownEngine();
      const pending = m.pendingAction;
      m.pendingAction = null;
      closeEngineInstallModal();
      openEngineLoginModal((engine && engine.id) || a.selectedEngine, { pendingAction: pending });
    }
  });
  qs('engine-login-modal-body').addEventListener('click', (event) => {
    const m = state.assistant.loginModal;
    const sw = event.target.closest('[data-engine-switch]');
    if (sw) {
      switchToAssistantEngine(sw.getAttribute('data-engine-switch'), true);
      return;
    }
    const copy = event.target.closest('[data-engine-copy]');
    if (copy) {
      const engine = asstEngineById(m.engineId);
      if (engine) copyToClipboard(engine.login_cmd || engine.command, tr('已复制登录命令', 'Login command copied'));
      return;
    }
    const btn = event.target.closest('[data-engine-login]');
    if (!btn || btn.disabled) return;
    const what = btn.getAttribute('data-engine-login');
    if (what === 'cancel') closeEngineLoginModal();
    else if (what === 'terminal') launchEngineTerminalLogin(m.engineId, true);
    else if (what === 'retry') {
      const pending = m.pendingAction;
      closeEngineLoginModal();
      resumePendingActionAfterEngineReady(pending);
    }
  });
}
