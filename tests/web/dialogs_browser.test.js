// Sign-in and onboarding, the overlay stack, the confirmation dialog and the keyboard, against the
// real console and the fake remote server.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startConsole, launchBrowser, openPage, screenshot, waitFor, waitSignedIn, focusEscapes } = require('./harness');

const HOSTILE = '<img src=x onerror="window.__x=1">';
let browser;
test.before(async () => {
  browser = await launchBrowser();
});
test.after(async () => {
  await browser.close();
});

async function withConsole(options, body) {
  const server = await startConsole(Object.assign({ language: 'en' }, options));
  const pages = [];
  try {
    await body(server, async (pageOptions) => {
      const opened = await openPage(browser, pageOptions);
      pages.push(opened);
      return opened;
    });
    for (const { errors } of pages) assert.deepEqual(errors.map(String), [], 'the page threw');
  } finally {
    for (const { context } of pages) await context.close();
    await server.close();
  }
}

const isOpen = (page, id) => page.evaluate((x) => !document.getElementById(x).classList.contains('is-hidden'), id);
const toastTexts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent));

test('the sign-in dialog opens once while signed out; closing it marks onboarding done', async () => {
  await withConsole({ policy: { onboarding_completed: false } }, async (server, open) => {
    const { page, requests } = await open();
    await page.goto(server.pageUrl());
    await page.waitForFunction(() => !document.getElementById('onboarding-backdrop').classList.contains('is-hidden'));
    assert.equal(await page.textContent('#ob-step1-badge'), 'Pending');
    assert.equal(await page.textContent('#ob-server-url-display'), server.fakeUrl);
    assert.equal(await page.textContent('#ob-browser-login-btn'), 'Sign In via Browser');
    await screenshot(page, 'sign-in-dialog-en');
    await page.click('#onboarding-backdrop .modal-header [data-close-overlay]');
    assert.equal(await isOpen(page, 'onboarding-backdrop'), false);
    await waitFor(() => requests.find((r) => r.method() === 'PUT' && r.url().endsWith('/api/local/policy')), 'the onboarding mark');
    const mark = requests.find((r) => r.method() === 'PUT' && r.url().endsWith('/api/local/policy'));
    assert.deepEqual(JSON.parse(mark.postData()), { onboarding_completed: true });
    await waitFor(() => server.readJSON('policy.json').onboarding_completed === true, 'policy.json');
    // Later status cycles do not open it again.
    await server.api('POST', '/api/local/language', { language: 'en' });
    await page.evaluate(() => refreshStatusAndPending());
    assert.equal(await isOpen(page, 'onboarding-backdrop'), false);
    // The account button opens it on demand.
    await page.click('#sidebar-account-btn');
    assert.equal(await isOpen(page, 'onboarding-backdrop'), true);
  });
});

test('the server editor refuses what is not http(s) before any request and accepts HTTPS in capitals', async () => {
  await withConsole({}, async (server, open) => {
    const { page, requests } = await open();
    await page.goto(server.pageUrl());
    await page.waitForFunction(() => !document.getElementById('onboarding-backdrop').classList.contains('is-hidden'));
    await page.click('#ob-edit-server-btn');
    assert.equal(await isOpen(page, 'ob-server-edit-row'), true);
    for (const bad of ['ftp://x', 'https://a b', '']) {
      await page.fill('#ob-server-url-input', bad);
      await page.click('#ob-save-server-btn');
      assert.equal(await page.evaluate(() => document.getElementById('ob-server-url-hint').className), 'server-url-hint is-error', bad);
    }
    assert.equal(requests.filter((r) => r.url().endsWith('/api/local/auth/config')).length, 0);
    assert.match(await page.textContent('#ob-server-url-hint'), /^Enter a remote server URL \(https:/);
    await page.fill('#ob-server-url-input', 'ftp://x');
    await page.click('#ob-browser-login-btn');
    assert.ok((await toastTexts(page)).includes('Server URL must start with http:// or https://'));
    assert.equal(requests.filter((r) => r.url().endsWith('/api/local/auth/login/start')).length, 0);

    const upper = server.fakeUrl.replace('http://', 'HTTP://');
    await page.fill('#ob-server-url-input', upper);
    await page.click('#ob-save-server-btn');
    await waitFor(() => requests.find((r) => r.url().endsWith('/api/local/auth/config')), 'the save');
    assert.deepEqual(JSON.parse(requests.find((r) => r.url().endsWith('/api/local/auth/config')).postData()), { server_url: upper });
    await page.waitForFunction(() => document.getElementById('ob-server-url-hint').className === 'server-url-hint is-ok');
    assert.match(await page.textContent('#ob-server-url-hint'), /connected to server \(v/);
    assert.equal(await isOpen(page, 'ob-server-edit-row'), false);
  });
});

test('a pasted code signs in against the fake server', async () => {
  await withConsole({ fakeArgs: ['--exchange-code', 'TV-ABCD-1234'] }, async (server, open) => {
    const { page, requests } = await open();
    await page.goto(server.pageUrl());
    await page.waitForFunction(() => !document.getElementById('onboarding-backdrop').classList.contains('is-hidden'));
    await page.click('#ob-toggle-exchange-btn');
    await page.click('#ob-exchange-code-btn');
    assert.equal(await page.textContent('#ob-exchange-error'), 'Enter the authorization code from your browser');
    assert.equal(requests.filter((r) => r.url().endsWith('/api/local/auth/exchange')).length, 0);
    await page.fill('#ob-exchange-code-input', '  TV-ABCD-1234 ');
    await page.press('#ob-exchange-code-input', 'Enter');
    await page.waitForFunction(() => document.getElementById('onboarding-backdrop').classList.contains('is-hidden'));
    await waitSignedIn(page);
    const body = JSON.parse(requests.find((r) => r.url().endsWith('/api/local/auth/exchange')).postData());
    assert.equal(body.exchange_code, 'TV-ABCD-1234');
    await waitFor(async () => (await toastTexts(page)).some((t) => /^(Team account signed in|Signed in and auto-connected)/.test(t)), 'the toast');
    const status = (await server.api('GET', '/api/local/status')).json;
    assert.equal(status.connected, true);
  });
});

test('an error text from the server shows as text under the code box', async () => {
  const reply = JSON.stringify({ status: 'invalid', error: HOSTILE });
  await withConsole({ fakeArgs: ['--reply', 'POST', '/api/auth/cli/exchange', '400', reply] }, async (server, open) => {
    const { page } = await open();
    await page.goto(server.pageUrl());
    await page.waitForFunction(() => !document.getElementById('onboarding-backdrop').classList.contains('is-hidden'));
    await page.click('#ob-toggle-exchange-btn');
    await page.fill('#ob-exchange-code-input', 'TV-NOPE');
    await page.click('#ob-exchange-code-btn');
    await page.waitForFunction(() => document.getElementById('ob-exchange-error').textContent !== '');
    assert.ok((await page.textContent('#ob-exchange-error')).includes(HOSTILE));
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
    assert.equal(await page.evaluate(() => window.__x), undefined);
    assert.equal(await page.inputValue('#ob-exchange-code-input'), 'TV-NOPE', 'a refused code stays in the box');
  });
});

test('Escape closes the top overlay only; shortcuts wait until no overlay is open', async () => {
  await withConsole({ signedIn: true }, async (server, open) => {
    const { page } = await open();
    await page.goto(server.pageUrl({ tab: 'overview' }));
    await waitSignedIn(page);
    await page.evaluate(() => {
      openOverlay('share-modal-backdrop');
      openConfirmModal({ desc: 'sure?', onConfirm: () => {} });
    });
    await page.keyboard.press('Escape');
    assert.deepEqual([await isOpen(page, 'confirm-modal-backdrop'), await isOpen(page, 'share-modal-backdrop')], [false, true]);
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page, 'share-modal-backdrop'), false);

    await page.evaluate(() => openDrawer('', 'A session', '<p>body</p>', '<button>x</button>'));
    assert.equal(await page.textContent('#drawer-kicker'), 'Session Detail');
    await page.keyboard.press('Control+2');
    assert.equal(await page.evaluate(() => state.activeTab), 'overview', 'no shortcut while the drawer is open');
    await page.click('#drawer-backdrop', { position: { x: 5, y: 5 } });
    assert.equal(await isOpen(page, 'drawer-backdrop'), false, 'a click beside the panel closes it');
    await page.evaluate(() => openDrawer('Kicker', 'Again', '<p>b</p>'));
    assert.equal(await isOpen(page, 'drawer-footer'), false, 'no footer this time');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+2');
    assert.equal(await page.evaluate(() => state.activeTab), 'sessions');
    await page.keyboard.press('Control+3');
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => state.activeTab), 'sessions');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'sessions-search-input');
    await page.keyboard.press('Control+Shift+1');
    assert.equal(await page.evaluate(() => state.activeTab), 'sessions', 'Shift turns the shortcut off');
  });
});

test('a busy confirmation cannot be submitted twice or closed', async () => {
  await withConsole({ signedIn: true }, async (server, open) => {
    const { page } = await open();
    await page.goto(server.pageUrl());
    await waitSignedIn(page);
    await page.evaluate(() => {
      window.__runs = 0;
      openConfirmModal({ title: 'Delete it', desc: 'gone for good', warning: 'no undo', confirmText: 'Delete', onConfirm: () => {
        window.__runs += 1;
        return new Promise((resolve, reject) => { window.__finish = { resolve, reject }; });
      } });
    });
    assert.equal(await page.textContent('#confirm-modal-warning'), 'no undo');
    await page.click('#confirm-modal-ok-btn');
    await page.evaluate(() => document.getElementById('confirm-modal-ok-btn').click());
    await page.keyboard.press('Escape');
    await page.click('#confirm-modal-backdrop', { position: { x: 5, y: 5 } });
    assert.equal(await page.evaluate(() => window.__runs), 1);
    assert.equal(await isOpen(page, 'confirm-modal-backdrop'), true, 'busy: nothing closes it');
    assert.equal(await page.evaluate(() => document.getElementById('confirm-modal-ok-btn').disabled), true);
    await page.evaluate(() => window.__finish.reject(new Error('server said no')));
    await page.waitForFunction(() => !document.getElementById('confirm-modal-ok-btn').disabled);
    assert.equal(await isOpen(page, 'confirm-modal-backdrop'), true, 'a failure keeps it open');
    assert.ok((await toastTexts(page)).includes('server said no'));
    await page.click('#confirm-modal-ok-btn');
    await page.evaluate(() => window.__finish.resolve());
    await page.waitForFunction(() => document.getElementById('confirm-modal-backdrop').classList.contains('is-hidden'));
    assert.equal(await page.evaluate(() => window.__runs), 2);
  });
});

test('marking onboarding done from an old copy keeps a consent answered meanwhile', async () => {
  await withConsole({ signedIn: true, policy: { upload_mode: 'ask', onboarding_completed: false } }, async (server, open) => {
    await server.promptHook('sess-race', 'race me', server.home);
    const { page } = await open();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let seen = false;
    await page.route('**/api/local/policy', async (route) => {
      seen = true;
      await held;
      await route.continue();
    });
    await page.goto(server.pageUrl());
    await waitFor(() => seen, 'the onboarding mark');
    // Another tab (the consent panel) answers while this page's mark is on its way.
    const resolved = await server.api('POST', '/api/local/pending/resolve', { session_key: 'claude-code:sess-race', allow_session: false, project_decision: 'deny' });
    assert.equal(resolved.status, 200);
    release();
    await waitFor(() => server.readJSON('policy.json').onboarding_completed === true, 'the mark');
    const policy = server.readJSON('policy.json');
    assert.equal(policy.session_decisions['claude-code:sess-race'].decision, 'deny');
    assert.equal(policy.project_rules.length, 1);
  });
});

test('the sign-in dialog in Chinese', async () => {
  await withConsole({ language: 'zh-CN' }, async (server, open) => {
    const { page } = await open({ width: 1040, height: 760 });
    await page.goto(server.pageUrl());
    await page.waitForFunction(() => !document.getElementById('onboarding-backdrop').classList.contains('is-hidden')
      && document.documentElement.lang === 'zh-CN');
    await page.click('#ob-edit-server-btn');
    await page.click('#ob-toggle-exchange-btn');
    assert.equal(await page.textContent('#ob-browser-login-btn'), '打开浏览器一键授权登录');
    assert.equal(await page.getAttribute('#ob-exchange-code-input', 'placeholder'), '粘贴网页授权码，例如 TV-XXXX-XXXX');
    await screenshot(page, 'sign-in-dialog-zh-CN');
  });
});

// Stored credentials whose server cannot confirm them: the page says so where cloud data would be, and
// does not invite a new sign-in.
test('stored credentials with a failing server read as unreachable, not signed out', async () => {
  const fail = (status) => ['--reply', 'GET', '/api/auth/me', String(status), JSON.stringify({ error: 'server says no' }),
    '--reply', 'GET', '/api/v1/sessions', String(status), JSON.stringify({ error: 'server says no' }),
    '--reply', 'GET', '/api/v1/dashboard/overview', String(status), JSON.stringify({ error: 'server says no' })];
  const cases = [
    { name: 'signed in', fakeArgs: [], error: false },
    { name: 'key refused (401)', fakeArgs: fail(401), error: true },
    { name: 'server failing (500)', fakeArgs: fail(500), error: true },
    // Nothing listens on port 9; the settings name it from the console's start, so no status the
    // console took of the fake server can reach the page.
    { name: 'server down', fakeArgs: [], serverUrl: 'http://127.0.0.1:9', error: true },
  ];
  for (const c of cases) {
    const options = { signedIn: true, fakeArgs: c.fakeArgs, serverUrl: c.serverUrl, policy: { onboarding_completed: false } };
    await withConsole(options, async (server, open) => {
      const { page } = await open();
      await page.goto(server.pageUrl() + '#overview');
      await page.waitForFunction(() => state.status && (state.status.connected || state.status.auth_error));
      const seen = await page.evaluate(() => ({
        authError: state.status.auth_error,
        onboarding: !document.getElementById('onboarding-backdrop').classList.contains('is-hidden'),
        setupBanner: !document.getElementById('ov-setup-banner').classList.contains('is-hidden'),
        account: document.getElementById('sidebar-account-label').textContent,
      }));
      assert.equal(seen.onboarding, false, c.name + ': the welcome dialog opened by itself');
      assert.equal(seen.setupBanner, false, c.name + ': the overview asks to sign in');
      if (c.error) {
        assert.ok(seen.authError, c.name);
        assert.equal(seen.account, 'Connection Error', c.name);
        await page.waitForFunction(() => /Load failed: /.test(document.getElementById('ov-trend-chart').textContent));
        assert.doesNotMatch(await page.textContent('#ov-agent-chart'), /Sign in/, c.name);
        assert.equal(await page.locator('#ov-analytics-offline').isHidden(), true, c.name);
      } else {
        await waitSignedIn(page);
      }
      await page.evaluate(() => switchTab('sessions'));
      await page.waitForFunction(() => state.sessions.loaded && !state.sessions.loading);
      const hint = page.locator('#sessions-remote-hint');
      if (c.error) {
        await page.waitForFunction(() => /Failed to load cloud sessions \(.+\); showing local sessions only\./
          .test(document.getElementById('sessions-remote-hint').textContent));
        assert.doesNotMatch(await hint.textContent(), /Not signed in/, c.name);
        assert.equal(await hint.locator('[data-sessions-login]').count(), 0, c.name);
        await screenshot(page, 'sessions-unreachable-' + c.name.replace(/\W+/g, '-'));
      } else {
        assert.equal(await hint.isHidden(), true, c.name);
      }
      await page.evaluate(() => switchTab('relay'));
      if (c.error) {
        await page.waitForFunction(() => /^Failed to load incoming relays: .+/.test(document.getElementById('relay-view').textContent.trim()));
        assert.equal(await page.locator('#relay-view [data-relay-action="sign-in"]').count(), 0, c.name);
        assert.equal(await page.locator('#relay-offline-banner').isHidden(), true, c.name);
        await screenshot(page, 'relay-unreachable-' + c.name.replace(/\W+/g, '-'));
      } else {
        await page.waitForFunction(() => state.relay.loadedOnce && !state.relay.loading);
        assert.doesNotMatch(await page.textContent('#relay-view'), /Sign in/, c.name);
      }
      assert.equal(await isOpen(page, 'onboarding-backdrop'), false, c.name);
    });
  }
});

test('a sign-in that fails at once never leaves the welcome dialog saying the page opened', async () => {
  // The console answers the start, then its flow fails against the server; the failure event may
  // reach the page before the start's reply. Forced here by holding the reply until the failure shows.
  const cases = [{ name: 'failure first', holdReply: true }, { name: 'in the order they come', holdReply: false }];
  for (const c of cases) {
    const fakeArgs = ['--reply', 'POST', '/api/auth/cli/start', '500', JSON.stringify({ error: 'sign-in is down' })];
    await withConsole({ fakeArgs }, async (server, open) => {
      const { page } = await open();
      if (c.holdReply) {
        await page.route((url) => url.pathname === '/api/local/auth/login/start', async (route) => {
          const reply = await route.fetch();
          await waitFor(() => page.evaluate(() => document.querySelector('.toast-error')), 'the failure toast');
          await route.fulfill({ response: reply });
        });
      }
      await page.goto(server.pageUrl() + '#overview');
      // Signed out, the welcome dialog opens by itself with the first status.
      await page.waitForFunction(() => state.status);
      if (!(await isOpen(page, 'onboarding-backdrop'))) await page.click('#sidebar-account-btn');
      assert.equal(await isOpen(page, 'onboarding-backdrop'), true);
      // What the dialog's button runs, awaited to its end.
      await page.evaluate(() => triggerBrowserLogin(document.getElementById('ob-login-pending-hint'),
        document.getElementById('ob-server-url-input').value));
      await page.waitForFunction(() => document.querySelector('.toast-error'));
      assert.equal(await page.locator('#ob-login-pending-hint').isHidden(), true, c.name + ': the hint says the page opened');
      if (c.holdReply) {
        assert.ok(!(await toastTexts(page)).includes('Opened authorization page in browser'), c.name);
        await screenshot(page, 'sign-in-failed-at-once-en');
      }
    });
  }
});

test('a deliberate Sign Out does not open the welcome dialog at once', async () => {
  await withConsole({ signedIn: true, policy: { onboarding_completed: false } }, async (server, open) => {
    const { page, requests } = await open();
    await page.goto(server.pageUrl() + '#settings');
    await waitSignedIn(page);
    await page.click('#set-logout-btn');
    await page.click('#confirm-modal-ok-btn');
    await waitFor(() => requests.find((r) => r.url().endsWith('/api/local/auth/logout')), 'the sign-out');
    await page.waitForFunction(() => document.getElementById('sidebar-account-dot').classList.contains('is-offline'));
    await page.evaluate(() => refreshStatusAndPending());
    assert.equal(await isOpen(page, 'onboarding-backdrop'), false);
    // Asked for, it still opens.
    await page.click('#sidebar-account-btn');
    assert.equal(await isOpen(page, 'onboarding-backdrop'), true);
  });
});

test('the sign-in and confirmation dialogs take focus, keep Tab inside and give focus back', async () => {
  const cases = [
    { name: 'sign-in dialog', signedIn: false, tab: '#overview', opener: '#sidebar-account-btn', panel: '#onboarding-backdrop [role="dialog"]' },
    { name: 'confirmation dialog', signedIn: true, tab: '#settings', opener: '#set-logout-btn', panel: '#confirm-modal-backdrop [role="dialog"]' },
  ];
  for (const c of cases) {
    await withConsole({ signedIn: c.signedIn }, async (server, open) => {
      const { page } = await open();
      await page.goto(server.pageUrl() + c.tab);
      await page.waitForFunction(() => state.status);
      if (c.signedIn) await waitSignedIn(page);
      // The automatic welcome is closed first, so the user's own click opens the dialog.
      if (await isOpen(page, 'onboarding-backdrop')) await page.keyboard.press('Escape');
      await page.focus(c.opener);
      await page.keyboard.press('Enter');
      await page.waitForSelector(c.panel, { state: 'visible' });
      await page.waitForFunction((sel) => document.querySelector(sel).contains(document.activeElement), c.panel);
      assert.equal(await focusEscapes(page, c.panel), null, c.name);
      await page.keyboard.press('Escape');
      await page.waitForSelector(c.panel, { state: 'hidden' });
      assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), c.opener), true,
        c.name + ': focus did not go back to the button that opened it');
    });
  }
});
