// The control centre against the real console: start tab rules, the token, the language, the
// disconnected banner, escaping, and the layout at the design's widths.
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

// One console per test, closed with its pages whatever the test's outcome.
async function withConsole(options, body) {
  const server = await startConsole(options);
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

// Stops the page's clock, so only runFor moves its timers and Date.now.
async function pauseClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

async function activeTab(page) {
  return page.evaluate(() => {
    const active = [...document.querySelectorAll('.nav-btn.is-active')].map((b) => b.dataset.tab);
    const shown = [...document.querySelectorAll('.tab-panel')].filter((p) => !p.classList.contains('is-hidden')).map((p) => p.id);
    return { active, shown, hash: location.hash };
  });
}

test('the English control centre: title, sidebar order, the token leaves the address bar', async () => {
  await withConsole({ language: 'en', signedIn: true }, async (server, open) => {
    const { page, requests } = await open();
    await page.goto(server.pageUrl({ lang: 'en' }));
    await page.waitForFunction(() => document.getElementById('sidebar-app-version').textContent !== 'v-');
    assert.equal(await page.title(), 'Tavoro Desktop · Auto Sync & Smart Workspace');
    assert.equal(await page.evaluate(() => document.body.className), 'mode-control-center');
    const order = await page.evaluate(() => [...document.querySelectorAll('.sidebar [data-tab], #sidebar-account-btn')]
      .map((el) => el.dataset.tab || el.id));
    assert.deepEqual(order, ['relay', 'sessions', 'overview', 'assistant', 'sidebar-account-btn', 'settings']);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.nav-btn[data-tab]')].map((b) => b.title)),
      ['Relay (⌘1)', 'Sessions (⌘2)', 'Overview (⌘3)', 'Assistant (⌘4)', 'Settings (⌘5)']);
    await waitSignedIn(page);
    assert.equal(await page.textContent('#sidebar-account-label'), 'Dana');
    assert.equal(await page.getAttribute('#sidebar-account-btn', 'title'), 'Dana · acme (Click to view account settings)');
    assert.match(await page.textContent('#nav-settings-label'), /^Settings \(\d/);
    assert.equal(await page.getAttribute('meta[name="referrer"]', 'content'), 'no-referrer');
    for (const [file, type] of [['/', 'text/html'], ['/app.js', 'text/javascript'], ['/i18n.js', 'text/javascript'], ['/styles.css', 'text/css']]) {
      const res = await fetch(server.url + file);
      assert.equal(res.status, 200, file);
      assert.equal(res.headers.get('cache-control'), 'no-store', file);
      assert.match(res.headers.get('content-type'), new RegExp('^' + type), file);
    }
    assert.equal((await fetch(server.url + '/app/core.js')).status, 404, 'the parts are served only joined');

    assert.doesNotMatch(page.url(), /token=/);
    assert.match(page.url(), /[?&]lang=en/);
    assert.deepEqual(await activeTab(page), { active: ['relay'], shown: ['tab-relay'], hash: '#relay' });

    await page.reload();
    await waitSignedIn(page);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.toast-error').length), 0);

    const api = requests.filter((r) => !r.url().includes('/api/local/events'));
    assert.ok(api.length >= 4, 'status and pending, twice');
    for (const r of api) assert.equal(r.headers()['x-local-token'], server.token, r.url());
    const streams = requests.filter((r) => r.url().includes('/api/local/events'));
    assert.ok(streams.length >= 2);
    for (const r of streams) assert.equal(new URL(r.url()).searchParams.get('token'), server.token);
  });
});

test('the start tab follows the query, then the fragment', async () => {
  await withConsole({ language: 'en' }, async (server, open) => {
    const { page } = await open();
    const cases = [
      { query: {}, hash: '', tab: 'relay', fragment: '#relay' },
      { query: { tab: 'sessions' }, hash: '#overview', tab: 'sessions', fragment: '#sessions' },
      { query: {}, hash: '#overview', tab: 'overview', fragment: '#overview' },
      { query: { tab: 'sync' }, hash: '', tab: 'sessions', fragment: '#sessions' },
      { query: { tab: 'remote' }, hash: '', tab: 'sessions', fragment: '#sessions' },
      { query: { tab: 'shares' }, hash: '', tab: 'relay', fragment: '#relay' },
      { query: { tab: 'nonsense' }, hash: '', tab: 'relay', fragment: '#relay' },
      { query: {}, hash: '#assistant', tab: 'assistant', fragment: '#assistant' },
      { query: {}, hash: '#privacy', tab: 'settings', fragment: '#privacy' },
    ];
    for (const c of cases) {
      await page.goto('about:blank');
      await page.goto(server.pageUrl(c.query) + c.hash);
      await page.waitForFunction(() => document.body.classList.contains('mode-control-center'));
      assert.deepEqual(await activeTab(page), { active: [c.tab], shown: ['tab-' + c.tab], hash: c.fragment }, JSON.stringify(c));
      if (c.fragment === '#privacy') {
        assert.equal(await page.evaluate(() => document.getElementById('settings-rules-redact-fold').open), true);
      }
    }
    // The console's open_window and the app shell's __tavoroNavigate switch tabs the same way.
    await server.api('POST', '/api/local/window/open', { tab: '#sessions' });
    await page.waitForFunction(() => location.hash === '#sessions');
    await server.api('POST', '/api/local/window/open', { tab: '' });
    await page.evaluate(() => window.__tavoroNavigate({ tab: ' bogus ' }));
    assert.deepEqual((await activeTab(page)).active, ['relay']);
    await page.evaluate(() => window.__tavoroNavigate({ subtab: 'sent' }));
    assert.deepEqual((await activeTab(page)).active, ['relay'], 'a target without a tab keeps the tab');
  });
});

test('a language change made through the console re-renders the open page', async () => {
  await withConsole({ language: 'en' }, async (server, open) => {
    const { page } = await open();
    await page.goto(server.pageUrl());
    await page.waitForFunction(() => document.querySelector('[data-tab="relay"] .nav-label').textContent === 'Relay');
    await page.evaluate(() => { window.__sameDocument = true; });
    const changed = await server.api('POST', '/api/local/language', { language: 'zh-CN' });
    assert.equal(changed.status, 200);
    await page.waitForFunction(() => document.querySelector('[data-tab="relay"] .nav-label').textContent === '接力');
    assert.equal(await page.title(), 'Tavoro 桌面端 · 无感同步与智能协作');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.equal(await page.evaluate(() => window.__sameDocument), true, 'no reload');
    assert.equal(await page.evaluate(() => localStorage.getItem('tv_desktop_resolved_lang')), 'zh-CN');
  });
});

test('the lang query holds until the console answers; a local change wins for 800 ms', async () => {
  await withConsole({ language: 'zh-CN' }, async (server, open) => {
    const { page } = await open({ locale: 'de-DE' });
    await page.clock.install();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/local/status*', async (route) => { await held; await route.continue(); });
    await page.goto(server.pageUrl({ lang: 'en-GB' }));
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.title(), 'Tavoro Desktop · Auto Sync & Smart Workspace');
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tv_desktop_lang'), localStorage.getItem('tv_desktop_resolved_lang')]), ['en', 'en']);
    release();
    // The console's own language then applies.
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    await page.unroute('**/api/local/status*');
    await pauseClock(page);

    await page.evaluate(() => window.TavoroI18n.setLanguage('en', { persistRemote: false }));
    await page.clock.runFor(500);
    await page.evaluate(() => refreshStatusAndPending());
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', 'a reply 500 ms after the change is ignored');
    await page.clock.runFor(400);
    await page.evaluate(() => refreshStatusAndPending());
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN', 'a reply 900 ms after the change is adopted');


    // An unsupported lang leaves the browser's language in force until the console answers.
    const fresh = await open({ locale: 'en-US' });
    await fresh.page.route('**/api/local/status*', (route) => route.abort());
    await fresh.page.goto(server.pageUrl({ lang: 'fr' }));
    assert.equal(await fresh.page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await fresh.page.evaluate(() => localStorage.getItem('tv_desktop_lang')), null);
  });
});

test('the banner shows 1.5 s after the console stops and goes once the stream opens again', async () => {
  await withConsole({ language: 'en', signedIn: true }, async (server, open) => {
    const { page, requests } = await open();
    await page.clock.install();
    await page.goto(server.pageUrl());
    await page.waitForFunction(() => state.sse && state.sse.readyState === EventSource.OPEN);
    await pauseClock(page);
    const bannerShown = () => page.evaluate(() => !document.getElementById('sse-status-banner').classList.contains('is-hidden'));
    await server.stopConsole();
    await page.waitForFunction(() => state.sseState.timer !== null);
    await page.clock.runFor(1400);
    assert.equal(await bannerShown(), false, 'within the grace time');
    await page.clock.runFor(200);
    assert.equal(await bannerShown(), true);
    assert.equal(await page.textContent('#sse-status-text'), 'Live connection to the local service was lost. Reconnecting...');

    // A restarted console has a new token; the page keeps its own, so hand the new one over in transit,
    // as if the console had kept it. Requests wait until the test knows it: the stream's own retry could
    // otherwise reach the new console with the old token, and the page would forget its token.
    let restarted = null;
    await page.route('**/api/local/**', async (route) => {
      await restarted;
      const url = new URL(route.request().url());
      if (url.searchParams.has('token')) url.searchParams.set('token', server.token);
      route.continue({ url: url.toString(), headers: Object.assign({}, route.request().headers(), { 'x-local-token': server.token }) });
    });
    restarted = server.restartConsole();
    await restarted;
    const statusRequests = () => requests.filter((r) => new URL(r.url()).pathname === '/api/local/status').length;
    const statusBefore = statusRequests();
    await waitFor(async () => !(await bannerShown()), 'the banner to go', 60000);
    await waitFor(() => statusRequests() > statusBefore, 'a status cycle after the stream opened');
  });
});

test('a stream error that heals within 1.5 s shows no banner; the consent view never shows it', async () => {
  await withConsole({ language: 'en' }, async (server, open) => {
    const { page } = await open();
    await page.clock.install();
    await page.goto(server.pageUrl());
    await page.waitForFunction(() => state.sse && state.sse.readyState === EventSource.OPEN);
    await pauseClock(page);
    await page.evaluate(() => state.sse.onerror());
    await page.clock.runFor(1000);
    await page.evaluate(() => state.sse.onopen());
    await page.clock.runFor(2000);
    assert.equal(await page.evaluate(() => document.getElementById('sse-status-banner').classList.contains('is-hidden')), true);

    const consent = await open({ width: 380, height: 244 });
    await consent.page.clock.install();
    await consent.page.goto(server.pageUrl({ view: 'consent', session_key: 'claude-code:none' }));
    await consent.page.waitForFunction(() => state.sse && state.sse.readyState === EventSource.OPEN);
    await pauseClock(consent.page);
    await server.stopConsole();
    await consent.page.waitForFunction(() => state.sse.readyState !== EventSource.OPEN);
    await consent.page.clock.runFor(3000);
    assert.equal(await consent.page.evaluate(() => document.getElementById('sse-status-banner').classList.contains('is-hidden')), true);
    assert.equal(await consent.page.title(), 'Tavoro · Session Sync Consent');
  });
});

test('the reconnect button reopens the stream at once', async () => {
  await withConsole({ language: 'en', signedIn: true }, async (server, open) => {
    const { page } = await open();
    await page.goto(server.pageUrl());
    await page.waitForFunction(() => state.sse && state.sse.readyState === EventSource.OPEN);
    await page.evaluate(() => {
      state.sseState.disconnected = true;
      document.getElementById('sse-status-banner').classList.remove('is-hidden');
    });
    const first = await page.evaluate(() => state.sse);
    await page.click('#sse-reconnect-btn');
    assert.equal(await page.evaluate(() => document.getElementById('sse-status-banner').classList.contains('is-hidden')), true);
    await page.waitForFunction(() => state.sse.readyState === EventSource.OPEN);
    assert.ok(first !== undefined);
  });
});

const HOSTILE = '<img src=x onerror="window.__x=1">';

test('outside texts show as text: session title, server error, project and employee names', async () => {
  // The employee name comes from the sign-in; the project folder and the prompt from the agent.
  await withConsole({ language: 'en', signedIn: true, employeeName: HOSTILE, policy: { upload_mode: 'ask' } }, async (server, open) => {
    const project = path.join(server.home, HOSTILE);
    fs.mkdirSync(project);

    const { page } = await open();
    await page.goto(server.pageUrl());
    // A sign-in check that timed out on a loaded machine is asked again.
    await waitFor(() => page.evaluate(async (name) => {
      if (document.getElementById('sidebar-account-label').textContent === name) return true;
      await refreshStatusAndPending({ refresh: true });
      return false;
    }, HOSTILE), 'the employee name in the sidebar');
    await server.promptHook('sess-hostile', HOSTILE, project);
    await page.waitForFunction((name) => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Pending session: ' + name), HOSTILE);
    await page.waitForFunction(() => document.getElementById('nav-pending-badge').textContent === '1');

    await page.route('**/api/local/status*', (route) => route.fulfill({
      status: 500, contentType: 'application/json', body: JSON.stringify({ error: HOSTILE }),
    }));
    await page.evaluate(() => refreshStatusAndPending());
    await page.waitForFunction((text) => [...document.querySelectorAll('.toast-error')].some((t) => t.textContent === text),
      'Failed to refresh status: ' + HOSTILE);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
    assert.equal(await page.evaluate(() => window.__x), undefined);
  });
});

const WIDTHS = [1280, 1040, 860, 720, 600];

test('screenshots at the design widths; at 860 px the sidebar collapses to icons with visible badges', async () => {
  await withConsole({ language: 'en', signedIn: true, policy: { upload_mode: 'ask' } }, async (server, open) => {
    await server.promptHook('sess-shot', 'refactor the billing module', server.home);
    for (const lang of ['en', 'zh-CN']) {
      await server.api('POST', '/api/local/language', { language: lang });
      for (const width of WIDTHS) {
        const { page, context } = await open({ width, height: 760 });
        await page.goto(server.pageUrl({ tab: 'overview' }));
        await page.waitForFunction((l) => document.documentElement.lang === l
          && document.getElementById('nav-pending-badge').textContent === '1', lang);
        await screenshot(page, `control-centre-${lang}-${width}`);
        const layout = await page.evaluate(() => {
          const style = (sel) => getComputedStyle(document.querySelector(sel));
          const badge = document.getElementById('nav-pending-badge');
          return {
            sidebar: style('.sidebar').width,
            label: style('[data-tab="relay"] .nav-label').display,
            brand: style('.brand-text').display,
            account: style('#sidebar-account-label').display,
            nav: [style('[data-tab="relay"]').width, style('[data-tab="relay"]').height],
            badgeDisplay: getComputedStyle(badge).display,
            badgePosition: getComputedStyle(badge).position,
            badgeFont: getComputedStyle(badge).fontSize,
            panelPadding: style('#tab-overview').paddingLeft,
          };
        });
        if (width <= 860) {
          assert.equal(layout.sidebar, width <= 640 ? '56px' : '60px', `${lang} ${width}`);
          assert.equal(layout.label, 'none');
          assert.equal(layout.brand, 'none');
          assert.equal(layout.account, 'none');
          assert.deepEqual(layout.nav, ['44px', '40px']);
          assert.equal(layout.badgeDisplay, 'block');
          assert.equal(layout.badgePosition, 'absolute');
          assert.equal(layout.badgeFont, '9.5px');
          assert.equal(layout.panelPadding, '16px');
        } else {
          assert.equal(layout.sidebar, '184px', `${lang} ${width}`);
          assert.notEqual(layout.label, 'none');
          assert.equal(layout.panelPadding, '24px');
        }
        await context.close();
      }
    }
  });
});

test('a hidden element stays hidden whatever else gives it a display', async () => {
  await withConsole({ language: 'en' }, async (server, open) => {
    const { page } = await open();
    await page.goto(server.pageUrl());
    const display = await page.evaluate(() => {
      const el = document.createElement('div');
      el.className = 'btn is-hidden';
      el.style.display = 'flex';
      document.body.appendChild(el);
      return getComputedStyle(el).display;
    });
    assert.equal(display, 'none');
    // Toasts stack above the drawer and every dialog.
    const z = await page.evaluate(() => ['toast-container', 'drawer-backdrop', 'confirm-modal-backdrop', 'onboarding-backdrop']
      .map((id) => Number(getComputedStyle(document.getElementById(id)).zIndex)));
    assert.ok(z[0] > z[1] && z[1] > z[2] && z[2] > z[3], JSON.stringify(z));
  });
});

test('opened without its token the page only says how to open it; the console cookie still admits it', async () => {
  for (const language of ['en', 'zh-CN']) {
    await withConsole({ language, signedIn: true }, async (server, open) => {
      const { page, context } = await open({ locale: language === 'en' ? 'en-US' : 'zh-CN' });
      await page.goto(server.url + '/');
      await page.waitForFunction(() => document.body.classList.contains('mode-token-missing'));
      const shown = await page.evaluate(() => [...document.body.querySelectorAll('*')]
        .filter((el) => el.getClientRects().length > 0 && el.children.length === 0 && el.textContent.trim())
        .map((el) => el.textContent.trim()));
      const expected = language === 'en'
        ? ['Open the console with its token', /gui\.json in the data home/, /^http:\/\/127\.0\.0\.1:\d+\/\?token=…$/]
        : ['请用带令牌的地址打开控制台', /gui\.json/, /^http:\/\/127\.0\.0\.1:\d+\/\?token=…$/];
      assert.equal(shown.length, 4, shown.join('\n'));  // the brand mark, the title, the text, the address
      assert.equal(shown[1], expected[0]);
      assert.match(shown[2], expected[1]);
      assert.match(shown[2], /scripts\/run\.sh/);
      assert.match(shown[3], expected[2]);
      assert.equal(await page.locator('.toast').count(), 0, 'a toast showed');
      await screenshot(page, 'no-token-' + language);

      // Once opened with the token, a new tab at the plain address is let in by the cookie.
      await page.goto(server.pageUrl());
      await waitSignedIn(page);
      const second = await context.newPage();
      await second.goto(server.url + '/');
      await second.waitForFunction(() => document.body.classList.contains('mode-control-center')
        && document.getElementById('sidebar-app-version').textContent !== 'v-');
      await second.close();
    });
  }
});
