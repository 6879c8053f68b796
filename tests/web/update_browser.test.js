// The settings view's version and update block against the real console and the fake server's release
// manifest: the check, the release note, the browser download, and an update that replaces the program.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startConsole, launchBrowser, openPage, screenshot, waitFor, waitSignedIn } = require('./harness');

const PLATFORM = 'linux-' + ({ x64: 'amd64', arm64: 'arm64' }[process.arch] || process.arch);
const PACKAGE = 'tavoro-' + PLATFORM;
const RELEASE = '99.0.0';
// A check reads the whole running program to plan a delta chain: long for a sanitizer build.
const CHECK_WAIT = { timeout: 300000 };

let browser;
let files;
test.before(async () => {
  browser = await launchBrowser();
  files = fs.mkdtempSync(path.join(os.tmpdir(), 'tavoro-web-update-'));
});
test.after(async () => {
  await browser.close();
  fs.rmSync(files, { recursive: true, force: true });
});

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Fake-server options that serve `body` at the downloads area's `where`.
function served(where, body) {
  const file = path.join(files, crypto.randomUUID());
  fs.writeFileSync(file, body);
  return ['--download', where, file];
}

function manifest(binary, patches) {
  const value = { version: RELEASE, binaries: { [PLATFORM]: binary } };
  if (patches) value.patches = { [PLATFORM]: patches };
  return served('/downloads/manifest.json', JSON.stringify(value));
}

// A stand-in for xdg-open that writes down what it was asked to open.
function browserOpener() {
  const bin = fs.mkdtempSync(path.join(files, 'bin-'));
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$@" >> "$(dirname "$0")/opened"\n', { mode: 0o755 });
  return bin;
}

async function withUpdatePage(options, body) {
  const server = await startConsole(Object.assign({ language: 'en', signedIn: true }, options));
  let context;
  try {
    const opened = await openPage(browser, { width: 1280, height: 900 });
    context = opened.context;
    await opened.page.goto(server.pageUrl({ tab: 'settings' }));
    await waitSignedIn(opened.page);
    await body(server, opened.page);
    assert.deepEqual(opened.errors.map(String), [], 'the page threw');
  } finally {
    if (context) await context.close();
    await server.close();
  }
}

const text = (page, selector) => page.evaluate((s) => document.querySelector(s).textContent.trim(), selector);
const shown = (page, selector) => page.evaluate((s) => !document.querySelector(s).classList.contains('is-hidden'), selector);
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent));
const waitToast = (page, want) => waitFor(async () => (await toasts(page)).includes(want), 'the toast ' + want, CHECK_WAIT.timeout);

test('a newer release by delta chain: the badges, the patch size, the release note and the browser download', async () => {
  const running = sha256(fs.readFileSync(process.env.TAVORO_BINARY));
  const middle = 'cd'.repeat(32);
  const target = 'ab'.repeat(32);
  const patch = (from, to, name, size) => ({ from_sha256: from, to_sha256: to, filename: name, size, sha256: 'ef'.repeat(32) });
  const highlights = ['<img src=x onerror=alert(1)>', 'Two', 'Three', 'Four', 'Five', 'Six'].map((w) => ({ text: w + ' thing' }));
  const notes = JSON.stringify({ releases: [{ version: 'v' + RELEASE, tag: 'v' + RELEASE, summary: 'Faster relays', highlights }] });
  const opener = browserOpener();
  const fakeArgs = [
    ...manifest({ filename: PACKAGE, size: 5 * 1024 * 1024, sha256: target },
      [patch(running, middle, 'a.tvpatch', 30000), patch(middle, target, 'b.tvpatch', 10000)]),
    '--reply', 'GET', '/api/release-notes', '200', notes,
  ];
  await withUpdatePage({ fakeArgs, pathPrefix: opener }, async (server, page) => {
    // The status reply's version starts the automatic check.
    await page.waitForFunction(() => !document.getElementById('nav-update-badge').classList.contains('is-hidden'), null, CHECK_WAIT);
    assert.equal(await text(page, '#nav-update-badge'), 'New');
    await page.waitForFunction(() => document.getElementById('set-update-badge').textContent === 'New v99.0.0');
    assert.match(await page.getAttribute('#set-update-badge', 'class'), /badge-warning/);
    assert.match(await text(page, '#set-update-version'), /^v\d+\.\d+\.\d+/);
    assert.equal(await text(page, '#set-update-detail'), 'Latest version: v99.0.0 (Delta update · 2 hop(s) · 0.04 MB)');
    assert.equal(await text(page, '.update-platform'), 'Platform: ' + PLATFORM);
    assert.equal(await text(page, '#set-update-notes-summary'), 'v99.0.0 Release Notes: Faster relays');
    assert.deepEqual(await page.$$eval('#set-update-highlights li', (li) => li.map((e) => e.textContent)),
      ['<img src=x onerror=alert(1)> thing', 'Two thing', 'Three thing', 'Four thing', 'Five thing']);
    assert.equal(await shown(page, '#set-update-apply-btn'), true);
    assert.equal(await text(page, '#set-update-apply-btn'), 'Update & Restart');
    assert.equal(await shown(page, '#set-update-download-btn'), true);
    assert.equal(await page.getAttribute('#set-update-changelog', 'href'), server.fakeUrl + '/#release-notes');
    assert.equal(await page.getAttribute('#set-update-changelog', 'target'), '_blank');
    assert.equal(await shown(page, '#set-update-progress'), false, 'no update runs: no bar');
    assert.deepEqual(await toasts(page), [], 'the automatic check shows no toast');
    await page.locator('#settings-update-block').scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-update-en');

    await page.click('#set-update-download-btn');
    const opened = path.join(opener, 'opened');
    await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8'), 'the browser to be asked');
    assert.equal(fs.readFileSync(opened, 'utf8'), server.fakeUrl + '/downloads/' + PACKAGE + '\n');

    await page.selectOption('#set-language-select', 'zh-CN');
    await page.waitForFunction(() => document.getElementById('set-update-title').textContent === '版本号');
    assert.equal(await text(page, '#set-update-badge'), '有新版本 v99.0.0');
    assert.equal(await text(page, '#set-update-detail'), '服务端最新版本：v99.0.0（增量更新 · 2 跳差分 · 0.04 MB）');
    assert.equal(await text(page, '#set-update-notes-summary'), 'v99.0.0 更新内容：Faster relays');
    assert.equal(await text(page, '#set-update-apply-btn'), '立即更新并重启');
    assert.equal(await text(page, '#nav-update-badge'), '新');
    await page.locator('#settings-update-block').scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-update-zh-CN');
  });
});

test('Update & Restart: the bar follows the console\'s progress until the new program is started', async () => {
  // A small release that records how it was started; padded so the full size shows.
  const release = '#!/bin/sh\n' + '# padding\n'.repeat(130000) + 'echo "$@" > "$(dirname "$0")/relaunched"\n';
  const fakeArgs = [
    ...manifest({ filename: PACKAGE, size: release.length, sha256: sha256(release) }),
    ...served('/downloads/' + PACKAGE, release),
  ];
  await withUpdatePage({ fakeArgs, ownProgram: true }, async (server, page) => {
    await page.waitForFunction(() => !document.getElementById('set-update-apply-btn').classList.contains('is-hidden'), null, CHECK_WAIT);
    assert.equal(await text(page, '#set-update-detail'), `Latest version: v99.0.0 (${PACKAGE} · 1.2 MB)`);
    // Every width the bar is given, as the events arrive.
    await page.evaluate(() => {
      window.barWidths = [];
      const fill = document.getElementById('set-update-progress-fill');
      new MutationObserver(() => window.barWidths.push(fill.style.width)).observe(fill, { attributes: true, attributeFilter: ['style'] });
    });
    await page.click('#set-update-apply-btn');
    await waitToast(page, 'v99.0.0 updated; restarting application...');
    assert.equal(await text(page, '#set-update-progress-text'), 'v99.0.0 updated; restarting application...');
    const widths = (await page.evaluate(() => window.barWidths)).map((w) => Number.parseFloat(w));
    assert.equal(widths[widths.length - 1], 100);
    assert.ok(widths.includes(90) && widths.includes(95), 'verifying and installing: ' + widths.join(' '));
    assert.ok(widths.some((w) => w > 0 && w <= 88), 'downloading: ' + widths.join(' '));
    assert.deepEqual(widths, [...widths].sort((a, b) => a - b), 'the bar only fills');
    assert.equal(await text(page, '#set-update-apply-btn'), 'Update & Restart');
    await page.locator('#settings-update-block').scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-update-restarting-en');

    // The console goes by itself; the new program is started on the settings view.
    await server.consoleExited();
    assert.equal(fs.readFileSync(server.program, 'utf8'), release);
    const relaunched = path.join(path.dirname(server.program), 'relaunched');
    await waitFor(() => fs.existsSync(relaunched) && fs.readFileSync(relaunched, 'utf8'), 'the new program to start');
    assert.equal(fs.readFileSync(relaunched, 'utf8'), 'gui --open --tab settings\n');
  });
});

test('a broken delta patch: the update falls back to the full package and the details say which hop failed', async () => {
  const running = sha256(fs.readFileSync(process.env.TAVORO_BINARY));
  const release = '#!/bin/sh\n' + '# padding\n'.repeat(130000) + 'echo "$@" > "$(dirname "$0")/relaunched"\n';
  const published = 'ef'.repeat(32);
  const fakeArgs = [
    ...manifest({ filename: PACKAGE, size: release.length, sha256: sha256(release) },
      [{ from_sha256: running, to_sha256: sha256(release), filename: 'broken.tvpatch', size: 1000, sha256: published }]),
    ...served('/downloads/' + PACKAGE, release),
    ...served('/downloads/patches/broken.tvpatch', 'tampered'),
  ];
  const reason = `patch hop 0 sha256 mismatch: got ${sha256('tampered').slice(0, 12)}, want ${published.slice(0, 12)}`;
  await withUpdatePage({ fakeArgs, ownProgram: true }, async (server, page) => {
    await page.waitForFunction(() => !document.getElementById('set-update-apply-btn').classList.contains('is-hidden'), null, CHECK_WAIT);
    assert.match(await text(page, '#set-update-detail'), /Delta update · 1 hop\(s\)/);
    await page.click('#set-update-apply-btn');
    await waitToast(page, 'v99.0.0 updated; restarting application...');
    assert.equal(await text(page, '#set-update-progress-text'),
      'v99.0.0 updated; restarting application... · Delta update failed: ' + reason);
    await page.locator('#settings-update-block').scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-update-delta-fallback-en');

    await server.consoleExited();
    assert.equal(fs.readFileSync(server.program, 'utf8'), release);
    const relaunched = path.join(path.dirname(server.program), 'relaunched');
    await waitFor(() => fs.existsSync(relaunched) && fs.readFileSync(relaunched, 'utf8'), 'the new program to start');
  });
});

test('a failed update shows the console\'s error, frees the button, and a reload still shows it', async () => {
  // A package without a digest can be offered but is never installed.
  const fakeArgs = manifest({ filename: PACKAGE, size: 12 });
  const failure = `server publishes no sha256 for the ${PLATFORM} installer; nothing was installed`;
  await withUpdatePage({ fakeArgs, ownProgram: true }, async (server, page) => {
    await page.waitForFunction(() => !document.getElementById('set-update-apply-btn').classList.contains('is-hidden'));
    assert.equal(await text(page, '#set-update-detail'), `Latest version: v99.0.0 (${PACKAGE} · 0.0 MB)`);
    assert.equal(await shown(page, '#set-update-progress'), false);
    await page.click('#set-update-check-btn');
    await waitToast(page, 'New version available: v99.0.0');
    await page.click('#set-update-apply-btn');
    await waitToast(page, 'Update failed: ' + failure);
    assert.equal(await text(page, '#set-update-progress-text'), 'Failed: ' + failure);
    assert.equal(await page.isDisabled('#set-update-apply-btn'), false);
    assert.equal(await page.isDisabled('#set-update-check-btn'), false);
    assert.equal(fs.statSync(server.program).size, fs.statSync(process.env.TAVORO_BINARY).size, 'the program is left alone');

    await page.reload();
    await waitSignedIn(page);
    await page.waitForFunction(() => !document.getElementById('set-update-progress').classList.contains('is-hidden'), null, CHECK_WAIT);
    assert.equal(await text(page, '#set-update-progress-text'), 'Failed: ' + failure);
  });
});

test('without a manifest the automatic check stays silent and a manual one names the fault', async () => {
  await withUpdatePage({}, async (server, page) => {
    await page.waitForFunction(() => state.update.checkedOnce && !state.update.checking);
    assert.deepEqual(await toasts(page), []);
    assert.equal(await text(page, '#set-update-badge'), 'Not Checked');
    assert.equal(await text(page, '#set-update-detail'), 'Click "Check Updates" to get the latest release from the server');
    assert.equal(await shown(page, '#nav-update-badge'), false);
    assert.equal(await shown(page, '#set-update-apply-btn'), false);
    assert.equal(await shown(page, '#set-update-download-btn'), false);
    await page.click('#set-update-check-btn');
    await waitToast(page, 'Update check failed: server version manifest is unavailable (/downloads/manifest.json)');
    assert.equal(await text(page, '#set-update-badge'), 'Not Checked');
    assert.equal(await text(page, '#set-update-check-btn'), 'Check Updates');
  });
});
