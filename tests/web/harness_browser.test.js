// What the shared harness promises every browser test: the browser it drives leaves nothing in the
// developer's home.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startConsole, launchBrowser, openPage, waitSignedIn } = require('./harness');

test('the browser keeps its own folders in a home of its own, removed when it closes', async () => {
  const server = await startConsole({ language: 'en', signedIn: true });
  const browser = await launchBrowser();
  const home = browser.home;
  try {
    assert.ok(home && !home.startsWith(os.homedir() + path.sep), 'the browser runs in the developer\'s home');
    const { page, context } = await openPage(browser);
    await page.goto(server.pageUrl({ lang: 'en' }));
    await waitSignedIn(page);
    await context.close();
    assert.ok(fs.readdirSync(path.join(home, '.config')).length > 0, 'the browser wrote no folder of its own');
  } finally {
    await browser.close();
    await server.close();
  }
  assert.equal(fs.existsSync(home), false);
});
