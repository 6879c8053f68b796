'use strict';
// Sessions tab: the local scan and the remote list joined into one row per session, filters, the tree,
// sync of chosen rows, the detail drawer and the hand-over to the share wizard.

const SESSION_PRESETS = [1, 3, 7, 14, 30, 90];
const SESSION_STATUS_FILTERS = ['all', 'synced', 'partial', 'unsynced'];
const SEARCH_DELAY_MS = 180;

function sessionsState() {
  const s = state.sessions;
  if (!s.selectedUids) {
    Object.assign(s, {
      days: s.days || 7,
      agentFilter: '',
      projectFilter: '',
      statusFilter: 'all',
      query: '',
      ownerScope: 'mine',
      viewer: null,
      localRaw: [],
      remoteRaw: [],
      merged: [],
      selectedUids: new Set(),
      collapsedNodes: new Set(),
      expandedMembers: new Set(),
      expandedProjectLeaves: new Set(),
      projectNodes: {},
      remoteError: '',
      briefBody: null,  // the scan request of a list of brief rows, until their full rows are in
      fullRows: null,  // the promise of those full rows, once asked for (localTexts)
      fullRowsPending: false,
      loadSeq: 0,
    });
  }
  return s;
}

function currentRemoteViewer() {
  return sessionsState().viewer || state.remote.viewer || (state.analytics.data && state.analytics.data.viewer) || null;
}

const ADMIN_ROLES = ['super_admin', 'org_admin', 'enterprise_admin', 'dept_admin', 'admin'];

function isAdminViewer() {
  const viewer = currentRemoteViewer();
  if (viewer && typeof viewer.is_admin === 'boolean') return viewer.is_admin;
  const me = state.status && state.status.auth_me;
  const role = String((me && me.user && me.user.role) || '').trim().toLowerCase();
  return ADMIN_ROLES.includes(role);
}

function isSessionOwnedByViewer(session, viewer) {
  if (!session) return false;
  if (session.is_mine === true) return true;
  if (!viewer) return false;
  const lower = (v) => trimmed(v).toLowerCase();
  const id = trimmed(session.employee_id);
  if (id && id === trimmed(viewer.employee_id)) return true;
  if (lower(session.employee_email) && lower(session.employee_email) === lower(viewer.email)) return true;
  if (id && lower(id) === lower(viewer.username)) return true;
  return !id && trimmed(session.employee_name) !== '' && trimmed(session.employee_name) === trimmed(viewer.display_name);
}

function mergedProjectName(local, remote, workspace, key) {
  const localName = trimmed(local && local.project_name);
  const remoteName = trimmed(remote && remote.project_name);
  if (localName && !isGenericProjectName(localName)) return { name: localName, explicit: true };
  if (remoteName && !isGenericProjectName(remoteName)) return { name: remoteName, explicit: true };
  const derived = isSpecificProjectKey(key) ? (lastPathPart(workspace) || lastPathPart(key)) : '';
  return { name: derived || localName || remoteName, explicit: false };
}

function mergedSyncStatus(local, remote) {
  if (local && remote) {
    const status = trimmed(local.sync_status);
    const remoteEvents = toNumber(remote.total_events);
    if (status === 'partial') return 'partial';
    if (status === 'unsynced' && remoteEvents > 0 && toNumber(local.turn_count) > remoteEvents) return 'partial';
    return 'synced';
  }
  if (remote) return 'synced';
  return trimmed(local.sync_status) || 'unsynced';
}

function mergedSyncedTurns(local, remote) {
  if (local && remote) {
    const localTurns = toNumber(local.turn_count);
    const remoteEvents = toNumber(remote.total_events);
    const cap = localTurns || remoteEvents;
    const known = remoteEvents || (trimmed(local.sync_status) === 'synced' ? localTurns : 0);
    return Math.min(cap, Math.max(toNumber(local.synced_turns), known));
  }
  return local ? toNumber(local.synced_turns) : toNumber(remote.total_events);
}

// What a missing side of a session reads as.
const NO_SESSION = Object.freeze({});

// a unless it is missing or empty.
function givenOr(a, b) {
  return a !== undefined && a !== null && a !== '' ? a : b;
}

function buildUnifiedSessionObject(local, remote, viewer) {
  const l = local || NO_SESSION;
  const r = remote || NO_SESSION;
  const workspace = givenOr(l.workspace_path, r.workspace_path) || '';
  const key = givenOr(l.project_key, r.project_key) || '';
  const project = mergedProjectName(local, remote, workspace, key);
  const localTokens = toNumber(l.tokens && l.tokens.total_tokens);
  const totalTokens = Math.max(localTokens, toNumber(r.total_tokens));
  const lastLocal = String(l.last_activity_at || '');
  const lastRemote = String(r.last_activity_at || '');
  const filesLocal = Array.isArray(l.files_touched) && l.files_touched.length ? l.files_touched : null;
  return {
    uid: local ? String(l.session_key || '') : 'remote:' + String(r.session_id || ''),
    session_key: local ? String(l.session_key || '') : '',
    session_id: remote ? String(r.session_id || '') : String(l.session_id || ''),
    agent_type: givenOr(l.agent_type, r.agent_type) || 'unknown',
    title: givenOr(l.title, givenOr(r.title, givenOr(l.first_prompt, r.session_id))) || '',
    first_prompt: l.first_prompt || '',
    latest_summary: givenOr(l.latest_summary, r.latest_summary) || '',
    model: givenOr(l.model, r.model) || '',
    hasLocal: !!local,
    hasRemote: !!remote,
    sync_status: mergedSyncStatus(local, remote),
    workspace_path: workspace,
    project_key: key,
    project_name: project.name,
    _hasExplicitProjectName: project.explicit,
    policy_decision: l.policy_decision || '',
    files_touched: filesLocal || (Array.isArray(r.files_touched) ? r.files_touched : []),
    subagent_count: toNumber(givenOr(l.subagent_count, r.subagent_count)),
    turn_count: local ? toNumber(l.turn_count) : toNumber(r.total_events),
    synced_turns: mergedSyncedTurns(local, remote),
    active_share_count: toNumber(r.active_share_count),
    active_link_count: toNumber(r.active_link_count),
    employee_name: r.employee_name || '',
    employee_id: r.employee_id || '',
    employee_email: r.employee_email || '',
    department: r.department || '',
    is_mine: local ? true : isSessionOwnedByViewer(r, viewer),
    total_tokens: totalTokens,
    tokens: l.tokens && typeof l.tokens === 'object' ? l.tokens : { total_tokens: totalTokens },
    last_activity_at: lastLocal > lastRemote ? lastLocal : (lastRemote || lastLocal),
  };
}

// One pass over each list: remote sessions are indexed by agent and id and by id alone, and each local
// session takes the first unmatched copy under its own agent before any other.
function mergeLocalAndRemoteSessions(localList, remoteList, scope, viewerArg) {
  const viewer = viewerArg === undefined ? currentRemoteViewer() : viewerArg;
  const locals = Array.isArray(localList) ? localList : [];
  const remotes = Array.isArray(remoteList) ? remoteList : [];
  const byAgentAndId = new Map();
  const byId = new Map();
  const matchable = remotes.map((r) => scope !== 'team' || isSessionOwnedByViewer(r, viewer));
  remotes.forEach((r, i) => {
    if (!matchable[i]) return;
    const id = String(r.session_id || '');
    const both = String(r.agent_type || '') + '\u0000' + id;
    if (!byAgentAndId.has(both)) byAgentAndId.set(both, []);
    byAgentAndId.get(both).push(i);
    if (!byId.has(id)) byId.set(id, []);
    byId.get(id).push(i);
  });
  const matched = new Array(remotes.length).fill(false);
  const takeFirst = (list) => {
    if (!list) return -1;
    while (list.length && matched[list[0]]) list.shift();
    return list.length ? list[0] : -1;
  };
  const rows = [];
  for (const local of locals) {
    const id = String(local.session_id || '');
    // Most local sessions have no remote copy: no id, no copy under any agent either.
    const sameId = byId.size ? byId.get(id) : undefined;
    let index = sameId ? takeFirst(byAgentAndId.get(String(local.agent_type || '') + '\u0000' + id)) : -1;
    if (index < 0) index = takeFirst(sameId);
    if (index >= 0) matched[index] = true;
    rows.push(buildUnifiedSessionObject(local, index >= 0 ? remotes[index] : null, viewer));
  }
  remotes.forEach((r, i) => {
    if (!matched[i]) rows.push(buildUnifiedSessionObject(null, r, viewer));
  });
  rows.sort((a, b) => byActivityDesc(a.last_activity_at, b.last_activity_at));
  return rows;
}

function rowNeedsSync(row) {
  return row.hasLocal && !!row.session_key && row.sync_status !== 'synced';
}

function rowRemoteId(row) {
  return row.hasRemote && row.session_id ? row.session_id : '';
}

function filterUnifiedSessions(rows, filters) {
  const q = trimmed(filters.query).toLowerCase();
  if (!q && !filters.agentFilter && !filters.projectFilter && (!filters.statusFilter || filters.statusFilter === 'all')) return rows.slice();
  return rows.filter((row) => {
    if (filters.agentFilter && row.agent_type !== filters.agentFilter) return false;
    if (filters.projectFilter && row.project_name !== filters.projectFilter && row.project_key !== filters.projectFilter) return false;
    if (filters.statusFilter && filters.statusFilter !== 'all' && row.sync_status !== filters.statusFilter) return false;
    if (!q) return true;
    if (row._search === undefined) {
      row._search = [row.title, row.first_prompt, row.latest_summary, row.project_name, row.project_key,
        row.workspace_path, row.employee_name, row.session_id].join(' ').toLowerCase();
    }
    return row._search.includes(q);
  });
}

function getFilteredUnifiedSessions() {
  const s = sessionsState();
  if (s.briefBody && trimmed(s.query)) localTexts();
  return filterUnifiedSessions(s.merged, s);
}

function groupUnifiedSessionsByMember(rows, viewer) {
  const groups = new Map();
  for (const row of rows) {
    let key;
    if (row.is_mine || isSessionOwnedByViewer(row, viewer)) key = '__mine__';
    else key = trimmed(row.employee_id) || trimmed(row.employee_email).toLowerCase() || trimmed(row.employee_name) || 'unknown';
    if (!groups.has(key)) groups.set(key, { key, rows: [], department: '', memberName: '', latest: '', tokens: 0 });
    const g = groups.get(key);
    g.rows.push(row);
    if (!g.department && row.department) g.department = row.department;
    if (!g.memberName && row.employee_name) g.memberName = row.employee_name;
    if (String(row.last_activity_at || '') > g.latest) g.latest = String(row.last_activity_at || '');
    g.tokens += toNumber(row.total_tokens);
  }
  const list = [...groups.values()];
  for (const g of list) {
    if (g.key === '__mine__') {
      const statusName = state.status && state.status.employee && state.status.employee.name;
      g.name = trimmed(viewer && viewer.display_name) || trimmed(statusName) || g.memberName || tr('我', 'Me');
    } else {
      g.name = g.memberName || g.key;
    }
  }
  return list.sort((a, b) => {
    if (a.key === '__mine__') return -1;
    if (b.key === '__mine__') return 1;
    return byActivityDesc(a.latest, b.latest);
  });
}

// ---- Rendering ----

function sessionsChromeHtml() {
  const presets = SESSION_PRESETS.map((n) => `<button type="button" class="pill" data-sessions-preset="${n}" data-i18n="sessions.preset.${n}d"></button>`).join('');
  return `
    <div class="toolbar sessions-toolbar">
      <div class="pill-group">${presets}</div>
      <button type="button" class="btn btn-secondary btn-sm" id="sessions-refresh-btn" data-i18n="common.refresh"></button>
      <div id="sessions-owner-scope" class="segmented is-hidden" data-i18n-aria-label="sessions.scopeAria">
        <button type="button" class="pill" data-owner-scope="mine" data-i18n="sessions.scopeMine"></button>
        <button type="button" class="pill" data-owner-scope="team" data-i18n="sessions.scopeTeam"></button>
      </div>
    </div>
    <div id="sessions-remote-hint" class="banner banner-info is-hidden"></div>
    <div class="toolbar sessions-filters">
      <select id="sessions-agent-filter" class="input input-sm" data-i18n-aria-label="sessions.agentFilterAria"></select>
      <select id="sessions-project-filter" class="input input-sm" data-i18n-aria-label="sessions.projectFilterAria"></select>
      <select id="sessions-status-filter" class="input input-sm" data-i18n-aria-label="sessions.statusFilterAria"></select>
      <div class="toolbar-spacer"></div>
      <button type="button" class="btn btn-ghost btn-xs" id="sessions-select-all" data-i18n="sessions.selectAll"></button>
      <button type="button" class="btn btn-ghost btn-xs" id="sessions-select-pending" data-i18n="sessions.selectPending"></button>
      <button type="button" class="btn btn-ghost btn-xs" id="sessions-select-clear" data-i18n="common.clear"></button>
      <button type="button" class="btn btn-ghost btn-xs" id="sessions-expand-all" data-i18n="common.expandAll"></button>
      <button type="button" class="btn btn-ghost btn-xs" id="sessions-collapse-all" data-i18n="common.collapseAll"></button>
    </div>
    <div id="sessions-summary" class="meta sessions-summary" data-i18n="sessions.summaryDefault"></div>
    <div id="sessions-list" class="session-tree"></div>
    <div id="sessions-sticky-bar" class="sessions-sticky-bar is-hidden">
      <div><strong id="sessions-selected-text" data-i18n="sessions.selectedDefault"></strong>
        <span id="sessions-selected-detail" class="meta"></span></div>
      <div class="toolbar-spacer"></div>
      <button type="button" class="btn btn-primary btn-sm" id="sessions-batch-sync-btn" data-i18n="sessions.batchSyncDefault"></button>
      <button type="button" class="btn btn-danger-outline btn-sm" id="sessions-batch-delete-btn" data-i18n="sessions.batchDeleteDefault"></button>
    </div>`;
}

function renderSessionsPresetMarks() {
  const s = sessionsState();
  document.querySelectorAll('[data-sessions-preset]').forEach((btn) => {
    btn.classList.toggle('is-active', s.presetActive !== false && Number(btn.getAttribute('data-sessions-preset')) === s.days);
  });
}

function renderSessionsOwnerScope() {
  const s = sessionsState();
  const bar = qs('sessions-owner-scope');
  const admin = isAdminViewer();
  if (!admin) s.ownerScope = 'mine';
  if (!bar) return;
  bar.classList.toggle('is-hidden', !admin);
  bar.querySelectorAll('[data-owner-scope]').forEach((btn) => {
    btn.classList.toggle('is-active', btn.getAttribute('data-owner-scope') === s.ownerScope);
  });
}

function renderSessionsRemoteHint() {
  const hint = qs('sessions-remote-hint');
  if (!hint) return;
  const s = sessionsState();
  const authError = accountAuthError();
  const remoteError = s.remoteError || authError;
  if (state.status && !isAccountLoggedIn() && !authError) {
    hint.innerHTML = `<span>${escapeHtml(tr('未登录团队账号，当前仅展示本地会话；登录后可自动合并云端会话并发起接力。',
      'Not signed in — showing local sessions only. Sign in to merge cloud sessions and start relays.'))}</span>`
      + `<button type="button" class="btn btn-primary btn-xs" data-sessions-login>${escapeHtml(t('auth.browserLoginBtn'))}</button>`;
    hint.classList.remove('is-hidden');
  } else if (remoteError) {
    hint.innerHTML = `<span>${escapeHtml(tf('云端会话加载失败（{err}），当前仅展示本地会话。',
      'Failed to load cloud sessions ({err}); showing local sessions only.', { err: remoteError }))}</span>`;
    hint.classList.remove('is-hidden');
  } else {
    hint.innerHTML = '';
    hint.classList.add('is-hidden');
  }
}

function optionHtml(value, label, selected) {
  return `<option value="${escapeHtml(value)}"${selected ? ' selected' : ''}>${escapeHtml(label)}</option>`;
}

function renderSessionsFilters() {
  const s = sessionsState();
  const agentSelect = qs('sessions-agent-filter');
  const projectSelect = qs('sessions-project-filter');
  const statusSelect = qs('sessions-status-filter');
  if (!agentSelect) return;
  const counts = new Map();
  const projects = new Set();
  for (const row of s.merged) {
    counts.set(row.agent_type, (counts.get(row.agent_type) || 0) + 1);
    const name = row.project_name || row.project_key;
    if (name) projects.add(name);
  }
  agentSelect.innerHTML = optionHtml('', tf('全部 AI 工具 ({n})', 'All AI Tools ({n})', { n: s.merged.length }), !s.agentFilter)
    + AGENTS.map((a) => optionHtml(a.id, `${a.label} (${counts.get(a.id) || 0})`, s.agentFilter === a.id)).join('');
  if (s.projectFilter) projects.add(s.projectFilter);
  const sorted = [...projects].sort((a, b) => a.localeCompare(b, locale()));
  projectSelect.innerHTML = optionHtml('', t('sessions.allProjects'), !s.projectFilter)
    + sorted.map((p) => optionHtml(p, I18N.translateProjectName(p) || p, s.projectFilter === p)).join('');
  const statusLabels = { all: t('sessions.statusAll'), synced: tr('已同步', 'Synced'), partial: tr('有更新', 'Updated'), unsynced: tr('未同步', 'Unsynced') };
  statusSelect.innerHTML = SESSION_STATUS_FILTERS.map((f) => optionHtml(f, statusLabels[f], s.statusFilter === f)).join('');
}

function renderUnifiedLeafRow(row, selected, teamScope) {
  const title = row.title || row.first_prompt || row.session_id;
  const snippet = row.latest_summary || row.first_prompt;
  const meta = [];
  if (teamScope && row.employee_name) meta.push(escapeHtml(tf('成员：{name}', 'Member: {name}', { name: row.employee_name })));
  if (row.model) meta.push(modelChipHtml(row.model));
  if (row.subagent_count > 0) meta.push(escapeHtml(tfCount('含 {n} 个子代理', '{n} subagent', '{n} subagents', { n: row.subagent_count })));
  meta.push(escapeHtml(row.hasLocal
    ? tfCount('{synced}/{total} 轮', '{synced}/{total} turn', '{synced}/{total} turns', { synced: row.synced_turns, total: row.turn_count, n: row.turn_count })
    : tfCount('{n} 事件', '{n} event', '{n} events', { n: row.turn_count })));
  meta.push(escapeHtml(formatNumber(row.total_tokens) + ' tokens'));
  meta.push(escapeHtml(tf('最近活动：{t}', 'Last active: {t}', { t: formatTime(row.last_activity_at) })));
  let badges = '';
  if (row.active_share_count > 0) badges += badgeHtml('info', tf('已接力 {n}', 'Relayed {n}', { n: row.active_share_count }));
  if (row.active_link_count > 0) badges += badgeHtml('primary', tf('外链 {n}', 'Links {n}', { n: row.active_link_count }));
  const uid = escapeHtml(row.uid);
  let buttons = `<button type="button" class="btn btn-ghost btn-xs" data-row-action="detail">${escapeHtml(tr('详情', 'Details'))}</button>`;
  if (rowNeedsSync(row)) buttons += `<button type="button" class="btn btn-secondary btn-xs" data-row-action="sync">${escapeHtml(tr('同步', 'Sync'))}</button>`;
  if (rowRemoteId(row)) buttons += `<button type="button" class="btn btn-danger-outline btn-xs" data-row-action="delete">${escapeHtml(t('common.delete'))}</button>`;
  return `<div class="session-row${selected ? ' is-selected' : ''}" data-row-uid="${uid}">`
    + `<input type="checkbox" class="tree-row-check" data-uid="${uid}"${selected ? ' checked' : ''} aria-label="${escapeHtml(title)}">`
    + '<div class="session-row-main"><div class="session-row-head">'
    + syncStatusBadgeHtml(row.sync_status, row.policy_decision)
    + `<span class="row-title" title="${escapeHtml(title)}">${escapeHtml(title)}</span>${badges}</div>`
    + (snippet ? `<div class="session-row-snippet meta">${escapeHtml(snippet)}</div>` : '')
    + `<div class="session-row-meta meta">${meta.join('<span class="dot-sep">·</span>')}</div></div>`
    + `<div class="session-row-actions">${buttons}</div></div>`;
}

// A row's markup depends only on the row, the language and the scope; the check boxes' state is set
// afterwards, so a filter or a selection change reuses it. Merged rows are new objects after every load.
const LEAF_ROW_HTML = new WeakMap();

function cachedLeafRow(row, teamScope) {
  const key = locale() + (teamScope ? ':team' : ':mine');
  const held = LEAF_ROW_HTML.get(row);
  if (held && held.key === key) return held.html;
  const html = renderUnifiedLeafRow(row, false, teamScope);
  LEAF_ROW_HTML.set(row, { key, html });
  return html;
}

function isTeamView() {
  return sessionsState().ownerScope === 'team' && isAdminViewer();
}

function treeOptions(memberKey) {
  const s = sessionsState();
  const team = isTeamView();
  return {
    idField: 'uid',
    selection: s.selectedUids,
    collapsed: s.collapsedNodes,
    expandedLeaves: s.expandedProjectLeaves,
    syncMode: true,
    projectNodes: s.projectNodes,
    actionKind: 'relay',
    renderRow: (row) => cachedLeafRow(row, team),
    memberKey,
  };
}

function memberNodeHtml(group) {
  const s = sessionsState();
  const expanded = s.expandedMembers.has(group.key) || group.key === '__mine__';
  const initial = group.name ? group.name.charAt(0).toUpperCase() : '?';
  const inner = `<span class="member-avatar">${escapeHtml(initial)}</span><span class="tree-name">${escapeHtml(group.name)}</span>`
    + (group.key === '__mine__' ? badgeHtml('primary', tr('我的', 'Mine')) : '')
    + (group.department ? badgeHtml('muted', group.department) : '');
  const right = `<span class="meta">${escapeHtml(tfCount('{n} 个会话', '{n} session', '{n} sessions', { n: group.rows.length }))}</span>`
    + `<span class="meta">${escapeHtml(formatNumber(group.tokens))} tokens</span>`
    + `<span class="meta">${escapeHtml(formatTime(group.latest))}</span>`;
  const tree = buildSessionTree(group.rows, 'uid', true);
  return `<div class="tree-node tree-member${expanded ? '' : ' is-collapsed'}" data-member-key="${escapeHtml(group.key)}" data-node-id="${escapeHtml('member:' + group.key)}">`
    + treeHeaderHtml(group.name || group.key, !expanded, 'member', inner, right)
    + `<div class="tree-children">${buildAgentGroupsHtml(tree, treeOptions(group.key))}</div></div>`;
}

function hasActiveSessionFilter(s) {
  return !!(s.agentFilter || s.projectFilter || (s.statusFilter && s.statusFilter !== 'all') || trimmed(s.query));
}

// Resolves once the whole list is drawn; options.firstScreen draws a long list's first screen first.
function renderUnifiedSessionList(options) {
  const s = sessionsState();
  const list = qs('sessions-list');
  if (!list) return Promise.resolve();
  if (trimmed(s.query) && s.briefBody) {
    // A search over brief rows is drawn once their full rows are in, not with the first prompts missing.
    localTexts();
    if (s.fullRowsPending) return Promise.resolve();
  }
  const rows = getFilteredUnifiedSessions();
  const synced = rows.filter((r) => r.sync_status === 'synced').length;
  setText('sessions-summary', tfCount('共 {total} 个会话 · {synced} 已同步', '{total} session · {synced} synced', '{total} sessions · {synced} synced', { total: rows.length, synced, n: rows.length }));
  s.projectNodes = {};
  const team = isTeamView();
  if (!rows.length) {
    let html;
    if (s.merged.length && hasActiveSessionFilter(s)) {
      const text = team ? tr('当前筛选条件下没有匹配的团队会话记录。', 'No matching team sessions for the current filters.')
        : tr('当前筛选条件下没有匹配的会话记录。', 'No matching sessions for the current filters.');
      html = `<div class="empty-state"><p>${escapeHtml(text)}</p><button type="button" class="btn btn-secondary btn-sm" data-sessions-reset>${escapeHtml(tr('一键重置筛选条件', 'Reset Filters'))}</button></div>`;
    } else {
      const text = team ? tr('当前条件下没有匹配到团队会话记录。', 'No team sessions found for this range.')
        : tr('当前条件下没有匹配到本地或云端会话记录。', 'No local or cloud sessions found for this range.');
      html = `<div class="empty-state">${escapeHtml(text)}</div>`;
    }
    list.innerHTML = html;
    updateSessionsStickyBar();
    return Promise.resolve();
  }
  let drawn = Promise.resolve();
  if (team) {
    list.innerHTML = groupUnifiedSessionsByMember(rows, currentRemoteViewer()).map(memberNodeHtml).join('');
    syncTreeTriStates(list, s.selectedUids, s.projectNodes);
  } else {
    const opts = treeOptions('');
    if (options && options.firstScreen) opts.firstRows = FIRST_DRAW_ROWS;
    drawn = renderSessionTree(list, buildSessionTree(rows, 'uid', true), opts);
  }
  updateSessionsStickyBar();
  return drawn;
}

function selectedRows() {
  const s = sessionsState();
  if (!s.selectedUids.size) return [];
  return s.merged.filter((row) => s.selectedUids.has(row.uid));
}

function updateSessionsStickyBar() {
  const bar = qs('sessions-sticky-bar');
  if (!bar) return;
  const rows = selectedRows();
  bar.classList.toggle('is-hidden', rows.length === 0);
  const k = rows.filter(rowNeedsSync).length;
  const m = rows.filter(rowRemoteId).length;
  setText('sessions-selected-text', tfCount('已选 {n} 个会话', '{n} session selected', '{n} sessions selected', { n: rows.length }));
  setText('sessions-selected-detail', k > 0 ? tf('其中 {k} 个待同步', '{k} pending sync', { k })
    : tr('已同步至云端，可通过项目头部「接力勾选」发起接力', 'Synced to cloud. Use "Relay Selected" on a project header to start a relay.'));
  const syncBtn = qs('sessions-batch-sync-btn');
  if (syncBtn && !syncBtn.dataset.busy) {
    syncBtn.textContent = tf('同步到云端 ({k})', 'Sync to Cloud ({k})', { k });
    syncBtn.disabled = k === 0;
  }
  const delBtn = qs('sessions-batch-delete-btn');
  if (delBtn) {
    delBtn.textContent = tf('删除云端 ({m})', 'Delete Cloud ({m})', { m });
    delBtn.disabled = m === 0;
  }
}

function renderSessionsView(options) {
  renderSessionsOwnerScope();
  renderSessionsRemoteHint();
  renderSessionsFilters();
  return renderUnifiedSessionList(options);
}

// ---- Loading ----

async function loadUnifiedSessions(options) {
  const quiet = !!(options && options.quiet);
  const s = sessionsState();
  // A later load (another window or scope) makes this one's replies stale.
  const seq = s.loadSeq + 1;
  s.loadSeq = seq;
  const current = () => s.loadSeq === seq;
  const refresh = qs('sessions-refresh-btn');
  if (refresh) refresh.disabled = true;
  s.loading = true;
  s.remoteError = '';
  renderSessionsOwnerScope();
  const list = qs('sessions-list');
  if (list && !quiet) {
    list.innerHTML = `<div class="empty-state">${escapeHtml(tr('正在并行扫描本地与云端会话，请稍候...', 'Scanning local and cloud sessions...'))}</div>`;
  }
  try {
    // The local scan needs nothing of the status, so it starts first (or started with the page). A
    // load the user waits for asks for brief rows, drawn sooner; the full rows follow.
    const body = { days: s.days, start_date: s.startDate, end_date: s.endDate, tz_offset: browserTzOffset() };
    if (!quiet) body.brief = true;
    const scan = startLocalScan(body);
    scan.catch(() => {});  // read below; a failure must not count as unhandled meanwhile
    // Whether there is an account to ask may wait on the status, which waits on the server: the
    // local rows do not. The query is taken now, before the scan fills in the dates.
    const query = cloudSessionsQuery(s);
    const early = takeFirstCloudList(query);
    let cloud;  // undefined while on its way; null when signed out
    const remote = statusKnown()
      .then(() => (isAccountLoggedIn() ? startCloudList(query, early).then((reply) => ({ reply: reply || {} }),
        (err) => ({ reply: {}, error: (err && err.message) || tr('请求失败', 'Request failed') })) : null), () => null)
      .then((value) => { cloud = value; });
    const local = (await scan) || {};
    if (!current()) return;
    if (!s.startDate && !s.endDate && local.start_date && local.end_date) {
      s.startDate = local.start_date;
      s.endDate = local.end_date;
      fillSessionDateInputs();
    }
    s.localRaw = Array.isArray(local.sessions) ? local.sessions : [];
    s.briefBody = body.brief ? body : null;
    s.fullRows = null;
    s.fullRowsPending = false;
    let firstScreen = !quiet;
    if (cloud === undefined) {
      // The local rows are drawn now; a slow server only holds back its own. A quiet reload keeps the
      // cloud rows it has until the new ones come, so the list the user is reading does not shrink.
      // The cloud rows do not wait for the rest of the local ones: they are drawn in its place.
      if (!quiet) s.remoteRaw = [];
      let localDrawn = false;
      drawLoadedSessions(firstScreen, false).then(() => { localDrawn = true; });
      await remote;
      if (!current()) return;
      // While the local rows still come a screen at a time and the list is seen from its top, the
      // merged list comes so too; else it is drawn in one go, so a list the user scrolled stays put.
      firstScreen = firstScreen && !localDrawn && window.scrollY === 0;
    }
    s.remoteError = (cloud && cloud.error) || '';
    const reply = cloud ? cloud.reply : {};
    if (reply.viewer && typeof reply.viewer === 'object') {
      s.viewer = reply.viewer;
      state.remote.viewer = reply.viewer;
    }
    s.remoteRaw = Array.isArray(reply.sessions) ? reply.sessions : [];
    await drawLoadedSessions(firstScreen, true);
  } catch (err) {
    if (!current()) return;
    const msg = errorText(err);
    if (list) list.innerHTML = `<div class="empty-state">${escapeHtml(tf('加载会话失败：{err}', 'Failed to load sessions: {err}', { err: msg }))}</div>`;
    if (!quiet) showToast(tf('加载会话失败: {err}', 'Failed to load sessions: {err}', { err: msg }), 'error');
  } finally {
    if (current()) {
      s.loading = false;
      if (refresh) refresh.disabled = false;
    }
  }
}

// Merges what the load has so far and draws it; resolves once the last rows are drawn. A quiet reload
// redraws a list the user may have scrolled: drawn in two parts, the page would be cut short and move.
// Only the complete list drops chosen rows that are gone: a cloud row may still be on its way.
function drawLoadedSessions(firstScreen, complete) {
  const s = sessionsState();
  renderSessionsOwnerScope();
  s.merged = mergeLocalAndRemoteSessions(s.localRaw, s.remoteRaw, s.ownerScope);
  s.loaded = true;
  if (complete && s.selectedUids.size) {
    const present = new Set(s.merged.map((r) => r.uid));
    for (const uid of [...s.selectedUids]) if (!present.has(uid)) s.selectedUids.delete(uid);
  }
  return renderSessionsView({ firstScreen });
}

// Brief rows lack what only the search and the hand-overs read: the first of them to need it asks for
// the full rows, and a search waits for them. The promise gives the full rows by session key; none
// when the scan failed (not asked again for this list: the search then misses first prompts, a
// hand-over the files).
function localTexts() {
  const s = sessionsState();
  const body = s.briefBody;
  if (!body) return Promise.resolve(new Map(s.localRaw.map((row) => [row.session_key, row])));
  if (s.fullRows) return s.fullRows;
  const full = Object.assign({}, body);
  delete full.brief;
  s.fullRowsPending = true;
  s.fullRows = apiFetch('/api/local/sync/scan', { method: 'POST', body: full }).then((reply) => {
    const byKey = new Map();
    for (const row of Array.isArray(reply && reply.sessions) ? reply.sessions : []) byKey.set(row.session_key, row);
    return byKey;
  }, () => null).then((byKey) => {
    if (s.briefBody !== body) return byKey;  // another load replaced the list
    s.fullRowsPending = false;
    if (byKey) {
      for (const row of s.localRaw) {
        const texts = byKey.get(row.session_key);
        if (!texts) continue;
        row.first_prompt = texts.first_prompt;
        row.files_touched = texts.files_touched;
      }
      for (const row of s.merged) takeLocalTexts(row, byKey.get(row.session_key));
      s.briefBody = null;
    }
    if (trimmed(s.query)) renderUnifiedSessionList();
    return byKey;
  });
  return s.fullRows;
}

// A merged row's first prompt and files from its full local row, as the merge takes them.
function takeLocalTexts(row, texts) {
  if (!row.hasLocal || !texts) return;
  row.first_prompt = texts.first_prompt || '';
  if (Array.isArray(texts.files_touched) && texts.files_touched.length) row.files_touched = texts.files_touched;
  row._search = undefined;
}

// The cloud list's query for the view's window and scope.
function cloudSessionsQuery(s) {
  const q = new URLSearchParams();
  if (s.startDate && s.endDate) {
    q.set('start_date', s.startDate);
    q.set('end_date', s.endDate);
  } else {
    q.set('days', String(s.days || 7));
  }
  q.set('tz_offset', String(browserTzOffset()));
  q.set('mine_only', s.ownerScope === 'team' ? '0' : '1');
  q.set('limit', s.ownerScope === 'team' ? '500' : '200');
  return q.toString();
}

// The page head's cloud list, when it asked with the view's query; taken by the first load only.
function takeFirstCloudList(query) {
  const first = window.__tavoroFirstCloud;
  window.__tavoroFirstCloud = null;
  return first && first.query === query ? first.reply : null;
}

// The early reply serves the load unless the page head found no account to ask for.
function startCloudList(query, early) {
  const own = () => apiFetch('/api/local/remote/sessions?' + query);
  return early ? early.then((res) => (res ? readApiReply(res) : own())) : own();
}

// The page head's scan serves the first load when it asked for the same window.
function startLocalScan(body) {
  const first = window.__tavoroFirstScan;
  window.__tavoroFirstScan = null;
  if (first && first.body === JSON.stringify(body)) return first.reply.then(readApiReply);
  return apiFetch('/api/local/sync/scan', { method: 'POST', body });
}

function loadSessions() {
  return loadUnifiedSessions();
}

function reloadSessionsQuietly() {
  return loadUnifiedSessions({ quiet: true });
}

function rerenderSessionsForLanguage() {
  const view = qs('sessions-view');
  if (!view || !view.firstElementChild) return;
  I18N.applyDomI18n(view);
  renderSessionsView();
}

// A delete on the server leaves the local rows; the remote copies go until the next load.
function forgetDeletedRemoteSessions(ids) {
  const s = sessionsState();
  const gone = new Set((ids || []).map(String));
  s.remoteRaw = s.remoteRaw.filter((r) => !gone.has(String(r.session_id || '')));
  s.merged = mergeLocalAndRemoteSessions(s.localRaw, s.remoteRaw, s.ownerScope);
  if (s.loaded) renderSessionsView();
}

function forgetRemoteSessions() {
  const s = sessionsState();
  s.remoteRaw = [];
  s.viewer = null;
  s.loaded = false;
  s.merged = mergeLocalAndRemoteSessions(s.localRaw, [], s.ownerScope);
}

function fillSessionDateInputs() {
  const s = sessionsState();
  const start = qs('sessions-start-date');
  const end = qs('sessions-end-date');
  if (start) start.value = s.startDate || '';
  if (end) end.value = s.endDate || '';
}

// ---- Actions ----

async function runUnifiedSync(keys, button) {
  const list = (keys || []).filter(Boolean);
  if (!list.length) return;
  if (!isAccountLoggedIn()) {
    showToast(tr('请先登录团队账号后再同步到云端', 'Please sign in before syncing to cloud'), 'error');
    return;
  }
  const before = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.dataset.busy = '1';
    button.textContent = tr('同步中...', 'Syncing...');
  }
  try {
    const reply = await runSessionSync(list) || {};
    if (reply.flush_error) {
      showToast(tf('同步失败: {err}', 'Sync failed: {err}', { err: reply.flush_error }), 'error');
    } else {
      const enq = toNumber(reply.enqueued_events) || toNumber(reply.parsed_events);
      showToast(tfCount('已同步 {n} 个会话（入队 {enq} 条，已上传 {flushed} 条）', 'Synced {n} session ({enq} queued, {flushed} uploaded)', 'Synced {n} sessions ({enq} queued, {flushed} uploaded)',
        { n: list.length, enq, flushed: toNumber(reply.flushed_events) }), 'success');
      await Promise.all([loadUnifiedSessions({ quiet: true }), refreshStatusAndPending()]);
    }
  } catch (err) {
    showToast(tf('同步失败: {err}', 'Sync failed: {err}', { err: errorText(err) }), 'error');
  } finally {
    if (button && button.isConnected) {
      delete button.dataset.busy;
      button.disabled = false;
      button.textContent = before;
    }
    updateSessionsStickyBar();
  }
}

function buildRelayModalOptsFromSessions(rows, baseOpts) {
  const base = baseOpts || {};
  const list = Array.isArray(rows) ? rows : [];
  const distinct = (values) => [...new Set(values.filter(Boolean))];
  const ids = distinct(list.map((r) => r.session_id));
  const agents = distinct(list.map((r) => r.agent_type));
  const keys = distinct(list.map((r) => r.project_key));
  const names = distinct(list.map((r) => r.project_name || r.project_key));
  const workspace = (list.find((r) => r.workspace_path) || {}).workspace_path || '';
  const files = distinct(list.flatMap((r) => (r.files_touched || []).map((f) => (f && typeof f === 'object' ? f.path : f))));
  if (list.length === 1 && base.scope !== 'project') {
    const r = list[0];
    return Object.assign({
      scope: 'session', agent_types: agents, project_key: r.project_key, project_name: r.project_name || r.project_key,
      title: r.title || r.first_prompt || r.session_id, workspace_path: r.workspace_path, files_touched: files,
    }, base, { session_id: base.session_id || r.session_id, session_ids: base.session_ids || ids });
  }
  const agentText = agents.map(agentLabel).join(' / ') || tr('AI 工具', 'AI Tool');
  const single = names.length === 1;
  const projectName = base.project_name || (single ? names[0] : tr('多项目合集', 'Multi-Project Bundle'));
  const values = { proj: single ? I18N.translateProjectName(names[0]) || names[0] : '', agents: agentText, n: list.length };
  const title = base.title || (single ? tfCount('{proj}（{agents} · {n} 个会话）', '{proj} ({agents} · {n} session)', '{proj} ({agents} · {n} sessions)', values)
    : tfCount('多项目会话合集（{agents} · {n} 个会话）', 'Multi-Project Bundle ({agents} · {n} session)',
      'Multi-Project Bundle ({agents} · {n} sessions)', values));
  return Object.assign({
    scope: 'project', agent_types: agents, project_key: base.project_key || keys[0] || '', project_name: projectName,
    title, workspace_path: base.workspace_path || workspace, files_touched: base.files_touched || files,
  }, base, { session_id: base.session_id || ids[0] || '', session_ids: base.session_ids || ids });
}

async function ensureSessionsSyncedAndRelay(rows, baseOpts, button) {
  const list = Array.isArray(rows) ? rows : [];
  if (!list.length) return false;
  const toSync = list.filter((r) => r.hasLocal && r.session_key && (!r.hasRemote || r.sync_status !== 'synced'));
  if (toSync.length) {
    if (!isAccountLoggedIn()) {
      showToast(tr('请先登录团队账号后再同步并发起接力', 'Please sign in before syncing and starting a relay'), 'error');
      return false;
    }
    const before = button ? button.textContent : '';
    if (button) {
      button.disabled = true;
      button.textContent = tr('同步中...', 'Syncing...');
    }
    showToast(tr('正在自动同步到云端...', 'Auto-syncing to cloud...'), 'info');
    try {
      const reply = await runSessionSync(toSync.map((r) => r.session_key)) || {};
      if (reply.flush_error) {
        showToast(tf('自动同步失败: {err}', 'Auto-sync failed: {err}', { err: reply.flush_error }), 'error');
        return false;
      }
    } catch (err) {
      showToast(tf('自动同步失败: {err}', 'Auto-sync failed: {err}', { err: errorText(err) }), 'error');
      return false;
    } finally {
      if (button && button.isConnected) {
        button.disabled = false;
        button.textContent = before;
      }
    }
    for (const r of toSync) {
      r.hasRemote = true;
      r.sync_status = 'synced';
      r.synced_turns = r.turn_count;
    }
    if (sessionsState().loaded) renderUnifiedSessionList();
    loadUnifiedSessions({ quiet: true });
    refreshStatusAndPending();
  }
  // Rows of a brief list carry their files once the full rows are in; the button waits with them.
  if (button) button.disabled = true;
  const texts = await localTexts();
  if (button && button.isConnected) button.disabled = false;
  if (texts) for (const r of list) takeLocalTexts(r, texts.get(r.session_key));
  const opts = buildRelayModalOptsFromSessions(list, baseOpts);
  if (typeof openShareModal === 'function') openShareModal(shareWizardOpeningOptions(opts));
  return true;
}

// The share wizard's opening options, in its own names.
function shareWizardOpeningOptions(o) {
  return {
    sessionId: o.session_id, sessionIds: o.session_ids, shareScope: o.scope, agentTypes: o.agent_types,
    projectKey: o.project_key, projectName: o.project_name, title: o.title, workspacePath: o.workspace_path,
    filesTouched: o.files_touched, defaultTab: o.defaultTab, stage: o.stage,
  };
}

function relayProject(kind, projectId, button) {
  const s = sessionsState();
  const node = s.projectNodes[projectId];
  if (!node) return;
  const rows = kind === 'relay-selected' ? node.sessions.filter((r) => s.selectedUids.has(r.uid)) : node.sessions;
  const name = node.rawName || node.projectKey || tr('项目会话', 'Project Sessions');
  const proj = I18N.translateProjectName(name) || name;
  ensureSessionsSyncedAndRelay(rows, {
    scope: 'project',
    project_key: node.projectKey,
    project_name: name,
    agent_types: [node.agentId],
    workspace_path: node.workspacePath,
    title: tfCount('{proj}（{agent} · {n} 个会话）', '{proj} ({agent} · {n} session)', '{proj} ({agent} · {n} sessions)', { proj, agent: agentLabel(node.agentId), n: rows.length }),
  }, button);
}

function findRow(uid) {
  return sessionsState().merged.find((r) => r.uid === uid) || null;
}

function sessionDetailFooterHtml(row, withSync) {
  let html = '';
  if (withSync && row.sync_status !== 'synced') {
    html += `<button type="button" class="btn btn-primary btn-sm" data-drawer-action="sync">${escapeHtml(tr('仅同步', 'Sync Only'))}</button>`;
  }
  if (rowRemoteId(row)) {
    html += `<button type="button" class="btn btn-danger-outline btn-sm" data-drawer-action="delete">${escapeHtml(tr('删除云端', 'Delete Cloud'))}</button>`;
  }
  return html;
}

function bindDrawerFooter(row) {
  const footer = qs('drawer-footer');
  if (!footer) return;
  footer.querySelectorAll('[data-drawer-action]').forEach((btn) => {
    btn.addEventListener('click', async () => {
      if (btn.getAttribute('data-drawer-action') === 'sync') {
        await runUnifiedSync([row.session_key], btn);
        closeDrawer();
      } else {
        closeDrawer();
        openDeleteModal([row.session_id]);
      }
    });
  });
}

async function openUnifiedSessionDetailDrawer(uid) {
  const row = findRow(uid);
  if (!row) return;
  const loading = (text) => `<div class="empty-state">${escapeHtml(text)}</div>`;
  if (row.hasLocal) {
    openDrawer(tr('会话详情（本地 + 云端）', 'Session Detail (Local + Cloud)'), row.title || row.session_key,
      loading(tr('加载并执行实时脱敏预览中...', 'Loading and redacting preview...')), '');
    try {
      const preview = await apiFetch('/api/local/sync/preview', {
        method: 'POST', body: { session_key: row.session_key, custom_terms: previewCustomTerms() },
      }) || {};
      const session = preview.session || {};
      const status = row.hasRemote && session.sync_status !== 'partial' ? 'synced' : (session.sync_status || row.sync_status);
      const turns = Array.isArray(preview.turns) ? preview.turns : [];
      const tokens = toNumber(session.tokens && session.tokens.total_tokens) || row.total_tokens;
      const projectName = I18N.translateProjectName(session.project_name || row.project_name) || '-';
      let card = '<div class="card drawer-card"><div class="session-row-head">' + agentBadgeHtml(row.agent_type)
        + syncStatusBadgeHtml(status, row.policy_decision) + modelChipHtml(session.model || row.model);
      if (row.active_share_count > 0) card += badgeHtml('info', tf('已接力 {n}', 'Relayed {n}', { n: row.active_share_count }));
      if (row.active_link_count > 0) card += badgeHtml('primary', tf('外链 {n}', 'Links {n}', { n: row.active_link_count }));
      card += '</div>'
        + `<div class="meta">${escapeHtml(tr('项目：', 'Project: ') + projectName + ' · ' + (session.workspace_path || row.workspace_path || '-'))}</div>`
        + `<div class="meta">${escapeHtml(tfCount('共 {n} 条脱敏对话 · {tok} tokens', '{n} redacted turn · {tok} tokens', '{n} redacted turns · {tok} tokens', { n: turns.length, tok: formatNumber(tokens) }))}</div></div>`;
      const body = card + renderCleanTurnCards(turns, tr('该会话暂无可展示的对话事件。', 'No displayable conversation events in this session.'))
        + renderSubagentSummarySection(preview.subagent_summaries);
      openDrawer(t('drawer.kickerDefault'), session.title || row.title || row.session_key, body,
        sessionDetailFooterHtml(Object.assign({}, row, { sync_status: status }), true));
      bindDrawerFooter(row);
    } catch (err) {
      openDrawer(tr('会话详情（本地 + 云端）', 'Session Detail (Local + Cloud)'), row.title || row.session_key,
        loading(tf('加载预览失败：{err}', 'Failed to load preview: {err}', { err: errorText(err) })), '');
    }
    return;
  }
  openDrawer(tr('云端会话详情', 'Cloud Session Detail'), row.title || row.session_id, loading(tr('加载云端事件记录中...', 'Loading cloud events...')), '');
  try {
    const detail = await apiFetch('/api/local/remote/sessions/detail?session_id=' + encodeURIComponent(row.session_id)) || {};
    const session = detail.session || {};
    const events = Array.isArray(detail.events) ? detail.events : [];
    const total = toNumber(session.total_events || detail.total_events) || events.length;
    const projectName = I18N.translateProjectName(session.project_name || row.project_name) || session.project_key || row.project_key || '-';
    const member = session.employee_name || row.employee_name;
    let card = '<div class="card drawer-card"><div class="session-row-head">' + agentBadgeHtml(row.agent_type)
      + syncStatusBadgeHtml('synced') + modelChipHtml(session.model || row.model)
      + `<span class="meta">${escapeHtml(tfCount('{n} 事件', '{n} event', '{n} events', { n: total }))}</span></div>`
      + `<div class="meta">${escapeHtml(tr('项目：', 'Project: ') + projectName + ' · ' + (member ? tf('成员：{name}', 'Member: {name}', { name: member }) : '-'))}</div>`;
    const files = Array.isArray(detail.files_touched) ? detail.files_touched : (Array.isArray(session.files_touched) ? session.files_touched : []);
    if (files.length) {
      card += `<div class="meta">${escapeHtml(tr('涉及文件：', 'Files touched: '))}`
        + files.slice(0, 8).map((f) => `<code>${escapeHtml(f && typeof f === 'object' ? f.path : f)}</code>`).join(' ') + '</div>';
    }
    card += '</div>';
    const body = card + renderCleanTurnCards(events, tr('暂无有效对话事件明细。', 'No conversation events available.'))
      + renderSubagentSummarySection(detail.subagent_summaries);
    openDrawer(tr('云端会话详情', 'Cloud Session Detail'), row.title || row.session_id, body, sessionDetailFooterHtml(row, false));
    bindDrawerFooter(row);
  } catch (err) {
    openDrawer(tr('云端会话详情', 'Cloud Session Detail'), row.title || row.session_id,
      loading(tf('加载详情失败：{err}', 'Failed to load detail: {err}', { err: errorText(err) })), '');
  }
}

// ---- Controls ----

function resetSessionFilters() {
  const s = sessionsState();
  s.agentFilter = '';
  s.projectFilter = '';
  s.statusFilter = 'all';
  s.query = '';
  const search = qs('sessions-search-input');
  if (search) search.value = '';
  renderSessionsFilters();
  renderUnifiedSessionList();
}

function onSessionsViewClick(event) {
  const s = sessionsState();
  const target = event.target;
  const preset = target.closest('[data-sessions-preset]');
  if (preset) {
    const n = Number(preset.getAttribute('data-sessions-preset'));
    const range = computePresetRange(n);
    Object.assign(s, { days: n, startDate: range.start, endDate: range.end, presetActive: true });
    fillSessionDateInputs();
    renderSessionsPresetMarks();
    loadUnifiedSessions();
    return;
  }
  const scope = target.closest('[data-owner-scope]');
  if (scope) {
    const next = scope.getAttribute('data-owner-scope');
    if (next !== s.ownerScope) {
      s.ownerScope = next;
      s.selectedUids.clear();
      loadUnifiedSessions();
    }
    return;
  }
  if (target.closest('[data-sessions-login]')) {
    triggerBrowserLogin(qs('set-login-pending-banner'));
    return;
  }
  if (target.closest('[data-sessions-reset]')) {
    resetSessionFilters();
    return;
  }
  const rowAction = target.closest('[data-row-action]');
  if (rowAction) {
    const row = findRow(rowAction.closest('[data-row-uid]').getAttribute('data-row-uid'));
    if (!row) return;
    const kind = rowAction.getAttribute('data-row-action');
    if (kind === 'detail') openUnifiedSessionDetailDrawer(row.uid);
    else if (kind === 'sync') runUnifiedSync([row.session_key], rowAction);
    else if (kind === 'delete') openDeleteModal([row.session_id]);
    return;
  }
  const button = target.closest('button');
  if (!button) return;
  const filtered = () => getFilteredUnifiedSessions();
  switch (button.id) {
    case 'sessions-refresh-btn': {
      const start = (qs('sessions-start-date') || {}).value || '';
      const end = (qs('sessions-end-date') || {}).value || '';
      if (start !== s.startDate || end !== s.endDate) {
        s.startDate = start;
        s.endDate = end;
        s.presetActive = false;
        renderSessionsPresetMarks();
      }
      loadUnifiedSessions();
      break;
    }
    case 'sessions-select-all':
      filtered().forEach((r) => s.selectedUids.add(r.uid));
      renderUnifiedSessionList();
      break;
    case 'sessions-select-pending':
      filtered().filter(rowNeedsSync).forEach((r) => s.selectedUids.add(r.uid));
      renderUnifiedSessionList();
      break;
    case 'sessions-select-clear':
      s.selectedUids.clear();
      renderUnifiedSessionList();
      break;
    case 'sessions-expand-all':
      expandAllTreeNodes(qs('sessions-list'), treeState());
      break;
    case 'sessions-collapse-all':
      collapseAllTreeNodes(qs('sessions-list'), treeState());
      break;
    case 'sessions-batch-sync-btn':
      runUnifiedSync(selectedRows().filter(rowNeedsSync).map((r) => r.session_key), button);
      break;
    case 'sessions-batch-delete-btn':
      openDeleteModal(selectedRows().map(rowRemoteId).filter(Boolean));
      break;
    default:
      break;
  }
}

function treeState() {
  const s = sessionsState();
  return { selection: s.selectedUids, collapsed: s.collapsedNodes, expandedMembers: s.expandedMembers, projectNodes: s.projectNodes };
}

function bindSessionsView() {
  const view = qs('sessions-view');
  if (!view) return;
  sessionsState();
  view.innerHTML = sessionsChromeHtml();
  I18N.applyDomI18n(view);
  renderSessionsPresetMarks();
  view.addEventListener('click', onSessionsViewClick);
  const onSelect = (id, field) => {
    const el = qs(id);
    if (el) el.addEventListener('change', () => {
      sessionsState()[field] = el.value;
      renderUnifiedSessionList();
    });
  };
  onSelect('sessions-agent-filter', 'agentFilter');
  onSelect('sessions-project-filter', 'projectFilter');
  onSelect('sessions-status-filter', 'statusFilter');
  const search = qs('sessions-search-input');
  if (search) {
    const apply = debounce(() => {
      sessionsState().query = search.value;
      renderUnifiedSessionList();
    }, SEARCH_DELAY_MS);
    search.addEventListener('input', apply);
  }
  bindTreeInteractions(qs('sessions-list'), treeState, {
    onChange: updateSessionsStickyBar,
    onShowMore: (pid) => {
      const leaves = sessionsState().expandedProjectLeaves;
      if (leaves.has(pid)) leaves.delete(pid);
      else leaves.add(pid);
      renderUnifiedSessionList();
    },
    onProjectAction: (kind, pid) => {
      const node = document.querySelector(`.tree-project[data-node-id="${CSS.escape(pid)}"] [data-project-action="${kind}"]`);
      relayProject(kind, pid, node);
    },
  });
  renderSessionsView();
}

VIEW_BINDERS.push(bindSessionsView);
