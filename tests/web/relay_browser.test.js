// The relay tab and the share wizard against the real console and the fake remote server: the three
// boxes, the detail drawer, colleagues' texts shown as text, and a relay made from two local sessions
// with deliverables.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startConsole, launchBrowser, openPage, screenshot, waitFor, waitSignedIn } = require('./harness');

let browser;
test.before(async () => {
  browser = await launchBrowser();
});
test.after(async () => {
  await browser.close();
});

const MARKUP_TITLE = '<img src=x onerror="window.__pwned=1"><b>bold</b>';

function shareArg(share) {
  return ['--share', JSON.stringify(share)];
}

const INBOX_AND_SENT = [
  ...shareArg({ id: 'r1', is_recipient: true, my_status: 'pending', title: 'Review the login flow', stage: 'dev', shared_by_name: 'Lee',
    handoff_note: 'Login works; please test the error states.', mcp_prompt: 'Read relay r1 with the tavoro MCP tools.', project_name: 'app',
    agent_types: ['claude-code'], artifact_count: 2 }),
  ...shareArg({ id: 'r2', is_recipient: true, my_status: ' ACKNOWLEDGED ', title: 'Deploy checklist', stage: 'ops', shared_by_name: 'Kim' }),
  ...shareArg({ id: 'r3', is_recipient: true, my_status: 'waiting', title: MARKUP_TITLE, stage: 'qa', shared_by_name: '<i>Mallory</i>',
    handoff_note: '<script>window.__pwned=2</script>' }),
  ...shareArg({ id: 's1', is_recipient: false, title: 'My design notes', stage: 'design', downstream_count: 1, acknowledged_count: 0,
    targets: [{ target_name: 'Lee' }], mcp_prompt: 'Read relay s1.' }),
];
const LINKS = ['--reply', 'GET', '/api/v1/shares/links', '200', JSON.stringify({ links: [
  { id: 'l1', title: 'Public walkthrough', status: 'active', share_url: 'http://127.0.0.1:1/s/tok_l1', view_count: 3 },
  { id: 'l2', title: 'Old link', status: 'revoked', share_url: 'http://127.0.0.1:1/s/tok_l2' },
] })];
const COLLEAGUES = ['--reply', 'GET', '/api/v1/shares/colleagues', '200', JSON.stringify({
  departments: [{ id: '12', name: 'R&D', sort_order: 1 }],
  users: [
    { id: 7, username: 'lee', display_name: 'Lee', email: 'lee@acme.test', department_id: '12', role: 'employee' },
    { id: 8, username: 'kim', display_name: 'Kim', email: 'kim@acme.test', department_id: '12', role: 'admin' },
  ],
})];

async function withRelayPage(fakeArgs, body) {
  const server = await startConsole({ language: 'en', signedIn: true, fakeArgs });
  let context;
  try {
    const opened = await openPage(browser, { width: 1280, height: 900 });
    context = opened.context;
    await body(server, opened.page, opened.requests, opened.errors);
    assert.deepEqual(opened.errors.map(String), [], 'the page threw');
  } finally {
    if (context) await context.close();
    await server.close();
  }
}

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent));
const cardTitles = (page) => page.evaluate(() => [...document.querySelectorAll('#relay-view .relay-card-title')].map((t) => t.textContent));

test('the three boxes fill from the server; a relay is accepted from its drawer', async () => {
  await withRelayPage([...INBOX_AND_SENT, ...LINKS], async (server, page) => {
    await page.goto(server.pageUrl({ tab: 'relay' }));
    await waitSignedIn(page);
    await page.waitForFunction(() => document.querySelectorAll('#relay-view .relay-card').length === 2);
    // " ACKNOWLEDGED " is an answered relay; an unknown status waits.
    assert.deepEqual(await cardTitles(page), ['Review the login flow', MARKUP_TITLE]);
    assert.equal(await page.textContent('#relay-status-count-pending'), '2');
    assert.equal(await page.textContent('#relay-status-count-acknowledged'), '1');
    assert.equal(await page.textContent('#relay-count-received'), '2');
    assert.equal(await page.textContent('#nav-relay-badge'), '2');
    // Colleagues' markup is text.
    const hostile = page.locator('#relay-view .relay-card[data-share-id="r3"]');
    assert.match(await hostile.textContent(), /<i>Mallory<\/i>/);
    assert.match(await hostile.textContent(), /<script>window.__pwned=2<\/script>/);
    assert.equal(await page.locator('#relay-view img, #relay-view b, #relay-view script').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    const pending = page.locator('#relay-view .relay-card[data-share-id="r1"] .btn');
    assert.deepEqual(await pending.allTextContents(), ['Copy Prompt', 'Accept', 'Hand Off', 'Ignore']);
    const r3Buttons = await page.locator('#relay-view .relay-card[data-share-id="r3"] .btn').allTextContents();
    assert.deepEqual(r3Buttons, ['Accept', 'Hand Off', 'Ignore'], 'no prompt, no copy button');

    await page.click('#relay-view .relay-card[data-share-id="r1"] .relay-card-note');
    await page.waitForFunction(() => document.getElementById('drawer-title').textContent === 'Review the login flow'
      && document.querySelector('#drawer-footer [data-drawer-relay="ack"]'));
    assert.match(await page.textContent('#drawer-body'), /Read relay r1 with the tavoro MCP tools\./);
    await screenshot(page, 'relay-inbox-drawer');
    await page.click('#drawer-footer [data-drawer-relay="ack"]');
    await page.waitForFunction(() => document.getElementById('drawer-backdrop').classList.contains('is-hidden'));
    await waitFor(async () => (await toasts(page)).includes('Relay accepted'), 'the accepted toast');
    await page.waitForFunction(() => document.getElementById('relay-status-count-acknowledged').textContent === '2');
    assert.deepEqual(await cardTitles(page), [MARKUP_TITLE]);
    await page.click('[data-relay-status="acknowledged"]');
    assert.deepEqual(await cardTitles(page), ['Review the login flow', 'Deploy checklist']);

    // Sent: a relay handed on downstream is in the last group, whatever its acceptances.
    await page.click('[data-relay-box="sent"]');
    await page.waitForFunction(() => document.querySelector('#relay-view .relay-card[data-share-id="s1"]'));
    assert.match(await page.textContent('#relay-view .relay-group-title'), /^Handed Off/);
    assert.match(await page.textContent('#relay-view .relay-card[data-share-id="s1"]'), /To: Lee.*Viewed 0 · Accepted 0 · Handed Off 1/s);

    await page.click('#relay-view [data-relay-action="revoke-share"][data-id="s1"]');
    assert.equal(await page.textContent('#confirm-modal-text'), 'Revoke "My design notes"?');
    await page.click('#confirm-modal-ok-btn');
    await waitFor(async () => (await toasts(page)).includes('Relay revoked'), 'the revoked toast');
    await page.waitForFunction(() => !document.querySelector('#relay-view .relay-card[data-share-id="s1"]'));

    // A search that finds nothing offers no buttons; without it the empty inbox tab does.
    await page.click('[data-relay-box="received"]');
    await page.click('[data-relay-status="pending"]');
    await page.fill('#relay-search-input', 'no such relay');
    await page.waitForFunction(() => document.querySelector('#relay-view .empty-state'));
    assert.equal(await page.locator('#relay-view .empty-state .btn').count(), 0);
    await page.fill('#relay-search-input', '');
    await page.waitForFunction(() => document.querySelector('#relay-view .relay-card[data-share-id="r3"]'));

    await page.click('[data-relay-box="links"]');
    await page.waitForFunction(() => document.querySelectorAll('#relay-view [data-link-id]').length === 2);
    const revoked = page.locator('#relay-view [data-link-id="l2"]');
    assert.equal(await revoked.locator('.badge-muted').textContent(), 'revoked');
    assert.deepEqual(await revoked.locator('.btn').allTextContents(), ['Copy Link']);
    assert.deepEqual(await page.locator('#relay-view [data-link-id="l1"] .btn').allTextContents(), ['Copy Link', 'Revoke']);
    assert.equal(await page.isVisible('#relay-stage-filter'), false, 'links have no stage');
  });
});

// Two Claude Code sessions of one project, each an hour old, the first one having written PRD.md.
function writeProjectSessions(home) {
  const project = path.join(home, 'app');
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(path.join(project, 'PRD.md'), '# PRD\n');
  const dir = path.join(home, '.claude', 'projects', '-app');
  fs.mkdirSync(dir, { recursive: true });
  const at = new Date(Date.now() - 3600 * 1000).toISOString();
  for (const [id, prompt] of [['sess-a', 'write the PRD'], ['sess-b', 'review the PRD']]) {
    const lines = [
      { type: 'user', sessionId: id, cwd: project, timestamp: at, message: { role: 'user', content: prompt } },
      { type: 'assistant', sessionId: id, cwd: project, timestamp: at, message: { id: 'msg_' + id, model: 'claude-test',
        content: [{ type: 'tool_use', id: 'tu_' + id, name: 'Write', input: { file_path: path.join(project, 'PRD.md'), content: '# PRD\n' } }],
        usage: { input_tokens: 10, output_tokens: 2 } } },
    ];
    fs.writeFileSync(path.join(dir, id + '.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  }
}

test('the wizard relays a whole project with its deliverables in order; an oversized file is skipped', async () => {
  await withRelayPage(COLLEAGUES, async (server, page, requests) => {
    writeProjectSessions(server.home);
    const notes = path.join(server.root, 'notes.txt');
    fs.writeFileSync(notes, 'what I found');
    const exact = path.join(server.root, 'exact.bin');
    fs.writeFileSync(exact, Buffer.alloc(50 * 1024 * 1024));
    const big = path.join(server.root, 'big.bin');
    fs.writeFileSync(big, Buffer.alloc(50 * 1024 * 1024 + 1));

    await page.goto(server.pageUrl({ tab: 'relay' }));
    await waitSignedIn(page);
    await page.click('#relay-new-btn');
    await page.waitForFunction(() => document.querySelector('[data-picker-project]'));
    assert.equal(await page.locator('.picker-session').count(), 2);
    await page.click('[data-picker-project]');
    await page.waitForFunction(() => state.shareModal.sessionIds.length === 2);
    assert.equal(await page.evaluate(() => state.shareModal.shareScope), 'project');
    assert.match(await page.textContent('#share-subtitle'), /^Project Bundle · app \(2 sessions\)$/);
    assert.match(await page.textContent('#share-footer-hint'), /^2 session\(s\) attached · /);
    await page.fill('#share-title-input', 'PRD hand-over');
    await screenshot(page, 'share-wizard-step1');

    await page.click('#share-next-btn');
    await page.waitForFunction(() => !document.getElementById('share-step-2').classList.contains('is-hidden'));
    await page.waitForFunction(() => document.querySelector('#share-candidates-list [data-candidate]')
      || /No local deliverable/.test(document.getElementById('share-candidates-list').textContent));
    const hasCandidate = await page.locator('#share-candidates-list [data-candidate]').count() > 0;
    if (hasCandidate) await page.locator('#share-candidates-list [data-candidate]').first().check();
    await page.setInputFiles('#share-file-input', [notes, big, exact]);
    await waitFor(async () => (await toasts(page)).includes('big.bin exceeds the 50MB limit and was skipped'), 'the skipped-file toast');
    const staged = await page.locator('#share-staged-list .relay-card-title').allTextContents();
    assert.deepEqual(staged, ['notes.txt', 'exact.bin'], 'exactly 50 MiB is accepted');
    await page.locator('#share-staged-list [data-staged-remove="1"]').click();
    await page.fill('#share-staged-list [data-staged-note="0"]', 'my findings');
    await screenshot(page, 'share-wizard-step2');

    await page.click('#share-next-btn');
    await page.waitForFunction(() => document.querySelector('[data-org-user="8"]'));
    await page.check('[data-org-user="8"]');
    assert.equal(await page.textContent('#share-footer-hint'), 'Selected: 1 member(s)');
    await screenshot(page, 'share-wizard-step3');

    const before = requests.length;
    await page.click('#share-submit-btn');
    await page.waitForFunction(() => document.getElementById('share-modal-backdrop').classList.contains('is-hidden'));
    await page.waitForFunction(() => document.querySelector('#relay-view .relay-card.is-just-created'));
    // The list's own refresh (a scan after the first-run sync ends, say) may fall in between; it changes nothing.
    const sent = requests.slice(before).filter((r) => r.method() === 'POST').map((r) => new URL(r.url()).pathname)
      .filter((p) => p !== '/api/local/sync/scan');
    const expected = ['/api/local/sync/run', '/api/local/remote/shares'];
    if (hasCandidate) expected.push('/api/local/remote/shares/artifacts/from-path');
    expected.push('/api/local/remote/shares/artifacts');
    assert.deepEqual(sent, expected);
    const create = requests.find((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/local/remote/shares');
    const body = JSON.parse(create.postData());
    assert.equal(body.share_scope, 'project');
    assert.deepEqual([...body.session_ids].sort(), ['sess-a', 'sess-b']);
    assert.deepEqual(body.user_ids, [8]);
    assert.deepEqual(body.department_ids, []);
    assert.equal(body.title, 'PRD hand-over');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('tavoro_recent_relay_users'))), ['8']);

    const shareId = await page.getAttribute('#relay-view .relay-card.is-just-created', 'data-share-id');
    const detail = (await server.api('GET', '/api/local/remote/shares/detail?share_id=' + encodeURIComponent(shareId))).json;
    const held = detail.artifacts.map((a) => a.file_name).sort();
    assert.deepEqual(held, hasCandidate ? ['PRD.md', 'notes.txt'] : ['notes.txt']);
    const notesArt = detail.artifacts.find((a) => a.file_name === 'notes.txt');
    const res = await fetch(`${server.url}/api/local/remote/shares/artifacts/download?share_id=${shareId}&artifact_id=${notesArt.id}`,
      { headers: { 'X-Local-Token': server.token } });
    assert.equal(await res.text(), 'what I found');
    assert.ok((await toasts(page)).some((t) => /^Team relay created with \d artifact\(s\); navigated to Sent$/.test(t)));
    await screenshot(page, 'relay-sent-created');

    // The drawer lists what the server holds and deletes one without asking.
    await page.click(`#relay-view .relay-card[data-share-id="${shareId}"] [data-relay-action="details"]`);
    await page.waitForFunction((n) => [...document.querySelectorAll('#drawer-body .card-title')].some((el) => el.textContent === `Deliverables (${n})`),
      held.length);
    await screenshot(page, 'relay-sent-drawer');
    await page.click(`#drawer-body [data-drawer-relay="delete-artifact"][data-id="${notesArt.id}"]`);
    await waitFor(async () => (await toasts(page)).includes('Artifact deleted'), 'the deleted toast');
    const after = (await server.api('GET', '/api/local/remote/shares/detail?share_id=' + encodeURIComponent(shareId))).json;
    assert.deepEqual(after.artifacts.map((a) => a.file_name), held.filter((n) => n !== 'notes.txt'));
  });
});

test('handing a relay on as a read-only link that never expires', async () => {
  const parent = shareArg({ id: 'r9', is_recipient: true, my_status: 'acknowledged', title: 'Fix the flaky login test', stage: 'qa',
    session_id: 'sess-up', session_ids: ['sess-up'], shared_by_name: 'Lee', agent_types: ['codex'], project_name: 'app' });
  await withRelayPage(parent, async (server, page, requests) => {
    await page.goto(server.pageUrl({ tab: 'relay' }));
    await waitSignedIn(page);
    await page.click('[data-relay-status="acknowledged"]');
    await page.click('#relay-view [data-relay-action="hand-off"][data-id="r9"]');
    await page.waitForFunction(() => !document.getElementById('share-modal-backdrop').classList.contains('is-hidden'));
    assert.equal(await page.textContent('#share-modal-backdrop .modal-title'), 'Continue Relay');
    assert.equal(await page.evaluate(() => state.shareModal.stage), 'ops', 'the stage after qa');
    assert.equal(await page.inputValue('#share-title-input'), 'Relay: Fix the flaky login test');
    assert.match(await page.textContent('#share-upstream'), /Downstream Relay · Upstream: Fix the flaky login test/);
    await page.click('[data-share-mode="link"]');
    assert.equal(await page.isVisible('#share-step3-btn'), false, 'a link has two steps');
    await page.selectOption('#share-expiry-select', '0');
    await page.click('#share-next-btn');
    await page.waitForFunction(() => !document.getElementById('share-submit-btn').classList.contains('is-hidden'));
    assert.equal(await page.textContent('#share-submit-btn'), 'Generate Read-Only Link');
    await page.click('#share-submit-btn');
    await page.waitForFunction(() => document.querySelector('#relay-view [data-link-id].is-just-created'));
    const create = requests.find((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/local/remote/share-links');
    const body = JSON.parse(create.postData());
    assert.equal(body.expires_in_hours, 0);
    assert.equal(body.session_id, 'sess-up');
    assert.deepEqual(body.session_ids, ['sess-up']);
    assert.match(await page.textContent('#relay-view [data-link-id].is-just-created'), /Never expires/);
    assert.equal(await page.getAttribute('[data-relay-box="links"]', 'class'), 'pill is-active');
  });
});

// The controls of each wizard step stay inside their cards and the footer's hint keeps a readable
// width, on a desktop window and on a phone.
test('the wizard fits at 1440 and 390 px wide', async () => {
  for (const width of [1440, 390]) {
    const server = await startConsole({ language: 'en', signedIn: true, fakeArgs: COLLEAGUES, pathPrefix: process.env.TAVORO_FAKE_ENGINE_BIN });
    let context;
    try {
      const opened = await openPage(browser, { width, height: 900 });
      context = opened.context;
      const page = opened.page;
      writeProjectSessions(server.home);
      await page.goto(server.pageUrl({ tab: 'relay' }));
      await waitSignedIn(page);
      await page.click('#relay-new-btn');
      await page.waitForFunction(() => document.querySelector('[data-picker-project]'));
      await page.click('[data-picker-project]');
      await page.waitForFunction(() => state.shareModal.sessionIds.length === 2);
      await screenshot(page, `share-wizard-step1-${width}`);

      await page.click('#share-next-btn');
      await page.waitForFunction(() => !document.getElementById('share-analyze-engine').classList.contains('is-hidden'));
      const fits = await page.evaluate(() => {
        const card = document.getElementById('share-analyze-card').getBoundingClientRect();
        return [...document.querySelectorAll('#share-analyze-card select, #share-analyze-card button')]
          .filter((el) => el.offsetParent !== null)
          .map((el) => ({ id: el.id, left: el.getBoundingClientRect().left - card.left, right: card.right - el.getBoundingClientRect().right }));
      });
      assert.ok(fits.length > 0);
      for (const f of fits) assert.ok(f.left >= 0 && f.right >= 0, `${width} px: ${f.id} runs out of its card (${JSON.stringify(f)})`);
      await screenshot(page, `share-wizard-step2-${width}`);

      await page.click('#share-next-btn');
      await page.waitForFunction(() => document.querySelector('[data-org-user="8"]'));
      await page.check('[data-org-user="8"]');
      await page.check('[data-org-user="7"]');
      const hint = await page.evaluate(() => {
        const el = document.getElementById('share-footer-hint');
        const footer = el.parentElement.getBoundingClientRect();
        return { width: el.getBoundingClientRect().width, footer: footer.width, lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)) };
      });
      assert.ok(hint.width >= Math.min(240, hint.footer - 40), `${width} px: the footer hint is squeezed to ${hint.width} px`);
      assert.ok(hint.lines <= 2, `${width} px: the footer hint runs over ${hint.lines} lines`);
      await screenshot(page, `share-wizard-step3-${width}`);
      assert.deepEqual(opened.errors.map(String), [], 'the page threw');
    } finally {
      if (context) await context.close();
      await server.close();
    }
  }
});
