// A page whose token the console no longer takes (the console restarted with a new one, or the
// address carried a wrong one) forgets it and says how to open the console.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startConsole, launchBrowser, openPage, screenshot, waitSignedIn } = require('./harness');

const tokenPageShown = () => !document.getElementById('token-missing-view').classList.contains('is-hidden')
  && document.getElementById('app-shell').classList.contains('is-hidden');

async function seen(page) {
  return page.evaluate(() => ({
    stored: sessionStorage.getItem('cv_local_token'),
    title: document.getElementById('token-missing-title').textContent,
    toasts: [...document.querySelectorAll('.toast')].map((t) => t.textContent),
    stream: state.sse,
  }));
}

test('after a restart, on reload and with a wrong token the page says how to open the console', async () => {
  const server = await startConsole({ signedIn: true, language: 'en' });
  const browser = await launchBrowser();
  try {
    const { page, errors } = await openPage(browser);
    await page.goto(server.pageUrl() + '#overview');
    await waitSignedIn(page);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('cv_local_token')), server.token);
    const oldToken = server.token;

    // The open tab: its event stream comes back to a console that has another token.
    await server.stopConsole();
    await server.restartConsole();
    assert.notEqual(server.token, oldToken);
    await page.waitForFunction(tokenPageShown);
    let now = await seen(page);
    assert.equal(now.stored, null, 'the refused token is forgotten');
    assert.equal(now.title, 'Open the console with its token');
    assert.deepEqual(now.toasts, []);
    assert.equal(now.stream, null, 'the event stream is closed');
    assert.equal(await page.locator('#sse-status-banner').isHidden(), true);
    await screenshot(page, 'token-refused-after-restart-en');

    // Reloaded, it stays there: only the console's stale cookie is left, which admits nothing.
    await page.reload();
    await page.waitForFunction(tokenPageShown);

    // The address with the new token opens the console again.
    await page.goto(server.pageUrl() + '#overview');
    await waitSignedIn(page);

    // A wrong token in the address.
    const wrong = await openPage(browser);
    await wrong.page.goto(server.url + '/?token=not-the-token#sessions');
    await wrong.page.waitForFunction(tokenPageShown);
    now = await seen(wrong.page);
    assert.equal(now.stored, null);
    assert.deepEqual(now.toasts, []);
    assert.doesNotMatch(await wrong.page.locator('body').innerText(), /Sign In|Reconnecting/);
    assert.deepEqual(errors, []);
    assert.deepEqual(wrong.errors, []);
  } finally {
    await browser.close();
    await server.close();
  }
});
