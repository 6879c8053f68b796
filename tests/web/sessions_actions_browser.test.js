// What the sessions view sends and when it draws: a sync carries the terms its preview used, cloud
// sessions are deleted one or several at a time, and the local rows do not wait for a slow server.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startConsole, launchBrowser, openPage, screenshot, waitFor, waitSignedIn, writeClaudeSession } = require('./harness');

const START = Date.now();
const hoursAgo = (h) => new Date(START - h * 3600 * 1000).toISOString();
const FAKE_KEY = 'tvk_fake_0123456789abcdef';

// Cloud-only sessions the fake lists and deletes; the ids need encoding in a query.
const CLOUD_IDS = ['cloud+one&x=1', 'cloud two', 'cloud-three', 'cloud-four', 'cloud-five'];
function cloudSessionArgs() {
  return CLOUD_IDS.flatMap((id, i) => ['--session', JSON.stringify({ session_id: id, agent_type: 'cursor', total_events: 2,
    total_tokens: 100, title: 'remote ' + id, project_name: 'cloud', last_activity_at: hoursAgo(5 + i), employee_id: 'E100',
    employee_name: 'Dana', is_mine: true })]);
}

async function withSessions(options, fn) {
  const server = await startConsole(Object.assign({ signedIn: true, language: 'en', fakeArgs: cloudSessionArgs() }, options, {
    policy: Object.assign({ upload_mode: 'manual' }, options.policy) }));
  const browser = await launchBrowser();
  try {
    await fn(server, browser);
  } finally {
    await browser.close();
    await server.close();
  }
}

async function openSessions(server, browser) {
  const opened = await openPage(browser, { height: 1000 });
  await opened.page.goto(server.pageUrl() + '#sessions');
  await waitSignedIn(opened.page);
  await opened.page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading && document.querySelector('.session-row'));
  return opened;
}

async function fakeGet(server, route) {
  const res = await fetch(server.fakeUrl + route, { headers: { Authorization: 'Bearer ' + FAKE_KEY } });
  return res.json();
}

const row = (page, uid) => page.locator(`.session-row[data-row-uid="${uid}"]`);

test('a sync started from the drawer or for a relay uploads the prompt its preview showed', async () => {
  const prompt = 'ship Bluebird with the Falcon key';
  const cases = [
    { name: 'stored terms only', session: 'terms-stored', box: null, preview: 'ship [REDACTED] with the Falcon key' },
    { name: 'an unsaved added term', session: 'terms-added', box: 'Bluebird\nFalcon', preview: 'ship [REDACTED] with the [REDACTED] key' },
    { name: 'an unsaved removed term', session: 'terms-removed', box: '', preview: prompt },
    { name: 'an unsaved added term, synced for a relay', session: 'terms-relay', box: 'Bluebird\nFalcon',
      preview: 'ship [REDACTED] with the [REDACTED] key', viaRelay: true },
  ];
  await withSessions({ policy: { custom_redact_terms: ['Bluebird'] } }, async (server, browser) => {
    cases.forEach((c, i) => writeClaudeSession(server.home, 'app', c.session, prompt, 2 + i));
    const { page, errors } = await openSessions(server, browser);
    for (const c of cases) {
      if (c.box !== null) {
        await page.evaluate(() => switchTab('settings'));
        await page.evaluate(() => { document.getElementById('settings-rules-redact-fold').open = true; });
        await page.locator('#privacy-terms-input').fill(c.box);
        await page.evaluate(() => switchTab('sessions'));
      }
      await row(page, 'claude-code:' + c.session).locator('[data-row-action="detail"]').click();
      await page.waitForFunction(() => document.querySelector('#drawer-body .turn-card'));
      const shown = (await page.locator('#drawer-body .turn-card .turn-text').first().textContent()).trim();
      assert.equal(shown, c.preview, c.name + ': the preview');
      if (c.viaRelay) {
        // The project's "Relay Selected" syncs the ticked row before the wizard opens.
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.getElementById('drawer-backdrop').classList.contains('is-hidden'));
        await row(page, 'claude-code:' + c.session).locator('.tree-row-check').check();
        await page.locator('.tree-project', { has: row(page, 'claude-code:' + c.session) })
          .locator(':scope > .tree-header [data-project-action="relay-selected"]').click();
      } else {
        await page.locator('#drawer-footer [data-drawer-action="sync"]').click();
      }
      const sent = await waitFor(async () => (await fakeGet(server, '/fake/uploaded-events')).events
        .find((e) => e.session_id === c.session && e.prompt), c.name + ': the upload');
      assert.equal(sent.prompt, shown, c.name + ': the server received what the preview showed');
      await page.waitForFunction(() => !state.sessions.loading);
    }
    assert.deepEqual(server.readJSON('policy.json').custom_redact_terms, ['Bluebird'], 'the box was never saved');

    // A term across the title's 100th character: the drawer's title shows no start of it.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !hasAnyOpenOverlay());
    writeClaudeSession(server.home, 'app', 'long-title', 'a'.repeat(94) + ' Bluebird and more', 1);
    await page.locator('#sessions-refresh-btn').click();
    await page.waitForFunction(() => !state.sessions.loading && document.querySelector('.session-row[data-row-uid="claude-code:long-title"]'));
    await row(page, 'claude-code:long-title').locator('[data-row-action="detail"]').click();
    await page.waitForFunction(() => document.querySelector('#drawer-body .turn-card'));
    assert.equal(await page.locator('#drawer-title').textContent(), 'a'.repeat(94) + ' [REDA');
    assert.deepEqual(errors, []);
  });
});

test('cloud sessions are deleted from the row, the drawer and the bulk bar, one or two at a time', async () => {
  const cases = [
    { name: 'the row\'s Delete', ids: [CLOUD_IDS[0]], start: async (page) => row(page, 'remote:' + CLOUD_IDS[0]).locator('[data-row-action="delete"]').click() },
    { name: 'the drawer\'s Delete Cloud', ids: [CLOUD_IDS[1]], start: async (page) => {
      await row(page, 'remote:' + CLOUD_IDS[1]).locator('[data-row-action="detail"]').click();
      await page.locator('#drawer-footer [data-drawer-action="delete"]').click();
    } },
    { name: 'the bulk button with one row ticked', ids: [CLOUD_IDS[2]], start: async (page) => {
      await row(page, 'remote:' + CLOUD_IDS[2]).locator('.tree-row-check').check();
      await page.locator('#sessions-batch-delete-btn').click();
    } },
    { name: 'the bulk button with two rows ticked', ids: [CLOUD_IDS[3], CLOUD_IDS[4]], start: async (page) => {
      for (const id of [CLOUD_IDS[3], CLOUD_IDS[4]]) await row(page, 'remote:' + id).locator('.tree-row-check').check();
      await page.locator('#sessions-batch-delete-btn').click();
    } },
  ];
  await withSessions({}, async (server, browser) => {
    writeClaudeSession(server.home, 'app', 'local-one', 'a local session', 2);
    const { page, errors } = await openSessions(server, browser);
    for (const c of cases) {
      await c.start(page);
      await page.locator('#delete-modal-confirm-btn').click();
      const toast = c.ids.length === 1 ? 'Deleted 1 cloud session(s)' : 'Deleted 2 cloud session(s)';
      await page.waitForFunction((text) => [...document.querySelectorAll('.toast')].some((t) => t.textContent === text), toast);
      assert.equal(await page.locator('.toast-error').count(), 0, c.name + ': ' + (await page.locator('.toast-error').allTextContents()));
      await page.waitForFunction(() => !state.sessions.loading);
      for (const id of c.ids) assert.equal(await row(page, 'remote:' + id).count(), 0, c.name + ': the row of ' + id + ' is gone');
      const listed = (await fakeGet(server, '/api/v1/sessions')).sessions.map((s) => s.session_id);
      for (const id of c.ids) assert.ok(!listed.includes(id), c.name + ': the server still has ' + id);
      await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
    }
    assert.equal(await row(page, 'claude-code:local-one').count(), 1, 'the local row stays');
    await screenshot(page, 'sessions-after-deletes-en');
    assert.deepEqual(errors, []);
  });
});

test('the local rows are drawn while the cloud list is still on its way; its rows or its error follow', async () => {
  await withSessions({}, async (server, browser) => {
    writeClaudeSession(server.home, 'app', 'local-one', 'a local session', 2);
    const { page, errors } = await openPage(browser, { height: 1000 });
    // The console's cloud list is held until the test lets it go, as a server that hangs would hold it.
    const held = [];
    await page.route((url) => url.pathname === '/api/local/remote/sessions', (route) => { held.push(route); });
    await page.goto(server.pageUrl() + '#sessions');
    await waitSignedIn(page);
    await waitFor(() => held.length === 1, 'the cloud list request');
    await page.waitForFunction(() => document.querySelector('.session-row[data-row-uid="claude-code:local-one"]'));
    assert.equal(await page.evaluate(() => state.sessions.loading), true, 'the load is still waiting for the cloud list');
    assert.equal(await page.locator('.session-row[data-row-uid^="remote:"]').count(), 0);
    assert.match(await page.locator('#sessions-summary').textContent(), /^1 session · 0 synced$/);
    await screenshot(page, 'sessions-local-first-en');
    await held[0].continue();
    await page.waitForFunction((n) => document.querySelectorAll('.session-row[data-row-uid^="remote:"]').length === n
      && !state.sessions.loading, CLOUD_IDS.length);
    assert.equal(await page.locator('.session-row[data-row-uid="claude-code:local-one"]').count(), 1);

    // A reload whose cloud list fails: the local rows come, then the error as the view shows it.
    await page.locator('#sessions-refresh-btn').click();
    await waitFor(() => held.length === 2, 'the second cloud list request');
    await page.waitForFunction(() => document.querySelector('.session-row[data-row-uid="claude-code:local-one"]') && state.sessions.loading);
    await held[1].fulfill({ status: 502, contentType: 'application/json', body: JSON.stringify({ error: 'gateway down' }) });
    await page.waitForFunction(() => !state.sessions.loading);
    assert.equal(await page.locator('#sessions-remote-hint').textContent(), 'Failed to load cloud sessions (gateway down); showing local sessions only.');
    assert.equal(await page.locator('.session-row[data-row-uid="claude-code:local-one"]').count(), 1);
    assert.equal(await page.locator('.session-row[data-row-uid^="remote:"]').count(), 0);
    assert.deepEqual(errors, []);
  });
});

test('opened on the sessions tab, the local rows do not wait for a status that waits on the server', async () => {
  await withSessions({}, async (server, browser) => {
    writeClaudeSession(server.home, 'app', 'local-one', 'a local session', 2);
    const { page, errors } = await openPage(browser, { height: 1000 });
    // The status asks the server who is signed in; a server that hangs holds it.
    const held = [];
    let released = false;
    await page.route((url) => url.pathname === '/api/local/status', (route) => (released ? route.continue() : held.push(route)));
    await page.goto(server.pageUrl() + '#sessions');
    await waitFor(() => held.length >= 1, 'the status request');
    await page.waitForFunction(() => document.querySelector('.session-row[data-row-uid="claude-code:local-one"]'));
    assert.equal(await page.evaluate(() => state.status), null);
    assert.equal(await page.evaluate(() => state.sessions.loading), true, 'the load still waits for the cloud list');
    released = true;
    for (const route of held) await route.continue();
    await page.waitForFunction((n) => document.querySelectorAll('.session-row[data-row-uid^="remote:"]').length === n
      && !state.sessions.loading, CLOUD_IDS.length);
    assert.equal(await page.locator('.session-row[data-row-uid="claude-code:local-one"]').count(), 1);

    // This page saw the account: the next one asks for the cloud list while its status is still held.
    released = false;
    held.length = 0;
    const clouds = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/local/remote/sessions') clouds.push(r); });
    await page.reload();
    await waitFor(() => held.length >= 1 && clouds.length === 1, 'the cloud list asked for before the status is in');
    released = true;
    for (const route of held) await route.continue();
    await page.waitForFunction((n) => document.querySelectorAll('.session-row[data-row-uid^="remote:"]').length === n
      && !state.sessions.loading, CLOUD_IDS.length);
    assert.equal(clouds.length, 1, 'the view took the early list');
    assert.deepEqual(errors, []);
  });
});

// One turn whose answer edits a file of the "app" project.
function writeEditingSession(home, session, prompt, file, hour) {
  const cwd = path.join(home, 'work', 'app');
  const dir = path.join(home, '.claude', 'projects', '-w-app');
  fs.mkdirSync(dir, { recursive: true });
  const at = hoursAgo(hour);
  const lines = [
    { type: 'user', sessionId: session, cwd, timestamp: at, message: { role: 'user', content: prompt } },
    { type: 'assistant', sessionId: session, cwd, timestamp: at, message: { id: 'm-' + session, role: 'assistant', model: 'claude-test',
      content: [{ type: 'text', text: 'done' }, { type: 'tool_use', id: 'edit-1', name: 'Edit',
        input: { file_path: path.join(cwd, file), old_string: 'a', new_string: 'b' } }],
      usage: { input_tokens: 100, output_tokens: 20 } } },
  ];
  fs.writeFileSync(path.join(dir, session + '.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
}

test('drawn from brief rows, the list still finds a session by the end of its first prompt, and its relay carries its files', async () => {
  await withSessions({}, async (server, browser) => {
    // The word lies past what the title and the summary keep of the prompt.
    writeEditingSession(server.home, 'long-prompt', 'tidy the parser '.repeat(12) + 'quokka', 'src/quokka.cpp', 2);
    writeClaudeSession(server.home, 'app', 'other', 'something else', 3);
    const { page, requests, errors } = await openPage(browser, { height: 1000 });
    // The full scans (the full rows, asked for when first needed, and a quiet reload's) wait until the
    // test lets them go.
    const held = [];
    let holding = true;
    await page.route((url) => url.pathname === '/api/local/sync/scan', (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      return body.brief || !holding ? route.continue() : held.push(route);
    });
    const loaded = () => page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading
      && document.querySelector('.session-row[data-row-uid="claude-code:long-prompt"]'));
    const shownRows = () => page.locator('#sessions-list .session-row').count();
    await page.goto(server.pageUrl() + '#sessions');
    await waitSignedIn(page);
    await loaded();
    assert.equal(await page.evaluate(() => state.sessions.localRaw.find((r) => r.session_id === 'long-prompt').first_prompt), undefined);
    assert.equal(held.length, 0, 'nothing asked for the full rows yet');

    // A search asks for them and is drawn when they come, not before.
    const all = await shownRows();
    await page.locator('#sessions-search-input').fill('quokka');
    await waitFor(() => held.length === 1, 'the full rows asked for');
    assert.equal(await shownRows(), all, 'the list waits for the full rows');
    await held.shift().continue();
    await page.waitForFunction(() => document.querySelectorAll('#sessions-list .session-row').length === 1);
    assert.equal(await row(page, 'claude-code:long-prompt').count(), 1);

    // A relay waits for them too (the sync before it starts a quiet reload beside them): it opens once
    // they are in, with the files.
    await page.reload();
    await loaded();
    await row(page, 'claude-code:long-prompt').locator('.tree-row-check').check();
    await page.locator('.tree-project', { has: row(page, 'claude-code:long-prompt') })
      .locator(':scope > .tree-header [data-project-action="relay-selected"]').click();
    await waitFor(() => held.length === 2, 'the quiet reload and the full rows asked for');
    const artifactScans = () => requests.filter((r) => new URL(r.url()).pathname === '/api/local/sessions/artifacts');
    assert.equal(artifactScans().length, 0, 'the wizard waits');
    holding = false;
    for (const route of held.splice(0)) await route.continue();
    const artifacts = await waitFor(() => artifactScans()[0], 'the wizard\'s artifact scan');
    assert.deepEqual(JSON.parse(artifacts.postData()).files_touched, [path.join(server.home, 'work', 'app', 'src/quokka.cpp')]);
    assert.deepEqual(errors, []);
  });
});
