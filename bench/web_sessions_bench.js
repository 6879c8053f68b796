// The sessions view in headless Chromium with 2,000 local and 2,000 remote sessions (half of them the
// same sessions): time to merge and render the whole view, and to filter it again for one keystroke of
// the search. Goals on this machine: render under 300 ms, a filtered re-render under 50 ms.
// Run: cmake --build <build> --target web_sessions_bench (needs TAVORO_BENCH=ON).
'use strict';

const path = require('node:path');
const { startConsole, launchBrowser, openPage } = require(path.join(__dirname, '..', 'tests', 'web', 'harness.js'));

const RUNS = Number(process.env.BENCH_RUNS || 20);
const SESSIONS = 2000;

function stats(samples) {
  const sorted = samples.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

function line(name, s, goal) {
  const f = (x) => x.toFixed(2).padStart(8);
  console.log(`${name.padEnd(40)} n=${String(s.n).padStart(3)} median${f(s.median)} ms  p95${f(s.p95)} ms  max${f(s.max)} ms  goal < ${goal} ms`);
}

(async () => {
  const server = await startConsole({ language: 'en', signedIn: true, policy: { upload_mode: 'manual' } });
  const browser = await launchBrowser();
  try {
    const { page, context } = await openPage(browser, { height: 1000 });
    await page.goto(server.pageUrl() + '#sessions');
    await page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading);
    // Synthetic lists shaped as the scan and the remote list give them: 40 projects over five agents;
    // every second local session also exists remotely, the other remote half is cloud only.
    await page.evaluate((n) => {
      const agents = ['claude-code', 'codex', 'antigravity', 'workbuddy', 'cursor'];
      const at = (i) => new Date(Date.UTC(2026, 2, 1) + i * 60000).toISOString();
      const local = [];
      const remote = [];
      for (let i = 0; i < n; i += 1) {
        const agent = agents[i % agents.length];
        const project = 'proj-' + (i % 40);
        local.push({ session_key: agent + ':l' + i, agent_type: agent, session_id: 'l' + i, title: 'local task ' + i,
          first_prompt: 'please change module ' + i, latest_summary: 'changed module ' + i, project_key: 'github.com/acme/' + project,
          project_name: project, workspace_path: '/work/' + project, model: 'model-a', turn_count: 8, synced_turns: 0,
          sync_status: 'unsynced', policy_decision: 'ask', tokens: { total_tokens: 1000 + i }, last_activity_at: at(i) });
        const id = i % 2 === 0 ? 'l' + i : 'r' + i;
        remote.push({ session_id: id, agent_type: agent, title: 'remote ' + id, project_key: 'github.com/acme/' + project,
          project_name: project, workspace_path: '/work/' + project, total_events: 5, total_tokens: 900, last_activity_at: at(i) });
      }
      window.__bench = { local, remote };
    }, SESSIONS);

    const render = [];
    const filter = [];
    for (let i = 0; i < RUNS + 2; i += 1) {
      const [whole, filtered] = await page.evaluate(() => {
        const s = state.sessions;
        s.query = '';
        const t0 = performance.now();
        s.localRaw = window.__bench.local;
        s.remoteRaw = window.__bench.remote;
        s.merged = mergeLocalAndRemoteSessions(s.localRaw, s.remoteRaw, s.ownerScope);
        renderSessionsView();
        document.body.offsetHeight;  // includes layout
        const t1 = performance.now();
        s.query = 'module 1';
        renderUnifiedSessionList();
        document.body.offsetHeight;
        return [t1 - t0, performance.now() - t1];
      });
      if (i >= 2) {  // two warm-up runs
        render.push(whole);
        filter.push(filtered);
      }
    }
    if (process.env.BENCH_PROFILE) {
      console.log(await page.evaluate(() => {
        const s = state.sessions;
        const list = document.getElementById('sessions-list');
        const t = [performance.now()];
        const rows = getFilteredUnifiedSessions(); t.push(performance.now());
        const tree = buildSessionTree(rows, 'uid', true); t.push(performance.now());
        const html = buildAgentGroupsHtml(tree, treeOptions('')); t.push(performance.now());
        list.innerHTML = html; document.body.offsetHeight; t.push(performance.now());
        syncTreeTriStates(list, s.selectedUids, s.projectNodes); document.body.offsetHeight; t.push(performance.now());
        return JSON.stringify({ rows: rows.length, steps: t.slice(1).map((x, i) => (x - t[i]).toFixed(1)) });
      }));
    }
    console.log(`sessions view, ${SESSIONS} local + ${SESSIONS} remote, Chromium headless`);
    line('merge and render the view', stats(render), 300);
    line('filter for one keystroke', stats(filter), 50);
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
