// The session tree's grouping and folder-rule lookup, and the merge of local and remote rows, run on the
// page's own files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./page_context');

const FILES = ['i18n.js', 'app/core.js', 'app/utils.js', 'app/status.js', 'app/session_tree.js', 'app/sessions.js'];

function page() {
  const p = loadPage({ search: '?lang=en', files: FILES });
  p.call = (name, ...args) => p.context[name](...args);
  // Plain data out of the page's realm, so deepEqual compares values only.
  p.json = (name, ...args) => JSON.parse(JSON.stringify(p.context[name](...args)));
  return p;
}

test('comparison form of paths', () => {
  const p = page();
  const rows = [
    ['', ''],
    ['  /w/app/ ', '/w/app'],
    ['/', '/'],
    ['/w//app///x', '/w/app/x'],
    ['C:\\Work\\App\\', 'c:/work/app'],
    ['c:', 'c:/'],
    ['C:\\', 'c:/'],
    ['\\\\Server\\Share\\Dir', '//server/share/dir'],
    ['//Server/Share', '//server/share'],
    ['/Users/Alice', '/Users/Alice'],
  ];
  for (const [input, want] of rows) assert.equal(p.call('normalizePathForCompare', input), want, JSON.stringify(input));
});

test('broad parent folders', () => {
  const p = page();
  const rows = [
    ['/', true], ['/root', true], ['/home', true], ['/Users', true], ['/users', true],
    ['/home/alice', true], ['/Users/alice', true], ['/Users/alice/work', false], ['/srv', false],
    ['/opt/code', false], ['c:/', true], ['c:/work', false], ['c:/users', true], ['c:/users/alice', true],
    ['c:/users/alice/src', false], ['//server', true], ['//server/share', true], ['//server/share/dir', false],
  ];
  for (const [path, want] of rows) assert.equal(p.call('isBroadParentRulePath', path), want, path);
});

test('folder rule of a project: exact, below, broad parents, longest match, key rules', () => {
  const p = page();
  const rules = [
    { path: '/Users/alice', decision: 'deny' },
    { path: '/Users/alice/work', decision: 'allow' },
    { path: '/Users/alice/work/secret', decision: 'deny' },
    { path: 'C:\\Work', decision: 'allow' },
    { path: '', project_key: 'general:xyz', decision: 'deny' },
    { path: '/srv/undecided', decision: '' },
  ];
  const rows = [
    ['/Users/alice', '', 'deny'],
    ['/Users/alice/other', 'github.com/a/other', ''],
    ['/Users/alice/work/app', 'github.com/a/app', 'allow'],
    ['/Users/alice/work', '', 'allow'],
    ['/Users/alice/work/secret/x', '', 'deny'],
    ['/Users/alice/workshop', '', ''],
    ['c:/work/app', '', 'allow'],
    ['C:\\WORK', '', 'allow'],
    ['', 'general:xyz', 'deny'],
    ['', 'general:other', ''],
    ['/Users/alice/work/app', 'general:xyz', 'deny'],
    ['/srv/undecided', '', ''],
    ['', '', ''],
  ];
  for (const [workspace, key, want] of rows) {
    assert.equal(p.call('resolveProjectPolicyDecision', workspace, key, rules), want, `${workspace} ${key}`);
  }
  // A temporary key never inherits a parent folder's rule, only an exact one.
  assert.equal(p.call('resolveProjectPolicyDecision', '/Users/alice/work/tmp', 'general', rules), '');
  assert.equal(p.call('resolveProjectPolicyDecision', '/Users/alice/work', 'general', rules), 'allow');
});

function summary(tree) {
  return tree.map((a) => ({
    agent: a.agentId,
    sessions: a.sessionCount,
    unsynced: a.unsyncedCount,
    projects: a.projects.map((pr) => ({ key: pr.nodeKey, name: pr.displayName, path: pr.shownPath, decision: pr.decision, ids: pr.ids })),
  }));
}

test('tree grouping', async (t) => {
  const p = page();
  const cases = [
    {
      name: 'a worktree session and the repository share one project that shows the repository path and its rule',
      rules: [{ path: '/w/app', decision: 'allow' }],
      rows: [
        { uid: 'a', agent_type: 'codex', workspace_path: '/w/app/.codex/worktrees/x1/app', project_key: 'github.com/o/app', project_name: 'app', last_activity_at: '2026-03-02' },
        { uid: 'b', agent_type: 'codex', workspace_path: '/w/app', project_key: 'github.com/o/app', project_name: 'app', last_activity_at: '2026-03-01' },
      ],
      want: [{ agent: 'codex', sessions: 2, unsynced: 2, projects: [{ key: 'github.com/o/app', name: 'app', path: '/w/app', decision: 'allow', ids: ['a', 'b'] }] }],
    },
    {
      name: 'temporary sessions gather under one node; a generic name gives way to the folder',
      rules: [],
      rows: [
        { uid: 't1', agent_type: 'claude-code', project_key: 'general', last_activity_at: '2026-03-01' },
        { uid: 't2', agent_type: 'claude-code', project_key: 'general:abc', last_activity_at: '2026-03-03' },
        { uid: 'g', agent_type: 'claude-code', workspace_path: '/w/tool', project_key: '', project_name: 'CLI   project', last_activity_at: '2026-03-02' },
      ],
      want: [{ agent: 'claude-code', sessions: 3, unsynced: 3, projects: [
        { key: '__temp__', name: 'Temp Session (Unbound)', path: '', decision: '', ids: ['t2', 't1'] },
        { key: '/w/tool', name: 'tool', path: '/w/tool', decision: '', ids: ['g'] },
      ] }],
    },
    {
      name: 'agents in table order then others sorted; ignored unsynced rows are not pending',
      rules: [],
      rows: [
        { uid: 'z', agent_type: 'zeta', project_key: 'k', project_name: 'K', sync_status: 'unsynced', last_activity_at: '1' },
        { uid: 'c', agent_type: 'cursor', project_key: 'k', project_name: 'K', sync_status: 'unsynced', policy_decision: 'deny', last_activity_at: '1' },
        { uid: 'x', agent_type: '', project_key: 'k', project_name: 'K', sync_status: 'synced', last_activity_at: '1' },
        { uid: 'd', agent_type: 'claude-code', project_key: 'k', project_name: 'K', sync_status: 'partial', last_activity_at: '1' },
      ],
      want: [
        { agent: 'claude-code', sessions: 1, unsynced: 1, projects: [{ key: 'k', name: 'K', path: 'k', decision: '', ids: ['d'] }] },
        { agent: 'cursor', sessions: 1, unsynced: 0, projects: [{ key: 'k', name: 'K', path: 'k', decision: '', ids: ['c'] }] },
        { agent: 'unknown', sessions: 1, unsynced: 0, projects: [{ key: 'k', name: 'K', path: 'k', decision: '', ids: ['x'] }] },
        { agent: 'zeta', sessions: 1, unsynced: 1, projects: [{ key: 'k', name: 'K', path: 'k', decision: '', ids: ['z'] }] },
      ],
    },
    {
      name: 'a later explicit name is adopted by a node without one',
      rules: [],
      rows: [
        { uid: '1', agent_type: 'codex', project_key: 'repo-key', project_name: 'cli project', last_activity_at: '2' },
        { uid: '2', agent_type: 'codex', project_key: 'repo-key', project_name: 'Billing', last_activity_at: '1' },
      ],
      want: [{ agent: 'codex', sessions: 2, unsynced: 2, projects: [{ key: 'repo-key', name: 'Billing', path: 'repo-key', decision: '', ids: ['1', '2'] }] }],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const tree = p.context.buildSessionTree(c.rows, 'uid', true, c.rules);
      assert.deepEqual(JSON.parse(JSON.stringify(summary(tree))), c.want);
    });
  }
});

test('merge of local and remote rows', async (t) => {
  const p = page();
  const local = (agent, id, extra) => Object.assign({ session_key: agent + ':' + id, agent_type: agent, session_id: id,
    turn_count: 8, synced_turns: 0, sync_status: 'unsynced', last_activity_at: '2026-03-01T10:00:00Z' }, extra);
  const remote = (agent, id, extra) => Object.assign({ session_id: id, agent_type: agent, total_events: 5, last_activity_at: '2026-03-01T09:00:00Z' }, extra);

  await t.test('five remote events of eight local turns is partial 5/8', () => {
    const [row] = p.json('mergeLocalAndRemoteSessions', [local('codex', 's1')], [remote('codex', 's1')], 'mine', null);
    assert.equal(row.sync_status, 'partial');
    assert.equal(`${row.synced_turns}/${row.turn_count}`, '5/8');
    assert.equal(row.uid, 'codex:s1');
    assert.equal(row.hasRemote, true);
  });

  await t.test('the same id under two agents matches each agent its own copy', () => {
    const rows = p.json('mergeLocalAndRemoteSessions',
      [local('codex', 'same'), local('claude-code', 'same', { last_activity_at: '2026-03-02' })],
      [remote('claude-code', 'same', { total_events: 8 }), remote('codex', 'same', { total_events: 2 })], 'mine', null);
    assert.deepEqual(rows.map((r) => [r.uid, r.synced_turns, r.sync_status]),
      [['claude-code:same', 8, 'synced'], ['codex:same', 2, 'partial']]);
  });

  await t.test('unmatched remote rows stand alone; rows sort newest first', () => {
    const rows = p.json('mergeLocalAndRemoteSessions', [local('codex', 'a')],
      [remote('codex', 'r1', { last_activity_at: '2026-03-05' }), remote('cursor', 'a')], 'mine', null);
    assert.deepEqual(rows.map((r) => [r.uid, r.sync_status]), [['remote:r1', 'synced'], ['codex:a', 'partial']]);
  });

  await t.test('in the team scope a colleague\'s copy of the same id is not merged', () => {
    const viewer = { employee_id: 'E1' };
    const rows = p.json('mergeLocalAndRemoteSessions', [local('codex', 'x')],
      [remote('codex', 'x', { employee_id: 'E2', employee_name: 'Bo' })], 'team', viewer);
    assert.deepEqual(rows.map((r) => [r.uid, r.is_mine]).sort(), [['codex:x', true], ['remote:x', false]]);
  });

  await t.test('project name: generic names give way to the folder', () => {
    const [row] = p.json('mergeLocalAndRemoteSessions',
      [local('codex', 'n', { project_name: 'CLI Project', workspace_path: '/w/shop', project_key: 'github.com/o/shop' })], [], 'mine', null);
    assert.equal(row.project_name, 'shop');
    assert.equal(row._hasExplicitProjectName, false);
  });
});
