'use strict';
// Session tree: agents, then projects, then session rows. Grouping and the folder-rule lookup are pure;
// the renderer draws the nodes and keeps the check boxes at every level in step with one selection set.

const SESSION_FOLD_LIMIT = 5;
// A long tree's first draw holds about this many rows, more than a screen shows; the other projects
// follow in later tasks of about as many rows each.
const FIRST_DRAW_ROWS = 20;
const TEMP_NODE_KEY = '__temp__';
const WORKTREE_FOLDERS = ['/.gemini/antigravity/worktrees/', '/.codex/worktrees/'];

function trimmed(value) {
  return String(value == null ? '' : value).trim();
}

function isGenericProjectName(name) {
  return /^cli\s+project$/i.test(trimmed(name));
}

function isSpecificProjectKey(key) {
  const k = trimmed(key).toLowerCase();
  return k !== '' && k !== 'general' && !k.startsWith('general:');
}

// One form per path for comparison: single "/" separators, no trailing "/", Windows paths lower-cased.
function normalizePathForCompare(path) {
  let p = trimmed(path);
  if (!p) return '';
  const network = /^(\\\\|\/\/)/.test(p);
  const windows = network || /^[A-Za-z]:/.test(p);
  p = p.replace(/[\\/]+/g, '/');
  if (network) p = '/' + p;
  if (p.length > 1 && p.endsWith('/') && p !== '//') p = p.slice(0, -1);
  if (/^[A-Za-z]:$/.test(p)) p += '/';
  return windows ? p.toLowerCase() : p;
}

// A rule on a home folder or a drive root matches only that folder, never every project below it.
function isBroadParentRulePath(normalized) {
  const p = trimmed(normalized);
  if (p.startsWith('//')) return p.slice(2).split('/').filter(Boolean).length <= 2;
  const parts = p.split('/').filter(Boolean);
  if (/^[a-z]:/i.test(p)) {
    if (parts.length <= 1) return true;
    return (parts.length === 2 || parts.length === 3) && parts[1].toLowerCase() === 'users';
  }
  if (p === '/') return true;
  if (parts.length === 1) return ['root', 'home', 'Users', 'users'].includes(parts[0]);
  if (parts.length === 2) return ['Users', 'users', 'home'].includes(parts[0]);
  return false;
}

function resolveProjectPolicyDecision(workspace, key, rules) {
  const list = Array.isArray(rules) ? rules : [];
  const k = trimmed(key);
  const temporary = k.toLowerCase() === 'general' || k.toLowerCase().startsWith('general:');
  const ws = normalizePathForCompare(workspace);
  if (ws) {
    let best = null;
    let bestLength = -1;
    for (const rule of list) {
      const rp = normalizePathForCompare(rule && rule.path);
      if (!rp) continue;
      const below = !temporary && !isBroadParentRulePath(rp) && ws.startsWith(rp + '/');
      if ((ws === rp || below) && rp.length > bestLength) {
        best = rule;
        bestLength = rp.length;
      }
    }
    if (best && trimmed(best.decision)) return trimmed(best.decision);
  }
  if (k) {
    const rule = list.find((r) => r && trimmed(r.path).replace(/[\\/]+$/, '') === '' && trimmed(r.project_key) === k);
    if (rule && trimmed(rule.decision)) return trimmed(rule.decision);
  }
  return '';
}

function isAgentWorktreePath(path) {
  const p = '/' + String(path || '').replace(/\\/g, '/').toLowerCase() + '/';
  return WORKTREE_FOLDERS.some((folder) => p.includes(folder));
}

// A repository path beats an agent worktree's copy of it; otherwise the shorter path wins.
function isBetterWorkspace(candidate, current) {
  if (!candidate || candidate === current) return false;
  if (!current) return true;
  const candidateWorktree = isAgentWorktreePath(candidate);
  if (candidateWorktree !== isAgentWorktreePath(current)) return !candidateWorktree;
  return candidate.length < current.length;
}

function rowTokens(row) {
  const fromRecord = row && row.tokens && toNumber(row.tokens.total_tokens);
  return fromRecord || toNumber(row && row.total_tokens);
}

function isRowUnsynced(row) {
  const status = trimmed(row.sync_status);
  if (status === 'synced') return false;
  return !(status === 'unsynced' && trimmed(row.policy_decision) === 'deny');
}

function byActivityDesc(a, b) {
  const x = String(a || '');
  const y = String(b || '');
  return x < y ? 1 : x > y ? -1 : 0;
}

function buildSessionTree(rows, idField, syncMode, projectRules) {
  const rules = projectRules === undefined ? ((state.policy && state.policy.project_rules) || []) : projectRules;
  const agents = new Map();
  for (const row of Array.isArray(rows) ? rows : []) {
    const agentId = trimmed(row.agent_type) || 'unknown';
    const workspace = trimmed(row.workspace_path);
    const key = trimmed(row.project_key);
    const lowerKey = key.toLowerCase();
    const temporary = !workspace && (lowerKey === 'general' || lowerKey.startsWith('general:'));
    const specificKey = isSpecificProjectKey(key) ? key : '';
    const rawProjectName = trimmed(row.project_name);
    const explicitName = row._hasExplicitProjectName === false || isGenericProjectName(rawProjectName) ? '' : rawProjectName;
    const nodeKey = temporary ? TEMP_NODE_KEY
      : (specificKey || workspace || key || explicitName || rawProjectName || 'unknown');

    let agent = agents.get(agentId);
    if (!agent) {
      agent = { agentId, projects: new Map(), projectCount: 0, sessionCount: 0, unsyncedCount: 0, tokens: 0 };
      agents.set(agentId, agent);
    }
    let project = agent.projects.get(nodeKey);
    if (!project) {
      const rawName = temporary ? '临时会话'
        : (explicitName || lastPathPart(workspace) || lastPathPart(key) || key || '');
      project = {
        nodeKey,
        displayName: temporary ? tr('临时会话（未绑定目录）', 'Temp Session (Unbound)')
          : (I18N.translateProjectName(rawName) || tr('未命名项目', 'Untitled Project')),
        rawName,
        explicitName: !!explicitName,
        shownPath: temporary ? '' : (workspace || (key !== rawName ? key : '')),
        workspacePath: temporary ? '' : workspace,
        projectKey: key,
        decision: syncMode ? resolveProjectPolicyDecision(workspace, key, rules) : '',
        sessions: [],
        unsyncedCount: 0,
        tokens: 0,
        latest: '',
        ids: [],
      };
      agent.projects.set(nodeKey, project);
    } else if (!temporary) {
      if (!project.explicitName && explicitName) {
        project.rawName = explicitName;
        project.displayName = I18N.translateProjectName(explicitName) || explicitName;
        project.explicitName = true;
        if (!project.workspacePath && key !== explicitName) project.shownPath = key;
      }
      if (isBetterWorkspace(workspace, project.workspacePath)) {
        project.workspacePath = workspace;
        project.shownPath = workspace;
        if (syncMode) project.decision = resolveProjectPolicyDecision(workspace, key, rules);
      }
    }
    const tokens = rowTokens(row);
    const unsynced = syncMode && isRowUnsynced(row) ? 1 : 0;
    project.sessions.push(row);
    project.tokens += tokens;
    project.unsyncedCount += unsynced;
    const at = String(row.last_activity_at || '');
    if (at > project.latest) project.latest = at;
    agent.sessionCount += 1;
    agent.tokens += tokens;
    agent.unsyncedCount += unsynced;
  }

  const tableOrder = AGENTS.map((a) => a.id);
  const known = tableOrder.filter((id) => agents.has(id));
  const others = [...agents.keys()].filter((id) => !tableOrder.includes(id)).sort();
  return known.concat(others).map((id) => {
    const agent = agents.get(id);
    const projects = [...agent.projects.values()].sort((a, b) => byActivityDesc(a.latest, b.latest));
    for (const project of projects) {
      project.sessions.sort((a, b) => byActivityDesc(a.last_activity_at, b.last_activity_at));
      project.ids = project.sessions.map((r) => trimmed(r[idField])).filter(Boolean);
    }
    return { agentId: id, projects, projectCount: projects.length, sessionCount: agent.sessionCount,
      unsyncedCount: agent.unsyncedCount, tokens: agent.tokens };
  });
}

function treeNodeIds(agentId, nodeKey, memberKey) {
  const agent = memberKey ? memberKey + '::' + agentId : 'agent:' + agentId;
  const project = memberKey ? memberKey + '::' + agentId + '::' + nodeKey : 'project:' + agentId + '::' + nodeKey;
  return { agent, project };
}

// label: the node's display name, which its check box is announced by.
function treeHeaderHtml(label, collapsed, kind, inner, right) {
  return `<div class="tree-header tree-${kind}-header" role="button" tabindex="0" aria-expanded="${collapsed ? 'false' : 'true'}">`
    + '<span class="tree-chevron" aria-hidden="true">▾</span>'
    + `<input type="checkbox" class="tree-check" data-check-kind="${kind}" aria-label="${escapeHtml(label)}">`
    + `<div class="tree-title">${inner}</div><div class="tree-right">${right}</div></div>`;
}

function pendingBadgeHtml(n) {
  return badgeHtml('warning', tf('{n} 待同步', '{n} pending', { n }));
}

function ruleBadgeHtml(decision) {
  if (decision === 'allow') return badgeHtml('success', decisionLabel('allow'), ruleTooltip(decision));
  if (decision === 'deny') return badgeHtml('danger', decisionLabel('deny'), ruleTooltip(decision));
  return '';
}

function ruleTooltip(decision) {
  if (decision === 'allow') return tr('项目目录规则：允许自动同步', 'Folder rule: Allow Auto-Sync');
  if (decision === 'deny') return tr('项目目录规则：一律忽略', 'Folder rule: Always Ignore');
  return '';
}

// opts: idField, selection (Set), collapsed (Set), expandedLeaves (Set), syncMode, projectNodes (object,
// filled here), actionKind ("relay" or ""), renderRow(row, selected), memberKey; with firstRows and
// deferred (an array), the projects past that many rows are left out and listed in deferred per agent.
function buildAgentGroupsHtml(tree, opts) {
  const out = [];
  let budget = opts.deferred ? opts.firstRows : Infinity;
  for (const agent of tree) {
    const ids = treeNodeIds(agent.agentId, '', opts.memberKey);
    const agentCollapsed = opts.collapsed.has(ids.agent);
    const agentRight = (opts.syncMode && agent.unsyncedCount > 0 ? pendingBadgeHtml(agent.unsyncedCount) : '')
      + `<span class="meta">${escapeHtml(formatNumber(agent.tokens))} tokens</span>`;
    const sessionsEn = agent.sessionCount === 1 ? '{s} session' : '{s} sessions';
    const agentInner = agentBadgeHtml(agent.agentId)
      + `<span class="meta">${escapeHtml(tfCount('{p} 个项目 · {s} 个会话', '{p} project · ' + sessionsEn, '{p} projects · ' + sessionsEn,
        { p: agent.projectCount, s: agent.sessionCount, n: agent.projectCount }))}</span>`;
    out.push(`<div class="tree-node tree-agent${agentCollapsed ? ' is-collapsed' : ''}" data-node-id="${escapeHtml(ids.agent)}">`);
    out.push(treeHeaderHtml(agentLabel(agent.agentId), agentCollapsed, 'agent', agentInner, agentRight));
    out.push('<div class="tree-children">');
    const later = [];
    for (const project of agent.projects) {
      const pid = treeNodeIds(agent.agentId, project.nodeKey, opts.memberKey).project;
      opts.projectNodes[pid] = {
        agentNodeId: ids.agent,
        agentId: agent.agentId,
        projectKey: project.projectKey || project.nodeKey,
        displayName: project.displayName,
        rawName: project.rawName || project.displayName,
        workspacePath: project.workspacePath,
        sessions: project.sessions,
        ids: project.ids,
      };
      if (budget <= 0) {
        later.push({ project, pid });
        continue;
      }
      budget -= shownProjectRows(project, pid, opts).length;
      out.push(projectNodeHtml(project, pid, opts));
    }
    if (later.length) opts.deferred.push({ agentNodeId: ids.agent, projects: later });
    out.push('</div></div>');
  }
  return out.join('');
}

function projectNodeHtml(project, pid, opts) {
  const collapsed = opts.collapsed.has(pid);
  const tip = ruleTooltip(project.decision);
  let inner = '<span class="tree-folder" aria-hidden="true"></span>'
    + `<span class="tree-name" title="${escapeHtml(project.displayName)}">${escapeHtml(project.displayName)}</span>`;
  if (opts.syncMode) inner += ruleBadgeHtml(project.decision);
  if (project.shownPath) {
    inner += `<span class="tree-path meta"${tip ? ` title="${escapeHtml(tip)}"` : ''}>${escapeHtml(project.shownPath)}</span>`;
  }
  let right = `<span class="meta">${escapeHtml(tfCount('{n} 个会话', '{n} session', '{n} sessions', { n: project.sessions.length }))}</span>`;
  if (opts.syncMode && project.unsyncedCount > 0) right += pendingBadgeHtml(project.unsyncedCount);
  right += `<span class="meta">${escapeHtml(formatNumber(project.tokens))} tokens</span>`
    + `<span class="meta">${escapeHtml(formatTime(project.latest))}</span>`;
  if (opts.actionKind === 'relay') {
    const n = project.ids.filter((id) => opts.selection.has(id)).length;
    right += `<button type="button" class="btn btn-secondary btn-xs" data-project-action="relay-selected"${n ? '' : ' disabled'}>`
      + `${escapeHtml(tf('接力勾选（{n}个会话）', 'Relay Selected ({n})', { n }))}</button>`
      + `<button type="button" class="btn btn-ghost btn-xs" data-project-action="relay-all">${escapeHtml(tr('接力整个项目', 'Relay Project'))}</button>`;
  }
  const rows = project.sessions;
  const unfolded = opts.expandedLeaves.has(pid);
  const shown = shownProjectRows(project, pid, opts);
  const body = shown.map((row) => opts.renderRow(row, opts.selection.has(trimmed(row[opts.idField])))).join('');
  let more = '';
  if (rows.length > SESSION_FOLD_LIMIT) {
    const rest = rows.length - SESSION_FOLD_LIMIT;
    const text = unfolded ? tfCount('收起其余 {n} 个会话', 'Collapse {n} more session', 'Collapse {n} more sessions', { n: rest })
      : tf('展开其余 {n} 个会话（共 {total} 个）', 'Show {n} more ({total} total)', { n: rest, total: rows.length });
    more = `<button type="button" class="btn btn-ghost btn-xs tree-more" data-project-more>${escapeHtml(text)}</button>`;
  }
  return `<div class="tree-node tree-project${collapsed ? ' is-collapsed' : ''}" data-node-id="${escapeHtml(pid)}">`
    + treeHeaderHtml(project.displayName, collapsed, 'project', inner, right)
    + `<div class="tree-children tree-rows">${body}${more}</div></div>`;
}

function shownProjectRows(project, pid, opts) {
  const rows = project.sessions;
  return rows.length > SESSION_FOLD_LIMIT && !opts.expandedLeaves.has(pid) ? rows.slice(0, SESSION_FOLD_LIMIT) : rows;
}

// Resolves once every node is drawn. With opts.firstRows a long tree draws its first screen now and
// the other projects in later tasks, unless the container was drawn anew meanwhile.
function renderSessionTree(container, tree, opts) {
  if (!container) return Promise.resolve();
  if (!tree.length) {
    container.innerHTML = `<div class="empty-state">${escapeHtml(opts.emptyText || '')}</div>`;
    return Promise.resolve();
  }
  const deferred = [];
  container.innerHTML = buildAgentGroupsHtml(tree, opts.firstRows ? Object.assign({}, opts, { deferred }) : opts);
  // New markup is drawn with nothing selected.
  const syncSelection = () => {
    if (opts.selection.size) syncTreeTriStates(container, opts.selection, opts.projectNodes);
  };
  syncSelection();
  if (!deferred.length) return Promise.resolve();
  // A click, a key or a navigation then waits for one such task at most, never for the whole rest.
  const steps = [];
  for (const d of deferred) {
    const box = container.querySelector(`.tree-agent[data-node-id="${CSS.escape(d.agentNodeId)}"] > .tree-children`);
    let step = null;
    for (const { project, pid } of d.projects) {
      if (!step || step.rows >= opts.firstRows) {
        step = { box, projects: [], rows: 0 };
        steps.push(step);
      }
      step.projects.push({ project, pid });
      step.rows += shownProjectRows(project, pid, opts).length;
    }
  }
  const boxes = [...new Set(steps.map((step) => step.box))];
  return new Promise((resolve) => {
    const drawStep = (i) => {
      let more = false;
      try {
        // A list drawn anew meanwhile is not added to.
        if (!boxes.every((box) => box && box.isConnected)) return;
        const { box, projects } = steps[i];
        box.insertAdjacentHTML('beforeend', projects.map(({ project, pid }) => projectNodeHtml(project, pid, opts)).join(''));
        syncSelection();
        more = i + 1 < steps.length;
      } finally {
        if (more) setTimeout(() => drawStep(i + 1), 0);
        else resolve();
      }
    };
    setTimeout(() => drawStep(0), 0);
  });
}

function setTriState(box, ids, selection) {
  if (!box) return 0;
  const n = ids.filter((id) => selection.has(id)).length;
  box.checked = ids.length > 0 && n === ids.length;
  box.indeterminate = n > 0 && n < ids.length;
  return n;
}

function projectIdsOf(node, projectNodes) {
  const known = projectNodes[node.getAttribute('data-node-id')];
  if (known) return known.ids;
  return [...node.querySelectorAll('.tree-row-check')].map((b) => b.getAttribute('data-uid'));
}

function syncTreeTriStates(container, selection, projectNodes) {
  if (!container) return;
  container.querySelectorAll('.tree-row-check').forEach((box) => {
    const on = selection.has(box.getAttribute('data-uid'));
    box.checked = on;
    const row = box.closest('.session-row');
    if (row) row.classList.toggle('is-selected', on);
  });
  container.querySelectorAll('.tree-project').forEach((node) => {
    const n = setTriState(node.querySelector(':scope > .tree-header .tree-check'), projectIdsOf(node, projectNodes), selection);
    const relay = node.querySelector(':scope > .tree-header [data-project-action="relay-selected"]');
    if (relay) {
      relay.disabled = n === 0;
      relay.textContent = tf('接力勾选（{n}个会话）', 'Relay Selected ({n})', { n });
    }
  });
  container.querySelectorAll('.tree-agent, .tree-member').forEach((node) => {
    setTriState(node.querySelector(':scope > .tree-header .tree-check'), treeNodeIdsInside(node, projectNodes), selection);
  });
}

// An agent's projects are all known before the last of them is drawn.
function treeNodeIdsInside(node, projectNodes) {
  if (node.classList.contains('tree-project')) return projectIdsOf(node, projectNodes);
  const ids = [];
  const agentNodeId = node.classList.contains('tree-agent') ? node.getAttribute('data-node-id') : '';
  const known = Object.values(projectNodes).filter((p) => p.agentNodeId === agentNodeId);
  if (known.length) {
    for (const p of known) ids.push(...p.ids);
    return ids;
  }
  node.querySelectorAll('.tree-project').forEach((p) => ids.push(...projectIdsOf(p, projectNodes)));
  return ids;
}

function toggleTreeHeader(header, s) {
  const node = header.parentElement;
  const folded = !node.classList.contains('is-collapsed');
  node.classList.toggle('is-collapsed', folded);
  header.setAttribute('aria-expanded', folded ? 'false' : 'true');
  if (node.classList.contains('tree-member')) {
    const key = node.getAttribute('data-member-key');
    if (folded) s.expandedMembers.delete(key);
    else s.expandedMembers.add(key);
  } else {
    const id = node.getAttribute('data-node-id');
    if (folded) s.collapsed.add(id);
    else s.collapsed.delete(id);
  }
}

// ctx(): { selection, collapsed, expandedMembers, projectNodes }; onChange after a selection change;
// onShowMore(projectId) and onProjectAction(kind, projectId) for the buttons.
function bindTreeInteractions(container, ctx, handlers) {
  if (!container || container.dataset.treeBound) return;
  container.dataset.treeBound = '1';
  container.addEventListener('click', (event) => {
    const target = event.target;
    const more = target.closest('[data-project-more]');
    if (more) {
      const node = more.closest('.tree-project');
      if (node && handlers.onShowMore) handlers.onShowMore(node.getAttribute('data-node-id'));
      return;
    }
    const action = target.closest('[data-project-action]');
    if (action) {
      const node = action.closest('.tree-project');
      if (node && handlers.onProjectAction) handlers.onProjectAction(action.getAttribute('data-project-action'), node.getAttribute('data-node-id'));
      return;
    }
    if (target.closest('input, button, a, label')) return;
    const header = target.closest('.tree-header');
    if (header) toggleTreeHeader(header, ctx());
  });
  // The headers are buttons to the keyboard too: Enter and Space fold them.
  container.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const header = event.target;
    if (!header.classList || !header.classList.contains('tree-header')) return;
    event.preventDefault();
    toggleTreeHeader(header, ctx());
  });
  container.addEventListener('change', (event) => {
    const box = event.target;
    if (!box.matches || !box.matches('input[type="checkbox"]')) return;
    const s = ctx();
    let ids = [];
    if (box.classList.contains('tree-row-check')) ids = [box.getAttribute('data-uid')];
    else if (box.classList.contains('tree-check')) ids = treeNodeIdsInside(box.closest('.tree-node'), s.projectNodes);
    else return;
    for (const id of ids) {
      if (box.checked) s.selection.add(id);
      else s.selection.delete(id);
    }
    syncTreeTriStates(container, s.selection, s.projectNodes);
    if (handlers.onChange) handlers.onChange();
  });
}

function expandAllTreeNodes(container, s) {
  s.collapsed.clear();
  if (!container) return;
  container.querySelectorAll('.tree-member').forEach((node) => s.expandedMembers.add(node.getAttribute('data-member-key')));
  container.querySelectorAll('.tree-node').forEach((node) => {
    node.classList.remove('is-collapsed');
    const header = node.querySelector(':scope > .tree-header');
    if (header) header.setAttribute('aria-expanded', 'true');
  });
}

// Projects still to be drawn are drawn folded too.
function collapseAllTreeNodes(container, s) {
  s.expandedMembers.clear();
  if (!container) return;
  for (const pid of Object.keys(s.projectNodes)) s.collapsed.add(pid);
  container.querySelectorAll('.tree-node').forEach((node) => {
    node.classList.add('is-collapsed');
    const header = node.querySelector(':scope > .tree-header');
    if (header) header.setAttribute('aria-expanded', 'false');
    if (!node.classList.contains('tree-member')) s.collapsed.add(node.getAttribute('data-node-id'));
  });
}
