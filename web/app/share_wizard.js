'use strict';
// Share wizard: a team relay in three steps (mode and notes, deliverables, recipients) or a read-only
// link in two. Step 2 lists the sessions' local files and can ask a local agent which ones to send.

const SHARE_LINK_EXPIRY_HOURS = [[24, '24 小时', '24 hours'], [168, '7 天', '7 days'], [720, '30 天', '30 days'], [0, '永久有效', 'Never expires']];
const PICKER_MAX_GROUPS = 30;
const PICKER_GROUP_PREVIEW = 5;
const RECENT_RELAY_USERS_MAX = 6;
const ORG_EXPAND_ALL_MAX_USERS = 12;

function freshShareModalState() {
  return {
    open: false, step: 1, mode: 'relay', pickerMode: false,
    pickerQuery: '', pickerSessions: [], pickerLoading: false, pickedUids: new Set(), pickerProjectGroups: {}, pickerExpandedProjects: new Set(),
    sessionId: '', sessionIds: [], shareScope: 'session', projectKey: '', projectName: '', agentTypes: [], title: '', workspacePath: '', filesTouched: [],
    parentShare: null, upstreamConfig: null, mineSessions: [], stage: 'general',
    selectedUserIds: new Set(), selectedDeptIds: new Set(), recipientQuery: '', expandedDeptIds: new Set(), orgTreeInitDone: false,
    titleEdited: false, noteEditedByUser: false,
    localArtifacts: [], selectedPaths: new Map(), stagedFiles: [], analyzeEngine: '', analyzeJob: null, abortedAnalyzeJobIds: new Set(),
    _analyzeSeq: 0, analyzeSummary: '', analyzeError: '', submitting: false,
  };
}
Object.assign(state.shareModal, freshShareModalState());

function sm() {
  return state.shareModal;
}

function shareLastStep() {
  return sm().mode === 'link' ? 2 : 3;
}

function nextRelayStage(stage) {
  const s = String(stage || '').trim().toLowerCase();
  const at = STAGE_PROGRESSION.indexOf(s);
  if (at < 0) return 'dev';
  return STAGE_PROGRESSION[Math.min(at + 1, STAGE_PROGRESSION.length - 1)];
}

function projectText(name, key, fallback) {
  return I18N.translateProjectName(String(name || '').trim()) || String(key || '').trim() || fallback;
}

// The dialog's skeleton, drawn on each opening in the current language.
function shareWizardSkeletonHtml() {
  const stagePills = RELAY_STAGES.map((s) => `<button type="button" class="pill stage-pill" data-share-stage="${s}">${escapeHtml(t('stage.short.' + s))}</button>`).join('');
  const expiry = SHARE_LINK_EXPIRY_HOURS.map(([h, zh, en]) => `<option value="${h}"${h === 168 ? ' selected' : ''}>${escapeHtml(tr(zh, en))}</option>`).join('');
  return `<p id="share-subtitle" class="card-desc"></p>
  <nav class="stepper" aria-label="${escapeHtml(t('share.stepperAria'))}">
    <button type="button" class="step-btn" data-share-step="1">1 · ${escapeHtml(tr('方式与说明', 'Mode & Notes'))}</button>
    <span class="step-sep"></span>
    <button type="button" class="step-btn" data-share-step="2">2 · ${escapeHtml(tr('识别与上传产物', 'Artifacts'))}</button>
    <span class="step-sep" id="share-step3-sep"></span>
    <button type="button" class="step-btn" data-share-step="3" id="share-step3-btn">3 · ${escapeHtml(tr('选择目标人员', 'Recipients'))}</button>
  </nav>
  <section id="share-step-1" class="share-step">
    <div id="share-picker" class="field"><span class="field-label">${escapeHtml(t('share.picker.label'))}</span>
      <input type="search" id="share-picker-search" class="input input-sm" placeholder="${escapeHtml(t('share.picker.placeholder'))}">
      <div id="share-picker-list" class="share-picker-list"></div></div>
    <div id="share-summary" class="card share-summary"></div>
    <div id="share-upstream" class="banner banner-info is-hidden"></div>
    <label id="share-upstream-field" class="field is-hidden"><span class="field-label">${escapeHtml(t('share.upstreamSelectLabel'))}</span>
      <select id="share-upstream-select" class="select input-sm"></select></label>
    <div class="mode-cards" role="group" aria-label="${escapeHtml(t('share.modeAria'))}">
      <button type="button" class="mode-card" data-share-mode="relay"><strong>${escapeHtml(tr('团队 MCP 接力', 'Team MCP Relay'))}</strong> ${badgeHtml('info', tr('3 步', '3 steps'))}<span class="card-desc">${escapeHtml(t('share.modeRelayDesc'))}</span></button>
      <button type="button" class="mode-card" data-share-mode="link"><strong>${escapeHtml(tr('免登录只读外链', 'Read-Only Share Link'))}</strong> ${badgeHtml('muted', tr('2 步', '2 steps'))}<span class="card-desc">${escapeHtml(t('share.modeLinkDesc'))}</span></button>
    </div>
    <label id="share-expiry-field" class="field is-hidden"><span class="field-label">${escapeHtml(t('share.expiryLabel'))}</span>
      <select id="share-expiry-select" class="select input-sm">${expiry}</select></label>
    <div class="field"><span class="field-label">${escapeHtml(t('share.stageLabel'))}</span><div class="pill-group" aria-label="${escapeHtml(t('share.stageAria'))}">${stagePills}</div></div>
    <label class="field"><span class="field-label">${escapeHtml(t('share.titleFieldLabel'))}</span>
      <input id="share-title-input" class="input input-sm" placeholder="${escapeHtml(t('share.titleFieldPlaceholder'))}"></label>
    <label class="field"><span class="field-label">${escapeHtml(t('share.noteFieldLabel'))} <button type="button" class="btn btn-ghost btn-xs" id="share-template-btn"></button></span>
      <textarea id="share-note-input" class="input" rows="5" placeholder="${escapeHtml(t('share.noteFieldPlaceholder'))}"></textarea></label>
    <div id="share-links-field" class="field is-hidden"><span class="field-label">${escapeHtml(t('share.existingLinksLabel'))}</span><div id="share-existing-links"></div></div>
  </section>
  <section id="share-step-2" class="share-step is-hidden">
    <div id="share-analyze-card" class="card analysis-card">
      <div class="card-header"><h3 class="card-title">${escapeHtml(tr('本地 Agent 智能识别本轮产物', 'Detect Deliverables with Local Agent'))}</h3><span id="share-analyze-badge"></span></div>
      <p class="card-desc">${escapeHtml(t('share.analyze.desc'))}</p>
      <div class="inline-form"><select id="share-analyze-engine" class="select input-sm is-hidden" aria-label="${escapeHtml(t('share.analyze.engineAria'))}"></select>
        <button type="button" class="btn btn-primary btn-sm" id="share-analyze-btn"></button>
        <button type="button" class="btn btn-secondary btn-sm is-hidden" id="share-analyze-login-btn">${escapeHtml(tr('终端登录', 'Terminal Sign-In'))}</button></div>
      <div id="share-analyze-guide" class="banner banner-warning share-guide is-hidden"></div>
      <div id="share-analyze-progress" class="inline-form is-hidden"><span class="auto-artifact-dot"></span><span id="share-analyze-progress-text"></span>
        <button type="button" class="btn btn-ghost btn-xs" id="share-analyze-stop-btn">${escapeHtml(tr('停止识别', 'Stop'))}</button></div>
      <div id="share-analyze-summary" class="analysis-summary is-hidden"></div>
    </div>
    <div class="card"><div class="card-header"><span class="block-title">${escapeHtml(tr('本地候选产物（可勾选、修改备注或补充）', 'Local Artifact Candidates (check, edit notes, or add files)'))}</span>
      <span id="share-candidates-count" class="badge badge-muted">0</span>
      <button type="button" class="btn btn-ghost btn-xs" id="share-select-all-btn">${escapeHtml(tr('全选可用', 'Select All'))}</button>
      <button type="button" class="btn btn-ghost btn-xs" id="share-rescan-btn">${escapeHtml(tr('重新扫描', 'Rescan'))}</button></div>
      <div id="share-candidates-list"></div></div>
    <div id="share-dropzone" class="dropzone" tabindex="0" role="button" aria-label="${escapeHtml(t('share.dropzoneAria'))}"><span>${t('share.dropzoneHtml')}</span>
      <input type="file" id="share-file-input" multiple class="is-hidden"></div>
    <div id="share-staged-list"></div>
  </section>
  <section id="share-step-3" class="share-step is-hidden">
    <div id="share-recipient-bar" class="share-recipient-bar"></div>
    <div id="share-recent" class="inline-form is-hidden"></div>
    <div class="inline-form"><input type="search" id="share-recipient-search" class="input input-sm" placeholder="${escapeHtml(t('share.recipients.filterPlaceholder'))}">
      <button type="button" class="btn btn-ghost btn-xs" id="share-expand-all-btn"></button></div>
    <div id="share-org-tree" class="share-org-tree"><p class="meta">${escapeHtml(tr('加载组织架构与同事列表中...', 'Loading organization directory...'))}</p></div>
    <p id="share-recipient-summary" class="meta"></p>
  </section>
  <footer class="modal-footer share-footer">
    <button type="button" class="btn btn-secondary" id="share-prev-btn">${escapeHtml(tr('← 上一步', '← Back'))}</button>
    <span id="share-footer-hint" class="meta"></span>
    <button type="button" class="btn btn-primary" id="share-next-btn">${escapeHtml(tr('下一步 →', 'Next →'))}</button>
    <button type="button" class="btn btn-primary" id="share-submit-btn"></button>
  </footer>`;
}

// Opening.

function openShareModal(options) {
  const opts = options || {};
  const parent = opts.parentShare || null;
  let ids = (Array.isArray(opts.sessionIds) ? opts.sessionIds : []).map((x) => String(x || '').trim()).filter(Boolean);
  if (!ids.length && parent && Array.isArray(parent.session_ids)) ids = parent.session_ids.filter(Boolean);
  const primary = opts.sessionId || ids[0] || (parent && parent.session_id) || '';
  if (!ids.length && primary) ids = [primary];
  const upstream = {
    sessionId: primary,
    sessionIds: ids,
    shareScope: opts.shareScope || (parent && parent.share_scope) || (ids.length > 1 ? 'project' : 'session'),
    agentTypes: opts.agentTypes || (parent && parent.agent_types) || [],
    projectKey: opts.projectKey || (parent && parent.project_key) || '',
    projectName: opts.projectName || (parent && parent.project_name) || '',
    title: opts.title || (parent ? tf('接力：{title}', 'Relay: {title}', { title: parent.title || parent.id }) : ''),
    workspacePath: opts.workspacePath || '',
    filesTouched: Array.isArray(opts.filesTouched) ? opts.filesTouched : [],
  };
  const assistant = state.assistant || {};
  const fresh = freshShareModalState();
  Object.assign(fresh, upstream, {
    open: true,
    pickerMode: !parent && !primary,
    parentShare: parent,
    upstreamConfig: parent ? Object.assign({}, upstream) : null,
    stage: parent ? (parent.next_stage || nextRelayStage(parent.stage)) : (opts.stage || 'general'),
    mode: opts.defaultTab === 'link' ? 'link' : 'relay',
    analyzeEngine: '',
  });
  fresh.savedAnalyzeEngine = (assistant.config && assistant.config.relay_auto_analyze_engine) || assistant.selectedEngine || '';
  Object.keys(state.shareModal).forEach((k) => delete state.shareModal[k]);
  Object.assign(state.shareModal, fresh);
  const m = sm();

  qs('share-modal-body').innerHTML = shareWizardSkeletonHtml();
  const heading = document.querySelector('#share-modal-backdrop .modal-title');
  heading.textContent = parent ? tr('继续接力', 'Continue Relay') : tr('发起接力', 'New Relay');
  renderShareUpstreamBanner();
  renderShareSubtitle();
  qs('share-title-input').value = m.title;
  setShareModalStage(m.stage, true);
  setShareModalMode(m.mode);
  bindShareWizardControls();
  renderShareSummary();
  renderSharePicker();
  renderModalLocalArtifactsLists();
  renderShareAnalyzeCard();
  renderShareWizardStep();
  openOverlay('share-modal-backdrop');

  loadColleaguesForModal();
  if (parent) loadUpstreamSessionOptions();
  loadModalLocalArtifacts();
  loadAssistantStatusForWizard().then(() => {
    if (m === sm() && m.open && !m.analyzeEngine) renderShareAnalyzeCard();
  });
  if (m.pickerMode) {
    loadSharePickerSessions();
    qs('share-existing-links').innerHTML = `<p class="meta">${escapeHtml(tr('请先选择一个会话查看有效外链。', 'Select a session first to view active links.'))}</p>`;
  } else {
    loadExistingSessionLinks();
  }
}

function closeShareModal() {
  const m = sm();
  if (m.analyzeJob) abortRelayAnalyzePreview(true);
  m.open = false;
  renderShareAnalyzeProgress();
  closeOverlay('share-modal-backdrop');
}

function renderShareUpstreamBanner() {
  const m = sm();
  const banner = qs('share-upstream');
  const field = qs('share-upstream-field');
  if (!m.parentShare) {
    banner.classList.add('is-hidden');
    field.classList.add('is-hidden');
    return;
  }
  const p = m.parentShare;
  banner.innerHTML = `<div><strong>${escapeHtml(tf('下游协作接力 · 上游节点：{node}', 'Downstream Relay · Upstream: {node}', { node: p.title || p.id }))}</strong></div>
    <div class="meta">${escapeHtml(tr('发起人：', 'Sender: '))}${escapeHtml(p.shared_by_name || '-')} · ${escapeHtml(tr('上游阶段：', 'Upstream Stage: '))}${badgeHtml('info', getStageLabel(p.stage, p.stage_label))}</div>`;
  banner.classList.remove('is-hidden');
  field.classList.remove('is-hidden');
  renderUpstreamSelect(true);
}

function renderShareSubtitle() {
  const m = sm();
  const el = qs('share-subtitle');
  if (!el) return;
  let text;
  if (m.pickerMode && !m.sessionIds.length) {
    text = tr('从本地或云端按项目勾选要接力的会话（支持多选或整项目接力）', 'Pick local or cloud sessions by project (supports multi-select or whole-project relay)');
  } else if (m.parentShare) {
    text = tf('下游接力 · 上游：{node}', 'Downstream Relay · Upstream: {node}', { node: m.parentShare.title || m.parentShare.id });
  } else if (m.shareScope === 'project' || m.sessionIds.length > 1) {
    text = tfCount('项目打包 · {proj}（{n} 个会话）', 'Project Bundle · {proj} ({n} session)', 'Project Bundle · {proj} ({n} sessions)',
      { proj: projectText(m.projectName, m.projectKey, tr('所选会话', 'Selected Sessions')), n: m.sessionIds.length });
  } else if (m.pickerMode) {
    text = tf('已选会话：{title}', 'Selected session: {title}', { title: m.title || m.sessionId });
  } else {
    text = tf('会话：{title}', 'Session: {title}', { title: m.title || m.sessionId });
  }
  el.textContent = text;
}

function renderShareSummary() {
  const m = sm();
  const el = qs('share-summary');
  if (m.pickerMode && !m.sessionIds.length) {
    el.classList.add('is-hidden');
    return;
  }
  el.classList.toggle('is-hidden', m.pickerMode);
  const bundle = m.sessionIds.length > 1 || m.shareScope === 'project';
  const badge = bundle ? badgeHtml('info', tr('项目打包', 'Project Bundle')) : badgeHtml('primary', tr('已选会话', 'Selected Session'));
  const project = I18N.translateProjectName(m.projectName || '');
  const title = m.sessionIds.length > 1
    ? tfCount('{proj} · {n} 个会话', '{proj} · {n} session', '{proj} · {n} sessions', { proj: project || tr('项目合集', 'Project Bundle'), n: m.sessionIds.length })
    : m.title || project || m.sessionId || tr('已关联会话', 'Attached Session');
  const right = m.sessionIds.length <= 1 && project ? `<span class="meta">${escapeHtml(project)}</span>` : '';
  el.innerHTML = `<div class="relay-card-top">${badge}${(m.agentTypes || []).map(agentBadgeHtml).join('')}<span class="relay-card-title">${escapeHtml(title)}</span>${right}</div>`;
}

// Stage, mode and steps.

function setShareModalStage(stage, force) {
  const m = sm();
  m.stage = isKnownStage(stage) ? String(stage).trim().toLowerCase() : 'general';
  for (const pill of document.querySelectorAll('[data-share-stage]')) pill.classList.toggle('is-active', pill.dataset.shareStage === m.stage);
  const note = qs('share-note-input');
  if (force || !m.noteEditedByUser) note.value = getStageHandoffTemplate(m.stage);
  if (force) m.noteEditedByUser = false;
  renderShareTemplateButton();
}

function renderShareTemplateButton() {
  const m = sm();
  const label = getStageLabel(m.stage) || tr('当前阶段', 'Current Stage');
  qs('share-template-btn').textContent = m.noteEditedByUser
    ? tf('应用「{stage}」预设模板', 'Apply "{stage}" Template', { stage: label })
    : tf('重置为「{stage}」模板', 'Reset to "{stage}" Template', { stage: label });
}

function setShareModalMode(mode) {
  const m = sm();
  m.mode = mode === 'link' ? 'link' : 'relay';
  for (const card of document.querySelectorAll('[data-share-mode]')) {
    const on = card.dataset.shareMode === m.mode;
    card.classList.toggle('is-active', on);
    card.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  const link = m.mode === 'link';
  qs('share-expiry-field').classList.toggle('is-hidden', !link);
  qs('share-links-field').classList.toggle('is-hidden', !link);
  qs('share-step3-btn').classList.toggle('is-hidden', link);
  qs('share-step3-sep').classList.toggle('is-hidden', link);
  if (link && m.step === 3) m.step = 2;
  renderShareWizardStep();
}

function validateShareStep1() {
  const m = sm();
  if (m.pickerMode && !m.sessionId && !m.sessionIds.length) {
    showToast(tr('请先选择要接力的项目或会话', 'Please select a project or session first'), 'error');
    return false;
  }
  return true;
}

function goToShareStep(step) {
  const target = Math.max(1, Math.min(step, shareLastStep()));
  if (target > 1 && !validateShareStep1()) return;
  sm().step = target;
  renderShareWizardStep();
}

function renderShareWizardStep() {
  const m = sm();
  m.step = Math.max(1, Math.min(m.step, shareLastStep()));
  for (let i = 1; i <= 3; i += 1) qs('share-step-' + i).classList.toggle('is-hidden', i !== m.step);
  for (const btn of document.querySelectorAll('[data-share-step]')) {
    const n = Number(btn.dataset.shareStep);
    btn.classList.toggle('is-active', n === m.step);
    btn.classList.toggle('is-done', n < m.step);
  }
  if (m.step === 2) {
    renderShareAnalyzeCard();
    renderShareAnalyzeProgress();
  }
  if (m.step === 3 && m.mode === 'relay') renderRecipients();
  renderShareWizardFooter();
  const body = qs('share-modal-body');
  if (body) body.scrollTop = 0;
}

function shareChosenCount() {
  return sm().selectedPaths.size + sm().stagedFiles.length;
}

function joinList(parts) {
  return parts.join(I18N.getLang() === 'en' ? ', ' : '、');
}

function recipientParts(joiner) {
  const m = sm();
  const parts = [];
  if (m.selectedDeptIds.size) parts.push(tf('{n} 个部门', '{n} dept(s)', { n: m.selectedDeptIds.size }));
  if (m.selectedUserIds.size) parts.push(tf('{n} 位同事', '{n} member(s)', { n: m.selectedUserIds.size }));
  return joiner ? parts.join(joiner) : joinList(parts);
}

function renderShareWizardFooter() {
  const m = sm();
  const last = m.step === shareLastStep();
  qs('share-prev-btn').classList.toggle('is-hidden', m.step === 1);
  qs('share-next-btn').classList.toggle('is-hidden', last);
  const submit = qs('share-submit-btn');
  submit.classList.toggle('is-hidden', !last);
  if (!m.submitting) submit.textContent = m.mode === 'link' ? tr('生成只读分享链接', 'Generate Read-Only Link') : tr('发起团队接力', 'Send Team Relay');
  let hint;
  if (m.step === 1) {
    hint = m.sessionIds.length
      ? tf('已关联 {n} 个会话 · {stage}', '{n} session(s) attached · {stage}', { n: m.sessionIds.length, stage: getStageLabel(m.stage) })
      : tr('请先选择要接力的会话或项目', 'Please select a session or project first');
  } else if (m.step === 2) {
    const n = shareChosenCount();
    hint = n ? tf('已选 {n} 个本轮产物随流转上传', '{n} artifact(s) selected to upload', { n }) : tr('无附件可直接进入下一步', 'No attachments; proceed to next step');
  } else {
    const parts = recipientParts();
    hint = parts ? tf('已选接收方：{targets}', 'Selected: {targets}', { targets: parts }) : tr('未指定人员（默认全团队可见）', 'No recipients specified (visible to whole team)');
  }
  qs('share-footer-hint').textContent = hint;
  if (m.step === 3) renderRecipientSummary();
}

// The session picker.

function pickerUid(item) {
  return `${item.agent_type || ''}:${item.session_id || ''}`;
}

async function loadSharePickerSessions() {
  const m = sm();
  m.pickerLoading = true;
  qs('share-picker-list').innerHTML = `<p class="meta">${escapeHtml(tr('正在加载本地与云端会话...', 'Loading local and cloud sessions...'))}</p>`;
  const tz = browserTzOffset();
  const [local, remote] = await Promise.all([
    apiFetch('/api/local/sync/scan', { method: 'POST', body: { days: 30, tz_offset: tz } }).catch(() => ({})),
    isAccountLoggedIn()
      ? apiFetch(`/api/local/remote/sessions?mine_only=1&days=30&limit=100&tz_offset=${encodeURIComponent(tz)}`).catch(() => ({}))
      : Promise.resolve({}),
  ]);
  if (m !== sm()) return;
  if (remote.viewer) state.remote.viewer = remote.viewer;
  const merged = new Map();
  for (const s of Array.isArray(local.sessions) ? local.sessions : []) {
    merged.set(pickerUid(s), Object.assign({}, s, { isLocal: true, onServer: s.sync_status === 'synced' || s.sync_status === 'partial' }));
  }
  for (const s of Array.isArray(remote.sessions) ? remote.sessions : []) {
    if (s.is_mine === false) continue;
    const uid = pickerUid(s);
    const known = merged.get(uid);
    if (known) known.onServer = true;
    else merged.set(uid, Object.assign({}, s, { onServer: true, sync_status: 'synced' }));
  }
  m.pickerSessions = [...merged.values()];
  m.pickerLoading = false;
  renderSharePicker();
}

function pickerGroups() {
  const m = sm();
  const q = m.pickerQuery.trim().toLowerCase();
  const groups = new Map();
  for (const s of m.pickerSessions) {
    if (q && !relayMatches([s.title, s.first_prompt, s.project_name, s.project_key, s.workspace_path, s.agent_type, s.session_id], q)) continue;
    const id = `${s.agent_type || ''}::${s.project_key || ''}`;
    if (!groups.has(id)) groups.set(id, { id, agent: s.agent_type, projectKey: s.project_key || '', label: readableProjectLabel(s), path: s.workspace_path || '', sessions: [], latest: '' });
    const g = groups.get(id);
    g.sessions.push(s);
    const at = String(s.last_activity_at || '');
    if (at > g.latest) g.latest = at;
  }
  const list = [...groups.values()].sort((a, b) => (a.latest < b.latest ? 1 : a.latest > b.latest ? -1 : 0));
  for (const g of list) g.sessions.sort((a, b) => String(b.last_activity_at || '').localeCompare(String(a.last_activity_at || '')));
  return list.slice(0, PICKER_MAX_GROUPS);
}

function pickerSyncBadge(s) {
  if (s.onServer && s.sync_status === 'synced') return badgeHtml('success', tr('已同步', 'Synced'));
  if (s.onServer && s.sync_status === 'partial') return badgeHtml('warning', tr('有更新·自动同步', 'Updated · Auto Sync'));
  return badgeHtml('muted', tr('本地·自动同步', 'Local · Auto Sync'));
}

function renderSharePicker() {
  const m = sm();
  const box = qs('share-picker');
  box.classList.toggle('is-hidden', !m.pickerMode);
  if (!m.pickerMode || m.pickerLoading) return;
  const groups = pickerGroups();
  m.pickerProjectGroups = {};
  const list = qs('share-picker-list');
  if (!groups.length) {
    list.innerHTML = `<p class="meta">${escapeHtml(tr('未找到匹配的项目或会话，可尝试清空搜索词。', 'No matching projects or sessions found. Try clearing your search.'))}</p>`;
    return;
  }
  const searching = !!m.pickerQuery.trim();
  list.innerHTML = groups.map((g) => {
    m.pickerProjectGroups[g.id] = g;
    const chosen = g.sessions.filter((s) => m.pickedUids.has(pickerUid(s))).length;
    const all = chosen === g.sessions.length;
    const expanded = m.pickerExpandedProjects.has(g.id);
    const shown = searching || expanded || g.sessions.length <= PICKER_GROUP_PREVIEW ? g.sessions : g.sessions.slice(0, PICKER_GROUP_PREVIEW);
    const rows = shown.map((s) => `<label class="check-row picker-session"><input type="checkbox" data-picker-session="${escapeHtml(pickerUid(s))}"${m.pickedUids.has(pickerUid(s)) ? ' checked' : ''}>
      <span class="relay-card-title">${escapeHtml(s.title || s.first_prompt || s.session_id || tr('未命名会话', 'Untitled Session'))}</span>
      <span class="meta">${escapeHtml(formatTime(s.last_activity_at))} · ${escapeHtml(tfCount('{n} 轮', '{n} turn', '{n} turns', { n: toNumber(s.turn_count) }))}</span>${pickerSyncBadge(s)}</label>`).join('');
    let more = '';
    if (!searching && g.sessions.length > PICKER_GROUP_PREVIEW) {
      more = `<button type="button" class="btn btn-ghost btn-xs" data-picker-fold="${escapeHtml(g.id)}">${escapeHtml(expanded
        ? tr('收起至最新 5 个会话', 'Collapse to latest 5')
        : tf('展开其余 {n} 个会话', 'Show {n} more session(s)', { n: g.sessions.length - PICKER_GROUP_PREVIEW }))}</button>`;
    }
    return `<div class="picker-group" data-group="${escapeHtml(g.id)}"><div class="picker-group-head">
      <label class="check-row"><input type="checkbox" data-picker-group="${escapeHtml(g.id)}"${all ? ' checked' : ''}${chosen && !all ? ' data-mixed="1"' : ''}>
      ${agentBadgeHtml(g.agent)}<strong title="${escapeHtml(g.path)}">${escapeHtml(g.label)}</strong></label>${badgeHtml('muted', String(g.sessions.length))}
      ${chosen ? badgeHtml('primary', tf('已选 {n}', '{n} selected', { n: chosen })) : ''}
      <button type="button" class="btn btn-secondary btn-xs" data-picker-project="${escapeHtml(g.id)}">${escapeHtml(all ? tr('取消整项目', 'Unselect Project') : tr('接力整项目', 'Relay Project'))}</button></div>
      ${rows}${more}</div>`;
  }).join('');
  for (const el of list.querySelectorAll('[data-mixed="1"]')) el.indeterminate = true;
}

// The attachment that the picked sessions make.
function pickedSessionsAttachment(sessions, scope) {
  const first = sessions[0] || {};
  const agents = [...new Set(sessions.map((s) => s.agent_type).filter(Boolean))];
  const touched = [];
  for (const s of sessions) {
    for (const f of Array.isArray(s.files_touched) ? s.files_touched : []) {
      const p = typeof f === 'string' ? f : f && f.path;
      if (p && !touched.includes(p)) touched.push(p);
    }
  }
  return {
    sessionId: first.session_id || '',
    sessionIds: sessions.map((s) => s.session_id).filter(Boolean),
    shareScope: scope,
    projectKey: first.project_key || '',
    projectName: first.project_name || '',
    agentTypes: agents,
    title: sessions.length > 1 ? readableProjectLabel(first) : first.title || first.first_prompt || '',
    workspacePath: first.workspace_path || '',
    filesTouched: touched,
  };
}

function syncShareModalFromPickedUids() {
  const m = sm();
  const picked = m.pickerSessions.filter((s) => m.pickedUids.has(pickerUid(s)));
  if (!picked.length) {
    Object.assign(m, { sessionId: '', sessionIds: [], shareScope: 'session', projectKey: '', projectName: '', agentTypes: [], title: '', workspacePath: '', filesTouched: [] });
    if (!m.titleEdited) qs('share-title-input').value = '';
    qs('share-existing-links').innerHTML = `<p class="meta">${escapeHtml(tr('请先选择一个项目或会话查看有效外链。', 'Select a project or session to view active links.'))}</p>`;
  } else {
    const wholeGroup = Object.values(m.pickerProjectGroups).some((g) => !isTemporaryProjectKey(g.projectKey)
      && g.sessions.length === picked.length && g.sessions.every((s) => m.pickedUids.has(pickerUid(s))));
    const scope = picked.length > 1 || wholeGroup ? 'project' : 'session';
    Object.assign(m, pickedSessionsAttachment(picked, scope));
    if (!m.titleEdited) qs('share-title-input').value = m.title;
    const onServer = picked.filter((s) => s.onServer);
    if (onServer.length) loadExistingSessionLinks(onServer.map((s) => s.session_id));
    else qs('share-existing-links').innerHTML = `<p class="meta">${escapeHtml(tr('会话同步并生成外链后将显示在此处。', 'Active links will appear here once synced and created.'))}</p>`;
  }
  renderShareSubtitle();
  renderSharePicker();
  renderShareWizardFooter();
  loadModalLocalArtifacts();
}

function handlePickerChange(event) {
  const m = sm();
  const session = event.target.closest('[data-picker-session]');
  const group = event.target.closest('[data-picker-group]');
  if (session) {
    const uid = session.dataset.pickerSession;
    if (session.checked) m.pickedUids.add(uid);
    else m.pickedUids.delete(uid);
  } else if (group) {
    const g = m.pickerProjectGroups[group.dataset.pickerGroup];
    for (const s of g ? g.sessions : []) {
      if (group.checked) m.pickedUids.add(pickerUid(s));
      else m.pickedUids.delete(pickerUid(s));
    }
  } else {
    return;
  }
  syncShareModalFromPickedUids();
}

function handlePickerClick(event) {
  const m = sm();
  const project = event.target.closest('[data-picker-project]');
  const fold = event.target.closest('[data-picker-fold]');
  if (project) {
    const g = m.pickerProjectGroups[project.dataset.pickerProject];
    if (!g) return;
    const all = g.sessions.every((s) => m.pickedUids.has(pickerUid(s)));
    for (const s of g.sessions) {
      if (all) m.pickedUids.delete(pickerUid(s));
      else m.pickedUids.add(pickerUid(s));
    }
    syncShareModalFromPickedUids();
  } else if (fold) {
    const id = fold.dataset.pickerFold;
    if (m.pickerExpandedProjects.has(id)) m.pickerExpandedProjects.delete(id);
    else m.pickerExpandedProjects.add(id);
    renderSharePicker();
  }
}

// The upstream select (continuing a relay).

function renderUpstreamSelect(loading) {
  const m = sm();
  const up = m.upstreamConfig || {};
  const bundle = up.shareScope === 'project' || (up.sessionIds || []).length > 1;
  const first = bundle
    ? tfCount('沿用上游项目会话合集（{proj} · {n} 个会话）', 'Reuse upstream project bundle ({proj} · {n} session)', 'Reuse upstream project bundle ({proj} · {n} sessions)',
      { proj: projectText(up.projectName, up.projectKey, tr('项目', 'Project')), n: Math.max(1, (up.sessionIds || []).length) })
    : tf('沿用上游会话：{title}', 'Reuse upstream session: {title}', { title: (m.parentShare && m.parentShare.title) || up.sessionId || tr('当前会话', 'Current Session') });
  let html = `<option value="">${escapeHtml(first)}</option>`;
  if (loading) html += `<option disabled>${escapeHtml(tr('正在加载我已同步的会话...', 'Loading my synced sessions...'))}</option>`;
  m.mineSessions.forEach((s, idx) => {
    const proj = I18N.translateProjectName(s.project_name || s.project_key || '');
    html += `<option value="${idx + 1}">${escapeHtml(`[${agentLabel(s.agent_type)}] ${proj ? proj + ' · ' : ''}${s.title || s.session_id}`)}</option>`;
  });
  qs('share-upstream-select').innerHTML = html;
}

async function loadUpstreamSessionOptions() {
  const m = sm();
  try {
    const reply = await apiFetch('/api/local/remote/sessions?mine_only=1&days=30&limit=100');
    if (m !== sm()) return;
    m.mineSessions = Array.isArray(reply.sessions) ? reply.sessions : [];
  } catch (_) {
    m.mineSessions = [];
  }
  if (m === sm()) renderUpstreamSelect(false);
}

function handleUpstreamSelect() {
  const m = sm();
  const value = Number(qs('share-upstream-select').value || 0);
  const s = value > 0 ? m.mineSessions[value - 1] : null;
  if (!s) {
    Object.assign(m, m.upstreamConfig);
  } else {
    Object.assign(m, { sessionId: s.session_id, sessionIds: [s.session_id], shareScope: 'session', projectKey: s.project_key || '', projectName: s.project_name || '',
      agentTypes: s.agent_type ? [s.agent_type] : [], workspacePath: s.workspace_path || '', filesTouched: [] });
  }
  renderShareSummary();
  loadExistingSessionLinks();
  loadModalLocalArtifacts();
}

// Existing links (link mode).

async function loadExistingSessionLinks(idsGiven) {
  const m = sm();
  const ids = idsGiven || m.sessionIds;
  const box = qs('share-existing-links');
  if (!ids.length) return;
  box.innerHTML = `<p class="meta">${escapeHtml(tr('加载中...', 'Loading...'))}</p>`;
  try {
    const reply = await apiFetch('/api/local/remote/share-links' + (ids.length === 1 ? '?session_id=' + encodeURIComponent(ids[0]) : ''));
    if (m !== sm()) return;
    let links = (Array.isArray(reply.links) ? reply.links : Array.isArray(reply.share_links) ? reply.share_links : []).filter((l) => l.status === 'active');
    if (ids.length > 1) {
      links = links.filter((l) => ids.includes(l.session_id) || (Array.isArray(l.session_ids) && l.session_ids.some((x) => ids.includes(x))));
    }
    m.existingLinks = links;
    box.innerHTML = links.length ? links.map((l, idx) => `<div class="candidate-row"><span class="relay-url" title="${escapeHtml(l.share_url || l.id)}">${escapeHtml(l.share_url || l.id)}</span>
      ${toNumber(l.artifact_count) > 0 ? badgeHtml('ai', tf('产物 {n}', 'Artifacts {n}', { n: toNumber(l.artifact_count) })) : ''}
      <button type="button" class="btn btn-secondary btn-xs" data-existing-copy="${idx}">${escapeHtml(tr('复制', 'Copy'))}</button>
      <button type="button" class="btn btn-danger-outline btn-xs" data-existing-revoke="${idx}">${escapeHtml(tr('撤销', 'Revoke'))}</button></div>`).join('')
      : `<p class="meta">${escapeHtml(tr('暂未创建有效只读外链。', 'No active read-only links yet.'))}</p>`;
  } catch (err) {
    if (m === sm()) box.innerHTML = `<p class="meta">${escapeHtml(tf('加载外链失败: {msg}', 'Failed to load links: {msg}', { msg: errorText(err) }))}</p>`;
  }
}

function handleExistingLinksClick(event) {
  const links = sm().existingLinks || [];
  const copy = event.target.closest('[data-existing-copy]');
  const revoke = event.target.closest('[data-existing-revoke]');
  if (copy) {
    const l = links[Number(copy.dataset.existingCopy)];
    if (l) copyToClipboard(l.share_url, tr('已复制分享链接', 'Share link copied'));
  } else if (revoke) {
    const l = links[Number(revoke.dataset.existingRevoke)];
    if (!l) return;
    openConfirmModal({
      title: tr('确认撤销只读外链', 'Revoke Read-Only Link'),
      desc: tr('确定要撤销这条只读分享外链吗？', 'Revoke this read-only share link?'),
      warning: tr('撤销后该外链将立即失效，外部访问者无法继续查看。', 'Once revoked, this link expires immediately and external viewers will no longer have access.'),
      confirmText: tr('确认撤销', 'Revoke'),
      onConfirm: async () => {
        await apiFetch('/api/local/remote/share-links?id=' + encodeURIComponent(l.id), { method: 'DELETE' });
        showToast(tr('已撤销外链', 'Link revoked'), 'success');
        loadExistingSessionLinks();
        if (state.activeTab === 'relay') loadRelayTab();
      },
    });
  }
}

// Recipients (step 3).

async function loadColleaguesForModal() {
  const m = sm();
  try {
    const reply = await apiFetch('/api/local/remote/colleagues');
    state.remote.colleagues = reply;
    if (m === sm()) renderRecipients();
  } catch (err) {
    if (m === sm()) qs('share-org-tree').innerHTML = `<p class="meta">${escapeHtml(tf('加载组织架构失败: {msg}', 'Failed to load org tree: {msg}', { msg: errorText(err) }))}</p>`;
  }
}

const UNASSIGNED_DEPT = '__unassigned__';

function buildColleaguesOrgTree(data) {
  const lang = I18N.getLang() === 'en' ? 'en' : 'zh-Hans';
  const collate = (a, b) => String(a).localeCompare(String(b), lang);
  const userName = (u) => u.display_name || u.username || String(u.id);
  const depts = new Map();
  for (const d of Array.isArray(data && data.departments) ? data.departments : []) {
    depts.set(String(d.id), { id: String(d.id), name: d.name || String(d.id), parentId: d.parent_id == null ? '' : String(d.parent_id), sort: toNumber(d.sort_order), children: [], users: [], ancestors: [], total: 0 });
  }
  const roots = [];
  for (const d of depts.values()) {
    const parent = d.parentId && depts.get(d.parentId);
    if (parent && parent !== d) parent.children.push(d);
    else roots.push(d);
  }
  const users = Array.isArray(data && data.users) ? data.users : [];
  const unassigned = { id: UNASSIGNED_DEPT, name: tr('未分配部门', 'Unassigned'), virtual: true, children: [], users: [], ancestors: [], total: 0 };
  for (const u of users) {
    const d = depts.get(String(u.department_id == null ? '' : u.department_id));
    (d || unassigned).users.push(u);
  }
  const sortDepts = (list) => list.sort((a, b) => (a.sort - b.sort) || collate(a.name, b.name));
  const finish = (d, ancestors) => {
    d.ancestors = ancestors;
    sortDepts(d.children);
    d.users.sort((a, b) => collate(userName(a), userName(b)));
    d.total = d.users.length;
    for (const c of d.children) d.total += finish(c, ancestors.concat(d.id));
    return d.total;
  };
  sortDepts(roots);
  if (unassigned.users.length) roots.push(unassigned);
  for (const r of roots) finish(r, []);
  const all = [];
  const walk = (d) => { all.push(d); d.children.forEach(walk); };
  roots.forEach(walk);
  return { roots, all, users, userName };
}

function viewerEmployeeId() {
  const viewer = state.remote.viewer || {};
  return String(viewer.employee_id || (state.status && state.status.employee_id) || '');
}

function initialOrgExpansion(tree) {
  const m = sm();
  if (m.orgTreeInitDone || !tree.users.length) return;
  m.orgTreeInitDone = true;
  if (tree.users.length <= ORG_EXPAND_ALL_MAX_USERS) {
    for (const d of tree.all) m.expandedDeptIds.add(d.id);
    return;
  }
  for (const r of tree.roots) m.expandedDeptIds.add(r.id);
  const me = viewerEmployeeId();
  const mine = me && tree.users.find((u) => String(u.employee_id || '') === me);
  const dept = mine && tree.all.find((d) => d.users.includes(mine));
  if (dept) for (const id of dept.ancestors.concat(dept.id)) m.expandedDeptIds.add(id);
}

function userMatches(u, q) {
  return relayMatches([u.display_name, u.username, u.email, u.employee_id, u.department_name], q);
}

function deptVisible(d, q, forced) {
  if (!q || forced) return true;
  if (String(d.name).toLowerCase().includes(q)) return true;
  return d.users.some((u) => userMatches(u, q)) || d.children.some((c) => deptVisible(c, q, false));
}

function deptRowHtml(tree, d, q, forced) {
  const m = sm();
  if (!deptVisible(d, q, forced)) return '';
  const nameHit = !!q && String(d.name).toLowerCase().includes(q);
  const expanded = !!q || m.expandedDeptIds.has(d.id);
  let html = `<div class="org-dept"><div class="org-dept-row"><button type="button" class="btn btn-ghost btn-xs" data-org-caret="${escapeHtml(d.id)}">${expanded ? '▼' : '▶'}</button>
    <strong>${escapeHtml(d.name)}</strong> <span class="meta">(${d.total})</span>`;
  if (!d.virtual) {
    html += `<label class="check-row"><input type="checkbox" data-org-dept="${escapeHtml(d.id)}"${m.selectedDeptIds.has(d.id) ? ' checked' : ''}> ${escapeHtml(tr('选整部门', 'Whole Dept'))}</label>`;
  }
  html += '</div>';
  if (expanded) {
    const children = d.children.map((c) => deptRowHtml(tree, c, q, forced || nameHit)).join('');
    const users = d.users.filter((u) => !q || forced || nameHit || userMatches(u, q));
    const inherited = d.ancestors.concat(d.id).some((id) => m.selectedDeptIds.has(id));
    const rows = users.map((u) => {
      const uid = String(u.id);
      const name = tree.userName(u);
      const sub = [u.email || u.username, u.role && u.role !== 'employee' ? u.role : ''].filter(Boolean).join(' · ');
      return `<label class="check-row org-user"><input type="checkbox" data-org-user="${escapeHtml(uid)}"${m.selectedUserIds.has(uid) || inherited ? ' checked' : ''}${inherited ? ' disabled' : ''}>
        ${inherited ? badgeHtml('muted', tr('已随部门包含', 'Included via Dept')) : ''}<span class="org-avatar">${escapeHtml(Array.from(name)[0] || '?')}</span>
        <span>${escapeHtml(name)}<br><span class="meta">${escapeHtml(sub)}</span></span></label>`;
    }).join('');
    html += `<div class="org-children">${children}${rows}${!children && !rows ? `<p class="meta">${escapeHtml(tr('该部门暂无成员', 'No members in this department'))}</p>` : ''}</div>`;
  }
  return html + '</div>';
}

function readRecentRelayUsers() {
  try {
    const list = JSON.parse(window.localStorage.getItem(RECENT_RELAY_USERS_KEY) || '[]');
    return Array.isArray(list) ? list.map(String) : [];
  } catch (_) {
    return [];
  }
}

function rememberRecentRelayUsers(ids) {
  if (!ids.length) return;
  const merged = ids.concat(readRecentRelayUsers().filter((id) => !ids.includes(id))).slice(0, RECENT_RELAY_USERS_MAX);
  try {
    window.localStorage.setItem(RECENT_RELAY_USERS_KEY, JSON.stringify(merged));
  } catch (_) {
    // Recent recipients are a convenience only.
  }
}

function renderRecipients() {
  const m = sm();
  const data = state.remote.colleagues;
  const treeEl = qs('share-org-tree');
  if (!data) return;
  const tree = buildColleaguesOrgTree(data);
  m.orgTree = tree;
  initialOrgExpansion(tree);
  const q = m.recipientQuery.trim().toLowerCase();
  if (!tree.users.length && !tree.all.length) {
    treeEl.innerHTML = `<p class="meta">${escapeHtml(tr('暂无可选同事或部门（留空默认全团队可见）', 'No colleagues or departments available (visible to whole team)'))}</p>`;
  } else {
    const html = tree.roots.map((d) => deptRowHtml(tree, d, q, false)).join('');
    treeEl.innerHTML = html || `<p class="meta">${escapeHtml(tr('没有匹配的部门或同事', 'No matching departments or colleagues'))}</p>`;
  }
  const allExpanded = tree.all.length > 0 && tree.all.every((d) => m.expandedDeptIds.has(d.id));
  qs('share-expand-all-btn').textContent = allExpanded ? tr('收起全部', 'Collapse All') : tr('展开全部', 'Expand All');
  // The bar of chosen recipients.
  const pills = [];
  for (const id of m.selectedDeptIds) {
    const d = tree.all.find((x) => x.id === id);
    pills.push(`<span class="chip">${escapeHtml(tr('部门:', 'Dept:'))}${escapeHtml(d ? d.name : id)}<button type="button" class="btn btn-ghost btn-xs" data-remove-dept="${escapeHtml(id)}" aria-label="${escapeHtml(tr('移除', 'Remove'))}">×</button></span>`);
  }
  for (const id of m.selectedUserIds) {
    const u = tree.users.find((x) => String(x.id) === id);
    pills.push(`<span class="chip">${escapeHtml(u ? tree.userName(u) : id)}<button type="button" class="btn btn-ghost btn-xs" data-remove-user="${escapeHtml(id)}" aria-label="${escapeHtml(tr('移除', 'Remove'))}">×</button></span>`);
  }
  qs('share-recipient-bar').innerHTML = pills.length
    ? pills.join('') + `<button type="button" class="btn btn-ghost btn-xs" data-clear-recipients="1">${escapeHtml(tr('清空', 'Clear'))}</button>`
    : `<span class="meta">${escapeHtml(tr('未指定对象（留空默认全团队可见）', 'No recipients specified (visible to whole team)'))}</span>`;
  const recent = readRecentRelayUsers().map((id) => tree.users.find((u) => String(u.id) === id)).filter(Boolean).slice(0, RECENT_RELAY_USERS_MAX);
  const recentEl = qs('share-recent');
  recentEl.classList.toggle('is-hidden', !recent.length);
  recentEl.innerHTML = recent.length ? `<span class="meta">${escapeHtml(tr('最近接力：', 'Recent:'))}</span>` + recent.map((u) => {
    const on = m.selectedUserIds.has(String(u.id));
    return `<button type="button" class="chip${on ? ' is-selected' : ''}" data-recent-user="${escapeHtml(String(u.id))}">${on ? '✓ ' : ''}${escapeHtml(tree.userName(u))}</button>`;
  }).join('') : '';
  renderRecipientSummary();
}

function renderRecipientSummary() {
  const el = qs('share-recipient-summary');
  if (!el) return;
  const m = sm();
  const parts = recipientParts(' + ');
  el.textContent = `${tr('阶段：', 'Stage: ')}${getStageLabel(m.stage)} · ${tr('产物：', 'Artifacts: ')}${tf('{n} 个', '{n}', { n: shareChosenCount() })} · `
    + `${tr('接收方：', 'Recipients: ')}${parts || tr('全团队成员可见', 'Visible to whole team')}`;
}

function handleRecipientsClick(event) {
  const m = sm();
  const el = event.target.closest('[data-org-caret], [data-remove-dept], [data-remove-user], [data-clear-recipients], [data-recent-user]');
  if (!el) return;
  if (el.dataset.orgCaret) {
    m.orgTreeInitDone = true;
    const id = el.dataset.orgCaret;
    if (m.expandedDeptIds.has(id)) m.expandedDeptIds.delete(id);
    else m.expandedDeptIds.add(id);
  } else if (el.dataset.removeDept) {
    m.selectedDeptIds.delete(el.dataset.removeDept);
  } else if (el.dataset.removeUser) {
    m.selectedUserIds.delete(el.dataset.removeUser);
  } else if (el.dataset.clearRecipients) {
    m.selectedDeptIds.clear();
    m.selectedUserIds.clear();
  } else if (el.dataset.recentUser) {
    const id = el.dataset.recentUser;
    if (m.selectedUserIds.has(id)) m.selectedUserIds.delete(id);
    else m.selectedUserIds.add(id);
  }
  renderRecipients();
  renderShareWizardFooter();
}

function handleRecipientsChange(event) {
  const m = sm();
  const dept = event.target.closest('[data-org-dept]');
  const user = event.target.closest('[data-org-user]');
  if (dept) {
    if (dept.checked) m.selectedDeptIds.add(dept.dataset.orgDept);
    else m.selectedDeptIds.delete(dept.dataset.orgDept);
  } else if (user) {
    if (user.checked) m.selectedUserIds.add(user.dataset.orgUser);
    else m.selectedUserIds.delete(user.dataset.orgUser);
  } else {
    return;
  }
  renderRecipients();
  renderShareWizardFooter();
}

function toggleExpandAll() {
  const m = sm();
  const tree = m.orgTree;
  if (!tree) return;
  m.orgTreeInitDone = true;
  const all = tree.all.every((d) => m.expandedDeptIds.has(d.id));
  m.expandedDeptIds.clear();
  if (!all) for (const d of tree.all) m.expandedDeptIds.add(d.id);
  renderRecipients();
}

// Step 2: candidates and the analysis.

async function loadModalLocalArtifacts() {
  const m = sm();
  const list = qs('share-candidates-list');
  if (m.pickerMode && !m.sessionId && !m.sessionIds.length) {
    m.localArtifacts = [];
    list.innerHTML = `<p class="meta">${escapeHtml(tr('请先在第一步选择一个会话以扫描本地产物。', 'Select a session in Step 1 first to scan local artifacts.'))}</p>`;
    qs('share-candidates-count').textContent = '0';
    qs('share-select-all-btn').disabled = true;
    return;
  }
  list.innerHTML = `<p class="meta">${escapeHtml(tr('正在扫描当前会话关联产物...', 'Scanning session artifacts...'))}</p>`;
  try {
    const reply = await apiFetch('/api/local/sessions/artifacts', {
      method: 'POST',
      body: { session_ids: m.sessionIds, workspace_path: m.workspacePath, files_touched: m.filesTouched },
    });
    if (m !== sm()) return;
    const items = Array.isArray(reply.items) ? reply.items : [];
    const earlier = m.localArtifacts.filter((c) => c.ai_recommended);
    for (const c of items) {
      const rec = earlier.find((e) => e.path === c.path);
      if (rec) Object.assign(c, { ai_recommended: true, ai_note: rec.ai_note });
    }
    const missing = earlier.filter((e) => !items.some((c) => c.path === e.path));
    m.localArtifacts = missing.concat(items);
    dropUnavailableChoices(m.localArtifacts, m.selectedPaths);
    renderModalLocalArtifactsLists();
  } catch (err) {
    if (m !== sm()) return;
    m.localArtifacts = [];
    list.innerHTML = `<p class="banner banner-danger">${escapeHtml(tf('扫描本地产物失败：{msg}', 'Failed to scan local artifacts: {msg}', { msg: errorText(err) }))}</p>`;
    qs('share-select-all-btn').disabled = true;
  }
}

function sortRecommendedFirst(list) {
  const rec = list.filter((c) => c.ai_recommended);
  return rec.concat(list.filter((c) => !c.ai_recommended));
}

function renderModalLocalArtifactsLists() {
  const m = sm();
  m.localArtifacts = sortRecommendedFirst(m.localArtifacts);
  renderLocalArtifactCandidates(qs('share-candidates-list'), qs('share-candidates-count'), qs('share-select-all-btn'),
    m.localArtifacts, m.selectedPaths, renderShareWizardFooter);
  renderStagedArtifactsList(qs('share-staged-list'), m.stagedFiles, renderShareWizardFooter);
  renderShareWizardFooter();
}

async function loadAssistantStatusForWizard() {
  try {
    const reply = await apiFetch('/api/local/assistant/status');
    state.assistant.engines = Array.isArray(reply.engines) ? reply.engines : [];
    if (reply.config) state.assistant.config = reply.config;
  } catch (_) {
    if (!Array.isArray(state.assistant.engines)) state.assistant.engines = [];
  }
}

function getRelayAgentReadiness() {
  const m = sm();
  const a = state.assistant || {};
  const engines = Array.isArray(a.engines) ? a.engines : null;
  if (!engines) return { readiness: 'loading', engines: [], selected: null, readyEngines: [], connectedOnly: [], available: [] };
  const available = engines.filter((e) => e.available);
  const readyEngines = available.filter((e) => e.hook_installed);
  const connectedOnly = engines.filter((e) => e.hook_installed && !e.available);
  const config = a.config || {};
  const wanted = m.analyzeEngine || config.relay_auto_analyze_engine || a.selectedEngine || config.default_engine || '';
  let selected = engines.find((e) => e.id === wanted) || null;
  if (!selected || (!selected.available && available.length && !m.analyzeEngine)) {
    selected = (wanted && available.find((e) => e.id === wanted)) || readyEngines[0] || available[0] || engines.find((e) => e.id === wanted) || engines[0] || null;
  }
  let readiness;
  if (!engines.length) readiness = 'not_connected';
  else if (!available.length) readiness = connectedOnly.length ? 'hooked_no_cli' : 'not_connected';
  else if (!selected) readiness = readyEngines.length ? 'ready' : 'cli_unconnected';
  else if (!selected.available) readiness = 'selected_not_installed';
  else readiness = selected.hook_installed ? 'ready' : 'cli_unconnected';
  return { readiness, engines, selected, readyEngines, connectedOnly, available };
}

function engineStateTag(e) {
  if (e.available && e.hook_installed) return tr('✓ 已连接', '✓ Connected');
  if (e.available) return tr('✓ 可用 · 未连接', '✓ Available · Unconnected');
  if (e.hook_installed) return tr('已连接 · 缺 CLI', 'Connected · No CLI');
  return tr('未安装', 'Not Installed');
}

function guideButton(action, text, value) {
  return `<button type="button" class="btn btn-secondary btn-xs" data-guide="${action}"${value ? ` data-value="${escapeHtml(value)}"` : ''}>${escapeHtml(text)}</button>`;
}

function renderShareAnalyzeCard() {
  const m = sm();
  if (!qs('share-analyze-card')) return;
  const r = getRelayAgentReadiness();
  const name = (r.selected && r.selected.name) || '';
  const badges = {
    loading: ['muted', tr('检测本地工具中...', 'Detecting local tools...')],
    ready: ['success', tf('✓ {name} 已连接', '✓ {name} Connected', { name: name || tr('本地 Agent', 'Local Agent') })],
    cli_unconnected: ['warning', tr('未连接 Tavoro', 'Not Connected')],
    hooked_no_cli: ['warning', tr('CLI 未就绪', 'CLI Not Ready')],
    selected_not_installed: ['warning', tr('CLI 未就绪', 'CLI Not Ready')],
    not_connected: ['danger', tr('未连接本地 Agent', 'No Local Agent Connected')],
  }[r.readiness];
  qs('share-analyze-badge').innerHTML = badgeHtml(badges[0], badges[1]);
  qs('share-analyze-card').classList.toggle('is-ready', r.readiness === 'ready');
  qs('share-analyze-card').classList.toggle('is-warning', r.readiness !== 'ready' && r.readiness !== 'loading');
  const select = qs('share-analyze-engine');
  select.classList.toggle('is-hidden', !r.available.length);
  select.innerHTML = r.engines.map((e) => `<option value="${escapeHtml(e.id)}"${r.selected && r.selected.id === e.id ? ' selected' : ''}>${escapeHtml(`${e.name || e.id} (${e.command || e.id} · ${engineStateTag(e)})`)}</option>`).join('');
  if (r.selected && !m.analyzeEngine && r.available.length) m.analyzeEngine = r.selected.id;
  const btn = qs('share-analyze-btn');
  btn.disabled = !!m.analyzeJob;
  btn.textContent = m.analyzeJob ? tr('正在智能识别...', 'Detecting...') : tr('⚡ 智能识别本轮产物', '⚡ Auto-Detect Artifacts');
  const login = qs('share-analyze-login-btn');
  login.classList.toggle('is-hidden', !(r.selected && r.selected.available));
  if (r.selected) login.title = tf('打开本地终端登录 {name} ({cmd})', 'Open terminal to sign in to {name} ({cmd})', { name, cmd: r.selected.login_cmd || r.selected.command || '' });
  const guide = qs('share-analyze-guide');
  const recheck = guideButton('recheck', tr('重新检测', 'Recheck'));
  const settings = (text) => guideButton('settings', text);
  let heading = '';
  let text = '';
  let buttons = '';
  if (r.readiness === 'loading') {
    text = tr('正在检测本地已安装与已连接的 Agent 工具...', 'Detecting installed and connected local agent tools...');
  } else if (r.readiness === 'cli_unconnected') {
    heading = tf('本地检测到 {name}，但尚未与 Tavoro 建立工具连接', 'Detected {name} locally, but it is not connected to Tavoro yet', { name: name || tr('AI 工具', 'AI Tool') });
    text = tr('建议先一键连接本地 Agent 工具以完整关联会话上下文（点击上方按钮仍可尝试识别，或先连接后使用）。',
      'Connect your local agent tool first for full session context (you can still try auto-detect above, or connect first).');
    buttons = (r.selected ? guideButton('connect', tr('一键连接本地工具', 'Quick Connect Tool'), r.selected.id) : '') + settings(tr('前往设置连接', 'Go to Settings')) + recheck;
  } else if (r.readiness === 'selected_not_installed') {
    const fallback = r.readyEngines[0] || r.available[0];
    heading = tf('当前选择的 {name} 未检测到本地 CLI（{cmd}）', 'Local CLI not detected for {name} ({cmd})', { name, cmd: r.selected.command || '' });
    text = tf('请按指引安装对应 CLI，或直接切换为本机已就绪的 {fallback}。', 'Install the CLI using the guide, or switch to {fallback} already available on this machine.',
      { fallback: fallback ? fallback.name : tr('其他引擎', 'another engine') });
    buttons = (fallback ? guideButton('use', tf('改用 {name}', 'Use {name}', { name: fallback.name }), fallback.id) : '') + recheck;
  } else if (r.readiness === 'hooked_no_cli') {
    const sep = I18N.getLang() === 'en' ? ', ' : '、';
    heading = tf('已连接 {names}，但未检测到可执行的本地 CLI（{cmds}）', 'Connected to {names}, but executable local CLI was not found ({cmds})',
      { names: r.connectedOnly.map((e) => e.name).join(sep), cmds: r.connectedOnly.map((e) => e.command).join(' / ') });
    text = tr('智能识别本轮产物需要调用本地 Agent CLI 工具，请先按指引启用 CLI 命令后再试。', 'Auto-detecting artifacts requires a local Agent CLI. Enable the CLI command first and retry.');
    buttons = settings(tr('前往设置管理', 'Manage in Settings')) + recheck;
  } else if (r.readiness === 'not_connected') {
    heading = tr('本地尚未连接可用的 Agent 工具', 'No local Agent tool connected');
    text = tr('需安装并连接至少一款本地 AI CLI 工具（Claude Code / Codex / Antigravity / Cursor / CodeBuddy），才可使用智能识别本轮产物；也可直接下方手动选择或拖拽文件上传。',
      'Install and connect at least one local AI CLI (Claude Code / Codex / Antigravity / Cursor / CodeBuddy) to use Auto-Detect Artifacts, or select/drop files below.');
    buttons = settings(tr('前往设置连接', 'Go to Settings')) + recheck;
  }
  guide.classList.toggle('is-hidden', r.readiness === 'ready');
  guide.innerHTML = `${heading ? `<strong>${escapeHtml(heading)}</strong>` : ''}<p>${escapeHtml(text)}</p>${buttons ? `<div class="card-actions">${buttons}</div>` : ''}`;
}

function renderShareAnalyzeProgress() {
  const m = sm();
  const row = qs('share-analyze-progress');
  if (!row) return;
  const running = !!m.analyzeJob;
  row.classList.toggle('is-hidden', !running);
  qs('share-analyze-progress-text').textContent = (m.analyzeJob && m.analyzeJob.message) || tr('正在分析本轮会话与工作区产物...', 'Analyzing session and workspace artifacts...');
  const summary = qs('share-analyze-summary');
  const text = m.analyzeError || m.analyzeSummary;
  summary.classList.toggle('is-hidden', running || !text);
  summary.classList.toggle('is-error', !!m.analyzeError);
  summary.textContent = running ? '' : text;
}

async function persistRelayAnalyzeEnginePreference(engine) {
  state.assistant.config = Object.assign({}, state.assistant.config || {}, { relay_auto_analyze_engine: engine });
  try {
    const reply = await apiFetch('/api/local/assistant/config', { method: 'PUT', body: { relay_auto_analyze_engine: engine } });
    if (reply.config) state.assistant.config = reply.config;
  } catch (_) {
    // The choice still holds for this page.
  }
}

function openEngineDialog(kind, engineId, detail) {
  const fn = kind === 'login' ? window.openEngineLoginModal : window.openEngineInstallModal;
  if (typeof fn === 'function') fn(engineId, { pendingAction: 'relay_analyze_preview', detail });
  else showToast(tr('请在设置中安装并连接本地 AI 工具', 'Install and connect a local AI tool in Settings'), 'info');
}

// The engine dialogs run this for their pending action `relay_analyze_preview` once the engine is ready.
function resumeRelayAnalyzeAfterEngineReady() {
  const m = sm();
  const engine = state.assistant.selectedEngine;
  if (engine) {
    m.analyzeEngine = engine;
    persistRelayAnalyzeEnginePreference(engine);
  }
  renderShareAnalyzeCard();
  if (m.open) startRelayAnalyzePreview();
}

async function startRelayAnalyzePreview() {
  const m = sm();
  if (m.analyzeJob || !validateShareStep1()) return;
  if (!Array.isArray(state.assistant.engines) || !state.assistant.engines.length) await loadAssistantStatusForWizard();
  const r = getRelayAgentReadiness();
  if (!r.selected || !r.selected.available) {
    const target = r.selected || r.connectedOnly[0] || r.engines[0];
    openEngineDialog('install', target ? target.id : '');
    return;
  }
  m._analyzeSeq += 1;
  const seq = m._analyzeSeq;
  const controller = new AbortController();
  const name = r.selected.name || r.selected.id;
  m.analyzeSummary = '';
  m.analyzeError = '';
  m.analyzeJob = { seq, jobId: '', engine: r.selected.id, engineName: name, status: 'running', controller, message: tf('正在启动 {name}...', 'Starting {name}...', { name }) };
  renderShareAnalyzeCard();
  renderShareAnalyzeProgress();
  try {
    const reply = await apiFetch('/api/local/relay/analyze-artifacts', {
      method: 'POST',
      signal: controller.signal,
      body: {
        session_id: m.sessionId, session_ids: m.sessionIds, workspace_path: m.workspacePath, files_touched: m.filesTouched,
        stage: m.stage || 'general', title: qs('share-title-input').value.trim(), handoff_note: qs('share-note-input').value.trim(),
        mode: m.mode, engine: r.selected.id,
      },
    });
    const job = m.analyzeJob;
    if (m !== sm() || !m.open || !job || job.seq !== seq) {
      if (reply.job_id) {
        m.abortedAnalyzeJobIds.add(reply.job_id);
        apiFetch('/api/local/relay/analyze-artifacts/abort', { method: 'POST', body: { job_id: reply.job_id } }).catch(() => {});
      }
      return;
    }
    job.jobId = reply.job_id || '';
    job.engine = reply.engine || job.engine;
    job.engineName = reply.engine_name || job.engineName;
    job.message = tf('已启动 {name}，正在收集会话上下文与候选文件...', 'Started {name}; gathering session context and candidate files...', { name: job.engineName });
    renderShareAnalyzeProgress();
  } catch (err) {
    const job = m.analyzeJob;
    if (!job || job.seq !== seq || controller.signal.aborted) return;
    m.analyzeJob = null;
    const data = (err && err.data) || {};
    if (data.code === 'engine_not_installed') {
      openEngineDialog('install', data.engine || r.selected.id);
    } else {
      m.analyzeError = tf('启动智能识别失败：{msg}', 'Failed to start artifact detection: {msg}', { msg: errorText(err) });
      showToast(tf('启动智能识别失败: {msg}', 'Failed to start detection: {msg}', { msg: errorText(err) }), 'error');
    }
    renderShareAnalyzeCard();
    renderShareAnalyzeProgress();
  }
}

function abortRelayAnalyzePreview(silent) {
  const m = sm();
  const job = m.analyzeJob;
  if (!job) return;
  job.controller.abort();
  if (job.jobId) m.abortedAnalyzeJobIds.add(job.jobId);
  m.analyzeJob = null;
  m.analyzeError = '';
  m.analyzeSummary = silent ? '' : tr('已停止本地 Agent 智能识别，您可手动勾选或拖拽上传产物。', 'Stopped local agent detection. You can manually select or drop artifact files.');
  renderShareAnalyzeCard();
  renderShareAnalyzeProgress();
  if (!silent) showToast(tr('已停止本地 Agent 智能识别', 'Stopped local agent detection'), 'info');
  if (job.jobId) apiFetch('/api/local/relay/analyze-artifacts/abort', { method: 'POST', body: { job_id: job.jobId } }).catch(() => {});
}

function handleRelayAnalyzeProgress(data) {
  const m = sm();
  const d = data || {};
  if (d.job_id && m.abortedAnalyzeJobIds.has(d.job_id)) return;
  const job = m.analyzeJob;
  if (!job || (job.jobId && d.job_id !== job.jobId)) return;
  job.message = d.message || job.message || tr('正在分析本轮移交产物...', 'Analyzing handoff artifacts...');
  renderShareAnalyzeProgress();
}

function mergeRecommendations(recommended) {
  const m = sm();
  for (const c of m.localArtifacts) c.ai_recommended = false;
  for (const rec of recommended) {
    if (!rec || !rec.path) continue;
    let c = m.localArtifacts.find((x) => x.path === rec.path);
    const { note, ...fields } = rec;
    if (c) Object.assign(c, fields);
    else {
      c = Object.assign({ name: lastPathPart(rec.path) }, fields);
      m.localArtifacts.push(c);
    }
    c.ai_recommended = true;
    c.ai_note = note || c.ai_note || '';
    if (c.too_large) continue;
    const earlier = m.selectedPaths.get(c.path);
    m.selectedPaths.set(c.path, { candidate: c, note: note || (earlier && earlier.note) || '' });
  }
}

function handleRelayAnalyzeDone(data) {
  const m = sm();
  const d = data || {};
  if (d.job_id && m.abortedAnalyzeJobIds.has(d.job_id)) {
    m.abortedAnalyzeJobIds.delete(d.job_id);
    return;
  }
  const job = m.analyzeJob;
  if (!job || (job.jobId && d.job_id !== job.jobId)) return;
  m.analyzeJob = null;
  const status = d.status || 'done';
  if (status === 'aborted') {
    m.analyzeSummary = tr('已停止本地 Agent 智能识别，您可手动勾选或拖拽上传产物。', 'Stopped local agent detection. You can manually select or drop artifact files.');
  } else if (status === 'error') {
    const msg = d.error || tr('本地 Agent 识别产物失败', 'Local agent artifact detection failed');
    m.analyzeError = tf('识别失败：{msg}', 'Detection failed: {msg}', { msg });
    showToast(tf('产物智能识别失败：{msg}', 'Artifact detection failed: {msg}', { msg }), 'error');
    const looksAuth = typeof window.looksLikeEngineAuthError === 'function' && window.looksLikeEngineAuthError(msg);
    if (d.auth_required || looksAuth) openEngineDialog('login', d.engine || job.engine || state.assistant.selectedEngine, msg);
  } else {
    const recommended = Array.isArray(d.recommended) ? d.recommended : [];
    mergeRecommendations(recommended);
    renderModalLocalArtifactsLists();
    const n = recommended.filter((x) => x && x.path).length;
    if (n) {
      m.analyzeSummary = (d.summary ? d.summary + ' · ' : '') + tf('已为您勾选 {n} 个推荐产物并生成备注，请核对或微调。', 'Auto-selected {n} recommended artifact(s) with notes. Review or adjust below.', { n });
      showToast(tf('已识别并自动勾选 {n} 个本轮产物', 'Detected and selected {n} artifact(s)', { n }), 'success');
    } else {
      m.analyzeSummary = d.summary || tr('分析完成，本轮未发现需要作为独立附件上传的交付产物。', 'Analysis complete. No standalone deliverable artifacts were detected.');
      showToast(tr('分析完成，未发现需要额外上传的交付产物', 'Analysis complete; no additional artifacts to upload'), 'info');
    }
    m.analyzeError = '';
    renderShareWizardFooter();
  }
  renderShareAnalyzeCard();
  renderShareAnalyzeProgress();
}

async function handleGuideClick(event) {
  const btn = event.target.closest('[data-guide]');
  if (!btn) return;
  const m = sm();
  const action = btn.dataset.guide;
  if (action === 'use') {
    m.analyzeEngine = btn.dataset.value;
    renderShareAnalyzeCard();
    persistRelayAnalyzeEnginePreference(m.analyzeEngine);
  } else if (action === 'settings') {
    closeShareModal();
    switchTab('settings');
    requestAnimationFrame(() => {
      const card = qs('settings-tools-card') || qs('tab-settings');
      if (card) card.scrollIntoView({ behavior: 'smooth', block: 'start' });
    });
  } else if (action === 'connect' || action === 'recheck') {
    const text = btn.textContent;
    btn.disabled = true;
    btn.textContent = action === 'connect' ? tr('连接中...', 'Connecting...') : tr('检测中...', 'Checking...');
    try {
      if (action === 'connect') {
        const targets = [btn.dataset.value];
        await apiFetch('/api/local/hooks/install', { method: 'POST', body: { targets } });
        showToast(tf('已成功连接 {n} 款本地 AI 工具', 'Connected {n} local AI tool(s)', { n: targets.length }), 'success');
        if (typeof onAgentConnectionsChanged === 'function') onAgentConnectionsChanged();
      }
      await Promise.all([refreshStatusAndPending({ refresh: true }), loadAssistantStatusForWizard()]);
      renderShareAnalyzeCard();
      if (action === 'recheck') {
        const r = getRelayAgentReadiness();
        if (r.readiness === 'ready') showToast(tf('已检测到本地 Agent：{name}', 'Detected local agent: {name}', { name: (r.selected && r.selected.name) || tr('可用', 'Ready') }), 'success');
        else showToast(tr('已完成重新检测', 'Recheck complete'), 'info');
      }
    } catch (err) {
      showToast(tf('连接本地工具失败: {msg}', 'Failed to connect tool: {msg}', { msg: errorText(err) }), 'error');
    } finally {
      btn.disabled = false;
      btn.textContent = text;
    }
  }
}

// Submission.

async function ensureModalPickedSessionSynced(submit) {
  const m = sm();
  if (!m.pickerMode) return true;
  const picked = m.pickerSessions.filter((s) => m.pickedUids.has(pickerUid(s)));
  if (!picked.length) {
    validateShareStep1();
    return false;
  }
  const pending = picked.filter((s) => s.isLocal && s.session_key && (!s.onServer || s.sync_status !== 'synced'));
  if (!pending.length) return true;
  if (!isAccountLoggedIn()) {
    showToast(tr('请先登录团队账号后再同步并接力', 'Please sign in to sync and start a relay'), 'error');
    return false;
  }
  const n = pending.length;
  submit.textContent = n > 1 ? tf('正在自动同步 {n} 个会话...', 'Syncing {n} sessions...', { n }) : tr('正在自动同步会话...', 'Syncing session...');
  showToast(tf('正在自动同步 {n} 个会话到云端...', 'Auto-syncing {n} session(s) to cloud...', { n }), 'info');
  const reply = await runSessionSync(pending.map((s) => s.session_key));
  if (reply.flush_error) throw new Error(tf('自动同步失败: {msg}', 'Auto sync failed: {msg}', { msg: reply.flush_error }));
  for (const s of pending) Object.assign(s, { onServer: true, sync_status: 'synced', synced_turns: s.turn_count });
  renderSharePicker();
  return true;
}

function idForServer(id) {
  return /^\d+$/.test(id) ? Number(id) : id;
}

async function uploadWizardArtifacts(kind, id, stage, locals, files, submit) {
  const total = locals.length + files.length;
  const progress = (idx, tot) => { submit.textContent = tf('上传产物中 ({idx}/{total})...', 'Uploading artifacts ({idx}/{total})...', { idx, total: tot }); };
  const base = kind === 'link' ? '/api/local/remote/share-links/artifacts' : '/api/local/remote/shares/artifacts';
  const idName = kind === 'link' ? 'link_id' : 'share_id';
  const common = { idName, idValue: id, stage, defaultNote: '', roundNumber: 0, total, onProgress: progress };
  const first = await uploadLocalArtifactPaths(locals, Object.assign({ route: base + '/from-path', startIndex: 0 }, common));
  const second = await uploadStagedArtifacts(files, Object.assign({ route: base, startIndex: locals.length }, common));
  return { uploaded: first.uploaded.length + second.uploaded.length, failures: first.failures.concat(second.failures) };
}

async function submitShareWizard() {
  const m = sm();
  if (m.submitting) return;
  if (!validateShareStep1()) {
    m.step = 1;
    renderShareWizardStep();
    return;
  }
  const submit = qs('share-submit-btn');
  const mode = m.mode;
  const stage = m.stage || 'general';
  const title = qs('share-title-input').value.trim();
  const note = qs('share-note-input').value.trim();
  const locals = [...m.selectedPaths.values()];
  const files = m.stagedFiles.slice();
  m.submitting = true;
  submit.disabled = true;
  try {
    if (!(await ensureModalPickedSessionSynced(submit))) return;
    const common = { session_id: m.sessionId, session_ids: m.sessionIds, share_scope: m.shareScope, project_key: m.projectKey,
      project_name: m.projectName, agent_types: m.agentTypes, title };
    if (mode === 'link') {
      submit.textContent = tr('正在生成外链...', 'Creating link...');
      const hours = Number(qs('share-expiry-select').value || 168);
      const reply = await apiFetch('/api/local/remote/share-links', { method: 'POST', body: Object.assign(common, { note, expires_in_hours: hours }) });
      const link = reply.link || reply;
      const up = (locals.length || files.length) && link.id ? await uploadWizardArtifacts('link', link.id, stage, locals, files, submit) : { uploaded: 0, failures: [] };
      if (up.failures.length) showToast(tf('只读外链已生成，已跳转至「只读外链」，但部分产物上传失败: {msg}', 'Link created (navigated to Links), but some artifacts failed to upload: {msg}', { msg: up.failures[0].error }), 'error');
      else if (up.uploaded) showToast(tf('只读外链已生成（附带 {n} 个产物），已跳转至「只读外链」', 'Read-only link created with {n} artifact(s); navigated to Links', { n: up.uploaded }), 'success');
      else showToast(tr('只读分享外链已生成，已跳转至「只读外链」', 'Read-only link created; navigated to Links'), 'success');
      await navigateAfterShareCreated('links', link.id || '', stage);
      return;
    }
    submit.textContent = tr('正在创建接力...', 'Creating relay...');
    const userIds = [...m.selectedUserIds];
    const body = Object.assign(common, { stage, handoff_note: note, user_ids: userIds.map(idForServer), department_ids: [...m.selectedDeptIds] });
    if (m.parentShare) body.parent_share_id = m.parentShare.id;
    const reply = await apiFetch('/api/local/remote/shares', { method: 'POST', body });
    const share = reply.share || reply;
    rememberRecentRelayUsers(userIds);
    const up = (locals.length || files.length) && share.id ? await uploadWizardArtifacts('share', share.id, stage, locals, files, submit) : { uploaded: 0, failures: [] };
    if (up.failures.length) showToast(tf('接力已创建，已跳转至「我发起的」，但部分产物上传失败: {msg}', 'Relay created (navigated to Sent), but some artifacts failed to upload: {msg}', { msg: up.failures[0].error }), 'error');
    else if (up.uploaded) showToast(tf('团队接力已创建（附带 {n} 个交付产物），已跳转至「我发起的」', 'Team relay created with {n} artifact(s); navigated to Sent', { n: up.uploaded }), 'success');
    else showToast(tr('团队接力已创建，已跳转至「我发起的」，可直接点击「复制提示词」', 'Team relay created; navigated to Sent — click "Copy Prompt" to hand off'), 'success');
    await navigateAfterShareCreated('sent', share.id || '', stage);
  } catch (err) {
    const what = mode === 'link' ? tr('生成外链失败', 'Failed to create link') : tr('发起接力失败', 'Failed to create relay');
    showToast(`${what}: ${errorText(err)}`, 'error');
  } finally {
    m.submitting = false;
    submit.disabled = false;
    renderShareWizardFooter();
  }
}

function rerenderShareWizardForLanguage() {
  if (!sm().open) return;
  renderShareWizardStep();
  renderShareAnalyzeCard();
  renderModalLocalArtifactsLists();
}

// The skeleton is drawn on each opening, so its controls are bound then.
function bindShareWizardControls() {
  const m = sm();
  for (const btn of document.querySelectorAll('[data-share-step]')) btn.addEventListener('click', () => goToShareStep(Number(btn.dataset.shareStep)));
  qs('share-next-btn').addEventListener('click', () => {
    if (m.step === 1 && !validateShareStep1()) return;
    goToShareStep(m.step + 1);
  });
  qs('share-prev-btn').addEventListener('click', () => goToShareStep(m.step - 1));
  qs('share-submit-btn').addEventListener('click', submitShareWizard);
  for (const card of document.querySelectorAll('[data-share-mode]')) card.addEventListener('click', () => setShareModalMode(card.dataset.shareMode));
  for (const pill of document.querySelectorAll('[data-share-stage]')) {
    pill.addEventListener('click', () => {
      setShareModalStage(pill.dataset.shareStage, false);
      renderShareWizardFooter();
    });
  }
  const search = qs('share-picker-search');
  search.addEventListener('input', () => { m.pickerQuery = search.value; renderSharePicker(); });
  qs('share-picker-list').addEventListener('change', handlePickerChange);
  qs('share-picker-list').addEventListener('click', handlePickerClick);
  qs('share-title-input').addEventListener('input', () => { m.titleEdited = true; });
  qs('share-note-input').addEventListener('input', () => { m.noteEditedByUser = true; renderShareTemplateButton(); });
  qs('share-template-btn').addEventListener('click', () => {
    setShareModalStage(m.stage, true);
    showToast(tr('已重置为当前阶段预设描述', 'Reset to stage template'), 'info');
  });
  qs('share-upstream-select').addEventListener('change', handleUpstreamSelect);
  qs('share-existing-links').addEventListener('click', handleExistingLinksClick);
  qs('share-step-3').addEventListener('click', handleRecipientsClick);
  qs('share-step-3').addEventListener('change', handleRecipientsChange);
  const recipientSearch = qs('share-recipient-search');
  recipientSearch.addEventListener('input', () => { m.recipientQuery = recipientSearch.value; renderRecipients(); });
  qs('share-expand-all-btn').addEventListener('click', toggleExpandAll);
  qs('share-analyze-engine').addEventListener('change', (event) => {
    m.analyzeEngine = event.target.value;
    renderShareAnalyzeCard();
    persistRelayAnalyzeEnginePreference(m.analyzeEngine);
  });
  qs('share-analyze-btn').addEventListener('click', startRelayAnalyzePreview);
  qs('share-analyze-stop-btn').addEventListener('click', () => abortRelayAnalyzePreview(false));
  qs('share-analyze-login-btn').addEventListener('click', () => {
    const r = getRelayAgentReadiness();
    openEngineDialog('login', r.selected ? r.selected.id : '');
  });
  qs('share-analyze-guide').addEventListener('click', handleGuideClick);
  qs('share-select-all-btn').addEventListener('click', () => {
    toggleSelectAll(m.localArtifacts, m.selectedPaths);
    renderModalLocalArtifactsLists();
  });
  qs('share-rescan-btn').addEventListener('click', loadModalLocalArtifacts);
  bindArtifactDropzone(qs('share-dropzone'), qs('share-file-input'), qs('share-staged-list'), m.stagedFiles, renderShareWizardFooter);
}
