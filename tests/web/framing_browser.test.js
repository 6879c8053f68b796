// A page of another local origin must not be able to show the console in a frame: the token cookie
// would go along and a click in a hidden frame would change the console's settings.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startConsole, launchBrowser, openPage, waitFor, waitSignedIn } = require('./harness');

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
