// The page utilities: formatters, dates of the local calendar, project labels, escaping and the turn
// cards, run on the page's own files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./page_context');

const FILES = ['i18n.js', 'app/core.js', 'app/utils.js'];

function page(lang, now) {
  return loadPage({ search: '?lang=' + lang, files: FILES, now });
}

test('number formats', () => {
  const en = page('en');
  const rows = [
    ['formatCompactTokens(999)', '999'],
    ['formatCompactTokens(1000)', '1.0K'],
    ['formatCompactTokens(1500000)', '1.50M'],
    ['formatCompactTokens(2345678901)', '2.35B'],
    ['formatCompactTokens(0)', '0'],
    ['formatCompactTokens(-5)', '0'],
    ['formatCompactTokens("x")', '0'],
    ['formatCompactTokens(12.6)', '13'],
    ['formatUsd(0.004)', '$0.0040'],
    ['formatUsd(0)', '$0.00'],
    ['formatUsd(-1)', '$0.00'],
    ['formatUsd(12.345)', '$12.35'],
    ['formatUsd(NaN)', '$0.00'],
    ['formatShortDate("2026-03-07")', '3/7'],
    ['formatShortDate("yesterday")', 'yesterday'],
    ['formatNumber(1234567)', '1,234,567'],
    ['formatNumber(undefined)', '0'],
    ['formatTime("")', '-'],
    ['formatTime("not a time")', 'not a time'],
    ['formatFullTime("")', '-'],
  ];
  for (const [code, want] of rows) assert.equal(en.run(code), want, code);
});

test('date presets count local calendar days, across a month end', () => {
  const cases = [
    { now: [2026, 2, 2, 9], count: 7, start: '2026-02-24', end: '2026-03-02' },
    { now: [2026, 0, 1, 0, 30], count: 3, start: '2025-12-30', end: '2026-01-01' },
    { now: [2024, 2, 1, 23, 59], count: 2, start: '2024-02-29', end: '2024-03-01' },
    { now: [2026, 4, 31, 12], count: 1, start: '2026-05-31', end: '2026-05-31' },
    { now: [2026, 4, 31, 12], count: 0, start: '2026-05-31', end: '2026-05-31' },
    { now: [2026, 4, 31, 12], count: undefined, start: '2026-05-31', end: '2026-05-31' },
  ];
  for (const c of cases) {
    const p = page('en', new Date(...c.now));
    const range = p.run(`computePresetRange(${c.count === undefined ? '' : c.count})`);
    assert.deepEqual({ start: range.start, end: range.end }, { start: c.start, end: c.end }, JSON.stringify(c));
  }
  const p = page('en', new Date(2026, 9, 31, 12));
  assert.equal(p.run('shiftYMD("2026-10-31", 1)'), '2026-11-01');
  assert.equal(p.run('shiftYMD("garbage", -1)'), '2026-10-30', 'a text that is not a date counts as today');
});

test('escapeHtml and the badges escape every outside text', () => {
  const p = page('en');
  assert.equal(p.run('escapeHtml(null)'), '');
  assert.equal(p.run(`escapeHtml('<a href="x">\\'&</a>')`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&lt;/a&gt;');
  assert.equal(p.run('agentBadgeHtml("codex")'), '<span class="agent-badge agent-codex">Codex</span>');
  assert.equal(p.run('agentBadgeHtml("")'), '<span class="agent-badge agent-unknown">Unknown</span>');
  const hostile = p.run(`agentBadgeHtml('"><img src=x onerror=alert(1)>')`);
  assert.doesNotMatch(hostile, /<img/);
  assert.match(p.run('syncStatusBadgeHtml("unsynced", "deny")'), /badge-danger" title="Ignored by session or folder rule/);
  assert.match(p.run('syncStatusBadgeHtml("partial")'), />Updated</);
  assert.match(p.run('decisionBadgeHtml("other")'), /badge-warning">Ask Every Time</);
});

test('project binding and readable labels', () => {
  const p = page('en');
  const label = (item, fallback) => p.run(`readableProjectLabel(${JSON.stringify(item)}${fallback ? ', ' + JSON.stringify(fallback) : ''})`);
  assert.equal(label({ project_name: 'CLI   Project', workspace_path: '/w/shop-api' }), 'shop-api');
  assert.equal(label({ project_name: 'Billing' }), 'Billing');
  assert.equal(label({ project_name: '未命名项目' }), 'Untitled Project');
  assert.equal(label({ project_key: 'github.com/acme/site' }), 'site');
  assert.equal(label({ project_key: 'C:\\work\\tool' }), 'tool');
  assert.equal(label({ project_key: 'general:abc', workspace_path: '/tmp/x' }), 'Untitled Project');
  assert.equal(label({}, 'Temp Session'), 'Temp Session');
  assert.equal(label({ project_key: 'general', project_name: 'general' }, 'Temp Session'), 'Temp Session');
  assert.equal(label({ project_key: 'repo', project_name: 'general' }), 'general');
  const binding = (item) => JSON.stringify(p.run(`classifyProjectBinding(${JSON.stringify(item)})`));
  assert.equal(binding({ project_key: 'GENERAL:x', workspace_path: '/w' }), '{"temporary":true,"bound":false}');
  assert.equal(binding({ project_key: 'repo' }), '{"temporary":false,"bound":true}');
  assert.equal(binding({}), '{"temporary":true,"bound":false}');
});

test('turn cards keep only turns with something to show, escaped', () => {
  const p = page('en');
  const events = [
    { prompt: '', work_summary: 'Used tools: Read' },
    { prompt: 'fix the build\nplease', work_summary: 'fix the build' },
    { prompt: '<img src=x onerror="window.__x=1">', response_summary: 'done', model: 'gpt-5',
      tokens: { input_tokens: 1000, output_tokens: 500 }, tools_used: ['Read', ' Read ', 'Edit'],
      raw_meta: { subagent_name: 'helper', tools_used: ['Bash'] }, timestamp: '2026-03-07T10:00:00Z' },
    { prompt: '', work_summary: 'Completed agent turn' },
  ];
  const html = p.run(`renderCleanTurnCards(${JSON.stringify(events)})`);
  assert.equal((html.match(/class="turn-card"/g) || []).length, 2);
  assert.match(html, /#1<\/span>/);
  assert.match(html, /#2<\/span>/);
  assert.doesNotMatch(html, /<img/);
  assert.match(html, /&lt;img src=x onerror=&quot;window.__x=1&quot;&gt;/);
  assert.match(html, /1\.5K tokens/);
  assert.match(html, /title="Read, Edit, Bash">3 tools/);
  assert.match(html, /Subagent helper/);
  assert.doesNotMatch(html, /Assistant Reply<\/div><pre class="turn-text">fix the build</, 'a summary equal to the first prompt line is no reply');
  const empty = p.run('renderCleanTurnCards([{ work_summary: "Used tools: Bash" }])');
  assert.match(empty, /No displayable conversation events in this session\./);
  assert.equal(p.run('renderSubagentSummarySection([])'), '');
  const section = p.run(`renderSubagentSummarySection([{ subagent_key: 'k1', turn_count: 2, total_tokens: 2500, tools_used: ['Read'], latest_summary: '<b>x</b>' }])`);
  assert.match(section, /Subagent Activity \(1\)/);
  assert.match(section, /k1/);
  assert.match(section, /2 turns/);
  assert.match(section, /2\.5K tokens/);
  assert.match(section, /&lt;b&gt;x&lt;\/b&gt;/);
});

test('handoff notes per stage, unknown stages get the general note', () => {
  const zh = page('zh-CN');
  const en = page('en');
  assert.equal(zh.run('getStageHandoffTemplate("qa")').split('\n').length, 4);
  assert.match(zh.run('getStageHandoffTemplate("qa")'), /^本轮已完成功能验证与缺陷整理。\n- 已完成：/);
  assert.equal(en.run('getStageHandoffTemplate("nope")'), en.run('getStageHandoffTemplate("general")'));
  assert.match(en.run('getStageHandoffTemplate(" DEV ")'), /^Core implementation and local verification are complete\./);
  assert.equal(en.run('isKnownStage(" Reviewing ")'), true);
  assert.equal(en.run('MAX_ARTIFACT_BYTES'), 52428800);
});

test('apiFetch signs requests and turns failures into errors', async () => {
  const calls = [];
  let nextReply = null;
  const fetch = async (url, init) => {
    calls.push({ url, init });
    return nextReply;
  };
  const p = loadPage({ search: '?lang=en&token=t0k', files: FILES, fetch });
  p.run('initToken()');
  const reply = (status, text) => ({ status, text: async () => text });
  nextReply = reply(200, '{"ok":true}');
  assert.deepEqual(JSON.parse(JSON.stringify(await p.run('apiFetch("/api/local/x", { method: "POST", body: { a: 1 } })'))), { ok: true });
  assert.equal(calls[0].init.headers['X-Local-Token'], 't0k');
  assert.equal(calls[0].init.headers['X-Tavoro-Lang'], 'en');
  assert.equal(calls[0].init.headers['Content-Type'], 'application/json');
  assert.equal(calls[0].init.body, '{"a":1}');
  assert.equal(calls[0].init.credentials, 'same-origin');
  nextReply = reply(200, 'plain text');
  assert.equal((await p.run('apiFetch("/x")')).raw, 'plain text');
  nextReply = reply(200, '');
  assert.deepEqual(JSON.parse(JSON.stringify(await p.run('apiFetch("/x")'))), {});
  nextReply = reply(500, '');
  await assert.rejects(p.run('apiFetch("/x")'), (err) => err.message === 'Request failed (500)' && err.status === 500);
  nextReply = reply(404, '{"message":"gone"}');
  await assert.rejects(p.run('apiFetch("/x")'), /gone/);
  nextReply = reply(400, '{"error":"bad","message":"other"}');
  await assert.rejects(p.run('apiFetch("/x", { headers: { "x-tavoro-lang": "zh-CN" } })'), (err) => err.message === 'bad' && err.data.error === 'bad');
  assert.equal(calls[calls.length - 1].init.headers['X-Tavoro-Lang'], undefined, 'a caller-set language header is kept');
});
