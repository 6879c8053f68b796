// A page of another local origin must not be able to show the console in a frame, nor send it
// requests through a redirect: every port of 127.0.0.1 is one site, so the token cookie goes along.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { startConsole, launchBrowser, openPage, waitFor, waitSignedIn } = require('./harness');

const ENGINE_BIN = process.env.TAVORO_FAKE_ENGINE_BIN;
if (!ENGINE_BIN) throw new Error('TAVORO_FAKE_ENGINE_BIN must name the fake engine folder');

// A server on another 127.0.0.1 port whose page frames the given address.
async function startFramingSite(target) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>elsewhere</title><iframe id="victim" src="${target}" width="1200" height="800"></iframe>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

test('a framing page on another port gets an empty frame and reaches no route', async () => {
  const server = await startConsole({ language: 'en', signedIn: true, policy: { upload_mode: 'ask' } });
  const browser = await launchBrowser();
  let site;
  try {
    const { page, context, errors } = await openPage(browser, { width: 1280, height: 900 });
    // The console opened once with its token, as a user does: its cookie is now in the browser.
    await page.goto(server.pageUrl({ lang: 'en' }));
    await waitSignedIn(page);
    assert.ok((await context.cookies(server.url)).some((c) => c.name === 'cv_local_token'));
    assert.deepEqual(errors.map(String), [], 'the console page threw');

    for (const target of [server.url + '/#settings', server.pageUrl({ lang: 'en' })]) {
      site = await startFramingSite(target);
      const framer = await context.newPage();
      const reached = [];
      framer.on('request', (req) => {
        if (req.frame() !== framer.mainFrame() && req.url().startsWith(server.url)) reached.push(req.url());
      });
      const blocked = [];
      framer.on('console', (msg) => blocked.push(msg.text()));
      await framer.goto(site.url, { waitUntil: 'load' });
      const frame = await waitFor(() => framer.frames().find((f) => f !== framer.mainFrame()), 'the frame');
      await frame.waitForLoadState('load');
      // Clicks where the page's controls would lie reach nothing.
      for (const [x, y] of [[640, 400], [300, 200], [900, 600]]) await framer.mouse.click(x, y);
      assert.equal(await frame.evaluate(() => document.querySelectorAll('button, input').length).catch(() => 0), 0,
        'the frame shows the console for ' + target);
      assert.ok(!frame.url().startsWith(server.url), 'the frame holds the console: ' + frame.url());
      assert.deepEqual(reached.filter((u) => u.includes('/api/local/') || /\.(js|css)$/.test(new URL(u).pathname)), [],
        'the frame reached the console');
      assert.ok(blocked.some((text) => /frame-ancestors|X-Frame-Options/.test(text)), blocked.join('\n'));
      await framer.close();
      await site.close();
      site = null;
    }
    assert.equal(server.readJSON('policy.json').upload_mode, 'ask');
    await context.close();
  } finally {
    if (site) await site.close();
    await browser.close();
    await server.close();
  }
});

// A server on another 127.0.0.1 port: /redirect?to=URL answers 307 to that address (the browser then
// sends the request on with `Origin: null`); it notes every address it sent a browser on to.
async function startRedirectSite() {
  const redirected = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    req.resume();
    if (url.pathname === '/redirect') {
      redirected.push(req.method + ' ' + url.searchParams.get('to'));
      res.writeHead(307, { Location: url.searchParams.get('to') });
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>elsewhere</title><iframe name="sink"></iframe>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    redirected,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

test('a page on another port reaches no route through a redirect', async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tavoro-redirect-'));
  const record = path.join(scratch, 'engine.jsonl');
  const server = await startConsole({
    language: 'en',
    signedIn: true,
    policy: { upload_mode: 'ask' },
    env: { PATH: `${ENGINE_BIN}:/usr/bin:/bin`, FAKE_ENGINE_RECORD: record },
  });
  const browser = await launchBrowser();
  const site = await startRedirectSite();
  try {
    const { page, context, errors } = await openPage(browser, { width: 1280, height: 900 });
    await page.goto(server.pageUrl({ lang: 'en' }));
    await waitSignedIn(page);
    assert.ok((await context.cookies(server.url)).some((c) => c.name === 'cv_local_token'));
    // The first-run sync may mark itself in the file meanwhile: what an attack would change is the account.
    const account = () => {
      const c = server.readJSON('config.json');
      return { server_url: c.server_url, api_key: c.api_key, org: c.org };
    };
    const accountBefore = account();

    const marker = 'prompt-from-elsewhere';
    const attacks = [
      ['/api/local/policy', { upload_mode: 'auto' }],
      ['/api/local/policy/pause', { minutes: 600 }],
      ['/api/local/assistant/chat/send', { prompt: marker, engine: 'claude', permission_mode: 'full' }],
      ['/api/local/auth/config', { server_url: site.url, api_key: 'tvk_elsewhere' }],
      ['/api/local/quit', {}],
    ];
    const attacker = await context.newPage();
    await attacker.goto(site.url + '/', { waitUntil: 'load' });
    for (const [route, body] of attacks) {
      const through = site.url + '/redirect?to=' + encodeURIComponent(server.url + route);
      // A fetch the page cannot read the answer of, and a plain-text form whose single field spells the
      // JSON body ("name=value" with the name ending in an open string and the value closing it).
      await attacker.evaluate(({ through, text }) => fetch(through, {
        method: 'POST', mode: 'no-cors', credentials: 'include', headers: { 'Content-Type': 'text/plain' }, body: text,
      }).catch(() => null), { through, text: JSON.stringify(body) });
      const json = JSON.stringify(Object.assign({}, body, { pad: '' }));
      await Promise.all([
        attacker.waitForEvent('framenavigated', { predicate: (f) => f.name() === 'sink' && f.url() !== 'about:blank' }),
        attacker.evaluate(({ through, name, value }) => {
          const form = document.createElement('form');
          Object.assign(form, { method: 'POST', enctype: 'text/plain', action: through, target: 'sink' });
          const field = document.createElement('input');
          Object.assign(field, { type: 'hidden', name, value });
          form.appendChild(field);
          document.body.appendChild(form);
          form.submit();
        }, { through, name: json.slice(0, -2), value: '"}' }),
      ]);
      await attacker.waitForLoadState('load');
    }
    // Each request went through the redirect, by fetch and by form.
    await waitFor(() => site.redirected.length === attacks.length * 2, 'the redirects');

    const policy = server.readJSON('policy.json');
    assert.equal(policy.upload_mode, 'ask');
    assert.ok(!policy.paused_until, 'paused until ' + policy.paused_until);
    assert.deepEqual(account(), accountBefore);
    const runs = fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '';
    assert.ok(!runs.includes(marker), 'an engine ran the prompt: ' + runs);
    assert.equal((await server.api('GET', '/api/local/ping')).status, 200, 'the console ended');
    const chats = await server.api('GET', '/api/local/assistant/chats');
    assert.ok(!JSON.stringify(chats.json).includes(marker), JSON.stringify(chats.json));

    // The console's own page still works: its API calls carry the header, its event stream the cookie.
    await page.bringToFront();
    assert.ok(await page.evaluate(async () => (await fetch('/api/local/status', { credentials: 'same-origin' })).ok));
    await page.evaluate(() => new Promise((resolve, reject) => {
      const source = new EventSource('/api/local/events');
      source.onopen = () => { source.close(); resolve(); };
      source.onerror = () => { source.close(); reject(new Error('the event stream was refused')); };
    }));
    await waitSignedIn(page);
    assert.deepEqual(errors.map(String), [], 'the console page threw');
    await context.close();
  } finally {
    await site.close();
    await browser.close();
    await server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
