// The relay view's rules on the page's own files: statuses, groups, stages, sizes, the colleague tree,
// recent recipients and the analysis events of a stopped job.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./page_context');

const FILES = ['i18n.js', 'app/core.js', 'app/utils.js', 'app/navigation.js', 'app/relay.js', 'app/share_wizard.js'];

function page(storage) {
  const p = loadPage({ search: '?lang=en', files: FILES, storage });
  // Values of the page's realm, as plain values of this one.
  p.value = (code) => JSON.parse(p.run(`JSON.stringify(${code})`));
  return p;
}

test('my status, sent groups and the stage after a parent', () => {
  const p = page();
  const rows = [
    ['relayMyStatus({ my_status: " ACKNOWLEDGED " })', 'acknowledged'],
    ['relayMyStatus({ my_status: "Handed_Off" })', 'handed_off'],
    ['relayMyStatus({ my_status: "ignored" })', 'ignored'],
    ['relayMyStatus({ my_status: "viewed" })', 'pending'],
    ['relayMyStatus({})', 'pending'],
    ['sentGroupOf({ downstream_count: 1, acknowledged_count: 0 })', 'handed'],
    ['sentGroupOf({ downstream_count: 1, acknowledged_count: 3 })', 'handed'],
    ['sentGroupOf({ handed_off_count: 1 })', 'accepted'],
    ['sentGroupOf({})', 'waiting'],
    ['nextRelayStage("qa")', 'ops'],
    ['nextRelayStage("ops")', 'ops'],
    ['nextRelayStage("product")', 'design'],
    ['nextRelayStage("general")', 'dev'],
    ['nextRelayStage("")', 'dev'],
  ];
  for (const [code, want] of rows) assert.equal(p.run(code), want, code);
});

test('sizes and the download address', () => {
  const p = page();
  const rows = [
    ['formatBytes(0)', '0 B'],
    ['formatBytes(-3)', '0 B'],
    ['formatBytes("x")', '0 B'],
    ['formatBytes(1023)', '1023 B'],
    ['formatBytes(1536)', '1.5 KB'],
    ['formatBytes(52428800)', '50.00 MB'],
  ];
  for (const [code, want] of rows) assert.equal(p.run(code), want, code);
  p.run('state.token = "tok&1"');
  assert.equal(p.run('artifactDownloadUrl("s 1", "a1", true)'),
    '/api/local/remote/shares/artifacts/download?share_id=s+1&artifact_id=a1&inline=1&token=tok%261');
});

test('the colleague tree: order, totals, orphans and the unassigned root', () => {
  const p = page();
  p.run(`var tree = buildColleaguesOrgTree({
    departments: [
      { id: 'b', name: 'Beta', sort_order: 2 },
      { id: 'a', name: 'Alpha', sort_order: 2 },
      { id: 'c', name: 'Child', parent_id: 'a', sort_order: 0 },
      { id: 'o', name: 'Orphan', parent_id: 'gone', sort_order: 1 },
    ],
    users: [
      { id: 1, display_name: 'Zed', department_id: 'c' },
      { id: 2, username: 'amy', department_id: 'a' },
      { id: 3, display_name: 'Nobody', department_id: 'x' },
    ],
  })`);
  assert.deepEqual(p.value('tree.roots.map((d) => d.name)'), ['Orphan', 'Alpha', 'Beta', 'Unassigned']);
  assert.equal(p.run('tree.roots[1].total'), 2);
  assert.deepEqual(p.value('tree.roots[1].children[0].ancestors'), ['a']);
  assert.deepEqual(p.value('tree.roots[3].users.map((u) => u.id)'), [3]);
});

test('recent recipients keep six ids, the latest choices first, without repeats', () => {
  const p = page({ tavoro_recent_relay_users: JSON.stringify(['1', '2', '3', '4', '5', '6']) });
  p.run('rememberRecentRelayUsers(["5", "9"])');
  assert.deepEqual(p.value('readRecentRelayUsers()'), ['5', '9', '1', '2', '3', '4']);
  p.run('rememberRecentRelayUsers([])');
  assert.deepEqual(p.value('readRecentRelayUsers()'), ['5', '9', '1', '2', '3', '4']);
  assert.equal(p.run('idForServer("12")'), 12);
  assert.equal(p.run('idForServer("u-12")'), 'u-12');
});

test('the done event of a stopped analysis changes nothing, also while a newer one runs', () => {
  const p = page();
  p.run(`Object.assign(state.shareModal, { localArtifacts: [{ path: '/w/a.md', name: 'a.md' }], abortedAnalyzeJobIds: new Set(['j1']) });
    handleRelayAnalyzeDone({ job_id: 'j1', status: 'done', recommended: [{ path: '/w/b.md', note: 'late' }] });`);
  assert.deepEqual(p.value('state.shareModal.localArtifacts.map((c) => c.path)'), ['/w/a.md']);
  assert.equal(p.run('state.shareModal.selectedPaths.size'), 0);
  assert.equal(p.run('state.shareModal.abortedAnalyzeJobIds.has("j1")'), false, 'the id is dropped once its done event came');

  p.run(`state.shareModal.abortedAnalyzeJobIds.add('j1');
    state.shareModal.analyzeJob = { seq: 2, jobId: 'j2', status: 'running', message: 'working' };
    handleRelayAnalyzeProgress({ job_id: 'j1', message: 'stale' });
    handleRelayAnalyzeDone({ job_id: 'j1', status: 'done', recommended: [{ path: '/w/b.md' }] });
    handleRelayAnalyzeDone({ job_id: 'j3', status: 'done', recommended: [{ path: '/w/b.md' }] });`);
  assert.equal(p.run('state.shareModal.analyzeJob.jobId'), 'j2');
  assert.equal(p.run('state.shareModal.analyzeJob.message'), 'working');
  assert.deepEqual(p.value('state.shareModal.localArtifacts.map((c) => c.path)'), ['/w/a.md']);
});

test('counts of one read in the singular', () => {
  const p = page();
  const one = p.value('relayChainHtml([{ id: "s1", title: "Only step", is_current: true, artifact_count: 1 }])');
  assert.match(one, /Relay Chain \(1 round\)/);
  assert.match(one, />1 artifact</);
  const two = p.value('relayChainHtml([{ id: "s1", artifact_count: 2 }, { id: "s2" }])');
  assert.match(two, /Relay Chain \(2 rounds\)/);
  assert.match(two, />2 artifacts</);
});
