// The sessions view in headless Chromium. First as users meet it: the real console over a real history
// of 2,000 Claude Code sessions in a temporary HOME, and the fake server listing 200 of them remotely (the
// page asks for at most 200 of the user's own),
// from navigation to the drawn list (goal under 150 ms), twice: over tiny sessions of four short turns,
// and over sessions of about 24 KB shaped as the agent writes them (long prompts and answers, streamed
// copies of each answer, file edits, token counts). Then 2,000 local and 2,000 remote sessions (half
// of them the same sessions) given to the page directly: time to merge and render the whole view, and to
// filter it again for one keystroke of the search (goals under 300 ms and 50 ms).
// Run: cmake --build <build> --target web_sessions_bench (needs TAVORO_BENCH=ON).
'use strict';

const fs = require('node:fs');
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

// 2,000 sessions of four turns over 40 projects, all inside the view's default 7-day window.
function writeTinyHistory(home, now) {
  for (let i = 0; i < SESSIONS; i += 1) {
    const project = 'proj-' + (i % 40);
    const cwd = path.join(home, 'work', project);
    const dir = path.join(home, '.claude', 'projects', '-work-' + project);
    fs.mkdirSync(dir, { recursive: true });
    const lines = [];
    for (let t = 0; t < 4; t += 1) {
      const time = new Date(now - (i * 120 + t) * 1000).toISOString();
      lines.push(JSON.stringify({ type: 'user', sessionId: 's' + i, cwd, timestamp: time,
        message: { role: 'user', content: `please change module ${i} step ${t}` } }));
      lines.push(JSON.stringify({ type: 'assistant', sessionId: 's' + i, cwd, timestamp: time,
        message: { id: `m${i}-${t}`, role: 'assistant', model: 'claude-test',
          content: [{ type: 'text', text: `changed module ${i} step ${t}` }], usage: { input_tokens: 1000, output_tokens: 200 } } }));
    }
    fs.writeFileSync(path.join(dir, 's' + i + '.jsonl'), lines.join('\n') + '\n');
  }
}

// 2,000 sessions of about 24 KB each over 40 projects: each turn a prompt of 40 words and an answer of
// 120 words with a file edit, written twice as the agent streams it, with the usage record; sessions
// end within the last two days, their first turns up to six days back.
function writeRealisticHistory(home, now) {
  const words = ['alpha', 'beta', 'gamma', '数据', '函数', 'refactor', '<div>', '"quoted"', 'path/to/file.cpp', 'token', 'é', '\\n'];
  let seed = 42;
  const pick = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return words[(seed >>> 16) % words.length];
  };
  const text = (n) => Array.from({ length: n }, pick).join(' ');
  const perSession = 23 * 1024;  // the last turn takes a session past it: about 24 KB
  for (let s = 0; s < SESSIONS; s += 1) {
    const project = 'proj' + (s % 40);
    const cwd = '/Users/dev/' + project;
    const dir = path.join(home, '.claude', 'projects', '-Users-dev-' + project);
    fs.mkdirSync(dir, { recursive: true });
    const sid = `${s.toString(16).padStart(8, '0')}-0000-4000-8000-${s.toString(16).padStart(12, '0')}`;
    const last = now - 3600 * 1000 * (s % 48);
    const start = last - 86400 * 1000 * (s % 5) - 7200 * 1000;
    const lines = [];
    let size = 0;
    for (let i = 0; size < perSession; i += 1) {
      const timestamp = new Date(Math.min(start + i * 1000, last - 1000)).toISOString();
      const user = { parentUuid: null, isSidechain: false, userType: 'external', cwd, sessionId: sid, version: '2.0.0',
        gitBranch: 'main', type: 'user', message: { role: 'user', content: text(40) }, uuid: `u${s}-${i}`, timestamp };
      lines.push(JSON.stringify(user));
      size += Buffer.byteLength(lines[lines.length - 1]) + 1;
      for (let k = 0; k < 2; k += 1) {
        lines.push(JSON.stringify({ parentUuid: `u${s}-${i}`, isSidechain: false, cwd, sessionId: sid, type: 'assistant',
          requestId: `req_${s}_${i}`, message: { id: `msg_${s}_${i}`, type: 'message', role: 'assistant', model: 'claude-sonnet-4-5',
            content: [{ type: 'text', text: text(120) }, { type: 'tool_use', id: `t${i}`, name: 'Edit',
              input: { file_path: `${cwd}/src/f${i}.cpp`, old_string: text(30), new_string: text(30) } }],
            usage: { input_tokens: 10 + i, cache_creation_input_tokens: 100, cache_read_input_tokens: 2000, output_tokens: 50 * (k + 1) } },
          uuid: `a${s}-${i}-${k}`, timestamp }));
        size += Buffer.byteLength(lines[lines.length - 1]) + 1;
      }
    }
    const file = path.join(dir, sid + '.jsonl');
    fs.writeFileSync(file, lines.join('\n') + '\n');
    fs.utimesSync(file, last / 1000, last / 1000);
  }
}

function remoteList(now) {
  const sessions = [];
  for (let i = 0; i < 400; i += 2) {
    sessions.push({ session_id: 's' + i, agent_type: 'claude-code', title: 'remote s' + i, total_events: 8, total_tokens: 9600,
      project_name: 'proj-' + (i % 40), last_activity_at: new Date(now - i * 120000).toISOString(), employee_id: 'E100' });
  }
  return JSON.stringify({ sessions, viewer: { is_admin: false, employee_id: 'E100', display_name: 'Dana' } });
}

async function firstRenderOverHistory(browser, kind, writeHistory) {
  const now = Date.now();
  const server = await startConsole({ language: 'en', signedIn: true, policy: { upload_mode: 'manual' },
    fakeArgs: ['--reply', 'GET', '/api/v1/sessions', '200', remoteList(now)] });
  try {
    writeHistory(server.home, now);
    const { page, context } = await openPage(browser, { height: 1000 });
    // The moment the list holds the merged rows: drawn with the cloud list taken in, which may come
    // after the local rows were drawn. The page says so on its console: waiting with waitForFunction
    // would run Playwright's injected script on the page's thread while it loads.
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const list = document.getElementById('sessions-list');
        if (list && list.querySelector('.tree-row-check') && typeof state !== 'undefined' && state.sessions.loaded
          && (state.sessions.remoteRaw || []).length > 0) {
          window.__listDrawnMs = performance.now();
          observer.disconnect();
          console.log('list drawn');
        }
      }).observe(document, { subtree: true, childList: true });
    });
    const drawn = [];
    for (let i = 0; i < RUNS + 2; i += 1) {
      const listDrawn = page.waitForEvent('console', { predicate: (m) => m.text() === 'list drawn', timeout: 120000 });
      await page.goto(server.pageUrl() + '#sessions', { waitUntil: 'commit' });
      await listDrawn;
      if (i >= 2) drawn.push(await page.evaluate(() => window.__listDrawnMs));  // the first load fills the caches
    }
    const rows = await page.evaluate(() => state.sessions.merged.length);
    console.log(`sessions view over a real history of ${kind} sessions: ${rows} rows (${SESSIONS} local, 200 remote), Chromium headless`);
    line('navigation to the drawn list', stats(drawn), 150);
    await context.close();
  } finally {
    await server.close();
  }
}

(async () => {
  const browser = await launchBrowser();
  try {
    await firstRenderOverHistory(browser, 'tiny', writeTinyHistory);
    await firstRenderOverHistory(browser, 'realistic (about 24 KB)', writeRealisticHistory);
  } catch (err) {
    await browser.close();
    throw err;
  }
  const server = await startConsole({ language: 'en', signedIn: true, policy: { upload_mode: 'manual' } });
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
