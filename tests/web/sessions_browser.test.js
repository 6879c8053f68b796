// The sessions view and the overview's usage board against the real console and the fake remote server:
// transcripts in a temporary HOME joined with a scripted remote list, the tree, sync of chosen rows, the
// redacted preview, and the figures and charts drawn from a scripted dashboard.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startConsole, launchBrowser, openPage, screenshot, waitFor, waitSignedIn, focusEscapes } = require('./harness');

// Times relative to the test's start, so every session lies inside the 7-day window on any day.
const START = Date.now();
function hoursAgo(h) {
  return new Date(START - h * 3600 * 1000).toISOString();
}

function claudeTranscript(session, cwd, turns) {
  const lines = [];
  turns.forEach((turn, i) => {
    lines.push({ type: 'user', sessionId: session, cwd, timestamp: turn.time, message: { role: 'user', content: turn.prompt } });
    lines.push({
      type: 'assistant', sessionId: session, timestamp: turn.time,
      message: { id: `msg-${session}-${i}`, role: 'assistant', model: 'claude-test', content: [{ type: 'text', text: 'done: ' + turn.prompt }],
        usage: { input_tokens: 100, output_tokens: 20 } },
    });
  });
  return lines.map((l) => JSON.stringify(l)).join('\n') + '\n';
}

function writeSession(home, project, session, cwd, prompts, startHour) {
  const dir = path.join(home, '.claude', 'projects', project);
  fs.mkdirSync(dir, { recursive: true });
  const turns = prompts.map((prompt, i) => ({ prompt, time: hoursAgo(startHour - i * 0.01) }));
  fs.writeFileSync(path.join(dir, session + '.jsonl'), claudeTranscript(session, cwd, turns));
}

// 50 local sessions over six projects: "part8" has 8 turns, "secret" a bearer token in its prompt,
// "dup" shares its id with a codex session of the remote list, "big" holds 7 sessions.
function writeHistory(home) {
  const w = (name) => path.join(home, 'work', name);
  writeSession(home, '-w-app', 'part8', w('app'), ['one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight'], 2);
  writeSession(home, '-w-app', 'secret', w('app'), ['call it with Authorization: Bearer abcdefgh12345 please'], 3);
  writeSession(home, '-w-app', 'dup', w('app'), ['shared id'], 4);
  for (let i = 0; i < 7; i += 1) writeSession(home, '-w-big', `big-${i}`, w('big'), [`big task ${i}`], 10 + i);
  const projects = [['web', 12], ['api', 11], ['docs', 9], ['infra', 8]];
  let hour = 20;
  for (const [name, count] of projects) {
    for (let i = 0; i < count; i += 1) writeSession(home, `-w-${name}`, `${name}-${i}`, w(name), [`${name} change ${i}`], (hour += 1));
  }
}

function remoteSession(id, agent, events, extra) {
  return Object.assign({ session_id: id, agent_type: agent, total_events: events, total_tokens: events * 120,
    title: `remote ${id}`, last_activity_at: hoursAgo(5), employee_id: 'E100', employee_name: 'Dana' }, extra);
}

const REMOTE_LIST = JSON.stringify({
  sessions: [
    remoteSession('part8', 'claude-code', 5),
    remoteSession('dup', 'codex', 3, { project_name: 'codex app' }),
    remoteSession('dup', 'claude-code', 1),
    remoteSession('cloud-only', 'cursor', 4, { project_name: 'cloud' }),
  ],
  viewer: { is_admin: false, employee_id: 'E100', display_name: 'Dana' },
});

const trendDays = Array.from({ length: 12 }, (_, i) => ({ date: `2026-02-${String(10 + i).padStart(2, '0')}`, total_tokens: 100000 * (i + 1), total_events: 10 + i, estimated_cost_usd: 0.5 * (i + 1) }));
const DASHBOARD = JSON.stringify({
  summary: { total_tokens: 1500000, input_tokens: 900000, output_tokens: 400000, cache_read_tokens: 150000, cache_creation_tokens: 50000,
    estimated_cost_usd: 12.5, active_projects: 4, total_sessions: 31, total_events: 250 },
  daily_trend: trendDays,
  by_agent: [{ agent_type: 'claude-code', total_tokens: 0, total_events: 30 }, { agent: 'codex', tokens: 0, events: 10 }],
  by_model: Array.from({ length: 10 }, (_, i) => ({ model: `model-${i}`, total_tokens: 1000 * (10 - i), estimated_cost_usd: 0.1 * i })),
  viewer: { is_admin: false, employee_id: 'E100', display_name: 'Dana' },
});

function fakeArgs() {
  return ['--reply', 'GET', '/api/v1/sessions', '200', REMOTE_LIST, '--reply', 'GET', '/api/v1/dashboard/overview', '200', DASHBOARD];
}

async function withConsole(language, fn) {
  // Manual uploads: the console's first sync leaves the histories alone.
  const server = await startConsole({ signedIn: true, language, fakeArgs: fakeArgs(), policy: { upload_mode: 'manual' } });
  writeHistory(server.home);
  const browser = await launchBrowser();
  try {
    await fn(server, browser);
  } finally {
    await browser.close();
    await server.close();
  }
}

async function openSessions(server, browser) {
  const opened = await openPage(browser, { height: 1100 });
  const { page } = opened;
  await page.goto(server.pageUrl() + '#sessions');
  await waitSignedIn(page);
  await page.evaluate(() => switchTab('sessions'));
  await page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading && document.querySelectorAll('.session-row').length > 0);
  return opened;
}

function rowLocator(page, uid) {
  return page.locator(`.session-row[data-row-uid="${uid}"]`);
}

test('sessions: merged rows, partial counts, folding, sync of chosen rows and the redacted preview', async () => {
  await withConsole('en', async (server, browser) => {
    const { page, errors } = await openSessions(server, browser);

    const merged = await page.evaluate(() => state.sessions.merged.map((r) => r.uid));
    assert.equal(merged.length, 52, 'the 50 local sessions, the codex copy of dup and the cloud-only one');
    assert.ok(merged.includes('claude-code:dup') && merged.includes('remote:dup'), 'the same id under two agents stays two rows');
    assert.ok(merged.includes('remote:cloud-only'));

    const part = rowLocator(page, 'claude-code:part8');
    assert.match(await part.textContent(), /Updated/);
    assert.match(await part.textContent(), /5\/8 turns/);

    // Seven sessions of one project: five shown and the button for the other two.
    const big = page.locator('.tree-project', { has: page.locator('.tree-name', { hasText: /^big$/ }) });
    assert.equal(await big.locator('.session-row').count(), 5);
    assert.equal((await big.locator('.tree-more').textContent()).trim(), 'Show 2 more (7 total)');
    await big.locator('.tree-header .tree-check').check();
    assert.equal(await page.evaluate(() => [...state.sessions.selectedUids].filter((u) => u.startsWith('claude-code:big-')).length), 7);
    await big.locator('.tree-more').click();
    assert.equal(await big.locator('.session-row').count(), 7);
    assert.match(await page.locator('#sessions-selected-text').textContent(), /7 sessions selected/);
    await page.locator('#sessions-select-clear').click();
    assert.ok(await page.locator('#sessions-sticky-bar').isHidden());

    await screenshot(page, 'sessions-tree-en');

    // Two chosen rows go up with Sync and then read as synced.
    const chosen = ['claude-code:web-0', 'claude-code:web-1'];
    for (const uid of chosen) await rowLocator(page, uid).locator('.tree-row-check').check();
    const batch = page.locator('#sessions-batch-sync-btn');
    assert.equal((await batch.textContent()).trim(), 'Sync to Cloud (2)');
    await batch.click();
    await page.waitForFunction((uids) => uids.every((u) => {
      const row = state.sessions.merged.find((r) => r.uid === u);
      return row && row.sync_status === 'synced';
    }), chosen);
    for (const uid of chosen) assert.match(await rowLocator(page, uid).textContent(), /Synced/);
    assert.doesNotMatch(await rowLocator(page, 'claude-code:web-2').textContent(), /Synced/);
    const health = await (await fetch(server.fakeUrl + '/api/health')).json();
    assert.ok(health.db_events >= 2, 'the two sessions reached the server');

    // The drawer shows the preview with the token masked.
    await rowLocator(page, 'claude-code:secret').locator('[data-row-action="detail"]').click();
    await page.waitForFunction(() => document.querySelector('#drawer-body .turn-card'));
    const body = await page.locator('#drawer-body').textContent();
    assert.match(body, /Bearer \[REDACTED\]/);
    assert.doesNotMatch(body, /abcdefgh12345/);
    assert.match(await page.locator('#drawer-footer').textContent(), /Sync Only/);

    assert.deepEqual(errors, []);
  });
});

test('opened on the sessions tab: one scan of brief rows, status, held-session and cloud-list request each, the first screen drawn first', async () => {
  await withConsole('en', async (server, browser) => {
    const { page, requests, errors } = await openPage(browser, { height: 1100 });
    // How many projects the list held when its first rows appeared, and the query of the cloud list
    // the page head asked for.
    await page.addInitScript(() => {
      let headCloud = null;
      Object.defineProperty(window, '__tavoroFirstCloud', {
        configurable: true,
        get: () => headCloud,
        set: (value) => {
          if (value && window.__headCloudQuery === undefined) window.__headCloudQuery = value.query;
          headCloud = value;
        },
      });
      new MutationObserver((_, observer) => {
        const list = document.getElementById('sessions-list');
        if (list && list.querySelector('.tree-row-check')) {
          window.__firstDrawProjects = list.querySelectorAll('.tree-project').length;
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true });
    });
    await page.goto(server.pageUrl() + '#sessions');
    await page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading && document.querySelectorAll('.session-row').length > 0);
    const asked = (route) => requests.filter((r) => new URL(r.url()).pathname === route);
    // The head's scan of brief rows serves the view: nothing needs the full rows yet.
    const scans = asked('/api/local/sync/scan').map((r) => JSON.parse(r.postData()));
    assert.deepEqual(scans.map((body) => Object.keys(body)), [['days', 'start_date', 'end_date', 'tz_offset', 'brief']]);
    assert.equal(scans[0].brief, true);
    assert.equal(asked('/api/local/status').length, 1);
    assert.equal(asked('/api/local/pending').length, 1);
    const clouds = asked('/api/local/remote/sessions');
    assert.equal(clouds.length, 1, 'the head\'s cloud list serves the view');
    assert.equal(await page.evaluate(() => window.__headCloudQuery), new URL(clouds[0].url()).search.slice(1));
    assert.equal(await page.evaluate(() => window.__headCloudQuery), await page.evaluate(() => cloudSessionsQuery(state.sessions)));
    assert.equal(await page.evaluate(() => state.sessions.merged.length), 52);

    // Six projects of 28 shown rows: the first draw stops past 20 rows, the rest follows before
    // loading ends, and the whole list is what one draw of it gives.
    const [first, drawn, whole] = await page.evaluate(() => {
      const list = document.getElementById('sessions-list');
      const html = list.innerHTML;
      renderUnifiedSessionList();
      return [window.__firstDrawProjects, html, list.innerHTML];
    });
    assert.equal(first, 5);
    assert.equal(drawn, whole);
    assert.equal(await page.locator('#sessions-list .tree-project').count(), 8, 'six Claude Code projects, codex and cursor');
    assert.deepEqual(errors, []);
  });
});

// Twelve more projects of five sessions each, older than the others: 18 Claude Code projects.
function writeMoreProjects(home) {
  for (let p = 0; p < 12; p += 1) {
    for (let i = 0; i < 5; i += 1) {
      writeSession(home, `-w-more${p}`, `more${p}-${i}`, path.join(home, 'work', `more${p}`), [`more ${p} task ${i}`], 80 + p * 5 + i);
    }
  }
}

// The cloud list's requests wait in the returned list until the test lets them through, and the
// page's next-task timers wait 1.5 s, so a busy machine still acts between the drawing steps.
async function holdCloudList(page) {
  const held = [];
  await page.route((url) => url.pathname === '/api/local/remote/sessions', (route) => { held.push(route); });
  await page.addInitScript(() => {
    const later = window.setTimeout;
    window.setTimeout = (fn, ms, ...args) => later(fn, ms || 1500, ...args);
  });
  return held;
}

// What is drawn, however it came in steps, is what one draw of the list gives.
async function assertDrawnAsOneDraw(page) {
  const [drawn, whole] = await page.evaluate(() => {
    const list = document.getElementById('sessions-list');
    const html = list.innerHTML;
    renderUnifiedSessionList();
    return [html, list.innerHTML];
  });
  assert.equal(drawn, whole);
}

test('a long list: the rest after the first screen comes in steps, and what the user does meanwhile holds for all of it', async () => {
  await withConsole('en', async (server, browser) => {
    writeMoreProjects(server.home);
    const { page, errors } = await openPage(browser, { height: 1100 });
    // The cloud list is held until the local rows are all drawn. The page's next-task timers wait long
    // enough for a user to act between the steps; the rows each step adds are counted.
    const held = await holdCloudList(page);
    await page.addInitScript(() => {
      window.__steps = [];
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.target.matches && r.target.matches('.tree-agent > .tree-children') && r.addedNodes.length) {
            window.__steps.push([...r.addedNodes].reduce((n, node) => n + node.querySelectorAll('.session-row').length, 0));
          }
        }
      }).observe(document, { subtree: true, childList: true });
    });
    await page.goto(server.pageUrl() + '#sessions');
    await page.waitForFunction(() => document.querySelectorAll('#sessions-list .tree-project').length > 0);
    const claude = page.locator('#sessions-list .tree-agent').first();
    const drawnFirst = await claude.locator('.tree-project').count();
    // While the rest is on its way: the whole agent chosen, every node folded.
    await claude.locator(':scope > .tree-header .tree-check').check();
    await page.locator('#sessions-collapse-all').click();
    assert.ok(await claude.locator('.tree-project').count() < 18, 'acted before the last step');
    await page.waitForFunction(() => document.querySelectorAll('#sessions-list .tree-agent:first-child .tree-project').length === 18,
      null, { timeout: 60000 });

    const steps = await page.evaluate(() => window.__steps);
    const limit = await page.evaluate(() => FIRST_DRAW_ROWS + SESSION_FOLD_LIMIT - 1);
    assert.ok(drawnFirst < 18 && steps.length >= 3, `${drawnFirst} projects first, then ${steps.length} steps: ${steps.join(', ')}`);
    for (const rows of steps) assert.ok(rows <= limit, 'a step of ' + rows + ' rows');
    const chosenAndFolded = async () => {
      const boxes = await claude.locator('.tree-row-check').evaluateAll((list) => list.map((b) => b.checked));
      assert.equal(boxes.length, 17 * 5 + 3, 'five shown rows of each project, three of "app"');
      assert.ok(boxes.every(Boolean), 'every Claude Code row is chosen');
      assert.match(await page.locator('#sessions-selected-text').textContent(), /110 sessions selected/);
      const folded = await claude.locator('.tree-project').evaluateAll((list) => list.map((n) => n.classList.contains('is-collapsed')));
      assert.ok(folded.every(Boolean), 'every Claude Code project is folded, those drawn later too');
    };
    await chosenAndFolded();

    // The cloud list then comes: the merged list keeps both.
    await waitFor(() => held.length === 1, 'the cloud list request');
    await held[0].continue();
    await page.waitForFunction(() => !state.sessions.loading && document.querySelectorAll('#sessions-list .tree-agent').length === 3,
      null, { timeout: 60000 });
    await chosenAndFolded();
    await assertDrawnAsOneDraw(page);
    assert.deepEqual(errors, []);
  });
});

test('the cloud list coming while the local rows are still drawn: seen from the top the merged list starts with its first screen, scrolled it comes whole', async () => {
  await withConsole('en', async (server, browser) => {
    writeMoreProjects(server.home);
    for (const scrolled of [false, true]) {
      const { page, context, errors } = await openPage(browser, { height: 700 });
      const held = await holdCloudList(page);
      // Slow steps keep the local rows coming while the cloud list is let through; the Claude Code
      // projects the list holds when the cloud rows first show are counted.
      await page.addInitScript(() => {
        new MutationObserver((_, observer) => {
          const list = document.getElementById('sessions-list');
          if (list && list.querySelectorAll(':scope > .tree-agent').length === 3) {
            window.__mergedFirstProjects = list.querySelectorAll('.tree-agent:first-child .tree-project').length;
            observer.disconnect();
          }
        }).observe(document, { subtree: true, childList: true });
      });
      await page.goto(server.pageUrl() + '#sessions');
      await page.waitForFunction(() => document.querySelectorAll('#sessions-list .tree-project').length > 0);
      if (scrolled) await page.evaluate(() => window.scrollTo(0, 120));
      assert.equal(await page.evaluate(() => window.scrollY > 0), scrolled);
      await waitFor(() => held.length === 1, 'the cloud list request');
      await held[0].continue();
      await page.waitForFunction(() => !state.sessions.loading && document.querySelectorAll('#sessions-list .tree-agent:first-child .tree-project').length === 18,
        null, { timeout: 60000 });
      const first = await page.evaluate(() => window.__mergedFirstProjects);
      if (scrolled) assert.equal(first, 18, 'a scrolled list is drawn whole');
      else assert.ok(first > 0 && first < 18, `${first} projects first`);
      if (scrolled) assert.equal(await page.evaluate(() => window.scrollY), 120, 'and stays where the user scrolled it');
      await assertDrawnAsOneDraw(page);
      assert.equal(await page.locator('#sessions-list .tree-agent').count(), 3, 'Claude Code, codex and cursor');
      await screenshot(page, scrolled ? 'sessions-late-cloud-scrolled' : 'sessions-late-cloud');
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});

test('opened on the sessions tab signed out: no cloud list is asked for, the local rows and the sign-in hint show', async () => {
  const server = await startConsole({ language: 'en', fakeArgs: fakeArgs(), policy: { upload_mode: 'manual' } });
  writeHistory(server.home);
  const browser = await launchBrowser();
  try {
    const { page, requests, errors } = await openPage(browser, { height: 1100 });
    await page.goto(server.pageUrl() + '#sessions');
    await page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading && document.querySelectorAll('.session-row').length > 0);
    const clouds = () => requests.filter((r) => new URL(r.url()).pathname === '/api/local/remote/sessions').length;
    assert.equal(clouds(), 0);
    assert.equal(await page.evaluate(() => state.sessions.merged.length), 50);
    assert.match(await page.locator('#sessions-remote-hint').textContent(), /Not signed in/);
    assert.equal(await page.evaluate(() => localStorage.getItem('tv_desktop_signed_in')), '0');

    // A page that last saw an account asks for the cloud list with the scan; signed out now, the view
    // takes nothing of it, and the next page waits for the status again.
    await page.evaluate(() => localStorage.setItem('tv_desktop_signed_in', '1'));
    await page.reload();
    await page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading && document.querySelectorAll('.session-row').length > 0);
    assert.equal(clouds(), 1);
    assert.equal(await page.evaluate(() => state.sessions.merged.length), 50);
    assert.match(await page.locator('#sessions-remote-hint').textContent(), /Not signed in/);
    assert.equal(await page.evaluate(() => localStorage.getItem('tv_desktop_signed_in')), '0');
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await server.close();
  }
});

test('a quiet reload after a sync keeps the list where the user scrolled it', async () => {
  await withConsole('en', async (server, browser) => {
    const { page, errors } = await openSessions(server, browser);
    // A list drawn before the first status showed the account gets its cloud rows on a later load,
    // which would move the page: the list is complete before the user scrolls.
    await waitFor(() => page.evaluate(async () => {
      if (state.sessions.loading) return false;
      if (state.sessions.remoteRaw.length > 0) return true;
      await reloadSessionsQuietly();
      return false;
    }), 'the cloud rows in the list');
    await page.setViewportSize({ width: 1280, height: 600 });
    // A row of the oldest project, at the bottom of the page.
    const uid = 'claude-code:infra-0';
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await rowLocator(page, uid).locator('.tree-row-check').check();
    const before = await page.evaluate(() => window.scrollY);
    assert.ok(before > 1000, 'the page is scrolled far down');
    // Where the page stands after each change of the list while it reloads.
    await page.evaluate(() => {
      window.__scrolledTo = [];
      new MutationObserver(() => window.__scrolledTo.push(window.scrollY))
        .observe(document.getElementById('sessions-list'), { childList: true });
    });
    await page.locator('#sessions-batch-sync-btn').click();
    await page.waitForFunction((u) => {
      const row = state.sessions.merged.find((r) => r.uid === u);
      return row && row.sync_status === 'synced' && !state.sessions.loading;
    }, uid);
    const seen = await page.evaluate(() => window.__scrolledTo);
    assert.ok(seen.length > 0, 'the list was drawn again');
    assert.deepEqual(seen.filter((y) => y !== before), [], 'the page never moved from ' + before);
    assert.match(await rowLocator(page, uid).textContent(), /Synced/);
    assert.deepEqual(errors, []);
  });
});

test('sessions and overview in Chinese: the 50-session tree and the board', async () => {
  await withConsole('zh-CN', async (server, browser) => {
    const { page, errors } = await openSessions(server, browser);
    await page.waitForFunction(() => document.getElementById('sessions-summary').textContent.includes('共 52 个会话'));
    await screenshot(page, 'sessions-tree-zh');
    await page.evaluate(() => switchTab('overview'));
    await page.waitForFunction(() => document.querySelector('#ov-trend-chart svg') && !document.getElementById('ov-kpi-local').textContent.includes('-'));
    assert.equal(await page.locator('#ov-kpi-local').textContent(), '50 个会话');
    assert.match(await page.locator('#ov-agent-chart').textContent(), /总交互/);
    await screenshot(page, 'overview-zh');
    assert.deepEqual(errors, []);
  });
});

test('overview: figures and charts from the dashboard, scope forced to mine, the ring by turns', async () => {
  await withConsole('en', async (server, browser) => {
    const { page, requests, errors } = await openPage(browser, { height: 1200 });
    await page.goto(server.pageUrl() + '#overview');
    await waitSignedIn(page);
    // A team scope left over is reset before loading, for a viewer who is no administrator.
    await page.evaluate(() => { state.analytics.scope = 'team'; state.analytics.data = null; return loadOverviewAnalytics(); });
    await page.waitForFunction(() => document.querySelector('#ov-trend-chart svg'));
    const overviewCalls = requests.map((r) => r.url()).filter((u) => u.includes('/api/local/remote/overview'));
    assert.ok(overviewCalls.length > 0);
    for (const url of overviewCalls) assert.equal(new URL(url).searchParams.get('mine_only'), '1', url);
    assert.ok(await page.locator('#ov-analytics-scope').isHidden());

    assert.equal(await page.locator('#ov-kpi-tokens').textContent(), '1.50M');
    assert.equal(await page.locator('#ov-kpi-tokens').getAttribute('title'), 'Exact total: 1,500,000 tokens');
    assert.equal(await page.locator('#ov-kpi-tokens-sub').textContent(), 'In 900.0K · Out 400.0K · Cache 200.0K');
    assert.equal(await page.locator('#ov-kpi-cost').textContent(), '$12.50');
    assert.equal(await page.locator('#ov-kpi-cost-sub').textContent(), 'Avg $0.05 per turn');
    assert.equal(await page.locator('#ov-kpi-projects').textContent(), '4 projects');
    assert.equal(await page.locator('#ov-kpi-projects-sub').textContent(), '31 cloud sessions · 250 turns');
    assert.match(await page.locator('#ov-analytics-subtitle').textContent(), /Last 7 days · Personal/);

    // Twelve days: every second date and the last labelled; up to 14 days each bar carries its value.
    const dates = await page.locator('#ov-trend-chart .trend-date').allTextContents();
    assert.deepEqual(dates, ['2/10', '2/12', '2/14', '2/16', '2/18', '2/20', '2/21']);
    assert.equal(await page.locator('#ov-trend-chart .chart-value').count(), 12);
    assert.equal(await page.locator('#ov-trend-chart .trend-bar').count(), 12);

    // All agents at 0 tokens: the ring is drawn by turns.
    assert.match(await page.locator('#ov-agent-chart .ring-label').textContent(), /Total Turns/);
    assert.equal(await page.locator('#ov-agent-chart .ring-total').textContent(), '40');
    assert.deepEqual(await page.locator('#ov-agent-chart .legend-share').allTextContents(), ['75.0%', '25.0%']);

    // Ten models: six bars whose shares add up to 100 %.
    const models = await page.locator('#ov-model-chart .model-row-head .meta').allTextContents();
    assert.equal(models.length, 6);
    const total = models.map((m) => Number(m.split(' · ')[1].replace('%', ''))).reduce((a, b) => a + b, 0);
    assert.ok(Math.abs(total - 100) < 0.2, String(total));

    await page.locator('[data-ov-metric="events"]').click();
    assert.match(await page.locator('#ov-trend-chart .chart-axis').first().textContent(), /^0$/);
    await page.locator('#ov-trend-chart .trend-col').last().hover();
    assert.match(await page.locator('#ov-trend-chart .chart-tooltip').textContent(), /2026-02-21.*Tokens: 1,200,000.*Turns: 21.*Cost: \$6\.00/);

    await page.waitForFunction(() => !document.getElementById('ov-kpi-local').textContent.includes('-'));
    assert.equal(await page.locator('#ov-kpi-local').textContent(), '50 sessions');
    assert.match(await page.locator('#ov-kpi-local-sub').textContent(), /50 pending sync/);
    await screenshot(page, 'overview-en');
    assert.deepEqual(errors, []);
  });
});

test('overview: the held-session card answers with the project decision of its box', async () => {
  const server = await startConsole({ signedIn: true, language: 'en', fakeArgs: fakeArgs(), policy: { upload_mode: 'ask' } });
  const browser = await launchBrowser();
  try {
    for (const name of ['alpha', 'beta']) {
      const dir = path.join(server.home, 'work', name);
      fs.mkdirSync(dir, { recursive: true });
      await server.promptHook('held-' + name, 'work on ' + name, dir);
    }
    const { page, requests, errors } = await openPage(browser, { height: 1000 });
    await page.goto(server.pageUrl() + '#overview');
    await page.waitForFunction(() => document.querySelectorAll('#ov-pending-list .pending-item').length === 2);
    assert.equal(await page.locator('#ov-pending-count-pill').textContent(), '2');
    const alpha = page.locator('.pending-item[data-pending-key="claude-code:held-alpha"]');
    assert.match(await alpha.textContent(), /alpha.*1 event · .*work on alpha/s);
    assert.ok(await alpha.locator('.pending-allow-box').isChecked(), 'a bound session is checked by default');
    await alpha.locator('[data-pending-answer="sync"]').click();
    await page.waitForFunction(() => document.querySelectorAll('#ov-pending-list .pending-item').length === 1);
    const beta = page.locator('.pending-item[data-pending-key="claude-code:held-beta"]');
    await beta.locator('.pending-allow-box').uncheck();
    await beta.locator('[data-pending-answer="ignore"]').click();
    await page.waitForFunction(() => document.getElementById('ov-pending-card').classList.contains('is-hidden'));
    const bodies = requests.filter((r) => r.url().endsWith('/api/local/pending/resolve')).map((r) => JSON.parse(r.postData()));
    assert.deepEqual(bodies, [
      { session_key: 'claude-code:held-alpha', allow_session: true, project_decision: 'allow' },
      { session_key: 'claude-code:held-beta', allow_session: false, project_decision: 'deny' },
    ]);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await server.close();
  }
});

test('sessions: an administrator\'s team scope groups rows by member, own group first', async () => {
  const me = JSON.stringify({ authenticated: true, login_required: false, auth_method: 'api_key',
    user: { id: 7, username: 'dana', display_name: 'Dana', role: 'org_admin', enterprise_id: 'ent_1', employee_id: 'E100' } });
  const team = JSON.stringify({ sessions: [
    remoteSession('part8', 'claude-code', 5, { is_mine: true }),
    remoteSession('part8', 'claude-code', 2, { employee_id: 'E200', employee_name: 'Bo', department: 'QA', title: 'Bo work' }),
  ] });
  const server = await startConsole({ signedIn: true, language: 'en', policy: { upload_mode: 'manual' },
    fakeArgs: ['--reply', 'GET', '/api/auth/me', '200', me, '--reply', 'GET', '/api/v1/sessions', '200', team] });
  writeSession(server.home, '-w-app', 'part8', path.join(server.home, 'work', 'app'), ['one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight'], 2);
  const browser = await launchBrowser();
  try {
    const { page, requests, errors } = await openSessions(server, browser);
    assert.ok(await page.locator('#sessions-owner-scope').isVisible());
    await page.locator('[data-owner-scope="team"]').click();
    await page.waitForFunction(() => document.querySelectorAll('.tree-member').length === 2);
    const last = requests.map((r) => r.url()).filter((u) => u.includes('/api/local/remote/sessions?')).pop();
    assert.equal(new URL(last).searchParams.get('mine_only'), '0');
    assert.equal(new URL(last).searchParams.get('limit'), '500');
    const members = await page.locator('.tree-member').evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-member-key')));
    assert.deepEqual(members, ['__mine__', 'E200']);
    // The colleague's copy of the same id stays the colleague's row; the local one merged with the own copy.
    const uids = await page.evaluate(() => state.sessions.merged.map((r) => r.uid).sort());
    assert.deepEqual(uids, ['claude-code:part8', 'remote:part8']);
    assert.match(await page.locator('.tree-member[data-member-key="E200"] .tree-member-header').textContent(), /Bo.*QA/);
    assert.ok(await page.locator('.tree-member[data-member-key="E200"]').evaluate((n) => n.classList.contains('is-collapsed')));
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await server.close();
  }
});

test('the redacted preview applies the stored terms on a later load and follows an unsaved edit of the box', async () => {
  const server = await startConsole({ signedIn: true, language: 'en', fakeArgs: fakeArgs(),
    policy: { upload_mode: 'manual', custom_redact_terms: ['Bluebird'] } });
  writeSession(server.home, '-w-app', 'terms', path.join(server.home, 'work', 'app'), ['ship Bluebird with the Falcon key'], 2);
  const browser = await launchBrowser();
  try {
    const { page, errors } = await openPage(browser, { height: 1000 });
    // The first load settles the page's language; the one after it is the one the box stays empty on.
    for (let load = 0; load < 2; load += 1) {
      await page.goto(server.pageUrl() + '#sessions');
      await waitSignedIn(page);
      await page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading && document.querySelector('.session-row'));
    }
    const openDetail = async () => {
      await page.evaluate(() => switchTab('sessions'));
      await rowLocator(page, 'claude-code:terms').locator('[data-row-action="detail"]').click();
      await page.waitForFunction(() => document.querySelector('#drawer-body .turn-card'));
      const text = await page.locator('#drawer-body').textContent();
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.getElementById('drawer-backdrop').classList.contains('is-hidden'));
      return text;
    };
    const stored = await openDetail();
    assert.match(stored, /Falcon/);
    assert.doesNotMatch(stored, /Bluebird/, 'the stored terms were dropped from the preview');

    await page.evaluate(() => switchTab('settings'));
    await page.locator('#settings-rules-redact-fold > summary').click();
    await page.locator('#privacy-terms-input').fill('Bluebird\nFalcon');
    const edited = await openDetail();
    assert.doesNotMatch(edited, /Bluebird|Falcon/, 'the unsaved draft was not applied');
    assert.deepEqual(server.readJSON('policy.json').custom_redact_terms, ['Bluebird']);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await server.close();
  }
});

test('by keyboard: tree headers fold on Enter and Space, boxes carry names; the drawer holds focus', async () => {
  await withConsole('en', async (server, browser) => {
    const { page, errors } = await openSessions(server, browser);
    const big = page.locator('.tree-project', { has: page.locator('.tree-name', { hasText: /^big$/ }) });
    const header = big.locator(':scope > .tree-header');
    const folded = () => big.evaluate((n) => [n.classList.contains('is-collapsed'), n.querySelector('.tree-header').getAttribute('aria-expanded')]);
    await header.focus();
    for (const [key, expected] of [['Enter', [true, 'false']], ['Space', [false, 'true']], [' ', [true, 'false']]]) {
      await page.keyboard.press(key);
      assert.deepEqual(await folded(), expected, key);
    }
    assert.equal(await page.evaluate(() => window.scrollY), 0, 'Space scrolled the page');
    assert.equal(await big.locator(':scope > .tree-header .tree-check').getAttribute('aria-label'), 'big');
    const agent = page.locator('.tree-agent').first();
    assert.equal(await agent.locator(':scope > .tree-header .tree-check').getAttribute('aria-label'),
      await agent.locator(':scope > .tree-header .agent-badge').textContent());
    const labels = await page.locator('.tree-check').evaluateAll((boxes) => boxes.map((b) => b.getAttribute('aria-label')));
    assert.deepEqual(labels.filter((l) => /^(agent|project):/.test(l)), [], 'boxes named by their ids');
    const detail = rowLocator(page, 'claude-code:secret').locator('[data-row-action="detail"]');
    await detail.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#drawer-body .turn-card'));
    assert.equal(await focusEscapes(page, '#drawer-backdrop .drawer'), null);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('drawer-backdrop').classList.contains('is-hidden'));
    assert.equal(await detail.evaluate((el) => el === document.activeElement), true, 'focus did not go back to the row');
    assert.deepEqual(errors, []);
  });
});
