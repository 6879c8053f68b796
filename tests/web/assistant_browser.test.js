// The assistant tab against the real console with the fake engine first on PATH: the first entry, a
// streamed answer with its tool chips, the install and sign-in dialogs, schedules and reports.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startConsole, launchBrowser, openPage, screenshot, waitFor } = require('./harness');

const ENGINE_BIN = process.env.TAVORO_FAKE_ENGINE_BIN;
if (!ENGINE_BIN) throw new Error('TAVORO_FAKE_ENGINE_BIN must name the fake engine folder');

let browser;
test.before(async () => {
  browser = await launchBrowser();
});
test.after(async () => {
  await browser.close();
});

const out = (value) => JSON.stringify({ stdout: typeof value === 'string' ? value : JSON.stringify(value) });
const text = (t) => ({ type: 'assistant', message: { content: [{ type: 'text', text: t }] } });

// A console whose PATH starts with `engineDir` (the fake engine's folder unless given) and whose
// engine replays the script file the test writes.
async function withAssistant(options, body) {
  const opts = options || {};
  const scratch = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tavoro-asst-'));
  const script = path.join(scratch, 'script.jsonl');
  fs.writeFileSync(script, '');
  const engineDir = opts.engineDir || ENGINE_BIN;
  const server = await startConsole({
    language: 'en',
    signedIn: true,
    env: { PATH: `${engineDir}:/usr/bin:/bin`, FAKE_ENGINE_SCRIPT: script, FAKE_ENGINE_RECORD: path.join(scratch, 'record.jsonl') },
  });
  const { page, context, errors, requests } = await openPage(browser, { width: 1280, height: 900 });
  const setScript = (steps) => fs.writeFileSync(script, steps.join('\n') + '\n');
  try {
    if (opts.beforePage) opts.beforePage(server);
    if (opts.initScript) await page.addInitScript(opts.initScript);
    await page.goto(server.pageUrl({ tab: opts.tab || 'assistant' }));
    await body({ server, page, requests, setScript, scratch });
    assert.deepEqual(errors.map(String), [], 'the page threw');
  } finally {
    await context.close();
    await server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

const assistantCalls = (requests) => requests
  .map((r) => ({ method: r.method(), url: new URL(r.url()), body: r.postData() }))
  .filter((r) => r.url.pathname.startsWith('/api/local/assistant/'))
  .map((r) => ({ method: r.method, route: r.url.pathname + r.url.search, body: r.body }));

const sends = (requests) => assistantCalls(requests).filter((r) => r.route === '/api/local/assistant/chat/send');

// Opened on another tab, the page draws the assistant's panes when the tab is chosen or once it is idle,
// whichever comes first (then a language switch redraws them); either way they answer as on a first entry.
test('the assistant opened from another tab, at once or after a language switch, takes a question', async () => {
  for (const later of [false, true]) {
    // Drawn when chosen: the page never finds itself idle.
    const initScript = later ? undefined : () => { window.requestIdleCallback = () => 0; };
    await withAssistant({ tab: 'sessions', initScript }, async ({ page, requests, setScript }) => {
      if (later) {
        await page.waitForFunction(() => document.getElementById('asst-chat-input'));
        await page.evaluate(() => I18N.setLanguage('zh-CN', { persistRemote: false }));
      }
      await page.click('.nav-btn[data-tab="assistant"]');
      await page.waitForFunction(() => document.querySelector('#asst-engine-select option'));
      const empty = later ? '暂无历史对话' : 'No chat history yet';
      await page.waitForFunction((text) => document.getElementById('asst-chat-list').textContent.includes(text), empty);
      assert.equal(await page.textContent('#asst-send-btn'), later ? '发送' : 'Send');
      setScript([out(text('All **done**')), out({ type: 'result', result: 'All **done**' })]);
      await page.fill('#asst-chat-input', 'What did I do today?');
      await page.press('#asst-chat-input', 'Enter');
      await page.waitForFunction(() => document.querySelector('.asst-msg-assistant .asst-bubble strong'));
      assert.equal(sends(requests).length, 1);
    });
  }
});

test('first entry, a streamed answer with tool chips, no second send while streaming, stop', async () => {
  await withAssistant({}, async ({ page, requests, setScript }) => {
    await page.waitForFunction(() => document.querySelector('#asst-engine-select option'));
    await page.waitForFunction(() => document.getElementById('asst-chat-list').textContent.includes('No chat history yet'));
    const first = assistantCalls(requests).map((r) => r.method + ' ' + r.route).sort();
    assert.deepEqual(first, [
      'GET /api/local/assistant/chats',
      'GET /api/local/assistant/reports?kind=all&limit=50',
      'GET /api/local/assistant/status?check_mcp=1',
    ]);

    setScript([
      out({ type: 'system', session_id: 'sess-1' }),
      out(text('Checking **sessions**')),
      out({ type: 'assistant', message: { content: [{ type: 'tool_use', name: 'list_sessions' }] } }),
      out({ type: 'user', message: { content: [{ type: 'tool_result', tool_name: 'list_sessions' }] } }),
      out({ type: 'assistant', message: { content: [{ type: 'tool_use', name: 'get_relays' }] } }),
      out(text('Checking **sessions**\n\n- three sessions today\n- `<script>` stays text')),
      JSON.stringify({ hang: true }),
    ]);
    await page.fill('#asst-chat-input', 'What did I do today?');
    await page.press('#asst-chat-input', 'Enter');
    await page.waitForFunction(() => {
      const bubble = document.querySelector('.asst-msg-assistant .asst-bubble');
      return bubble && bubble.querySelector('li') && document.querySelectorAll('.asst-tool-chip').length === 2;
    });
    assert.deepEqual(await page.$$eval('.asst-tool-chip', (els) => els.map((e) => [e.textContent, e.className])), [
      ['list_sessions (done)', 'asst-tool-chip'],
      ['get_relays (running)', 'asst-tool-chip is-running'],
    ]);
    assert.match(await page.textContent('.asst-msg-assistant .asst-msg-meta'), /Generating\.\.\./);
    assert.equal(await page.$$eval('.asst-msg-assistant .asst-bubble li code', (els) => els.map((e) => e.textContent).join()), '<script>');
    assert.equal(await page.isVisible('#asst-abort-btn'), true);
    assert.equal(await page.isVisible('#asst-send-btn'), false);
    await screenshot(page, 'assistant-streamed-answer');

    // Sending while this page's run streams does nothing.
    await page.fill('#asst-chat-input', 'another question');
    await page.press('#asst-chat-input', 'Enter');
    await page.evaluate(() => sendAssistantMessage('and a third'));
    assert.equal(sends(requests).length, 1);
    assert.equal(await page.inputValue('#asst-chat-input'), 'another question');

    await page.click('#asst-abort-btn');
    await page.waitForFunction(() => /Stopped/.test(document.querySelector('.asst-msg-assistant .asst-msg-meta').textContent));
    assert.equal(await page.isVisible('#asst-send-btn'), true);

    // The next answer runs to its end and shows the done state.
    setScript([out(text('All **done**')), out({ type: 'result', result: 'All **done**' })]);
    await page.fill('#asst-chat-input', 'And now?');
    await page.click('#asst-send-btn');
    await page.waitForFunction(() => {
      const msgs = document.querySelectorAll('.asst-msg-assistant');
      const last = msgs[msgs.length - 1];
      return msgs.length === 2 && last.querySelector('strong') && !/Generating/.test(last.textContent)
        && last.querySelector('[data-asst-action="regenerate"]');
    });
    assert.equal(await page.isVisible('#asst-send-btn'), true);
    const body = JSON.parse(sends(requests)[1].body);
    assert.equal(body.prompt, 'And now?');
    assert.ok(body.chat_id, 'the second question goes to the same chat');
    await page.waitForFunction(() => document.querySelector('.asst-chat-item .meta').textContent.includes('4 msg(s)'));
  });
});

test('a missing engine opens the install dialog keeping the text; the recheck finds it and sends', async () => {
  const scratchBin = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tavoro-asst-bin-'));
  try {
    await withAssistant({ engineDir: scratchBin }, async ({ page, requests, setScript }) => {
      await page.waitForFunction(() => document.querySelector('#asst-engine-select option'));
      await page.waitForFunction(() => !document.getElementById('asst-engine-hint-banner').classList.contains('is-hidden'));
      await page.fill('#asst-chat-input', 'summarise my week');
      await page.press('#asst-chat-input', 'Enter');
      await page.waitForSelector('#engine-install-modal-backdrop:not(.is-hidden)');
      assert.equal(await page.inputValue('#asst-chat-input'), 'summarise my week');
      assert.match(await page.textContent('#engine-install-modal-body'), /Your message is saved/);
      assert.equal(sends(requests).length, 0);
      await screenshot(page, 'assistant-install-dialog');

      const engine = await page.evaluate(() => state.assistant.selectedEngine);
      const command = await page.evaluate(() => getSelectedAssistantEngine().command);
      fs.symlinkSync(path.join(ENGINE_BIN, command), path.join(scratchBin, command));
      setScript([out({ type: 'result', result: 'Your week was busy.' })]);
      await page.click('#engine-install-recheck-btn');
      await page.waitForSelector('#engine-install-modal-backdrop.is-hidden', { state: 'attached' });
      await waitFor(() => sends(requests).length === 1, 'the kept text to be sent');
      const body = JSON.parse(sends(requests)[0].body);
      assert.equal(body.prompt, 'summarise my week');
      assert.equal(body.engine, engine);
      await page.waitForFunction(() => /Your week was busy/.test(document.getElementById('asst-chat-messages').textContent));
      assert.equal(await page.inputValue('#asst-chat-input'), '');
    });
  } finally {
    fs.rmSync(scratchBin, { recursive: true, force: true });
  }
});

test('a run that ends before the send\'s reply reaches the page still shows its answer', async () => {
  await withAssistant({}, async ({ page, requests, setScript }) => {
    await page.waitForFunction(() => document.querySelector('#asst-engine-select option'));
    await page.evaluate(() => {
      window.doneEvents = 0;
      const handle = handleAssistantChatDone;
      handleAssistantChatDone = (payload) => { window.doneEvents += 1; handle(payload); };
    });
    // The reply is held until the page has had the run's done event.
    await page.route('**/api/local/assistant/chat/send', async (route) => {
      const response = await route.fetch();
      await waitFor(() => page.evaluate(() => window.doneEvents > 0), 'the done event');
      await route.fulfill({ response });
    });
    for (const [question, answer] of [['first question', 'First answer.'], ['second question', 'Second answer.']]) {
      setScript([out(text(answer)), out({ type: 'result', result: answer })]);
      await page.evaluate(() => { window.doneEvents = 0; });
      await page.fill('#asst-chat-input', question);
      await page.press('#asst-chat-input', 'Enter');
      // The chat can be loaded from the server before the reply arrives: the run ends once both are in.
      await page.waitForFunction((a) => {
        const msgs = document.querySelectorAll('.asst-msg-assistant');
        const last = msgs[msgs.length - 1];
        return last && last.textContent.includes(a) && !/Generating/.test(last.textContent)
          && state.assistant.streamingRunId === '';
      }, answer);
      assert.equal(await page.isVisible('#asst-send-btn'), true);
    }
    assert.equal(sends(requests).length, 2);
  });
});

test('an answer asking for a sign-in opens the sign-in dialog with the question as retry', async () => {
  await withAssistant({}, async ({ page, requests, setScript }) => {
    await page.waitForFunction(() => document.querySelector('#asst-engine-select option'));
    setScript([out('Error: Please run /login first'), JSON.stringify({ exit: 1 })]);
    await page.fill('#asst-chat-input', 'who am I?');
    await page.press('#asst-chat-input', 'Enter');
    await page.waitForSelector('#engine-login-modal-backdrop:not(.is-hidden)');
    assert.match(await page.textContent('#engine-login-modal-body'), /Signed In, Retry Now/);
    assert.match(await page.textContent('.asst-msg-assistant'), /Sign in to local/);
    await screenshot(page, 'assistant-sign-in-dialog');
    setScript([out({ type: 'result', result: 'You are Dana.' })]);
    await page.click('#engine-login-retry-btn');
    await waitFor(() => sends(requests).length === 2, 'the retry');
    assert.equal(JSON.parse(sends(requests)[1].body).prompt, 'who am I?');
    await page.waitForFunction(() => /You are Dana/.test(document.getElementById('asst-chat-messages').textContent));

    // A report that failed for a sign-in opens the dialog only when the user started it.
    const failed = { report_id: 'r-x', kind: 'weekly', status: 'error', error: 'token expired', auth_required: true };
    await page.evaluate((p) => handleAssistantReportDone(Object.assign({ triggered_by: 'schedule' }, p)), failed);
    assert.equal(await page.isVisible('#engine-login-modal-backdrop'), false);
    await page.evaluate((p) => handleAssistantReportDone(Object.assign({ triggered_by: 'manual' }, p)), failed);
    await page.waitForSelector('#engine-login-modal-backdrop:not(.is-hidden)');
    assert.match(await page.textContent('#engine-login-error'), /token expired/);
    assert.deepEqual(await page.evaluate(() => state.assistant.loginModal.pendingAction), { action: 'report', reportKind: 'weekly' });
  });
});

test('damaged assistant settings are reset and the page says so once', async () => {
  const damaged = (server) => {
    fs.mkdirSync(path.join(server.dataHome, 'assistant'), { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(server.dataHome, 'assistant', 'config.json'), '{"daily_report": {"enabled": tru', { mode: 0o600 });
  };
  const resetToast = 'The assistant settings file was damaged and has been reset to the defaults (the old file was kept aside).';
  await withAssistant({ beforePage: damaged }, async ({ page }) => {
    await page.waitForFunction((want) => [...document.querySelectorAll('.toast-error')].some((t) => t.textContent === want), resetToast);
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#asst-engine-select option'));
    await page.click('[data-asst-subtab="reports"]');
    assert.equal(await page.isChecked('#asst-daily-enabled'), false);
    const toasts = await page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent));
    assert.ok(!toasts.includes(resetToast), 'told once');
  });
});

test('a schedule is saved with Sunday as 0; a report is generated, previewed, exported and deleted', async () => {
  await withAssistant({}, async ({ server, page, requests, setScript }) => {
    await page.waitForFunction(() => document.querySelector('#asst-engine-select option'));
    await page.click('[data-asst-subtab="reports"]');
    await page.selectOption('#asst-weekly-weekday', '0');
    await page.click('#asst-save-schedule-btn');
    await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Report schedule saved'));
    const put = assistantCalls(requests).filter((r) => r.route === '/api/local/assistant/config' && r.method === 'PUT');
    assert.equal(JSON.parse(put[put.length - 1].body).weekly_report.weekday, 0);
    assert.equal(await page.inputValue('#asst-weekly-weekday'), '0');

    setScript([out({ type: 'result', result: '# Daily Report\n\n- shipped <b>the tab</b>\n\n[home](javascript:alert(1))' })]);
    await page.click('#asst-daily-run-btn');
    await page.waitForFunction(() => document.querySelector('#asst-report-preview-body h1'));
    const preview = await page.innerHTML('#asst-report-preview-body');
    assert.match(preview, /<li>shipped &lt;b&gt;the tab&lt;\/b&gt;<\/li>/);
    assert.doesNotMatch(preview, /<a /);
    await screenshot(page, 'assistant-report-preview');

    const [exported] = await Promise.all([
      page.context().waitForEvent('request', (r) => r.url().includes('/api/local/assistant/reports/export')),
      page.click('#asst-report-export-btn'),
    ]);
    const exportUrl = new URL(exported.url());
    const reportId = await page.evaluate(() => state.assistant.activeReport.id);
    assert.equal(exportUrl.searchParams.get('id'), reportId);
    assert.equal(exportUrl.searchParams.get('token'), server.token);
    const file = await fetch(exportUrl.href);
    assert.equal(file.status, 200);
    assert.match(await file.text(), /# Daily Report/);

    await page.click('#asst-report-delete-btn');
    await page.click('#confirm-modal-ok-btn');
    await page.waitForFunction(() => document.getElementById('asst-reports-list').textContent.includes('No reports generated yet.'));
    assert.equal(await page.isVisible('#asst-report-preview-head'), false);
  });
});

test('opening a chat takes its engine and permission; deleting the open chat opens the newest left', async () => {
  await withAssistant({}, async ({ server, page }) => {
    await page.waitForFunction(() => document.querySelector('#asst-engine-select option'));
    const older = await server.api('POST', '/api/local/assistant/chats', { title: 'Older chat', engine: 'claude-code' });
    const newer = await server.api('POST', '/api/local/assistant/chats', { title: 'Codex <b>chat</b>', engine: 'codex', permission_mode: 'full' });
    assert.equal(newer.status, 200);
    await page.evaluate(() => loadAssistantChats());
    await page.waitForFunction(() => document.querySelectorAll('.asst-chat-item').length === 2);
    await page.click(`[data-asst-chat-id="${newer.json.chat.id}"]`);
    await page.waitForFunction(() => document.getElementById('asst-active-chat-title').textContent === 'Codex <b>chat</b>');
    assert.equal(await page.inputValue('#asst-engine-select'), 'codex');
    assert.equal(await page.textContent('#asst-active-chat-meta'), 'codex · Allow Edit/Run');
    assert.equal(await page.getAttribute('[data-asst-perm="full"]', 'class'), 'pill is-active');
    assert.equal(await page.isVisible('#asst-empty-prompts'), true, 'a chat without messages shows the hero');

    await page.click(`[data-asst-delete-chat="${newer.json.chat.id}"]`);
    assert.equal(await page.textContent('#confirm-modal-text'), 'Delete chat "Codex <b>chat</b>"?');
    await page.click('#confirm-modal-ok-btn');
    await page.waitForFunction((id) => state.assistant.activeChat && state.assistant.activeChat.id === id, older.json.chat.id);
    assert.equal(await page.textContent('#asst-active-chat-title'), 'Older chat');
    assert.equal(await page.$$eval('.asst-chat-item', (els) => els.length), 1);

    // The language switch redraws the view and the dialog that is open.
    await page.evaluate(() => openEngineInstallModal('codex', { action: 'chat', prompt: 'x' }));
    await page.evaluate(() => TavoroI18n.setLanguage('zh-CN'));
    await page.waitForFunction(() => document.querySelector('.asst-chat-item .meta').textContent.endsWith('0 条'));
    assert.equal(await page.textContent('#asst-send-btn'), '发送');
    assert.match(await page.textContent('#engine-install-modal-body'), /您的提问已保留在输入框/);
  });
});
