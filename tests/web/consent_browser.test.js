// The consent view against the real console: held sessions made by `tavoro hook` in upload mode "ask",
// the four answers and what they write, moving on through the queue, and the bridge to the app shell.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startConsole, launchBrowser, openPage, screenshot, waitFor } = require('./harness');

let browser;
test.before(async () => {
  browser = await launchBrowser();
});
test.after(async () => {
  await browser.close();
});

async function withConsole(options, body) {
  const server = await startConsole(Object.assign({ language: 'en', signedIn: true, policy: { upload_mode: 'ask' } }, options));
  const pages = [];
  try {
    await body(server, async (pageOptions) => {
      const opened = await openPage(browser, Object.assign({ width: 380, height: 244 }, pageOptions));
      pages.push(opened);
      return opened;
    });
    for (const { errors } of pages) assert.deepEqual(errors.map(String), [], 'the page threw');
  } finally {
    for (const { context } of pages) await context.close();
    await server.close();
  }
}

// Three held sessions in three project folders.
async function holdThree(server) {
  const projects = [];
  for (const name of ['alpha', 'beta', 'gamma']) {
    const dir = path.join(server.home, 'work', name);
    fs.mkdirSync(dir, { recursive: true });
    await server.promptHook('sess-' + name, 'work on ' + name, dir);
    projects.push(dir);
  }
  const held = await server.api('GET', '/api/local/pending');
  assert.equal(held.json.pending.length, 3);
  return projects;
}

function resolveBodies(requests) {
  return requests.filter((r) => r.url().endsWith('/api/local/pending/resolve')).map((r) => JSON.parse(r.postData()));
}

async function openConsent(server, open, key, pageOptions) {
  const opened = await open(pageOptions);
  await opened.page.goto(server.pageUrl({ view: 'consent', session_key: key, t: '123' }));
  await opened.page.waitForFunction(() => state.consentSession
    || !document.getElementById('consent-empty-state').classList.contains('is-hidden'));
  return opened;
}

const card = (page) => page.evaluate(() => ({
  title: document.getElementById('consent-session-title').textContent,
  project: document.getElementById('consent-project-name').textContent,
  path: document.getElementById('consent-workspace-path').textContent,
  more: document.getElementById('consent-more-badge').classList.contains('is-hidden') ? '' : document.getElementById('consent-more-badge').textContent,
  prompt: document.getElementById('consent-event-badge').textContent,
  agent: document.getElementById('consent-agent-badge').textContent,
  checked: document.getElementById('allow-project-checkbox').checked,
  deny: document.getElementById('consent-btn-deny').textContent,
  empty: !document.getElementById('consent-empty-state').classList.contains('is-hidden'),
}));

test('Sync releases the session to the queue and the server, then the next held session shows', async () => {
  await withConsole({}, async (server, open) => {
    const projects = await holdThree(server);
    const { page, requests } = await openConsent(server, open, 'claude-code:sess-alpha');
    assert.equal(await page.title(), 'Tavoro · Session Sync Consent');
    assert.equal(await page.evaluate(() => document.body.className), 'mode-consent');
    assert.deepEqual(await card(page), {
      title: 'work on alpha', project: 'alpha', path: projects[0], more: '+2 in queue', prompt: 'Prompt #1',
      agent: 'Claude Code', checked: true, deny: 'Ignore', empty: false,
    });
    await screenshot(page, 'consent-en');

    await page.click('#consent-btn-allow');
    await page.waitForFunction(() => document.getElementById('consent-session-title').textContent !== 'work on alpha');
    const next = (await server.api('GET', '/api/local/pending')).json.pending[0];
    assert.equal((await card(page)).title, next.title, 'the first remaining held session');
    assert.deepEqual(resolveBodies(requests), [{ session_key: 'claude-code:sess-alpha', allow_session: true, project_decision: 'allow' }]);
    assert.equal((await card(page)).more, '+1 in queue');
    const policy = server.readJSON('policy.json');
    assert.equal(policy.session_decisions['claude-code:sess-alpha'].decision, 'allow');
    assert.ok(policy.project_rules.some((r) => r.path === projects[0] && r.decision === 'allow'));
    // The released events were queued and uploaded: the queue empties and the session is no longer held.
    await waitFor(async () => (await server.api('GET', '/api/local/status')).json.queue_count === 0, 'the upload');
    const held = (await server.api('GET', '/api/local/pending')).json.pending.map((p) => p.session_key);
    assert.deepEqual(held.sort(), ['claude-code:sess-beta', 'claude-code:sess-gamma']);
  });
});

test('Ignore on a bound project writes its deny rule; Skip denies the session alone', async () => {
  await withConsole({}, async (server, open) => {
    const projects = await holdThree(server);
    const { page, requests } = await openConsent(server, open, 'claude-code:sess-beta');
    assert.equal((await card(page)).title, 'work on beta');
    await page.uncheck('#allow-project-checkbox');
    await page.click('#consent-btn-deny');
    await page.waitForFunction(() => document.getElementById('consent-session-title').textContent !== 'work on beta');
    await page.click('#consent-btn-skip');
    await page.waitForFunction(() => document.getElementById('consent-more-badge').classList.contains('is-hidden'));
    const bodies = resolveBodies(requests);
    assert.deepEqual(bodies[0], { session_key: 'claude-code:sess-beta', allow_session: false, project_decision: 'deny' },
      'a bound project is ignored whatever the box says');
    assert.equal(bodies[1].project_decision, '');
    assert.equal(bodies[1].allow_session, false);
    const policy = server.readJSON('policy.json');
    assert.ok(policy.project_rules.some((r) => r.path === projects[1] && r.decision === 'deny'));
    assert.equal(policy.project_rules.length, 1, 'Skip stores no rule');
    assert.equal(policy.session_decisions[bodies[1].session_key].decision, 'deny');
  });
});

test('a temporary session: Ignore with the box unchecked denies only the session', async () => {
  await withConsole({ policy: { upload_mode: 'ask', default_allow_project_box: false } }, async (server, open) => {
    await server.promptHook('sess-temp', 'a quick question', '');
    const { page, requests } = await openConsent(server, open, 'claude-code:sess-temp');
    const shown = await card(page);
    assert.equal(shown.project, 'Temp Session');
    assert.equal(shown.path, 'Not linked to a local project folder');
    assert.equal(shown.checked, false);
    assert.equal(await page.textContent('#allow-project-label'), 'Auto-sync all temporary sessions');
    await page.click('#consent-btn-deny');
    await page.waitForFunction(() => !document.getElementById('consent-empty-state').classList.contains('is-hidden'));
    assert.deepEqual(resolveBodies(requests), [{ session_key: 'claude-code:sess-temp', allow_session: false, project_decision: '' }]);
    const policy = server.readJSON('policy.json');
    assert.equal((policy.project_rules || []).length, 0);
    assert.equal(policy.session_decisions['claude-code:sess-temp'].decision, 'deny');
    assert.ok(requests.some((r) => r.url().endsWith('/api/local/pending/dismiss')), 'the last answer closes the view');
  });
});

test('Later keeps the session held; a stale key shows the first held session, none held the empty state', async () => {
  await withConsole({}, async (server, open) => {
    await holdThree(server);
    const first = (await server.api('GET', '/api/local/pending')).json.pending[0];
    const { page, requests } = await openConsent(server, open, 'claude-code:gone');
    assert.equal((await card(page)).title, first.title);
    await page.click('#consent-btn-later');
    await waitFor(() => requests.some((r) => r.url().endsWith('/api/local/pending/dismiss')), 'the dismissal');
    const dismiss = requests.find((r) => r.url().endsWith('/api/local/pending/dismiss'));
    assert.deepEqual(JSON.parse(dismiss.postData()), { session_key: first.session_key });
    assert.equal(resolveBodies(requests).length, 0);
    assert.equal((await server.api('GET', '/api/local/pending')).json.pending.length, 3);
  });
  await withConsole({}, async (server, open) => {
    const { page } = await openConsent(server, open, 'claude-code:gone');
    assert.equal((await card(page)).empty, true);
    assert.equal(await page.textContent('#consent-empty-state p'), 'No pending sessions to confirm.');
  });
});

test('an answer given elsewhere moves the card on; a consent request replaces it', async () => {
  await withConsole({}, async (server, open) => {
    await holdThree(server);
    const { page } = await openConsent(server, open, 'claude-code:sess-alpha');
    await server.api('POST', '/api/local/pending/resolve', { session_key: 'claude-code:sess-alpha', allow_session: false, project_decision: '' });
    await page.waitForFunction(() => document.getElementById('consent-session-title').textContent !== 'work on alpha');
    const dir = path.join(server.home, 'work', 'delta');
    fs.mkdirSync(dir, { recursive: true });
    await server.promptHook('sess-delta', 'work on delta', dir);
    await page.waitForFunction(() => document.getElementById('consent-session-title').textContent === 'work on delta');
  });
});

test('inside the app shell the view talks to the bridge; without it, to the console', async () => {
  await withConsole({}, async (server, open) => {
    await holdThree(server);
    const bridged = await open();
    await bridged.context.addInitScript(() => {
      window.__bridge = [];
      window.webkit = { messageHandlers: { tavoro: { postMessage: (m) => window.__bridge.push(m) } } };
    });
    await bridged.page.goto(server.pageUrl({ view: 'consent', session_key: 'claude-code:sess-alpha' }));
    await bridged.page.waitForFunction(() => state.consentSession && state.consentSession.session_key === 'claude-code:sess-alpha');
    await bridged.page.click('#consent-btn-later');
    await bridged.page.waitForFunction(() => window.__bridge.length === 1);
    assert.deepEqual(await bridged.page.evaluate(() => window.__bridge), [{ action: 'closeConsent' }]);
    await bridged.page.evaluate(() => renderConsentCard(null, 0));
    await bridged.page.click('#consent-open-main-btn');
    assert.deepEqual(await bridged.page.evaluate(() => window.__bridge[1]), { action: 'openMain', tab: 'overview' });
    assert.equal(bridged.requests.filter((r) => r.url().endsWith('/api/local/window/open')).length, 0);

    const plain = await open();
    await plain.page.goto(server.pageUrl({ view: 'consent', session_key: 'claude-code:none-held' }));
    await plain.page.waitForFunction(() => state.consentSession);
    await plain.page.evaluate(() => renderConsentCard(null, 0));
    await plain.page.click('#consent-open-main-btn');
    await waitFor(() => plain.requests.find((r) => r.url().endsWith('/api/local/window/open')), 'the window route');
    const opened = plain.requests.find((r) => r.url().endsWith('/api/local/window/open'));
    assert.deepEqual(JSON.parse(opened.postData()), { tab: 'overview' });
  });
});

test('a failed answer keeps the card and re-enables the buttons', async () => {
  await withConsole({}, async (server, open) => {
    await holdThree(server);
    const { page } = await openConsent(server, open, 'claude-code:sess-alpha');
    await server.api('POST', '/api/local/pending/resolve', { session_key: 'claude-code:sess-alpha', allow_session: false, project_decision: '' });
    // The card still shows alpha until the event arrives; answer it again before it moves on.
    await page.evaluate(() => { state.consentSessionKey = 'claude-code:sess-alpha'; return resolveConsent(true, ''); });
    await page.waitForFunction(() => [...document.querySelectorAll('.toast-error')].some((t) => t.textContent.startsWith('Failed to submit choice: ')));
    assert.equal(await page.evaluate(() => ['consent-btn-allow', 'consent-btn-skip', 'consent-btn-deny', 'consent-btn-later']
      .every((id) => !document.getElementById(id).disabled)), true);
  });
});

test('the consent card in Chinese, and the page never renders outside text as markup', async () => {
  const hostile = '<img src=x onerror="window.__x=1">';
  await withConsole({ language: 'zh-CN' }, async (server, open) => {
    const dir = path.join(server.home, hostile);
    fs.mkdirSync(dir);
    await server.promptHook('sess-zh', hostile, dir);
    const { page } = await openConsent(server, open, 'claude-code:sess-zh');
    const shown = await card(page);
    assert.equal(shown.title, hostile);
    assert.equal(shown.project, hostile);
    assert.equal(shown.prompt, '第 1 条提示词');
    assert.equal(shown.deny, '忽略项目');
    assert.equal(await page.evaluate(() => window.__x), undefined);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
    await server.promptHook('sess-zh-2', '第二个会话', path.join(server.home));
    await page.evaluate(() => loadConsentSession());
    await page.waitForFunction(() => !document.getElementById('consent-more-badge').classList.contains('is-hidden'));
    assert.equal((await card(page)).more, '队列中还有 1 个');
    await screenshot(page, 'consent-zh-CN');
  });
});

test('Sync holds focus through the queue, Enter answers, the last answer dismisses once and clears the badge', async () => {
  await withConsole({}, async (server, open) => {
    await holdThree(server);
    const { page, requests } = await openConsent(server, open, 'claude-code:sess-alpha');
    const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'consent-btn-allow');
    for (let answered = 1; answered <= 3; answered += 1) {
      await page.keyboard.press('Enter');
      await waitFor(() => resolveBodies(requests).length === answered, 'answer ' + answered);
      if (answered < 3) {
        await page.waitForFunction((n) => state.consentSession && (state.pending || []).length === 3 - n
          && !document.getElementById('consent-btn-allow').disabled, answered);
        assert.equal(await focused(), 'consent-btn-allow', 'after answer ' + answered);
      }
    }
    await page.waitForFunction(() => !document.getElementById('consent-empty-state').classList.contains('is-hidden'));
    assert.equal(await page.locator('#consent-agent-badge').isHidden(), true, 'the empty state shows the last agent');
    const held = await server.api('GET', '/api/local/pending');
    assert.equal(held.json.pending.length, 0);
    const dismissals = () => requests.filter((r) => r.url().endsWith('/api/local/pending/dismiss')).length;
    await waitFor(() => dismissals() >= 1, 'the dismissal');
    // The console's event for the last answer finishes the same session again: nothing more is sent.
    await page.evaluate(() => finishConsent('claude-code:sess-gamma'));
    assert.equal(dismissals(), 1);
    assert.equal(resolveBodies(requests).length, 3);
    assert.deepEqual(resolveBodies(requests).map((b) => b.allow_session), [true, true, true]);
  });
});
