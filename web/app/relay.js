'use strict';
// Relay tab: the inbox, sent and link boxes, their cards, the detail drawer with its deliverables and
// upload panel, and the artifact transfers that the share wizard uses too. Colleagues' texts are
// escaped wherever they are drawn.

const RELAY_STAGES = ['general', 'product', 'design', 'dev', 'qa', 'ops'];
const RELAY_HIGHLIGHT_MS = 3500;
const RELAY_SEARCH_QUIET_MS = 180;

Object.assign(state.relay, {
  subTab: 'received',
  receivedStatusTab: 'pending',
  stageFilter: '',
  query: '',
  receivedShares: [],
  sentShares: [],
  shareLinks: [],
  highlightShareId: '',
  highlightLinkId: '',
  highlightTimer: null,
  unackCount: 0,
  loading: false,
  loadedOnce: false,
  badgeFetching: false,
  autoArtifactJobs: {},
});
// What the open detail drawer holds; reset on every opening.
const relayDrawer = { shareId: '', share: null, detail: null, candidates: [], selected: new Map(), staged: [] };

function relayMyStatus(share) {
  const s = String((share && share.my_status) || '').trim().toLowerCase();
  return s === 'ignored' || s === 'handed_off' || s === 'acknowledged' ? s : 'pending';
}

function relaySessionCount(item) {
  const n = toNumber(item && item.session_count);
  if (n > 0) return n;
  if (Array.isArray(item && item.session_ids) && item.session_ids.length) return item.session_ids.length;
  return 1;
}

function relayArtifactCount(item, linkOnly) {
  if (linkOnly) return toNumber(item && item.artifact_count);
  return toNumber(item && item.chain_artifact_count) || toNumber(item && item.artifact_count);
}

function relayCountBadges(item, linkOnly) {
  let html = '';
  const arts = relayArtifactCount(item, linkOnly);
  if (arts > 0) html += badgeHtml('ai', tf('产物 {n}', 'Artifacts {n}', { n: arts }));
  const sessions = relaySessionCount(item);
  if (sessions > 1) html += badgeHtml('info', tf('{n} 会话', '{n} sessions', { n: sessions }));
  return html;
}

function relayAgentBadges(item) {
  const agents = Array.isArray(item && item.agent_types) ? item.agent_types : [];
  return agents.map(agentBadgeHtml).join('');
}

function relayProjectLabel(item) {
  const name = I18N.translateProjectName(String((item && item.project_name) || '').trim());
  return name || String((item && item.project_key) || '').trim() || tr('未绑定项目', 'Unbound project');
}

function relayMatches(fields, query) {
  if (!query) return true;
  return fields.map((f) => String(f == null ? '' : f)).join(' ').toLowerCase().includes(query);
}

function relayTargetNames(share) {
  const targets = Array.isArray(share && share.targets) ? share.targets : [];
  return targets.map((tg) => String((tg && tg.target_name) || '').trim()).filter(Boolean);
}

function filteredReceivedShares() {
  const r = state.relay;
  const q = r.query.trim().toLowerCase();
  return r.receivedShares.filter((s) => relayMyStatus(s) === r.receivedStatusTab
    && (!r.stageFilter || s.stage === r.stageFilter)
    && relayMatches([s.title, s.handoff_note, s.shared_by_name, s.project_name, s.project_key, s.session_id], q));
}

function filteredSentShares() {
  const r = state.relay;
  const q = r.query.trim().toLowerCase();
  return r.sentShares.filter((s) => (!r.stageFilter || s.stage === r.stageFilter)
    && relayMatches([s.title, s.handoff_note, relayTargetNames(s).join(' '), s.project_name, s.project_key, s.session_id], q));
}

function filteredShareLinks() {
  const q = state.relay.query.trim().toLowerCase();
  return state.relay.shareLinks.filter((l) => relayMatches([l.title, l.note, l.share_url, l.project_name, l.session_id], q));
}

function updateRelayBadges() {
  const r = state.relay;
  setBadge('nav-relay-badge', r.unackCount);
  setBadge('relay-count-received', r.unackCount);
  setBadge('relay-count-sent', r.sentShares.length);
  setBadge('relay-count-links', r.shareLinks.length);
  for (const status of RELAY_STATUS_FILTERS) {
    setBadge('relay-status-count-' + status, r.receivedShares.filter((s) => relayMyStatus(s) === status).length);
  }
}

function setRelayUnreadCount(count) {
  state.relay.unackCount = toNumber(count);
  updateRelayBadges();
}

function relayListEl() {
  return qs('relay-view');
}

// Signed out, as opposed to stored credentials whose server could not be reached or refused them.
function relayNeedsSignIn() {
  return !isAccountLoggedIn() && !accountAuthError();
}

const RELAY_BOX_FAIL_TEXTS = {
  received: ['加载待接力失败：{msg}', 'Failed to load incoming relays: {msg}'],
  sent: ['加载我发起的接力失败：{msg}', 'Failed to load sent relays: {msg}'],
  links: ['加载只读外链失败：{msg}', 'Failed to load read-only links: {msg}'],
};

function relayBoxFailedHtml(box, msg) {
  const text = RELAY_BOX_FAIL_TEXTS[box];
  return `<div class="empty-state banner-danger">${escapeHtml(tf(text[0], text[1], { msg }))}</div>`;
}

// The list without an account to read it: an invitation to sign in, or the server's error.
function relaySignedOutHtml() {
  const authError = accountAuthError();
  if (authError) return relayBoxFailedHtml(state.relay.subTab, authError);
  return `<div class="empty-state"><p>${escapeHtml(tr('请先登录团队账号，即可查看待接力任务、我发起的接力及只读外链。',
    'Sign in to your team account to view incoming relays, sent relays, and read-only links.'))}</p>
    <button type="button" class="btn btn-primary btn-sm" data-relay-action="sign-in">${escapeHtml(tr('立即登录账号', 'Sign In Now'))}</button></div>`;
}

async function loadRelayTab() {
  const r = state.relay;
  const banner = qs('relay-offline-banner');
  if (!isAccountLoggedIn()) {
    if (banner) banner.classList.toggle('is-hidden', !relayNeedsSignIn());
    r.unackCount = 0;
    updateRelayBadges();
    const list = relayListEl();
    if (list) list.innerHTML = relaySignedOutHtml();
    return;
  }
  if (banner) banner.classList.add('is-hidden');
  r.loading = true;
  r.loadedOnce = true;
  try {
    await Promise.all([
      loadRelayReceivedShares(r.subTab === 'received'),
      loadRelaySentShares(r.subTab === 'sent'),
      loadRelayShareLinks(r.subTab === 'links'),
    ]);
    renderRelayList();
  } finally {
    r.loading = false;
  }
}

// One box's load; it draws only when asked and its box is still the active one at the end.
async function loadRelayBox(box, draw, loadingText, fetcher) {
  const r = state.relay;
  const key = { received: 'receivedShares', sent: 'sentShares', links: 'shareLinks' }[box];
  const list = relayListEl();
  if (draw && list && !r[key].length) list.innerHTML = `<div class="empty-state">${escapeHtml(loadingText)}</div>`;
  try {
    const reply = await fetcher();
    if (box === 'links') {
      r.shareLinks = Array.isArray(reply.links) ? reply.links : Array.isArray(reply.share_links) ? reply.share_links : [];
    } else {
      r[key] = Array.isArray(reply.shares) ? reply.shares : [];
      if (box === 'received') r.unackCount = toNumber(reply.unacknowledged_count);
    }
    updateRelayBadges();
    if (draw && r.subTab === box) renderRelayList();
  } catch (err) {
    if (draw && r.subTab === box && list) {
      list.innerHTML = relayBoxFailedHtml(box, errorText(err));
    }
  }
}

function loadRelayReceivedShares(draw) {
  return loadRelayBox('received', draw, tr('正在加载待接力列表...', 'Loading incoming relays...'),
    () => apiFetch('/api/local/remote/shares?box=received'));
}

function loadRelaySentShares(draw) {
  return loadRelayBox('sent', draw, tr('正在加载我发起的接力...', 'Loading sent relays...'),
    () => apiFetch('/api/local/remote/shares?box=sent'));
}

function loadRelayShareLinks(draw) {
  return loadRelayBox('links', draw, tr('正在加载只读外链...', 'Loading read-only links...'),
    () => apiFetch('/api/local/remote/share-links'));
}

function reloadReceivedRelays() {
  return loadRelayReceivedShares(true);
}

async function refreshRelayUnreadBadge() {
  const r = state.relay;
  if (!isAccountLoggedIn()) {
    setRelayUnreadCount(0);
    return;
  }
  if (r.badgeFetching) return;
  r.badgeFetching = true;
  try {
    const reply = await apiFetch('/api/local/remote/shares?box=received&unacknowledged_only=true&limit=1');
    setRelayUnreadCount(reply.unacknowledged_count);
  } catch (_) {
    // The last count stays.
  } finally {
    r.badgeFetching = false;
  }
}

function forgetRelayResults() {
  const r = state.relay;
  r.receivedShares = [];
  r.sentShares = [];
  r.shareLinks = [];
  r.loadedOnce = false;
  r.unackCount = 0;
  r.autoArtifactJobs = {};
  updateRelayBadges();
}

function renderRelayFilters() {
  const r = state.relay;
  for (const btn of document.querySelectorAll('[data-relay-box]')) {
    btn.classList.toggle('is-active', btn.dataset.relayBox === r.subTab);
  }
  for (const btn of document.querySelectorAll('[data-relay-status]')) {
    btn.classList.toggle('is-active', btn.dataset.relayStatus === r.receivedStatusTab);
  }
  const tabs = qs('relay-status-tabs');
  if (tabs) tabs.classList.toggle('is-hidden', r.subTab !== 'received');
  const stage = qs('relay-stage-filter');
  if (stage) {
    stage.classList.toggle('is-hidden', r.subTab === 'links');
    stage.value = r.stageFilter;
  }
}

function setRelayStatusFilter(status) {
  state.relay.receivedStatusTab = RELAY_STATUS_FILTERS.includes(status) ? status : 'pending';
  renderRelayFilters();
  renderRelayList();
}

function switchRelaySubTab(box, skipLoad) {
  const r = state.relay;
  r.subTab = box === 'sent' || box === 'links' ? box : 'received';
  renderRelayFilters();
  if (skipLoad) return Promise.resolve();
  if (!isAccountLoggedIn()) {
    const list = relayListEl();
    if (list) list.innerHTML = relaySignedOutHtml();
    return Promise.resolve();
  }
  if (r.subTab === 'sent') return loadRelaySentShares(true);
  if (r.subTab === 'links') return loadRelayShareLinks(true);
  return loadRelayReceivedShares(true);
}

// The shell's spelling of the same operation.
function switchRelaySubtab(box) {
  return switchRelaySubTab(box);
}

function relayButton(action, id, text, kind) {
  return `<button type="button" class="btn btn-${kind || 'secondary'} btn-xs" data-relay-action="${escapeHtml(action)}" data-id="${escapeHtml(id)}">${escapeHtml(text)}</button>`;
}

function relayCopyPromptButton(share) {
  return share.mcp_prompt ? relayButton('copy-prompt', share.id, tr('复制提示词', 'Copy Prompt'), 'primary') : '';
}

function relayEmptyHtml(text, buttons) {
  let html = `<div class="empty-state"><p>${escapeHtml(text)}</p>`;
  if (buttons) {
    html += `<div class="card-actions"><button type="button" class="btn btn-secondary btn-sm" data-relay-action="view-sessions">${escapeHtml(tr('查看我的会话', 'View My Sessions'))}</button>
      <button type="button" class="btn btn-primary btn-sm" data-relay-action="new-relay">${escapeHtml(buttons)}</button></div>`;
  }
  return html + '</div>';
}

const RECEIVED_STATUS_BADGES = {
  pending: ['warning', '待接力', 'Pending'],
  acknowledged: ['success', '已接力', 'Accepted'],
  handed_off: ['primary', '已移交', 'Handed Off'],
  ignored: ['muted', '已忽略', 'Ignored'],
};

function receivedCardHtml(share) {
  const status = relayMyStatus(share);
  const badge = RECEIVED_STATUS_BADGES[status];
  const title = share.title || share.session_id || tr('协作接力', 'Team Relay');
  let buttons = '';
  if (status === 'pending') {
    buttons = relayCopyPromptButton(share) + relayButton('ack', share.id, tr('确认接力', 'Accept'))
      + relayButton('hand-off', share.id, tr('继续移交', 'Hand Off')) + relayButton('ignore', share.id, tr('忽略', 'Ignore'), 'ghost');
  } else if (status === 'acknowledged') {
    buttons = relayCopyPromptButton(share) + relayButton('hand-off', share.id, tr('继续移交', 'Hand Off'))
      + relayButton('ignore', share.id, tr('忽略', 'Ignore'), 'ghost');
  } else if (status === 'handed_off') {
    buttons = relayCopyPromptButton(share) + relayButton('hand-off', share.id, tr('再次移交', 'Hand Off Again'))
      + relayButton('details', share.id, tr('详情', 'Details'));
  } else {
    buttons = relayButton('restore', share.id, tr('恢复待接力', 'Restore')) + relayButton('details', share.id, tr('详情', 'Details'));
  }
  return `<article class="card relay-card is-clickable${status === 'pending' ? ' is-pending' : ''}" data-share-id="${escapeHtml(share.id)}">
    <div class="relay-card-top">${badgeHtml('info', getStageLabel(share.stage, share.stage_label))}${badgeHtml(badge[0], tr(badge[1], badge[2]))}
      <span class="relay-card-title">${escapeHtml(title)}</span><span class="meta">${escapeHtml(formatTime(share.created_at))}</span></div>
    ${share.handoff_note ? `<p class="relay-card-note">${escapeHtml(share.handoff_note)}</p>` : ''}
    <div class="relay-card-meta"><span class="meta">${escapeHtml(tr('来自', 'From'))} <strong>${escapeHtml(share.shared_by_name || '-')}</strong></span>
      <span class="meta">${escapeHtml(relayProjectLabel(share))}</span>${relayAgentBadges(share)}${relayCountBadges(share)}</div>
    <div class="card-actions">${buttons}</div></article>`;
}

function sentGroupOf(share) {
  if (toNumber(share.downstream_count) > 0) return 'handed';
  if (toNumber(share.acknowledged_count) > 0 || toNumber(share.handed_off_count) > 0) return 'accepted';
  return 'waiting';
}

const SENT_GROUPS = [
  ['waiting', 'warning', ['待对方接力', 'Awaiting Acceptance'], ['待对方接力', 'Pending']],
  ['accepted', 'success', ['对方已接力', 'Accepted'], ['对方已接力', 'Accepted']],
  ['handed', 'primary', ['已继续移交', 'Handed Off'], ['已继续移交', 'Handed Off']],
];

function sentCardHtml(share, group) {
  const title = share.title || share.session_id || tr('团队接力', 'Team Relay');
  const names = relayTargetNames(share);
  let counts = tf('已读 {v} · 已确认 {a}', 'Viewed {v} · Accepted {a}', { v: toNumber(share.viewed_count), a: toNumber(share.acknowledged_count) });
  if (toNumber(share.downstream_count) > 0) counts += tf(' · 下游移交 {d}', ' · Handed Off {d}', { d: toNumber(share.downstream_count) });
  const job = state.relay.autoArtifactJobs[share.id];
  const jobBadge = job ? `<span class="badge badge-info" title="${escapeHtml(job.message)}"><span class="auto-artifact-dot"></span>${escapeHtml(job.shortLabel)}</span>` : '';
  const highlight = state.relay.highlightShareId && state.relay.highlightShareId === share.id ? ' is-just-created' : '';
  return `<article class="card relay-card is-clickable${highlight}" data-share-id="${escapeHtml(share.id)}">
    <div class="relay-card-top">${badgeHtml('info', getStageLabel(share.stage, share.stage_label))}${badgeHtml(group[1], tr(group[3][0], group[3][1]))}
      <span class="relay-card-title">${escapeHtml(title)}</span><span class="meta">${escapeHtml(formatTime(share.created_at))}</span></div>
    ${share.handoff_note ? `<p class="relay-card-note">${escapeHtml(share.handoff_note)}</p>` : ''}
    <div class="relay-card-meta"><span class="meta">${escapeHtml(tr('接收方：', 'To: '))}${escapeHtml(names.length ? names.join(', ') : tr('全团队', 'Whole Team'))}</span>
      <span class="meta">${escapeHtml(counts)}</span>${relayAgentBadges(share)}${relayCountBadges(share)}${jobBadge}</div>
    <div class="card-actions">${relayCopyPromptButton(share)}${relayButton('details', share.id, tr('详情', 'Details'))}${relayButton('revoke-share', share.id, tr('撤销', 'Revoke'), 'danger-outline')}</div></article>`;
}

function linkCardHtml(link) {
  const active = link.status === 'active';
  const statusBadge = active ? badgeHtml('success', tr('有效', 'Active')) : badgeHtml('muted', link.status || tr('已失效', 'Expired'));
  const title = link.title || link.session_id || tr('只读外链', 'Read-Only Link');
  const expiry = link.expires_at ? tf('过期：{t}', 'Expires: {t}', { t: formatTime(link.expires_at) }) : tr('永久有效', 'Never expires');
  const highlight = state.relay.highlightLinkId && state.relay.highlightLinkId === link.id ? ' is-just-created' : '';
  let buttons = link.share_url ? relayButton('copy-link', link.id, tr('复制链接', 'Copy Link')) : '';
  if (active) buttons += relayButton('revoke-link', link.id, tr('撤销', 'Revoke'), 'danger-outline');
  return `<article class="card relay-card${highlight}" data-link-id="${escapeHtml(link.id)}">
    <div class="relay-card-top">${statusBadge}<span class="relay-card-title">${escapeHtml(title)}</span><span class="meta">${escapeHtml(expiry)}</span></div>
    <div class="relay-card-meta"><span class="meta relay-url" title="${escapeHtml(link.share_url || '')}">${escapeHtml(link.share_url || '')}</span>
      <span class="meta">${escapeHtml(tfCount('浏览 {n} 次', '{n} view', '{n} views', { n: toNumber(link.view_count) }))}</span>${relayAgentBadges(link)}${relayCountBadges(link, true)}</div>
    <div class="card-actions">${buttons}</div></article>`;
}

function renderReceivedList() {
  const r = state.relay;
  const items = filteredReceivedShares();
  if (items.length) return items.map(receivedCardHtml).join('');
  const texts = {
    pending: ['暂无待接力的协作任务，你可以从本地会话发起新接力。', 'No pending relay tasks. You can start a new relay from a local session.'],
    acknowledged: ['暂无已接力的协作任务。', 'No acknowledged relay tasks.'],
    handed_off: ['暂无已向下游移交的协作任务。', 'No handed-off relay tasks.'],
    ignored: ['暂无已忽略的协作任务。', 'No ignored relay tasks.'],
  }[r.receivedStatusTab];
  const plain = r.receivedStatusTab === 'pending' && !r.stageFilter && !r.query.trim();
  return relayEmptyHtml(tr(texts[0], texts[1]), plain ? tr('+ 发起首次接力', '+ Start First Relay') : '');
}

function renderSentList() {
  const r = state.relay;
  const items = filteredSentShares();
  if (!items.length) {
    if (!r.stageFilter && !r.query.trim()) {
      return relayEmptyHtml(tr('暂无我发起的团队接力，从会话或右上角即可快速创建。', 'No sent relays yet. Start one from a session or the top-right button.'),
        tr('+ 发起首次接力', '+ Start First Relay'));
    }
    return relayEmptyHtml(tr('当前筛选条件下没有我发起的团队接力。', 'No sent relays match the current filters.'), '');
  }
  let html = '';
  for (const group of SENT_GROUPS) {
    const members = items.filter((s) => sentGroupOf(s) === group[0]);
    if (!members.length) continue;
    html += `<h3 class="block-title relay-group-title">${escapeHtml(tr(group[2][0], group[2][1]))} <span class="pill-count">${members.length}</span></h3>`;
    html += members.map((s) => sentCardHtml(s, group)).join('');
  }
  return html;
}

function renderLinksList() {
  const items = filteredShareLinks();
  if (items.length) return items.map(linkCardHtml).join('');
  if (!state.relay.query.trim()) {
    return relayEmptyHtml(tr('暂无只读分享外链，可通过「+ 发起接力 → 只读外链」生成。', 'No read-only share links yet. Create one via "+ New Relay → Read-Only Link".'),
      tr('+ 发起接力', '+ New Relay'));
  }
  return relayEmptyHtml(tr('当前筛选条件下没有匹配的分享外链。', 'No share links match the current filter.'), '');
}

function renderRelayList() {
  const list = relayListEl();
  if (!list) return;
  renderRelayFilters();
  if (!isAccountLoggedIn()) {
    list.innerHTML = relaySignedOutHtml();
    return;
  }
  const box = state.relay.subTab;
  list.innerHTML = box === 'sent' ? renderSentList() : box === 'links' ? renderLinksList() : renderReceivedList();
}

function rerenderRelayForLanguage() {
  renderRelayList();
}

function findRelay(id) {
  const r = state.relay;
  return r.receivedShares.concat(r.sentShares).find((s) => s.id === id) || null;
}

async function ackShare(shareId, status) {
  const s = status || 'acknowledged';
  try {
    await apiFetch('/api/local/remote/shares/ack', { method: 'POST', body: { share_id: shareId, memory_note: '', status: s } });
    const texts = {
      acknowledged: ['已确认接力', 'Relay accepted'],
      ignored: ['已忽略该接力', 'Relay ignored'],
      pending: ['已恢复到待接力', 'Restored to pending'],
      handed_off: ['已标记为已移交', 'Marked as handed off'],
    }[s] || ['状态已更新', 'Status updated'];
    showToast(tr(texts[0], texts[1]), 'success');
    await loadRelayReceivedShares(true);
    return true;
  } catch (err) {
    showToast(tf('操作失败: {msg}', 'Action failed: {msg}', { msg: errorText(err) }), 'error');
    return false;
  }
}

function confirmRevokeShare(share) {
  openConfirmModal({
    title: tr('确认撤销团队接力', 'Revoke Team Relay'),
    desc: tf('确定要撤销「{title}」吗？', 'Revoke "{title}"?', { title: share.title || share.id }),
    warning: tr('撤销后，接收方同事将无法再通过接力列表或 MCP 工具读取该次协作上下文。',
      'Once revoked, recipients will no longer be able to read this relay via the Relay Inbox or MCP tools.'),
    confirmText: tr('确认撤销', 'Revoke'),
    onConfirm: async () => {
      await apiFetch('/api/local/remote/shares?share_id=' + encodeURIComponent(share.id), { method: 'DELETE' });
      showToast(tr('已撤销协作分享', 'Relay revoked'), 'success');
      loadRelayTab();
    },
  });
}

function confirmRevokeLink(link) {
  openConfirmModal({
    title: tr('确认撤销只读外链', 'Revoke Read-Only Link'),
    desc: tf('确定要撤销外链「{title}」吗？', 'Revoke link "{title}"?', { title: link.title || link.id }),
    warning: tr('撤销后该只读分享链接将立即失效，外部访问者无法继续打开查看。',
      'Once revoked, this link expires immediately and external viewers will no longer have access.'),
    confirmText: tr('确认撤销', 'Revoke'),
    onConfirm: async () => {
      await apiFetch('/api/local/remote/share-links?id=' + encodeURIComponent(link.id), { method: 'DELETE' });
      showToast(tr('已撤销只读外链', 'Read-only link revoked'), 'success');
      loadRelayTab();
    },
  });
}

function startNewRelay() {
  if (!isAccountLoggedIn()) {
    showToast(tr('请先登录团队账号后再发起接力', 'Please sign in first to start a relay'), 'error');
    return;
  }
  openShareModal({});
}

function handleRelayListClick(event) {
  const btn = event.target.closest('[data-relay-action]');
  if (btn) {
    const id = btn.dataset.id || '';
    const share = findRelay(id);
    const link = state.relay.shareLinks.find((l) => l.id === id);
    switch (btn.dataset.relayAction) {
      case 'sign-in': openOnboarding(); break;
      case 'view-sessions': switchTab('sessions'); break;
      case 'new-relay': startNewRelay(); break;
      case 'copy-prompt': if (share) copyToClipboard(share.mcp_prompt, tr('已复制 MCP 接力提示词', 'MCP relay prompt copied')); break;
      case 'ack': ackShare(id, 'acknowledged'); break;
      case 'ignore': ackShare(id, 'ignored'); break;
      case 'restore': ackShare(id, 'pending'); break;
      case 'hand-off': if (share) openShareModal({ parentShare: share }); break;
      case 'details': openShareDetailDrawer(id); break;
      case 'revoke-share': if (share) confirmRevokeShare(share); break;
      case 'copy-link': if (link) copyToClipboard(link.share_url, tr('已复制只读分享链接', 'Read-only share link copied')); break;
      case 'revoke-link': if (link) confirmRevokeLink(link); break;
      default: break;
    }
    return;
  }
  if (event.target.closest('a, input, button, select, textarea')) return;
  const card = event.target.closest('[data-share-id]');
  if (card) openShareDetailDrawer(card.dataset.shareId);
}

function clearRelayHighlight() {
  const r = state.relay;
  r.highlightShareId = '';
  r.highlightLinkId = '';
  r.highlightTimer = null;
  for (const card of document.querySelectorAll('.relay-card.is-just-created')) card.classList.remove('is-just-created');
}

async function navigateAfterShareCreated(box, id, stage) {
  const r = state.relay;
  closeShareModal();
  closeDrawer();
  r.query = '';
  const search = qs('relay-search-input');
  if (search) search.value = '';
  if (box === 'sent' && r.stageFilter && r.stageFilter !== stage) r.stageFilter = '';
  if (box === 'sent') r.highlightShareId = id || '';
  else r.highlightLinkId = id || '';
  if (id) {
    if (r.highlightTimer) clearTimeout(r.highlightTimer);
    r.highlightTimer = setTimeout(clearRelayHighlight, RELAY_HIGHLIGHT_MS);
  }
  switchRelaySubTab(box, true);
  if (state.activeTab !== 'relay') switchTab('relay');
  else await loadRelayTab();
  window.scrollTo(0, 0);
  const main = document.querySelector('.main');
  if (main) main.scrollTop = 0;
  requestAnimationFrame(() => {
    const card = document.querySelector('.relay-card.is-just-created');
    if (card) card.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  });
}

function handleRelayArtifactsProgress(data) {
  if (!data || !data.share_id) return;
  const jobs = state.relay.autoArtifactJobs;
  const prev = jobs[data.share_id] || {};
  const phase = data.phase || prev.phase || 'analyzing';
  jobs[data.share_id] = {
    shareId: data.share_id,
    phase,
    message: data.message || prev.message || tr('正在分析本轮移交产物...', 'Analyzing handoff artifacts...'),
    shortLabel: phase === 'uploading' ? tr('Agent 上传产物中...', 'Uploading artifacts...') : tr('Agent 分析产物中...', 'Analyzing artifacts...'),
  };
  if (state.activeTab === 'relay' && state.relay.subTab === 'sent') renderRelayList();
}

function handleRelayArtifactsDone(data) {
  if (data && data.share_id) delete state.relay.autoArtifactJobs[data.share_id];
  if (state.activeTab === 'relay') loadRelayTab();
}

// The detail drawer.

async function openShareDetailDrawer(shareId) {
  Object.assign(relayDrawer, { shareId, share: null, detail: null, candidates: [], selected: new Map(), staged: [], scanned: false });
  openDrawer(tr('团队协作分享详情', 'Team Relay Details'), shareId, `<p class="meta">${escapeHtml(tr('加载中...', 'Loading...'))}</p>`);
  await reloadShareDetailDrawer();
}

async function reloadShareDetailDrawer() {
  const shareId = relayDrawer.shareId;
  try {
    const detail = await apiFetch('/api/local/remote/shares/detail?share_id=' + encodeURIComponent(shareId));
    if (relayDrawer.shareId !== shareId) return;
    relayDrawer.detail = detail;
    relayDrawer.share = detail.share || detail;
    renderShareDetailDrawer();
  } catch (err) {
    if (relayDrawer.shareId === shareId) {
      qs('drawer-body').innerHTML = `<p class="banner banner-danger">${escapeHtml(tf('加载失败：{msg}', 'Load failed: {msg}', { msg: errorText(err) }))}</p>`;
    }
  }
}

function drawerArtifacts() {
  const d = relayDrawer.detail || {};
  if (Array.isArray(d.chain_artifacts) && d.chain_artifacts.length) return d.chain_artifacts;
  if (Array.isArray(d.artifacts)) return d.artifacts;
  return Array.isArray(relayDrawer.share && relayDrawer.share.artifacts) ? relayDrawer.share.artifacts : [];
}

function drawerIsBundle() {
  const d = relayDrawer.detail || {};
  const sessions = Array.isArray(d.sessions) ? d.sessions : [];
  return sessions.length > 1 || (relayDrawer.share.share_scope === 'project' && sessions.length >= 1);
}

function artifactCardHtml(art) {
  const shareId = art.share_id || relayDrawer.shareId;
  const name = art.file_name || tr('未命名产物', 'Untitled Artifact');
  const round = toNumber(art.round_number) || 1;
  let html = `<div class="card artifact-card"><div class="relay-card-top">${badgeHtml('info', tf('第 {r} 轮 · {stage}', 'Round {r} · {stage}', { r: round, stage: getStageLabel(art.stage, art.stage_label) }))}
    <span class="relay-card-title">${escapeHtml(name)}</span></div>
    <div class="meta">${escapeHtml(formatBytes(art.file_size))}${art.uploaded_by_name ? ' · ' + escapeHtml(tf('上传者：{name}', 'By: {name}', { name: art.uploaded_by_name })) : ''}${art.created_at ? ' · ' + escapeHtml(formatTime(art.created_at)) : ''}</div>
    <div class="card-actions"><a class="btn btn-secondary btn-xs" target="_blank" rel="noopener noreferrer" href="${escapeHtml(artifactDownloadUrl(shareId, art.id, false))}" download="${escapeHtml(art.file_name || 'artifact')}">${escapeHtml(tr('下载', 'Download'))}</a>`;
  if (art.can_delete) html += `<button type="button" class="btn btn-danger-outline btn-xs" data-drawer-relay="delete-artifact" data-share="${escapeHtml(shareId)}" data-id="${escapeHtml(art.id)}">${escapeHtml(t('common.delete'))}</button>`;
  html += '</div>';
  if (art.note) html += `<p class="meta">${escapeHtml(tr('说明：', 'Note: '))}${escapeHtml(art.note)}</p>`;
  if (String(art.mime_type || '').startsWith('image/')) {
    html += `<img class="artifact-thumb" loading="lazy" alt="${escapeHtml(name)}" src="${escapeHtml(artifactDownloadUrl(shareId, art.id, true))}">`;
  }
  if (art.text_preview) {
    html += `<details class="fold"><summary class="fold-summary">${escapeHtml(tr('预览文本内容', 'Preview text content'))}</summary><pre class="result-box">${escapeHtml(art.text_preview)}</pre></details>`;
  }
  return html + '</div>';
}

function relayChainHtml(chain) {
  if (!chain.length) return '';
  const steps = chain.map((step, idx) => {
    const round = toNumber(step.round_number) || idx + 1;
    const arts = Array.isArray(step.artifacts) && step.artifacts.length ? step.artifacts.length : toNumber(step.artifact_count);
    return `<li class="relay-chain-step">${badgeHtml(step.is_current ? 'success' : 'primary', tf('第 {r} 轮 · {stage}', 'Round {r} · {stage}', { r: round, stage: getStageLabel(step.stage, step.stage_label) }))}
      <strong>${escapeHtml(step.title || step.id)}</strong>${step.is_current ? badgeHtml('success', tr('当前节点', 'Current')) : ''}
      ${arts > 0 ? badgeHtml('ai', tfCount('产物 {n}', '{n} artifact', '{n} artifacts', { n: arts })) : ''}
      <div class="meta">${escapeHtml(step.shared_by_name || '')} ${escapeHtml(formatTime(step.created_at))}</div>
      ${step.handoff_note ? `<p class="relay-card-note">${escapeHtml(step.handoff_note)}</p>` : ''}</li>`;
  }).join('');
  return `<section class="card"><h3 class="card-title">${escapeHtml(tfCount('协作接力链（共 {n} 轮）', 'Relay Chain ({n} round)', 'Relay Chain ({n} rounds)', { n: chain.length }))}</h3><ol class="relay-chain">${steps}</ol></section>`;
}

function stageOptionsHtml(selected) {
  return RELAY_STAGES.map((s) => `<option value="${s}"${s === selected ? ' selected' : ''}>${escapeHtml(t('stage.opt.' + s))}</option>`).join('');
}

function drawerUploadPanelHtml(share) {
  const stage = isKnownStage(share.stage) ? String(share.stage).trim().toLowerCase() : 'general';
  return `<section class="card relay-upload-panel"><h3 class="card-title">${escapeHtml(tr('+ 追加上传本轮/接力产物', '+ Upload Additional Deliverables'))}</h3>
    <div class="form-grid-2"><label class="field"><span class="field-label">${escapeHtml(tr('阶段', 'Stage'))}</span>
      <select id="drawer-upload-stage" class="select input-sm">${stageOptionsHtml(stage)}</select></label>
      <label class="field"><span class="field-label">${escapeHtml(tr('默认产物说明（可选）', 'Default Artifact Note (optional)'))}</span>
      <input id="drawer-upload-note" class="input input-sm" placeholder="${escapeHtml(tr('如：PRD v2 定稿 / 联调报错截图', 'e.g. PRD v2 final / API error screenshot'))}"></label></div>
    <div id="drawer-dropzone" class="dropzone" tabindex="0" role="button">${escapeHtml(tr('拖拽文件到此处，或 ', 'Drag & drop files here, or '))}<span class="link-like">${escapeHtml(tr('点击选择文件', 'browse files'))}</span>${escapeHtml(tr('（单个 ≤ 50MB）', ' (≤ 50MB each)'))}
      <input type="file" id="drawer-file-input" multiple class="is-hidden"></div>
    <div id="drawer-staged-list"></div>
    <div class="card-actions"><button type="button" class="btn btn-secondary btn-sm" id="drawer-scan-btn" data-drawer-relay="scan">${escapeHtml(tr('扫描当前会话本地产物', 'Scan Local Artifacts'))}</button>
      <button type="button" class="btn btn-primary btn-sm" id="drawer-upload-btn" data-drawer-relay="upload" disabled>${escapeHtml(tr('上传已选产物', 'Upload Selected'))}</button></div>
    <div id="drawer-candidates-box" class="is-hidden"><div class="card-header"><span class="block-title">${escapeHtml(tr('识别到的本地产物', 'Detected Local Artifacts'))}</span>
      <span id="drawer-candidates-count" class="badge badge-muted">0</span>
      <button type="button" class="btn btn-ghost btn-xs" id="drawer-select-all-btn" data-drawer-relay="select-all">${escapeHtml(tr('全选可用', 'Select All'))}</button></div>
      <div id="drawer-candidates-list"></div></div></section>`;
}

function conversationHtml(detail) {
  if (!drawerIsBundle()) return renderCleanTurnCards(detail.events || [], tr('暂无有效对话事件明细。', 'No valid conversation turn details yet.'));
  return detail.sessions.map((session, idx) => {
    const events = Array.isArray(session.events) ? session.events : [];
    const n = toNumber(session.total_events) || events.length;
    const title = session.title || session.session_id || tf('会话 #{idx}', 'Session #{idx}', { idx: idx + 1 });
    return `<details class="fold card"${idx === 0 ? ' open' : ''}><summary class="fold-summary">${agentBadgeHtml(session.agent_type)} <strong>${escapeHtml(title)}</strong>
      ${modelChipHtml(session.model)}<span class="meta">${escapeHtml(tfCount('{n} 轮 · {tok} tokens', '{n} turn · {tok} tokens', '{n} turns · {tok} tokens', { n, tok: formatNumber(session.total_tokens) }))}</span></summary>
      <div class="fold-body">${renderCleanTurnCards(events, tr('该会话暂无对话事件明细。', 'No conversation turn details for this session.'))}${renderSubagentSummarySection(session.subagent_summaries)}</div></details>`;
  }).join('');
}

function renderShareDetailDrawer() {
  const detail = relayDrawer.detail;
  const share = relayDrawer.share;
  const sessions = Array.isArray(detail.sessions) ? detail.sessions : [];
  const artifacts = drawerArtifacts();
  let header = `<section class="card"><div class="relay-card-top">${badgeHtml('info', getStageLabel(share.stage, share.stage_label))}`;
  if (drawerIsBundle()) header += badgeHtml('info', tfCount('项目分享 · {n} 会话', 'Project Bundle · {n} session', 'Project Bundle · {n} sessions', { n: toNumber(share.session_count) || sessions.length || 1 }));
  if (share.parent_share_id) header += badgeHtml('muted', tf('接力自 #{id}', 'Relayed from #{id}', { id: String(share.parent_share_id).slice(0, 8) }));
  header += `${relayAgentBadges(share)}</div><p class="meta">${escapeHtml(tr('来自', 'From'))} <strong>${escapeHtml(share.shared_by_name || '-')}</strong></p>`;
  if (share.handoff_note) header += `<pre class="result-box">${escapeHtml(share.handoff_note)}</pre>`;
  if (share.mcp_prompt) header += `<div class="field-label">${escapeHtml(tr('MCP 接力提示词', 'MCP Relay Prompt'))}</div><pre class="result-box mono">${escapeHtml(share.mcp_prompt)}</pre>`;
  header += '</section>';
  const chain = Array.isArray(detail.relay_chain) ? detail.relay_chain : [];
  const deliverables = `<section class="card"><h3 class="card-title">${escapeHtml(tf('各轮交付产物（{n}）', 'Deliverables ({n})', { n: artifacts.length }))}</h3>
    ${artifacts.length ? artifacts.map(artifactCardHtml).join('') : `<p class="meta">${escapeHtml(tr('暂无本轮或上游交付产物，可在下方追加上传。', 'No deliverables yet. Upload additional artifacts below.'))}</p>`}
    ${drawerUploadPanelHtml(share)}</section>`;
  const body = header + relayChainHtml(chain) + deliverables + conversationHtml(detail);
  let footer = '';
  if (share.mcp_prompt) footer += `<button type="button" class="btn btn-secondary btn-sm" data-drawer-relay="copy-prompt">${escapeHtml(tr('复制 MCP 提示词', 'Copy MCP Prompt'))}</button>`;
  footer += `<button type="button" class="btn btn-secondary btn-sm" data-drawer-relay="hand-off">${escapeHtml(tr('继续向下游接力分享', 'Hand Off Downstream'))}</button>`;
  if (share.my_status !== 'acknowledged' && share.is_recipient !== false) {
    footer += `<button type="button" class="btn btn-primary btn-sm" data-drawer-relay="ack">${escapeHtml(tr('确认接收', 'Accept Relay'))}</button>`;
  }
  openDrawer(tr('团队协作分享详情', 'Team Relay Details'), share.title || relayDrawer.shareId, body, footer);
  bindArtifactDropzone(qs('drawer-dropzone'), qs('drawer-file-input'), qs('drawer-staged-list'), relayDrawer.staged, renderDrawerUploadButton);
  renderStagedArtifactsList(qs('drawer-staged-list'), relayDrawer.staged, renderDrawerUploadButton);
  if (relayDrawer.scanned) renderDrawerCandidates();
  renderDrawerUploadButton();
}

function drawerChosenCount() {
  return relayDrawer.selected.size + relayDrawer.staged.length;
}

function renderDrawerUploadButton() {
  const btn = qs('drawer-upload-btn');
  if (!btn) return;
  const n = drawerChosenCount();
  btn.disabled = n === 0;
  btn.textContent = n ? tf('上传已选产物 ({n})', 'Upload Selected ({n})', { n }) : tr('上传已选产物', 'Upload Selected');
}

function renderDrawerCandidates() {
  qs('drawer-candidates-box').classList.remove('is-hidden');
  renderLocalArtifactCandidates(qs('drawer-candidates-list'), qs('drawer-candidates-count'), qs('drawer-select-all-btn'),
    relayDrawer.candidates, relayDrawer.selected, renderDrawerUploadButton);
}

function dropUnavailableChoices(candidates, selected) {
  for (const path of [...selected.keys()]) {
    const c = candidates.find((x) => x.path === path);
    if (!c || c.too_large) selected.delete(path);
  }
}

async function scanDrawerArtifacts() {
  const btn = qs('drawer-scan-btn');
  const detail = relayDrawer.detail || {};
  const share = relayDrawer.share || {};
  qs('drawer-candidates-box').classList.remove('is-hidden');
  qs('drawer-candidates-list').innerHTML = `<p class="meta">${escapeHtml(tr('正在扫描当前会话关联产物...', 'Scanning session artifacts...'))}</p>`;
  btn.disabled = true;
  try {
    const ids = Array.isArray(share.session_ids) && share.session_ids.length ? share.session_ids : [share.session_id].filter(Boolean);
    const touched = (Array.isArray(detail.files_touched) ? detail.files_touched : []).map((f) => (typeof f === 'string' ? f : f && f.path)).filter(Boolean);
    const reply = await apiFetch('/api/local/sessions/artifacts', {
      method: 'POST',
      body: { session_ids: ids, workspace_path: (detail.session && detail.session.workspace_path) || '', files_touched: touched },
    });
    relayDrawer.candidates = Array.isArray(reply.items) ? reply.items : [];
    relayDrawer.scanned = true;
    dropUnavailableChoices(relayDrawer.candidates, relayDrawer.selected);
    renderDrawerCandidates();
  } catch (err) {
    qs('drawer-candidates-list').innerHTML = `<p class="banner banner-danger">${escapeHtml(tf('扫描失败：{msg}', 'Scan failed: {msg}', { msg: errorText(err) }))}</p>`;
  } finally {
    btn.disabled = false;
    renderDrawerUploadButton();
  }
}

function toggleSelectAll(candidates, selected) {
  const selectable = candidates.filter((c) => !c.too_large);
  if (selectable.length && selectable.every((c) => selected.has(c.path))) {
    selected.clear();
    return;
  }
  for (const c of selectable) {
    if (!selected.has(c.path)) selected.set(c.path, { candidate: c, note: c.ai_recommended && c.ai_note ? c.ai_note : '' });
  }
}

async function uploadDrawerArtifacts() {
  const btn = qs('drawer-upload-btn');
  const shareId = relayDrawer.shareId;
  const stage = qs('drawer-upload-stage').value;
  const note = qs('drawer-upload-note').value;
  const locals = [...relayDrawer.selected.values()];
  const files = relayDrawer.staged.slice();
  const total = locals.length + files.length;
  btn.disabled = true;
  const progress = (idx, tot) => { btn.textContent = tf('上传中 ({idx}/{tot})...', 'Uploading ({idx}/{tot})...', { idx, tot }); };
  const common = { stage, defaultNote: note, roundNumber: 0, total, onProgress: progress };
  const first = await uploadLocalArtifactPaths(locals, Object.assign({ route: '/api/local/remote/shares/artifacts/from-path', idName: 'share_id', idValue: shareId, startIndex: 0 }, common));
  const second = await uploadStagedArtifacts(files, Object.assign({ route: '/api/local/remote/shares/artifacts', idName: 'share_id', idValue: shareId, startIndex: locals.length }, common));
  const failures = first.failures.concat(second.failures);
  const uploaded = first.uploaded.length + second.uploaded.length;
  if (failures.length) showToast(tf('部分产物上传失败 ({msg})', 'Some artifact uploads failed ({msg})', { msg: failures[0].error }), 'error');
  if (uploaded) {
    showToast(tf('已成功上传 {n} 个交付产物', 'Uploaded {n} artifact(s)', { n: uploaded }), 'success');
    relayDrawer.selected.clear();
    relayDrawer.staged.length = 0;
    await Promise.all([reloadShareDetailDrawer(), loadRelayTab()]);
  } else {
    renderDrawerUploadButton();
  }
}

async function deleteDrawerArtifact(btn) {
  btn.disabled = true;
  try {
    await apiFetch(`/api/local/remote/shares/artifacts?share_id=${encodeURIComponent(btn.dataset.share)}&artifact_id=${encodeURIComponent(btn.dataset.id)}`, { method: 'DELETE' });
    showToast(tr('已删除交付产物', 'Artifact deleted'), 'success');
    await Promise.all([reloadShareDetailDrawer(), loadRelayTab()]);
  } catch (err) {
    btn.disabled = false;
    showToast(tf('删除失败: {msg}', 'Delete failed: {msg}', { msg: errorText(err) }), 'error');
  }
}

async function handleRelayDrawerClick(event) {
  const btn = event.target.closest('[data-drawer-relay]');
  if (!btn || !relayDrawer.share) return;
  const share = relayDrawer.share;
  switch (btn.dataset.drawerRelay) {
    case 'copy-prompt': copyToClipboard(share.mcp_prompt, tr('已复制 MCP 提示词', 'MCP prompt copied')); break;
    case 'hand-off': closeDrawer(); openShareModal({ parentShare: share }); break;
    case 'ack': if (await ackShare(relayDrawer.shareId, 'acknowledged')) closeDrawer(); break;
    case 'scan': scanDrawerArtifacts(); break;
    case 'select-all': toggleSelectAll(relayDrawer.candidates, relayDrawer.selected); renderDrawerCandidates(); renderDrawerUploadButton(); break;
    case 'upload': uploadDrawerArtifacts(); break;
    case 'delete-artifact': deleteDrawerArtifact(btn); break;
    default: break;
  }
}

// Artifact transfers, shared with the share wizard.

function formatBytes(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  if (n >= 1024 * 1024) return (n / (1024 * 1024)).toFixed(2) + ' MB';
  if (n >= 1024) return (n / 1024).toFixed(1) + ' KB';
  return Math.round(n) + ' B';
}

function artifactDownloadUrl(shareId, artifactId, inline) {
  const q = new URLSearchParams({ share_id: shareId || '', artifact_id: artifactId || '' });
  if (inline) q.set('inline', '1');
  if (state.token) q.set('token', state.token);
  return '/api/local/remote/shares/artifacts/download?' + q.toString();
}

// One raw upload: the file's bytes as the body, its description in the query.
async function uploadArtifactFile(route, idName, idValue, file, stage, note, roundNumber) {
  const name = file.name || 'artifact.bin';
  const type = file.type || 'application/octet-stream';
  const q = new URLSearchParams({ [idName]: idValue, filename: name, mime_type: type });
  if (stage) q.set('stage', stage);
  if (note) q.set('note', note);
  if (toNumber(roundNumber) > 0) q.set('round_number', String(roundNumber));
  const res = await fetch(route + '?' + q.toString(), {
    method: 'POST',
    headers: { 'Content-Type': type, 'X-Local-Token': state.token },
    body: file,
    credentials: 'same-origin',
  });
  const text = await res.text();
  let reply;
  try {
    reply = text ? JSON.parse(text) : {};
  } catch (_) {
    reply = { error: text };
  }
  if (!res.ok) {
    throw new Error((reply && reply.error) || tf('上传 {name} 失败 (HTTP {status})', 'Upload failed for {name} (HTTP {status})', { name, status: res.status }));
  }
  return { artifact: reply.artifact || reply, mcpPrompt: reply.mcp_prompt || '' };
}

// Uploads one entry after another; a failure is collected and the next entry is tried.
async function uploadEntries(entries, opts, sendOne, nameOf) {
  const result = { uploaded: [], failures: [], mcpPrompt: '' };
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i];
    if (opts.onProgress) opts.onProgress(opts.startIndex + i + 1, opts.total, entry);
    const note = String(entry.note || opts.defaultNote || '').trim();
    try {
      const done = await sendOne(entry, note);
      result.uploaded.push(done.artifact);
      if (done.mcpPrompt) result.mcpPrompt = done.mcpPrompt;
    } catch (err) {
      result.failures.push({ name: nameOf(entry), error: errorText(err) });
    }
  }
  return result;
}

function uploadStagedArtifacts(entries, opts) {
  return uploadEntries(entries, opts,
    (entry, note) => uploadArtifactFile(opts.route, opts.idName, opts.idValue, entry.file, opts.stage, note, opts.roundNumber),
    (entry) => entry.file.name);
}

function uploadLocalArtifactPaths(entries, opts) {
  return uploadEntries(entries, opts, async (entry, note) => {
    const body = { [opts.idName]: opts.idValue, path: entry.candidate.path, filename: entry.candidate.name, stage: opts.stage, note };
    if (toNumber(opts.roundNumber) > 0) body.round_number = opts.roundNumber;
    const reply = await apiFetch(opts.route, { method: 'POST', body });
    return { artifact: reply.artifact || reply, mcpPrompt: reply.mcp_prompt || '' };
  }, (entry) => entry.candidate.name || entry.candidate.path);
}

function renderLocalArtifactCandidates(listEl, countEl, selectAllBtn, candidates, selected, onChange) {
  if (!listEl) return;
  const selectable = candidates.filter((c) => !c.too_large);
  const allChosen = selectable.length > 0 && selectable.every((c) => selected.has(c.path));
  if (countEl) countEl.textContent = String(candidates.length);
  if (selectAllBtn) {
    selectAllBtn.disabled = selectable.length === 0;
    selectAllBtn.textContent = allChosen ? tr('取消全选', 'Deselect All') : tr('全选可用', 'Select All');
  }
  if (!candidates.length) {
    listEl.innerHTML = `<p class="meta">${escapeHtml(tr('未在本机发现该会话的本地产物文件，可在下方手动拖拽或选择文件上传。',
      'No local deliverable files detected. You can drag & drop or browse files below.'))}</p>`;
    return;
  }
  listEl.innerHTML = candidates.map((c, idx) => {
    const chosen = selected.get(c.path);
    const source = c.source === 'session_artifact' ? 'session' : 'modified';
    return `<div class="candidate-row${chosen ? ' is-selected' : ''}">
      <label class="check-row"><input type="checkbox" data-candidate="${idx}"${chosen ? ' checked' : ''}${c.too_large ? ' disabled' : ''}>
      ${c.ai_recommended ? badgeHtml('ai', tr('AI 推荐', 'AI Pick')) : ''}<span class="badge badge-source-${source}">${escapeHtml(I18N.translateArtifactSource(c))}</span>
      <strong>${escapeHtml(c.name)}</strong><span class="meta" title="${escapeHtml(c.path)}">${escapeHtml(c.rel_path || c.path)}</span>
      <span class="meta">${escapeHtml(formatBytes(c.size))}</span>${c.too_large ? badgeHtml('danger', tr('超过 50MB', 'Over 50MB')) : ''}</label>
      ${chosen ? `<input class="input input-xs" data-candidate-note="${idx}" placeholder="${escapeHtml(tr('产物备注（可选）', 'Artifact note (optional)'))}" value="${escapeHtml(chosen.note || c.ai_note || '')}">` : ''}</div>`;
  }).join('');
  listEl.onchange = (event) => {
    const box = event.target.closest('[data-candidate]');
    if (!box) return;
    const c = candidates[Number(box.dataset.candidate)];
    if (box.checked) {
      const earlier = selected.get(c.path);
      selected.set(c.path, { candidate: c, note: (earlier && earlier.note) || c.ai_note || '' });
    } else {
      selected.delete(c.path);
    }
    renderLocalArtifactCandidates(listEl, countEl, selectAllBtn, candidates, selected, onChange);
    if (onChange) onChange();
  };
  listEl.oninput = (event) => {
    const field = event.target.closest('[data-candidate-note]');
    if (!field) return;
    const chosen = selected.get(candidates[Number(field.dataset.candidateNote)].path);
    if (chosen) chosen.note = field.value;
  };
}

function renderStagedArtifactsList(listEl, staged, onChange) {
  if (!listEl) return;
  listEl.innerHTML = staged.map((entry, idx) => `<div class="candidate-row is-selected"><span class="relay-card-title" title="${escapeHtml(entry.file.name)}">${escapeHtml(entry.file.name)}</span>
    <span class="meta">${escapeHtml(formatBytes(entry.file.size))}</span>
    <input class="input input-xs" data-staged-note="${idx}" placeholder="${escapeHtml(tr('产物备注（可选）', 'Artifact note (optional)'))}" value="${escapeHtml(entry.note)}">
    <button type="button" class="btn btn-ghost btn-xs" data-staged-remove="${idx}">${escapeHtml(tr('移除', 'Remove'))}</button></div>`).join('');
  listEl.onclick = (event) => {
    const btn = event.target.closest('[data-staged-remove]');
    if (!btn) return;
    staged.splice(Number(btn.dataset.stagedRemove), 1);
    renderStagedArtifactsList(listEl, staged, onChange);
    if (onChange) onChange();
  };
  listEl.oninput = (event) => {
    const field = event.target.closest('[data-staged-note]');
    if (field && staged[Number(field.dataset.stagedNote)]) staged[Number(field.dataset.stagedNote)].note = field.value;
  };
}

// Adds files to `staged` (skipping those over the limit) and redraws.
function stageArtifactFiles(files, listEl, staged, onChange) {
  let added = 0;
  for (const file of files) {
    if (file.size > MAX_ARTIFACT_BYTES) {
      showToast(tf('{name} 超过 50MB 单文件限制，已跳过', '{name} exceeds the 50MB limit and was skipped', { name: file.name }), 'error');
      continue;
    }
    staged.push({ file, note: '' });
    added += 1;
  }
  if (added) {
    renderStagedArtifactsList(listEl, staged, onChange);
    if (onChange) onChange();
  }
}

// `getStaged` gives the list the zone adds to now (the wizard replaces its list on every opening).
function bindArtifactDropzone(zone, input, listEl, staged, onChange) {
  if (!zone || !input) return;
  const current = typeof staged === 'function' ? staged : () => staged;
  if (zone.dataset.dropBound === '1') return;
  zone.dataset.dropBound = '1';
  const list = () => (typeof listEl === 'function' ? listEl() : listEl);
  zone.addEventListener('click', (event) => {
    if (event.target !== input) input.click();
  });
  zone.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      input.click();
    }
  });
  input.addEventListener('change', () => {
    stageArtifactFiles([...input.files], list(), current(), onChange);
    input.value = '';
  });
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('is-dragover');
  });
  for (const name of ['dragleave', 'dragend']) zone.addEventListener(name, () => zone.classList.remove('is-dragover'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('is-dragover');
    stageArtifactFiles([...((event.dataTransfer && event.dataTransfer.files) || [])], list(), current(), onChange);
  });
}

VIEW_BINDERS.push(() => {
  const r = state.relay;
  for (const btn of document.querySelectorAll('[data-relay-box]')) btn.addEventListener('click', () => switchRelaySubTab(btn.dataset.relayBox));
  for (const btn of document.querySelectorAll('[data-relay-status]')) btn.addEventListener('click', () => setRelayStatusFilter(btn.dataset.relayStatus));
  const search = qs('relay-search-input');
  const redraw = debounce(renderRelayList, RELAY_SEARCH_QUIET_MS);
  if (search) search.addEventListener('input', () => { r.query = search.value; redraw(); });
  const stage = qs('relay-stage-filter');
  if (stage) stage.addEventListener('change', () => { r.stageFilter = stage.value; renderRelayList(); });
  const refresh = qs('relay-refresh-btn');
  if (refresh) refresh.addEventListener('click', () => loadRelayTab());
  const add = qs('relay-new-btn');
  if (add) add.addEventListener('click', startNewRelay);
  const list = relayListEl();
  if (list) list.addEventListener('click', handleRelayListClick);
  qs('drawer-body').addEventListener('click', handleRelayDrawerClick);
  qs('drawer-footer').addEventListener('click', handleRelayDrawerClick);
});
