// Text from agents and the server shows as text wherever the sessions view and the share links put it:
// titles, prompts, answers, paths and addresses holding markup, a closing script tag and quotes.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startConsole, launchBrowser, openPage, screenshot, waitFor, waitSignedIn } = require('./harness');

const IMG = (n) => `<img src=x onerror="window.__pwned=${n}">`;
const CLOSE = (n) => `</script><script>window.__pwned=${n}</script>`;
const QUOTES = `"quoted" 'single' \` back`;
const START = Date.now();
const hoursAgo = (h) => new Date(START - h * 3600 * 1000).toISOString();

const CLOUD_DETAIL = {
  session: { session_id: 'cloud-x', agent_type: 'cursor', title: IMG(1) + QUOTES, project_name: IMG(2), employee_name: CLOSE(3),
    total_events: 2 },
  events: [
    { event_uid: 'e1', session_id: 'cloud-x', prompt: 'first ' + IMG(4), response_summary: CLOSE(5) },
    { event_uid: 'e2', session_id: 'cloud-x', prompt: 'second ' + QUOTES, response_summary: 'done' },
  ],
  // One entry as a record, one as its bare path.
  files_touched: [{ path: '/w/a.js', touch_count: 2 }, 'b"' + IMG(6) + '.txt'],
  subagent_summaries: [{ subagent_key: 'k1', subagent_name: IMG(7), event_count: 1, total_tokens: 5 }],
};
const CLOUD_LIST = { sessions: [{ session_id: 'cloud-x', agent_type: 'cursor', total_events: 2, total_tokens: 240,
  title: IMG(1) + QUOTES, latest_summary: CLOSE(8), project_name: IMG(2), workspace_path: '/w/' + IMG(9),
  last_activity_at: hoursAgo(5), employee_id: 'E100', employee_name: 'Dana' }],
viewer: { is_admin: false, employee_id: 'E100', display_name: 'Dana' } };
const LINKS = { links: [{ id: 'l1', title: IMG(10) + QUOTES, status: 'active', view_count: 1,
  share_url: 'http://127.0.0.1:1/s/tok"><img src=x onerror="window.__pwned=11">' }] };

function fakeArgs() {
  return ['--reply', 'GET', '/api/v1/sessions', '200', JSON.stringify(CLOUD_LIST),
    '--reply', 'GET', '/api/v1/sessions/cloud-x', '200', JSON.stringify(CLOUD_DETAIL),
    '--reply', 'GET', '/api/v1/shares/links', '200', JSON.stringify(LINKS)];
}

// A local Claude Code session whose prompt, answer and folder carry markup.
function writeLocalSession(home) {
  const cwd = path.join(home, 'work', IMG(12) + QUOTES.replace(/\W/g, ''));
  const dir = path.join(home, '.claude', 'projects', '-w-hostile');
  fs.mkdirSync(dir, { recursive: true });
  const lines = [
    { type: 'user', sessionId: 'local-x', cwd, timestamp: hoursAgo(2), message: { role: 'user', content: CLOSE(13) + ' ' + QUOTES } },
    { type: 'assistant', sessionId: 'local-x', timestamp: hoursAgo(2), message: { id: 'm1', role: 'assistant', model: 'claude-test',
      content: [{ type: 'text', text: IMG(14) }], usage: { input_tokens: 10, output_tokens: 2 } } },
  ];
  fs.writeFileSync(path.join(dir, 'local-x.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
}

// Nothing ran, and no element came from the outside text.
async function assertInert(page, where) {
  const seen = await page.evaluate(() => ({
    pwned: window.__pwned,
    images: document.querySelectorAll('img').length,
    inlineScripts: [...document.scripts].filter((s) => !s.src).length,
  }));
  assert.deepEqual(seen, { pwned: undefined, images: 0, inlineScripts: 0 }, where);
}

test('sessions, their drawers and share links show hostile titles, prompts and paths as text', async () => {
  const server = await startConsole({ signedIn: true, language: 'en', fakeArgs: fakeArgs(), policy: { upload_mode: 'manual' } });
  writeLocalSession(server.home);
  const browser = await launchBrowser();
  try {
    const { page, errors } = await openPage(browser, { height: 1000 });
    await page.goto(server.pageUrl() + '#sessions');
    await waitSignedIn(page);
    await page.evaluate(() => switchTab('sessions'));
    await page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading
      && document.querySelector('.session-row[data-row-uid="remote:cloud-x"]') && document.querySelector('.session-row[data-row-uid="claude-code:local-x"]'));
    const cloudRow = page.locator('.session-row[data-row-uid="remote:cloud-x"]');
    assert.equal(await cloudRow.locator('.row-title').textContent(), IMG(1) + QUOTES);
    assert.equal(await cloudRow.locator('.row-title').getAttribute('title'), IMG(1) + QUOTES);
    assert.equal(await cloudRow.locator('.session-row-snippet').textContent(), CLOSE(8));
    const localRow = page.locator('.session-row[data-row-uid="claude-code:local-x"]');
    assert.match(await localRow.textContent(), new RegExp(CLOSE(13).replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')));
    assert.ok((await page.locator('.tree-name').allTextContents()).some((t) => t.includes(IMG(12))), 'the folder name');
    await assertInert(page, 'the list');
    await screenshot(page, 'sessions-hostile-en');

    await cloudRow.locator('[data-row-action="detail"]').click();
    await page.waitForFunction(() => document.querySelectorAll('#drawer-body .turn-card').length === 2);
    assert.equal(await page.textContent('#drawer-title'), IMG(1) + QUOTES);
    const drawer = await page.textContent('#drawer-body');
    for (const text of ['first ' + IMG(4), CLOSE(5), 'second ' + QUOTES, IMG(7)]) assert.ok(drawer.includes(text), text);
    assert.deepEqual(await page.locator('#drawer-body code').allTextContents(), ['/w/a.js', 'b"' + IMG(6) + '.txt']);
    assert.equal(await page.locator('#drawer-footer [data-drawer-action="delete"]').count(), 1, 'the detail lost its delete button');
    await assertInert(page, 'the cloud drawer');
    await page.keyboard.press('Escape');

    await localRow.locator('[data-row-action="detail"]').click();
    await page.waitForFunction(() => document.querySelector('#drawer-body .turn-card'));
    const preview = await page.textContent('#drawer-body');
    assert.ok(preview.includes(CLOSE(13)) && preview.includes(IMG(14)), preview);
    await assertInert(page, 'the local preview');
    await page.keyboard.press('Escape');

    await page.evaluate(() => switchTab('relay'));
    await page.click('[data-relay-box="links"]');
    await page.waitForFunction(() => document.querySelector('#relay-view [data-link-id="l1"]'));
    assert.match(await page.textContent('#relay-view [data-link-id="l1"]'), /<img src=x onerror="window.__pwned=10">"quoted" 'single'/);
    await assertInert(page, 'the share links');
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await server.close();
  }
});
