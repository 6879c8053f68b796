'use strict';
// Assistant tab: its state, the header and toolbar, the engine choice, the chat list and the chat
// workbench with its streamed answers and prompt templates.

Object.assign(state.assistant, {
  initialized: false,
  subTab: 'chat',
  engines: [],
  mcp: null,
  roleContext: null,
  config: null,
  templates: [],
  defaultDailyPrompt: '',
  defaultWeeklyPrompt: '',
  selectedEngine: '',
  userPickedEngine: false,
  permissionMode: 'read-only',
  chats: [],
  activeChat: null,
  autoScroll: true,
  streamingRunId: '',
  streamingChatId: '',
  streamingMessageId: '',
  reports: [],
  reportFilter: 'all',
  activeReport: null,
  unreadReports: 0,
  installModal: { open: false, activeEngineId: '', pendingAction: null, checking: false, recheckNotice: '' },
  loginModal: { open: false, engineId: '', errorDetail: '', pendingAction: null, launching: false, terminalHint: '' },
});

const ASST_SCROLL_SLACK_PX = 48;
// Deltas only mark the answer dirty; one render per animation frame draws them.
// A streaming answer keeps the rendered part that no later text can change (its settled length per
// message id) and redraws only the rest.
const asstStreamRender = { frame: 0, settled: new Map() };
// A fast engine can finish before the send's reply reaches the page; the run's events seen while the
// send is pending are kept and replayed on the chat that the reply brings.
const asstEventsBeforeReply = [];

function assistantSubtab() {
  return state.assistant.subTab;
}

function asstText(value) {
  return String(value == null ? '' : value);
}

function asstErrorMessage(err) {
  return asstText(err && err.message);
}

function asstChatLayoutHtml() {
  return `
<div id="asst-pane-chat" class="asst-pane">
  <div class="asst-toolbar">
    <label class="meta" for="asst-engine-select" data-i18n="asst.localEngine">本地引擎</label>
    <select id="asst-engine-select" class="select input-sm"></select>
    <button type="button" id="asst-engine-login-btn" class="btn btn-secondary btn-xs is-hidden" data-i18n="asst.engineLoginBtn">终端登录</button>
    <span class="meta" data-i18n="asst.permissionLabel">权限</span>
    <div class="pill-group" role="group" data-i18n-aria-label="asst.permAria">
      <button type="button" class="pill" data-asst-perm="read-only" data-i18n="asst.permReadOnly">只读 + MCP</button>
      <button type="button" class="pill" data-asst-perm="full" data-i18n="asst.permFull">允许执行/编辑</button>
    </div>
    <span id="asst-mcp-endpoint-meta" class="meta asst-endpoint"></span>
    <button type="button" id="asst-go-login-btn" class="btn btn-primary btn-xs is-hidden" data-i18n="asst.goLoginBtn">去登录</button>
  </div>
  <div id="asst-engine-hint-banner" class="banner banner-warning is-hidden"></div>
  <div class="asst-workbench">
    <aside class="asst-sidebar card">
      <div class="asst-sidebar-head">
        <strong data-i18n="asst.chatHistory">对话记录</strong>
        <button type="button" id="asst-new-chat-btn" class="btn btn-secondary btn-xs" data-i18n="asst.newChatBtn" data-i18n-title="asst.newChatTitle">+ 新建对话</button>
      </div>
      <div id="asst-chat-list" class="asst-chat-list"></div>
    </aside>
    <section class="asst-main card">
      <div class="asst-main-head">
        <div class="asst-main-title">
          <div id="asst-active-chat-title" class="card-title"></div>
          <div id="asst-active-chat-meta" class="meta"></div>
        </div>
        <button type="button" id="asst-save-template-btn" class="btn btn-ghost btn-xs" data-i18n="asst.saveTplBtn">+ 存为常用提示词</button>
      </div>
      <div id="asst-chat-scroll" class="asst-chat-scroll">
        <div id="asst-empty-prompts" class="asst-empty-hero">
          <h3 data-i18n="asst.emptyHeroTitle">有什么可以帮您？</h3>
          <p class="meta" data-i18n="asst.emptyHeroDesc"></p>
          <div id="asst-template-cards" class="asst-template-cards"></div>
        </div>
        <div id="asst-chat-messages" class="asst-chat-messages is-hidden"></div>
      </div>
      <div class="asst-composer">
        <div id="asst-quick-templates" class="asst-quick-templates"></div>
        <textarea id="asst-chat-input" class="input asst-chat-input" rows="3" data-i18n-placeholder="asst.chatInputPlaceholder"></textarea>
        <div class="asst-composer-actions">
          <button type="button" id="asst-send-btn" class="btn btn-primary btn-sm" data-i18n="asst.sendBtn">发送</button>
          <button type="button" id="asst-abort-btn" class="btn btn-danger btn-sm is-hidden" data-i18n="asst.abortBtn">停止</button>
        </div>
      </div>
    </section>
  </div>
</div>`;
}

function asstHeaderHtml() {
  return `<div class="toolbar-spacer"></div>
<span id="asst-scope-badge" class="badge badge-muted" data-i18n="asst.scopeLoading">数据范围加载中...</span>
<span id="asst-mcp-badge" class="badge badge-muted" data-i18n="asst.mcpUnchecked">MCP 未检测</span>
<button type="button" id="asst-mcp-sync-btn" class="btn btn-secondary btn-xs" data-i18n="asst.mcpSyncBtn">检测 / 同步 MCP</button>`;
}

function renderAssistantLayout() {
  const view = qs('assistant-view');
  if (!view || qs('asst-pane-chat')) return;
  const toolbar = document.querySelector('#tab-assistant > .toolbar');
  if (toolbar) toolbar.insertAdjacentHTML('beforeend', asstHeaderHtml());
  view.innerHTML = asstChatLayoutHtml() + asstReportsLayoutHtml();
  I18N.applyDomI18n(qs('tab-assistant'));
}

async function loadAssistantTab() {
  bindAssistantPanes();
  const a = state.assistant;
  if (!a.initialized) {
    a.initialized = true;
    await Promise.all([loadAssistantStatus(true), loadAssistantChats(), loadAssistantReports()]);
  } else {
    loadAssistantStatus(false);
  }
  switchAssistantSubTab(a.subTab);
}

// reportId: the report to select when the reports are shown.
function switchAssistantSubTab(subTab, reportId) {
  const a = state.assistant;
  a.subTab = subTab === 'reports' ? 'reports' : 'chat';
  document.querySelectorAll('[data-asst-subtab]').forEach((btn) => {
    btn.classList.toggle('is-active', btn.getAttribute('data-asst-subtab') === a.subTab);
  });
  const chat = qs('asst-pane-chat');
  const reports = qs('asst-pane-reports');
  if (chat) chat.classList.toggle('is-hidden', a.subTab !== 'chat');
  if (reports) reports.classList.toggle('is-hidden', a.subTab !== 'reports');
  const tab = qs('tab-assistant');
  if (tab) tab.classList.toggle('asst-mode-chat', a.subTab === 'chat');
  if (a.subTab === 'reports') {
    a.unreadReports = 0;
    updateAssistantNavBadge();
    loadAssistantReports(reportId);
  }
}

async function loadAssistantStatus(checkMcp) {
  const a = state.assistant;
  try {
    const reply = await apiFetch('/api/local/assistant/status' + (checkMcp ? '?check_mcp=1' : ''));
    a.engines = Array.isArray(reply.engines) ? reply.engines : [];
    a.roleContext = reply.role_context || null;
    a.config = reply.config || null;
    a.templates = Array.isArray(reply.templates) ? reply.templates : [];
    a.defaultDailyPrompt = asstText(reply.default_daily_prompt);
    a.defaultWeeklyPrompt = asstText(reply.default_weekly_prompt);
    if (checkMcp || !a.mcp) a.mcp = reply.mcp || null;
    if (reply.settings_reset) {
      showToast(tf('AI 助手设置文件已损坏，已恢复为默认设置（原文件已另存）', 'The assistant settings file was damaged and has been reset to the defaults (the old file was kept aside).'), 'error');
    }
    if (!a.selectedEngine || !a.userPickedEngine) {
      a.selectedEngine = pickPreferredAssistantEngine(a.engines, a.selectedEngine || (a.config && a.config.default_engine) || '');
    }
    if (a.config && a.config.default_permission) a.permissionMode = a.config.default_permission;
    renderAssistantHeader();
    renderAssistantEngineSelectors();
    renderAssistantTemplates();
    renderAssistantScheduleForm();
    if (isOverlayOpen('share-modal-backdrop')) callShareWizard('renderShareAnalyzeCard');
  } catch (err) {
    showToast(tf('加载 AI 助手状态失败: {msg}', 'Failed to load AI Assistant status: {msg}', { msg: asstErrorMessage(err) }), 'error');
  }
}

function pickPreferredAssistantEngine(engines, preferred) {
  const list = Array.isArray(engines) ? engines : [];
  const wanted = list.find((e) => e.id === preferred);
  if (wanted && wanted.available) return wanted.id;
  const hooked = list.find((e) => e.available && e.hook_installed);
  if (hooked) return hooked.id;
  const available = list.find((e) => e.available);
  if (available) return available.id;
  if (wanted) return wanted.id;
  return list.length ? list[0].id : '';
}

function getSelectedAssistantEngine(id) {
  const a = state.assistant;
  const select = qs('asst-engine-select');
  for (const candidate of [id, a.selectedEngine, select && select.value]) {
    if (!candidate) continue;
    const found = a.engines.find((e) => e.id === candidate);
    if (found) return found;
  }
  return a.engines[0] || null;
}

function asstEngineById(id) {
  return state.assistant.engines.find((e) => e.id === id) || null;
}

function asstEngineName(engine, fallbackId) {
  return (engine && (engine.name || engine.id)) || fallbackId || '';
}

function renderAssistantHeader() {
  const a = state.assistant;
  const role = a.roleContext;
  const scope = qs('asst-scope-badge');
  if (scope && role) {
    scope.textContent = I18N.translateScopeLabel(role.scope_label || '');
    scope.className = 'badge ' + (role.is_admin ? 'badge-info' : 'badge-muted');
  }
  const badge = qs('asst-mcp-badge');
  const mcp = a.mcp;
  if (badge) {
    badge.removeAttribute('title');
    if (!mcp || !mcp.configured) {
      badge.textContent = tr('MCP 未配置', 'MCP Not Configured');
      badge.className = 'badge badge-muted';
    } else if (mcp.connected) {
      badge.textContent = tf('MCP 已连通 ({n} 工具)', 'MCP Connected ({n} tools)', { n: mcp.tool_count || 0 });
      badge.className = 'badge badge-success';
    } else if (mcp.error) {
      badge.textContent = tr('MCP 连接异常', 'MCP Connection Issue');
      badge.title = asstText(mcp.error);
      badge.className = 'badge badge-danger';
    } else {
      badge.textContent = tr('MCP 就绪', 'MCP Ready');
      badge.className = 'badge badge-info';
    }
  }
  const endpoint = qs('asst-mcp-endpoint-meta');
  if (endpoint) {
    endpoint.textContent = mcp && mcp.endpoint
      ? tf('内置 MCP: {endpoint}', 'Built-in MCP: {endpoint}', { endpoint: mcp.endpoint })
      : tr('请先登录团队账号以启用 MCP', 'Sign in to enable built-in MCP');
  }
  const login = qs('asst-go-login-btn');
  if (login) login.classList.toggle('is-hidden', !!(mcp && mcp.configured));
  if (role) renderAssistantReportScopeBanner();
}

function asstEngineStateLabel(engine) {
  if (engine.available && engine.hook_installed) return tr('✓ 已连接', '✓ Connected');
  if (engine.available) return tr('✓ 可用', '✓ Available');
  return tr('未安装', 'Not Installed');
}

function asstEngineOptionsHtml(selected) {
  return state.assistant.engines.map((e) => {
    const label = `${asstEngineName(e)} (${asstText(e.command)} · ${asstEngineStateLabel(e)})`;
    return `<option value="${escapeHtml(e.id)}"${e.id === selected ? ' selected' : ''}>${escapeHtml(label)}</option>`;
  }).join('');
}

function renderAssistantEngineSelectors() {
  const a = state.assistant;
  const select = qs('asst-engine-select');
  if (select) {
    select.innerHTML = asstEngineOptionsHtml(a.selectedEngine);
    if (a.selectedEngine) select.value = a.selectedEngine;
  }
  const current = getSelectedAssistantEngine();
  for (const kind of ['daily', 'weekly']) {
    const scheduleSelect = qs(`asst-${kind}-engine`);
    if (!scheduleSelect) continue;
    const schedule = (a.config && a.config[`${kind}_report`]) || {};
    const keep = schedule.engine || '';
    const follow = current
      ? tf('跟随默认引擎（{name}）', 'Follow default ({name})', { name: asstEngineName(current) })
      : tr('跟随默认引擎', 'Follow default');
    scheduleSelect.innerHTML = `<option value="">${escapeHtml(follow)}</option>` + asstEngineOptionsHtml(keep);
    scheduleSelect.value = a.engines.some((e) => e.id === keep) ? keep : '';
  }
  document.querySelectorAll('[data-asst-perm]').forEach((btn) => {
    btn.classList.toggle('is-active', btn.getAttribute('data-asst-perm') === a.permissionMode);
  });
  const loginBtn = qs('asst-engine-login-btn');
  if (loginBtn) {
    const shown = !!(current && current.available);
    loginBtn.classList.toggle('is-hidden', !shown);
    if (current) {
      loginBtn.title = tf('打开本地终端登录 {name} ({cmd})', 'Open terminal to sign in to {name} ({cmd})',
        { name: asstEngineName(current), cmd: current.login_cmd || current.command || '' });
    }
  }
  const banner = qs('asst-engine-hint-banner');
  if (!banner) return;
  const anyAvailable = a.engines.some((e) => e.available);
  let text = '';
  if (!anyAvailable) {
    text = escapeHtml(tr('未检测到可用的本地 AI CLI（claude / codex / agy / cursor-agent / codebuddy），请先安装至少一个本地工具。',
      'No local AI CLI detected (claude / codex / agy / cursor-agent / codebuddy). Please install at least one local tool.'));
  } else if (current && !current.available) {
    const values = { name: `<strong>${escapeHtml(asstEngineName(current))}</strong>`, cmd: `<code>${escapeHtml(current.command)}</code>` };
    text = I18N.getLang() === 'en'
      ? `Selected ${values.name} CLI (${values.cmd}) was not found locally.`
      : `当前选择的 ${values.name} 未在本地检测到 ${values.cmd}。`;
  }
  banner.classList.toggle('is-hidden', !text);
  banner.innerHTML = text
    ? `<span class="asst-banner-line">${text}</span><button type="button" class="btn btn-secondary btn-xs" data-asst-action="install-guide">${escapeHtml(tr('查看安装引导', 'Install Guide'))}</button>`
    : '';
}

function persistAssistantPreferences() {
  const a = state.assistant;
  const held = a.config || {};
  const patch = Object.assign({}, held, {
    default_engine: a.selectedEngine || held.default_engine || '',
    default_permission: a.permissionMode || held.default_permission || 'read-only',
  });
  return saveAssistantConfigPatch(patch);
}

async function saveAssistantConfigPatch(settings, toastText) {
  try {
    const reply = await apiFetch('/api/local/assistant/config', { method: 'PUT', body: settings });
    state.assistant.config = reply.config || settings;
    if (toastText) showToast(toastText, 'success');
    return true;
  } catch (err) {
    if (toastText) showToast(tf('保存配置失败: {msg}', 'Failed to save config: {msg}', { msg: asstErrorMessage(err) }), 'error');
    return false;
  }
}

async function loadAssistantChats() {
  const a = state.assistant;
  try {
    const reply = await apiFetch('/api/local/assistant/chats');
    a.chats = Array.isArray(reply.chats) ? reply.chats : [];
  } catch (_) {
    // The list keeps what it showed.
  }
  renderAssistantChatList();
  if (!a.activeChat && a.chats.length) await openAssistantChat(a.chats[0].id);
  else renderAssistantChatMessages();
}

function renderAssistantChatList() {
  const a = state.assistant;
  const list = qs('asst-chat-list');
  if (!list) return;
  if (!a.chats.length) {
    list.innerHTML = `<div class="empty-state meta">${escapeHtml(tr('暂无历史对话，直接在右侧提问即可开始。', 'No chat history yet. Ask a question on the right to start.'))}</div>`;
    return;
  }
  const activeId = a.activeChat && a.activeChat.id;
  list.innerHTML = a.chats.map((c) => `
<div class="asst-chat-item${c.id === activeId ? ' is-active' : ''}" data-asst-chat-id="${escapeHtml(c.id)}">
  <div class="asst-chat-item-text">
    <div class="asst-chat-item-title">${escapeHtml(c.title || tr('新对话', 'New Chat'))}</div>
    <div class="meta">${escapeHtml(c.engine || '-')} · ${escapeHtml(tf('{n} 条', '{n} msg(s)', { n: c.message_count || 0 }))}</div>
  </div>
  <button type="button" class="btn btn-ghost btn-xs" data-asst-delete-chat="${escapeHtml(c.id)}" title="${escapeHtml(tr('删除对话', 'Delete chat'))}">×</button>
</div>`).join('');
}

function confirmDeleteAssistantChat(id) {
  const chat = state.assistant.chats.find((c) => c.id === id);
  const title = (chat && chat.title) || tr('新对话', 'New Chat');
  openConfirmModal({
    title: tr('确认删除对话', 'Delete Chat'),
    desc: tf('确定要删除对话「{title}」吗？', 'Delete chat "{title}"?', { title }),
    warning: tr('删除后本地对话记录将永久移除，无法恢复。', 'Deleted chat history cannot be recovered.'),
    confirmText: tr('确认删除', 'Delete'),
    confirmDanger: true,
    onConfirm: async () => {
      await apiFetch('/api/local/assistant/chats?id=' + encodeURIComponent(id), { method: 'DELETE' });
      const a = state.assistant;
      if (a.activeChat && a.activeChat.id === id) a.activeChat = null;
      showToast(tr('对话已删除', 'Chat deleted'), 'success');
      await loadAssistantChats();
    },
  });
}

async function openAssistantChat(id) {
  const a = state.assistant;
  if (!id) {
    switchAssistantSubTab('chat');
    return;
  }
  if (a.subTab !== 'chat') switchAssistantSubTab('chat');
  try {
    const reply = await apiFetch('/api/local/assistant/chats/detail?id=' + encodeURIComponent(id));
    a.activeChat = reply.chat || null;
    a.autoScroll = true;
    if (a.activeChat && a.activeChat.engine) a.selectedEngine = a.activeChat.engine;
    if (a.activeChat && a.activeChat.permission_mode) a.permissionMode = a.activeChat.permission_mode;
    renderAssistantEngineSelectors();
    renderAssistantChatList();
    renderAssistantChatMessages({ forceScroll: true });
  } catch (err) {
    showToast(tf('打开对话失败: {msg}', 'Failed to open chat: {msg}', { msg: asstErrorMessage(err) }), 'error');
  }
}

function startNewAssistantChat() {
  state.assistant.activeChat = null;
  renderAssistantChatList();
  renderAssistantChatMessages();
  const input = qs('asst-chat-input');
  if (input) input.focus();
}

function asstMessages() {
  const chat = state.assistant.activeChat;
  return chat && Array.isArray(chat.messages) ? chat.messages : [];
}

// The trimmed text of the nearest user message with text before the given index.
function asstPromptBefore(index) {
  const messages = asstMessages();
  for (let i = index - 1; i >= 0; i -= 1) {
    const m = messages[i];
    if (m.role === 'user' && asstText(m.content).trim()) return asstText(m.content).trim();
  }
  return '';
}

function asstMessageNeedsSignIn(m) {
  if (!m || m.status !== 'error') return false;
  return !!m.auth_required || looksLikeEngineAuthError(m.error || m.content || '');
}

function asstPermissionLabel(mode) {
  return mode === 'full' ? tr('允许执行/编辑', 'Allow Edit/Run') : tr('只读 + MCP', 'Read-only + MCP');
}

function asstToolChipsHtml(calls) {
  if (!Array.isArray(calls) || !calls.length) return '';
  const chips = calls.map((c) => {
    const status = asstText(c.status);
    const cls = status === 'running' ? ' is-running' : status === 'error' ? ' is-error' : '';
    const server = c.server ? escapeHtml(c.server) + '/' : '';
    return `<span class="asst-tool-chip${cls}">${server}${escapeHtml(c.name)} (${escapeHtml(status)})</span>`;
  });
  return `<div class="asst-tool-chips">${chips.join('')}</div>`;
}

function asstSignInCardHtml(m, index) {
  const name = m.engine || 'AI CLI';
  const prompt = asstPromptBefore(index);
  const streaming = !!state.assistant.streamingRunId;
  return `<div class="asst-auth-card">
  <strong>${escapeHtml(tf('需要完成本地 {name} 登录授权', 'Sign in to local {name}', { name }))}</strong>
  <p class="meta">${escapeHtml(tr('检测到本地工具尚未登录或凭证已过期，可点击下方按钮直接拉起本地终端完成登录。', 'Local CLI is not signed in or token expired. Click below to open terminal and sign in.'))}</p>
  <div class="asst-auth-actions">
    <button type="button" class="btn btn-primary btn-xs" data-asst-action="msg-terminal" data-index="${index}">${escapeHtml(tr('打开终端登录', 'Open Terminal Login'))}</button>
    <button type="button" class="btn btn-secondary btn-xs" data-asst-action="msg-login-guide" data-index="${index}">${escapeHtml(tr('查看登录指引', 'View Login Guide'))}</button>
    ${prompt ? `<button type="button" class="btn btn-secondary btn-xs" data-asst-action="regenerate" data-index="${index}"${streaming ? ' disabled' : ''}>${escapeHtml(tr('已登录，重试', 'Signed In — Retry'))}</button>` : ''}
  </div>
</div>`;
}

function asstNormalizedContent(m) {
  return asstText(m.content).replace(/\r\n/g, '\n');
}

function asstStreamingBodyHtml(m) {
  const text = asstNormalizedContent(m);
  const settled = markdownSettledLength(text, 0);
  asstStreamRender.settled.set(m.id, settled);
  return `<div class="md-stream-settled">${renderMarkdown(text.slice(0, settled))}</div>`
    + `<div class="md-stream-tail">${renderMarkdown(text.slice(settled))}</div>`;
}

// Appends what became settled and redraws the tail and the chips; false when the message is not
// drawn as a stream yet.
function asstUpdateStreamingMessage(el, m) {
  const settledEl = el.querySelector('.md-stream-settled');
  const tailEl = el.querySelector('.md-stream-tail');
  if (!settledEl || !tailEl || m.status !== 'streaming' || !asstStreamRender.settled.has(m.id)) return false;
  const text = asstNormalizedContent(m);
  const before = asstStreamRender.settled.get(m.id);
  const settled = markdownSettledLength(text, before);
  if (settled > before) settledEl.insertAdjacentHTML('beforeend', renderMarkdown(text.slice(before, settled)));
  asstStreamRender.settled.set(m.id, settled);
  tailEl.innerHTML = renderMarkdown(text.slice(settled));
  const chips = el.querySelector('.asst-tool-chips');
  const chipsHtml = asstToolChipsHtml(m.tool_calls);
  if (chips) chips.outerHTML = chipsHtml;
  else if (chipsHtml) el.querySelector('.asst-msg-meta').insertAdjacentHTML('afterend', chipsHtml);
  return true;
}

function asstMessageBodyHtml(m, index) {
  if (m.role === 'user') return `<div class="asst-bubble asst-bubble-user">${escapeHtml(m.content)}</div>`;
  const content = asstText(m.content);
  const card = asstMessageNeedsSignIn(m) ? asstSignInCardHtml(m, index) : '';
  let inner;
  if (m.status === 'error' && !content) {
    inner = `<p class="asst-error">${escapeHtml(tf('执行失败：{msg}', 'Execution failed: {msg}', { msg: m.error || tr('未知错误', 'Unknown error') }))}</p>`;
  } else if (m.status === 'streaming' && !content) {
    inner = `<p class="meta">${escapeHtml(tr('正在调用本地 CLI 与 MCP 查询中...', 'Querying local CLI & MCP...'))}</p>`;
  } else if (m.status === 'streaming') {
    inner = asstStreamingBodyHtml(m);
  } else {
    inner = renderMarkdown(content);
    if (m.error) inner += `<p class="asst-error">${escapeHtml(tf('异常：{msg}', 'Error: {msg}', { msg: m.error }))}</p>`;
  }
  return `<div class="asst-bubble asst-bubble-assistant md-body">${inner}${card}</div>`;
}

function asstMessageHtml(m, index) {
  const chat = state.assistant.activeChat || {};
  const user = m.role === 'user';
  const meta = [user ? tr('我', 'Me') : tf('助手 ({engine})', 'Assistant ({engine})', { engine: m.engine || chat.engine || '-' })];
  if (m.status === 'streaming') meta.push(tr('生成中...', 'Generating...'));
  if (m.status === 'aborted') meta.push(tr('已停止', 'Stopped'));
  if (Number(m.duration_ms) > 0) meta.push((Number(m.duration_ms) / 1000).toFixed(1) + 's');
  const actions = [];
  if (m.status !== 'streaming') {
    if (asstText(m.content).trim()) {
      const tip = user ? tr('复制提问', 'Copy prompt') : tr('复制 Markdown', 'Copy Markdown');
      actions.push(`<button type="button" class="btn btn-ghost btn-xs" data-asst-action="copy" data-index="${index}" title="${escapeHtml(tip)}">${escapeHtml(tr('复制', 'Copy'))}</button>`);
    }
    if (!user && asstPromptBefore(index)) {
      const disabled = state.assistant.streamingRunId ? ' disabled' : '';
      actions.push(`<button type="button" class="btn btn-ghost btn-xs" data-asst-action="regenerate" data-index="${index}" title="${escapeHtml(tr('使用当前引擎重新生成', 'Regenerate with current engine'))}"${disabled}>${escapeHtml(tr('重新生成', 'Regenerate'))}</button>`);
    }
  }
  return `<div class="asst-msg asst-msg-${user ? 'user' : 'assistant'}" data-msg-id="${escapeHtml(m.id)}">
  <div class="asst-msg-meta meta">${escapeHtml(meta.join(' · '))}</div>
  ${user ? '' : asstToolChipsHtml(m.tool_calls)}
  ${asstMessageBodyHtml(m, index)}
  ${actions.length ? `<div class="asst-msg-actions">${actions.join('')}</div>` : ''}
</div>`;
}

function asstScrollToEnd(force) {
  const scroll = qs('asst-chat-scroll');
  // A hidden tab has nothing to scroll, and reading its height would lay out the whole page.
  const tab = qs('tab-assistant');
  if (tab && tab.classList.contains('is-hidden')) return;
  if (scroll && (force || state.assistant.autoScroll)) scroll.scrollTop = scroll.scrollHeight;
}

function renderAssistantChatMessages(options) {
  const opts = options || {};
  const a = state.assistant;
  const chat = a.activeChat;
  const title = qs('asst-active-chat-title');
  if (!title) return;
  title.textContent = (chat && chat.title) || tr('新对话', 'New Chat');
  qs('asst-active-chat-meta').textContent = chat ? `${chat.engine || '-'} · ${asstPermissionLabel(chat.permission_mode)}` : '';
  const messages = asstMessages();
  qs('asst-empty-prompts').classList.toggle('is-hidden', messages.length > 0);
  const list = qs('asst-chat-messages');
  list.classList.toggle('is-hidden', messages.length === 0);
  list.innerHTML = messages.map(asstMessageHtml).join('');
  asstScrollToEnd(opts.forceScroll);
  const streaming = !!a.streamingRunId;
  qs('asst-send-btn').classList.toggle('is-hidden', streaming);
  qs('asst-abort-btn').classList.toggle('is-hidden', !streaming);
}

// Redraws only the message that grew; the whole list when it is not on screen yet.
function scheduleAssistantStreamRender(messageId) {
  asstStreamRender.messageId = messageId;
  if (asstStreamRender.frame) return;
  asstStreamRender.frame = requestAnimationFrame(() => {
    asstStreamRender.frame = 0;
    const messages = asstMessages();
    const index = messages.findIndex((m) => m.id === asstStreamRender.messageId);
    const el = index >= 0 ? document.querySelector(`#asst-chat-messages [data-msg-id="${CSS.escape(messages[index].id)}"]`) : null;
    if (!el) {
      renderAssistantChatMessages();
      return;
    }
    if (!asstUpdateStreamingMessage(el, messages[index])) el.outerHTML = asstMessageHtml(messages[index], index);
    asstScrollToEnd(false);
  });
}

function asstCancelStreamRender() {
  if (asstStreamRender.frame) cancelAnimationFrame(asstStreamRender.frame);
  asstStreamRender.frame = 0;
}

function regenerateAssistantMessage(index) {
  if (state.assistant.streamingRunId) return;
  const prompt = asstPromptBefore(index);
  if (prompt) sendAssistantMessage(prompt);
}

async function sendAssistantMessage(overrideText) {
  const a = state.assistant;
  const input = qs('asst-chat-input');
  const given = typeof overrideText === 'string' && overrideText !== '';
  const prompt = (given ? overrideText : (input ? input.value : '')).trim();
  if (a.streamingRunId || !prompt) return;
  // Claimed at once, so a second send before the reply is refused too.
  a.streamingRunId = 'pending';
  asstEventsBeforeReply.length = 0;
  try {
    if (!a.engines.length) await loadAssistantStatus(false);
    const engine = getSelectedAssistantEngine();
    if (!engine || !engine.available) {
      a.streamingRunId = '';
      openEngineInstallModal(engine ? engine.id : '', { action: 'chat', prompt, overridePrompt: given ? prompt : '' });
      return;
    }
    if (!given && input) input.value = '';
    const reply = await apiFetch('/api/local/assistant/chat/send', {
      method: 'POST',
      body: { chat_id: (a.activeChat && a.activeChat.id) || '', prompt, engine: a.selectedEngine, permission_mode: a.permissionMode },
    });
    a.activeChat = reply.chat || a.activeChat;
    a.autoScroll = true;
    a.streamingRunId = asstText(reply.run_id);
    a.streamingChatId = asstText(reply.chat_id);
    a.streamingMessageId = asstText(reply.message_id);
    renderAssistantChatMessages({ forceScroll: true });
    loadAssistantChats();
    asstReplayEventsBeforeReply(a.streamingRunId);
  } catch (err) {
    asstEventsBeforeReply.length = 0;
    a.streamingRunId = '';
    if (!given && input) input.value = prompt;
    const data = (err && err.data) || {};
    if (data.code === 'engine_not_installed') {
      const record = data.engine && typeof data.engine === 'object' ? data.engine : null;
      const id = (record && record.id) || a.selectedEngine;
      openEngineInstallModal(record || id, { action: 'chat', prompt, overridePrompt: given ? prompt : '', engineInfo: record });
    } else {
      showToast(asstErrorMessage(err) || tr('发送失败', 'Failed to send'), 'error');
    }
    renderAssistantChatMessages();
  }
}

async function abortAssistantRun() {
  const runId = state.assistant.streamingRunId;
  if (!runId || runId === 'pending') return;
  try {
    await apiFetch('/api/local/assistant/chat/abort', { method: 'POST', body: { run_id: runId } });
  } catch (_) {
    // The done event tells how the run ended.
  }
}

function asstKeepIfBeforeReply(kind, data) {
  if (state.assistant.streamingRunId === 'pending' && data.run_id) asstEventsBeforeReply.push({ kind, data });
}

function asstReplayEventsBeforeReply(runId) {
  const events = asstEventsBeforeReply.splice(0).filter((e) => e.data.run_id === runId);
  for (const e of events) {
    if (e.kind === 'delta') handleAssistantChatDelta(e.data);
    else handleAssistantChatDone(e.data);
  }
}

function handleAssistantChatDelta(payload) {
  const data = payload || {};
  asstKeepIfBeforeReply('delta', data);
  const chat = state.assistant.activeChat;
  if (!chat || chat.id !== data.chat_id) return;
  const message = asstMessages().find((m) => m.id === data.message_id);
  if (!message) return;
  if (data.delta) message.content = asstText(message.content) + data.delta;
  const tool = data.tool_event;
  if (tool && typeof tool === 'object') {
    if (!Array.isArray(message.tool_calls)) message.tool_calls = [];
    const running = message.tool_calls.find((c) => c.name === tool.name && c.status === 'running');
    if (running && tool.status !== 'running') running.status = tool.status;
    else message.tool_calls.push(Object.assign({}, tool));
  }
  scheduleAssistantStreamRender(message.id);
}

function handleAssistantChatDone(payload) {
  const data = payload || {};
  asstKeepIfBeforeReply('done', data);
  const a = state.assistant;
  if (data.run_id && data.run_id === a.streamingRunId) {
    a.streamingRunId = '';
    a.streamingChatId = '';
    a.streamingMessageId = '';
  }
  let signIn = null;
  const chat = a.activeChat;
  if (chat && chat.id === data.chat_id) {
    if (data.external_session_id) chat.external_session_id = data.external_session_id;
    const messages = asstMessages();
    const index = messages.findIndex((m) => m.id === data.message_id);
    if (index >= 0) {
      const m = messages[index];
      if (data.content) m.content = data.content;
      if (Array.isArray(data.tool_calls) && data.tool_calls.length) m.tool_calls = data.tool_calls;
      m.status = data.status || 'done';
      m.error = data.error || '';
      m.auth_required = !!data.auth_required;
      m.duration_ms = data.duration_ms || 0;
      if (data.engine) m.engine = data.engine;
      if (asstMessageNeedsSignIn(m)) {
        signIn = { engine: data.engine || m.engine || chat.engine || a.selectedEngine, prompt: asstPromptBefore(index) };
      }
    }
  }
  asstCancelStreamRender();
  asstStreamRender.settled.delete(data.message_id);
  renderAssistantChatMessages();
  loadAssistantChats();
  if (signIn) {
    const detail = data.error || (data.auth_hint && data.auth_hint.reason) || '';
    openEngineLoginModal(signIn.engine, { errorDetail: detail, pendingAction: signIn.prompt ? { action: 'chat', prompt: signIn.prompt } : null });
  }
}

async function syncAssistantMcp() {
  const a = state.assistant;
  const btn = qs('asst-mcp-sync-btn');
  if (btn) btn.disabled = true;
  try {
    const reply = await apiFetch('/api/local/assistant/mcp/sync', { method: 'POST', body: {} });
    a.mcp = reply.mcp || a.mcp;
    if (Array.isArray(reply.engines)) a.engines = reply.engines;
    renderAssistantHeader();
    renderAssistantEngineSelectors();
    if (a.mcp && a.mcp.connected) {
      showToast(tf('MCP 连通成功，共 {n} 个可用工具', 'MCP connected ({n} tools available)', { n: a.mcp.tool_count || 0 }), 'success');
    } else {
      showToast((a.mcp && a.mcp.error) || tr('MCP 连接未就绪', 'MCP connection not ready'), 'error');
    }
  } catch (err) {
    showToast(asstErrorMessage(err) || tr('MCP 检测失败', 'MCP check failed'), 'error');
  } finally {
    if (btn) btn.disabled = false;
  }
}

function renderAssistantTemplates() {
  const templates = state.assistant.templates;
  const cards = qs('asst-template-cards');
  if (cards) {
    cards.innerHTML = templates.map((tpl, i) => `
<div class="asst-template-card" data-asst-template="${i}" role="button" tabindex="0">
  <div class="asst-template-name">${escapeHtml(tpl.name)}</div>
  <div class="meta">${escapeHtml(tpl.description || asstText(tpl.prompt).slice(0, 60))}</div>
  ${tpl.builtin ? '' : `<button type="button" class="btn btn-ghost btn-xs asst-template-delete" data-asst-template-delete="${i}" title="${escapeHtml(tr('删除模板', 'Delete template'))}">×</button>`}
</div>`).join('');
  }
  const strip = qs('asst-quick-templates');
  if (strip) {
    strip.innerHTML = templates.map((tpl, i) => `<button type="button" class="pill" data-asst-template-pill="${i}">${escapeHtml(tpl.name)}</button>`).join('');
  }
}

function confirmDeleteAssistantTemplate(tpl) {
  openConfirmModal({
    title: tr('确认删除常用提示词', 'Delete Prompt Template'),
    desc: tf('确定要删除常用提示词「{name}」吗？', 'Delete prompt template "{name}"?', { name: tpl.name || tr('该模板', 'this template') }),
    confirmText: tr('确认删除', 'Delete'),
    confirmDanger: true,
    onConfirm: async () => {
      const held = state.assistant.config || {};
      const custom = (Array.isArray(held.custom_templates) ? held.custom_templates : []).filter((c) => c.id !== tpl.id);
      await saveAssistantConfigPatch(Object.assign({}, held, { custom_templates: custom }), tr('已删除模板', 'Template deleted'));
      await loadAssistantStatus(false);
    },
  });
}

function openTemplateSaveModal() {
  const input = qs('asst-chat-input');
  let text = input ? input.value.trim() : '';
  if (!text) {
    const users = asstMessages().filter((m) => m.role === 'user');
    text = users.length ? asstText(users[users.length - 1].content) : '';
  }
  if (!text.trim()) {
    showToast(tr('请先在输入框输入提示词或发送一条提问', 'Enter a prompt or send a message first'), 'error');
    return;
  }
  qs('template-save-modal-body').innerHTML = `
<p class="meta" data-i18n="tplSave.desc"></p>
<label class="field"><span class="field-label" data-i18n="tplSave.nameLabel"></span>
  <input id="tpl-save-name" class="input input-sm" maxlength="40" data-i18n-placeholder="tplSave.namePlaceholder"></label>
<label class="field"><span class="field-label" data-i18n="tplSave.descLabel"></span>
  <input id="tpl-save-desc" class="input input-sm" maxlength="80" data-i18n-placeholder="tplSave.descPlaceholder"></label>
<label class="field"><span class="field-label" data-i18n="tplSave.promptLabel"></span>
  <textarea id="tpl-save-prompt" class="input" rows="5" data-i18n-placeholder="tplSave.promptPlaceholder"></textarea></label>
<div class="modal-footer">
  <button type="button" class="btn btn-secondary" data-asst-action="tpl-cancel" data-i18n="common.cancel"></button>
  <button type="button" id="tpl-save-btn" class="btn btn-primary" data-i18n="tplSave.saveBtn"></button>
</div>`;
  I18N.applyDomI18n(qs('template-save-modal-backdrop'));
  qs('tpl-save-name').value = text.replace(/\s+/g, ' ').trim().slice(0, 16);
  qs('tpl-save-prompt').value = text;
  openOverlay('template-save-modal-backdrop');
  focusAndSelect('tpl-save-name');
}

function closeTemplateSaveModal() {
  closeOverlay('template-save-modal-backdrop');
}

async function saveTemplateFromModal() {
  const btn = qs('tpl-save-btn');
  if (!btn || btn.disabled) return;
  const name = qs('tpl-save-name').value.trim();
  const description = qs('tpl-save-desc').value.trim();
  const prompt = qs('tpl-save-prompt').value.trim();
  if (!name) {
    showToast(tr('请输入模板名称', 'Please enter a template name'), 'error');
    return;
  }
  if (!prompt) {
    showToast(tr('提示词内容不能为空', 'Prompt content cannot be empty'), 'error');
    return;
  }
  btn.disabled = true;
  const held = state.assistant.config || {};
  const custom = (Array.isArray(held.custom_templates) ? held.custom_templates : []).concat([{ name, description, prompt }]);
  const ok = await saveAssistantConfigPatch(Object.assign({}, held, { custom_templates: custom }), tr('已保存常用提示词', 'Prompt template saved'));
  btn.disabled = false;
  if (!ok) return;
  closeTemplateSaveModal();
  await loadAssistantStatus(false);
}

function handleAssistantChatClick(event) {
  const a = state.assistant;
  const target = event.target;
  const del = target.closest('[data-asst-delete-chat]');
  if (del) {
    event.stopPropagation();
    confirmDeleteAssistantChat(del.getAttribute('data-asst-delete-chat'));
    return;
  }
  const item = target.closest('[data-asst-chat-id]');
  if (item) {
    openAssistantChat(item.getAttribute('data-asst-chat-id'));
    return;
  }
  const tplDelete = target.closest('[data-asst-template-delete]');
  if (tplDelete) {
    event.stopPropagation();
    const tpl = a.templates[Number(tplDelete.getAttribute('data-asst-template-delete'))];
    if (tpl) confirmDeleteAssistantTemplate(tpl);
    return;
  }
  const card = target.closest('[data-asst-template]');
  if (card) {
    const tpl = a.templates[Number(card.getAttribute('data-asst-template'))];
    if (tpl) sendAssistantMessage(asstText(tpl.prompt));
    return;
  }
  const pill = target.closest('[data-asst-template-pill]');
  if (pill) {
    const tpl = a.templates[Number(pill.getAttribute('data-asst-template-pill'))];
    const input = qs('asst-chat-input');
    if (tpl && input) {
      input.value = asstText(tpl.prompt);
      input.focus();
    }
    return;
  }
  const action = target.closest('[data-asst-action]');
  if (!action || action.disabled) return;
  const index = Number(action.getAttribute('data-index'));
  const message = asstMessages()[index];
  switch (action.getAttribute('data-asst-action')) {
    case 'install-guide': {
      const current = getSelectedAssistantEngine();
      openEngineInstallModal(current ? current.id : '', null);
      break;
    }
    case 'copy':
      if (message) {
        copyToClipboard(message.content, message.role === 'user'
          ? tr('已复制提问内容', 'Prompt copied') : tr('已复制回复内容', 'Response copied'));
      }
      break;
    case 'regenerate':
      regenerateAssistantMessage(index);
      break;
    case 'msg-terminal':
      if (message) launchEngineTerminalLogin(message.engine || a.selectedEngine, false);
      break;
    case 'msg-login-guide':
      if (message) {
        const prompt = asstPromptBefore(index);
        openEngineLoginModal(message.engine || a.selectedEngine, { errorDetail: message.error || '', pendingAction: prompt ? { action: 'chat', prompt } : null });
      }
      break;
    default:
      break;
  }
}

function bindAssistantChatControls() {
  qs('asst-pane-chat').addEventListener('click', handleAssistantChatClick);
  qs('asst-mcp-sync-btn').addEventListener('click', syncAssistantMcp);
  qs('asst-go-login-btn').addEventListener('click', () => openOnboarding());
  qs('asst-engine-login-btn').addEventListener('click', () => launchEngineTerminalLogin(state.assistant.selectedEngine, false));
  qs('asst-engine-select').addEventListener('change', (event) => {
    const a = state.assistant;
    a.selectedEngine = event.target.value;
    a.userPickedEngine = true;
    renderAssistantEngineSelectors();
    persistAssistantPreferences();
  });
  document.querySelectorAll('[data-asst-perm]').forEach((btn) => btn.addEventListener('click', () => {
    state.assistant.permissionMode = btn.getAttribute('data-asst-perm') === 'full' ? 'full' : 'read-only';
    renderAssistantEngineSelectors();
    persistAssistantPreferences();
  }));
  qs('asst-new-chat-btn').addEventListener('click', startNewAssistantChat);
  qs('asst-save-template-btn').addEventListener('click', openTemplateSaveModal);
  qs('asst-send-btn').addEventListener('click', () => sendAssistantMessage());
  qs('asst-abort-btn').addEventListener('click', abortAssistantRun);
  const input = qs('asst-chat-input');
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.shiftKey || isComposing(event)) return;
    event.preventDefault();
    sendAssistantMessage();
  });
  const scroll = qs('asst-chat-scroll');
  scroll.addEventListener('scroll', () => {
    state.assistant.autoScroll = scroll.scrollHeight - scroll.scrollTop - scroll.clientHeight <= ASST_SCROLL_SLACK_PX;
  });
  const tplModal = qs('template-save-modal-backdrop');
  tplModal.addEventListener('click', (event) => {
    if (event.target.closest('#tpl-save-btn')) saveTemplateFromModal();
    else if (event.target.closest('[data-asst-action="tpl-cancel"]')) closeTemplateSaveModal();
  });
  tplModal.addEventListener('keydown', (event) => {
    if (event.target.id === 'tpl-save-name' && event.key === 'Enter' && !isComposing(event)) {
      event.preventDefault();
      saveTemplateFromModal();
    }
  });
}

let assistantPanesBound = false;

// The panes are drawn when the tab is first opened or once the page is idle, so the tab the page opens
// on is drawn first.
function bindAssistantPanes() {
  if (assistantPanesBound) return;
  assistantPanesBound = true;
  renderAssistantLayout();
  document.querySelectorAll('[data-asst-subtab]').forEach((btn) => {
    btn.addEventListener('click', () => switchAssistantSubTab(btn.getAttribute('data-asst-subtab')));
  });
  bindAssistantChatControls();
  bindAssistantReportControls();
  renderAssistantChatMessages();
  renderAssistantChatList();
}

// Other views open the engine dialogs too.
function bindAssistantEvents() {
  bindEngineDialogControls();
  whenPageIdle(bindAssistantPanes);
}

function rerenderAssistantForLanguage() {
  I18N.applyDomI18n(qs('tab-assistant'));
  renderAssistantHeader();
  renderAssistantEngineSelectors();
  renderAssistantTemplates();
  renderAssistantChatList();
  renderAssistantChatMessages();
  renderAssistantScheduleForm();
  renderAssistantReportsList();
  renderAssistantReportPreview();
  if (state.assistant.installModal.open) renderEngineInstallModal();
  if (state.assistant.loginModal.open) renderEngineLoginModal();
}

VIEW_BINDERS.push(bindAssistantEvents);
