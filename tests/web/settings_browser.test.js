// The settings tab against the real console, with agents' files in a temporary HOME: hooks, the sync
// policy, the queue, the privacy rules and redaction terms, and quitting.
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

async function withSettings(options, body) {
  const server = await startConsole(Object.assign({ language: 'en', signedIn: true }, options));
  const pages = [];
  try {
    const { page, context, errors, requests } = await openPage(browser, { width: 1280, height: 1000 });
    pages.push({ context, errors });
    await page.goto(server.pageUrl({ tab: 'settings' }));
    await waitSignedIn(page);
    await body(server, page, requests);
    assert.deepEqual(errors.map(String), [], 'the page threw');
  } finally {
    for (const { context } of pages) await context.close();
    await server.close();
  }
}

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent));
const policyOf = (server) => server.readJSON('policy.json');

test('turning a hook on and off edits only our entries of the agent file', async () => {
  await withSettings({}, async (server, page) => {
    assert.equal(await page.textContent('#set-tools-count'), '0 / 5');
    const settingsFile = path.join(server.home, '.claude', 'settings.json');
    fs.mkdirSync(path.join(server.home, '.claude', 'projects'), { recursive: true });
    fs.writeFileSync(settingsFile, JSON.stringify({ theme: 'dark', hooks: { Stop: [{ hooks: [{ type: 'command', command: 'other-tool' }] }] } }));
    await page.click('#set-scan-btn');
    await page.waitForFunction(() => document.querySelector('[data-hook-target="claude-code"]').textContent.includes('Detected · Not Connected'));
    assert.match(await page.textContent('#set-new-agents-text'), /^Detected 1 installed local AI tool\(s\) not yet connected: Claude Code$/);

    await page.click('[data-hook-target="claude-code"] .switch');
    await page.waitForFunction(() => document.querySelector('[data-hook-target="claude-code"] .badge-success'));
    const on = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
    assert.equal(on.theme, 'dark');
    assert.match(JSON.stringify(on.hooks), /hook --agent claude-code --event/);
    assert.match(JSON.stringify(on.hooks), /other-tool/);
    assert.ok(fs.existsSync(settingsFile + '.bak'));
    assert.equal(await page.textContent('#set-tools-count'), '1 / 5');

    await page.click('[data-hook-target="claude-code"] .switch');
    await page.waitForFunction(() => !document.querySelector('[data-hook-toggle="claude-code"]').checked
      && (window.__t = [...document.querySelectorAll('.toast')].map((t) => t.textContent)).includes('Disconnected Claude Code'));
    const off = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
    assert.equal(off.theme, 'dark');
    assert.doesNotMatch(JSON.stringify(off), /hook --agent claude-code/);
    assert.match(JSON.stringify(off), /other-tool/);

    // An agent that is not there opens the path drawer and sends nothing.
    await page.click('[data-hook-target="codex"] .switch');
    await page.waitForFunction(() => !document.getElementById('drawer-backdrop').classList.contains('is-hidden'));
    assert.equal(await page.textContent('#drawer-title'), 'Codex · Path & Connection');
    assert.match(await page.textContent('#agent-path-error'), /^Codex was not found at default paths/);
    assert.equal(await page.evaluate(() => document.querySelector('[data-hook-toggle="codex"]').checked), false);
    await page.click('[data-drawer-save="true"]');
    assert.equal(await page.textContent('#agent-path-error'), 'Please enter or select at least an app or config path');
  });
});

test('mode, default-allow, pause and resume change policy.json; a consent answered meanwhile survives', async () => {
  await withSettings({ policy: { upload_mode: 'ask' } }, async (server, page, requests) => {
    await server.promptHook('sess-held', 'keep my answer', server.home);
    // Another window answers the consent while this page holds its old policy.
    await server.api('POST', '/api/local/pending/resolve', { session_key: 'claude-code:sess-held', allow_session: false, project_decision: 'deny' });
    await page.click('#set-mode-switch [data-upload-mode="auto"]');
    await waitFor(() => policyOf(server).upload_mode === 'auto', 'the mode');
    const put = requests.find((r) => r.method() === 'PUT' && r.url().endsWith('/api/local/policy'));
    assert.deepEqual(JSON.parse(put.postData()), { upload_mode: 'auto' });
    const policy = policyOf(server);
    assert.equal(policy.session_decisions['claude-code:sess-held'].decision, 'deny');
    assert.equal(policy.project_rules.length, 1);
    await page.waitForFunction(() => document.getElementById('set-mode-badge').textContent === 'Auto Mode');
    assert.equal(await page.isVisible('#set-default-allow-row'), false, 'the box belongs to the ask mode');

    await page.click('#set-mode-switch [data-upload-mode="ask"]');
    await page.waitForFunction(() => document.getElementById('set-mode-badge').textContent === 'Ask Mode');
    await page.click('#set-default-allow-checkbox');
    await waitFor(() => policyOf(server).default_allow_project_box === false, 'default-allow off');

    await page.click('#set-pause-btn');
    await waitFor(() => policyOf(server).paused_until, 'the pause');
    await page.waitForFunction(() => !document.getElementById('set-resume-btn').classList.contains('is-hidden'));
    assert.ok(Date.parse(policyOf(server).paused_until) > Date.now() + 50 * 60 * 1000);
    await page.click('#set-resume-btn');
    await waitFor(() => !policyOf(server).paused_until, 'the resume');
    await page.waitForFunction(() => !document.getElementById('set-pause-btn').classList.contains('is-hidden'));
  });
});

test('the queue card uploads and clears the queue', async () => {
  const refuse = ['--reply', 'POST', '/api/v1/events/batch', '503', '{"error":"busy"}'];
  await withSettings({ fakeArgs: refuse }, async (server, page) => {
    for (const id of ['q1', 'q2']) await server.promptHook('sess-' + id, 'queued ' + id, server.home);
    await waitFor(async () => (await server.api('GET', '/api/local/status')).json.queue_count === 2, 'two queued events');
    await page.evaluate(() => refreshStatusAndPending());
    await page.waitForFunction(() => !document.getElementById('set-queue-card').classList.contains('is-hidden')
      && document.getElementById('set-queue-count').textContent === '2');
    // A hook's own background upload may still hold the flush lock: the click then reports nothing
    // uploaded, so it is repeated until this upload is the one the server refuses.
    await waitFor(async () => {
      await page.click('#set-queue-flush-btn');
      await page.waitForFunction(() => !document.getElementById('set-queue-flush-btn').disabled);
      return (await toasts(page)).some((t) => t.startsWith('Queue upload failed: '));
    }, 'the failed upload');
    assert.equal((await server.api('GET', '/api/local/status')).json.queue_count, 2, 'a failed upload keeps the queue');
    await page.click('#set-queue-clear-btn');
    assert.equal(await page.textContent('#confirm-modal-text'), 'Clear 2 pending event(s) from the local queue?');
    await page.click('#confirm-modal-ok-btn');
    await page.waitForFunction(() => document.getElementById('set-queue-card').classList.contains('is-hidden'));
    assert.equal((await server.api('GET', '/api/local/status')).json.queue_count, 0);
    assert.equal(server.queued().length, 0);
  });
});

test('project rules are added, changed and deleted; terms are saved trimmed and the live test masks', async () => {
  await withSettings({}, async (server, page) => {
    await page.goto(server.pageUrl() + '#privacy');
    await page.waitForFunction(() => document.getElementById('settings-rules-redact-fold').open
      && document.getElementById('set-conn-badge').classList.contains('badge-success'));
    assert.equal(await page.textContent('#privacy-rules-table'), 'No project directory rules configured yet.');
    await page.fill('#privacy-rule-path', '  /work/secret-app  ');
    await page.selectOption('#privacy-rule-decision', 'deny');
    await page.click('#privacy-rule-add-btn');
    await waitFor(() => (policyOf(server).project_rules || []).length === 1, 'the rule');
    assert.deepEqual(policyOf(server).project_rules.map((r) => [r.path, r.decision]), [['/work/secret-app', 'deny']]);
    await page.waitForFunction(() => document.querySelector('[data-rule-decision="0"]'));
    assert.equal(await page.inputValue('#privacy-rule-path'), '');
    assert.equal(await page.textContent('#privacy-rules-count'), '1 rule');

    await page.selectOption('[data-rule-decision="0"]', 'allow');
    await waitFor(() => policyOf(server).project_rules[0].decision === 'allow', 'the changed rule');
    await page.click('[data-rule-delete="0"]');
    assert.equal(await page.textContent('#confirm-modal-text'), 'Delete the sync rule for /work/secret-app?');
    await page.click('#confirm-modal-ok-btn');
    await waitFor(() => (policyOf(server).project_rules || []).length === 0, 'the deleted rule');

    await page.fill('#privacy-terms-input', '  projectfalcon \n\n projectfalcon\r\nre:ACME-[0-9]+\n   ');
    await page.fill('#privacy-test-input', 'ship projectfalcon and ACME-42 today');
    await page.click('#privacy-test-btn');
    await page.waitForFunction(() => document.getElementById('privacy-test-result').textContent !== 'Ready to test...');
    const masked = await page.textContent('#privacy-test-result');
    assert.doesNotMatch(masked, /projectfalcon|ACME-42/);
    assert.match(masked, /^ship \[REDACTED\] and \[REDACTED\] today$/);
    assert.equal(policyOf(server).custom_redact_terms, undefined, 'the test saves nothing');

    // A state_changed while the box holds unsaved edits leaves them alone.
    await page.fill('#privacy-terms-input', 'typed but not saved');
    await server.api('POST', '/api/local/language', { language: 'en' });
    await page.evaluate(() => refreshStatusAndPending());
    assert.equal(await page.inputValue('#privacy-terms-input'), 'typed but not saved');

    await page.fill('#privacy-terms-input', '  projectfalcon \n\n projectfalcon\nre:ACME-[0-9]+\n');
    await page.click('#privacy-save-terms-btn');
    await waitFor(() => Array.isArray(policyOf(server).custom_redact_terms), 'the saved terms');
    assert.deepEqual(policyOf(server).custom_redact_terms, ['projectfalcon', 're:ACME-[0-9]+']);
    await page.waitForFunction(() => document.getElementById('privacy-terms-count').textContent === '2 terms');
    await screenshot(page, 'settings-privacy-en');
  });
});

test('quitting removes gui.json and the console exits', async () => {
  await withSettings({ language: 'zh-CN' }, async (server, page) => {
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    await screenshot(page, 'settings-zh-CN');
    const guiFile = path.join(server.dataHome, 'gui.json');
    assert.ok(fs.existsSync(guiFile));
    await page.click('#set-quit-btn');
    await waitFor(() => !fs.existsSync(guiFile), 'gui.json to go');
    await waitFor(async () => {
      try {
        await fetch(server.url + '/api/local/ping');
        return false;
      } catch (_) {
        return true;
      }
    }, 'the console to stop answering');
  });
});

test('before the first status the account, mode and switch controls wait disabled', async () => {
  const server = await startConsole({ language: 'en', signedIn: true, policy: { upload_mode: 'manual', notifications_enabled: false } });
  const { page, context, errors } = await openPage(browser, { width: 1280, height: 1000 });
  try {
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/local/status*', async (route) => {
      await released;
      await route.continue();
    });
    await page.goto(server.pageUrl({ tab: 'settings' }));
    const controls = () => page.evaluate(() => {
      const shown = (id) => !document.getElementById(id).classList.contains('is-hidden');
      const enabled = (el) => !el.disabled;
      return {
        signIn: [shown('set-browser-login-btn'), enabled(document.getElementById('set-browser-login-btn'))],
        signOut: [shown('set-logout-btn'), enabled(document.getElementById('set-logout-btn'))],
        modes: [...document.querySelectorAll('#set-mode-switch [data-upload-mode]')].map((b) => [enabled(b), b.classList.contains('is-active')]),
        switches: ['set-autostart-switch', 'set-notifications-switch', 'set-default-allow-checkbox']
          .map((id) => enabled(document.getElementById(id))),
      };
    });
    await page.waitForFunction(() => state.activeTab === 'settings');
    const waiting = await controls();
    assert.equal(waiting.signIn[1] || (waiting.signOut[0] && waiting.signOut[1]), false, 'an account button works before the status');
    assert.equal(waiting.signIn[0] && waiting.signOut[0], false, 'Sign In and Sign Out show together');
    assert.deepEqual(waiting.modes.map((m) => m[0]), [false, false, false]);
    assert.deepEqual(waiting.switches, [false, false, false]);
    await screenshot(page, 'settings-before-status-en');

    release();
    await waitSignedIn(page);
    await page.waitForFunction(() => !document.getElementById('set-autostart-switch').disabled);
    const held = await controls();
    assert.deepEqual(held.signIn, [false, true]);
    assert.deepEqual(held.signOut, [true, true]);
    assert.deepEqual(held.modes, [[true, false], [true, false], [true, true]]);
    assert.deepEqual(held.switches, [true, true, true]);
    assert.equal(await page.isChecked('#set-notifications-switch'), false);
    assert.deepEqual(errors.map(String), [], 'the page threw');
  } finally {
    await context.close();
    await server.close();
  }
});
