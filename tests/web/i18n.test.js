// The language tables: every key in both languages, t/tf, the initial language and the rules that
// order local changes against the console's replies.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./page_context');

test('every key has a Chinese and an English text, and markup keys hold only static markup', () => {
  const { i18n } = loadPage();
  const keys = Object.keys(i18n.STATIC_DICT);
  assert.equal(keys.length, 373);
  for (const key of keys) {
    const [zh, en] = i18n.STATIC_DICT[key];
    assert.ok(typeof zh === 'string' && zh.trim() !== '', key + ' has no Chinese text');
    assert.ok(typeof en === 'string' && en.trim() !== '', key + ' has no English text');
    for (const text of [zh, en]) {
      if (!/Html$/.test(key)) assert.doesNotMatch(text, /<[a-z]/i, key + ' holds markup but is not an Html key');
      assert.doesNotMatch(text, /<(script|img|iframe)|on[a-z]+=/i, key + ' holds active markup');
    }
  }
});

test('texts the page relies on are exact in both languages', () => {
  const rows = [
    ['common.loading', '加载中...', 'Loading...'],
    ['consent.btnDenyProject', '忽略项目', 'Ignore'],
    ['consent.btnDenySession', '忽略会话', 'Ignore'],
    ['nav.account.login', '点击登录', 'Sign In'],
    ['nav.relay.title', '接力 (⌘1)', 'Relay (⌘1)'],
    ['nav.settings.title', '设置 (⌘5)', 'Settings (⌘5)'],
    ['sse.disconnected', '与本地后台实时连接已断开，正在尝试自动重连...', null],
    ['sse.reconnect', '立即重连', null],
    ['auth.browserLoginBtn', '通过浏览器一键授权', 'Sign In via Browser'],
    ['stage.opt.general', '通用协作 (general)', 'General (general)'],
    ['overview.setup.title', '尚未完成团队账号登录', 'Team account not signed in'],
    ['drawer.kickerDefault', '会话详情', 'Session Detail'],
    ['ob.title', '欢迎使用 Tavoro', 'Welcome to Tavoro'],
    ['ob.exchangeConfirmBtn', '确认授权', 'Verify Code'],
    ['asst.mcpBuiltin', '内置 Tavoro MCP', 'Built-in Tavoro MCP'],
  ];
  for (const [key, zh, en] of rows) {
    const page = loadPage({ search: '?lang=zh-CN' });
    assert.equal(page.i18n.t(key), zh, key);
    if (en) {
      const english = loadPage({ search: '?lang=en' });
      assert.equal(english.i18n.t(key), en, key);
    }
  }
  assert.match(loadPage().i18n.t('ob.exchangePlaceholder'), /TV-XXXX-XXXX/);
  assert.match(loadPage().i18n.t('asst.reports.readOnlyNoteHtml'), /~\/\.corvane\/reports\//);
});

test('t and tf fill placeholders and fall back', () => {
  const { i18n } = loadPage({ search: '?lang=en' });
  assert.equal(i18n.t('no.such.key'), 'no.such.key');
  assert.equal(i18n.tf('{a}-{b}', 'A={a} B={b} C={c}', { a: 1, b: null }), 'A=1 B= C={c}');
  assert.equal(i18n.tf('{0}', 'first {0}, second {1}, third {2}', ['x', '']), 'first x, second {1}, third {2}');
  assert.equal(i18n.tr('中', 'en'), 'en');
  for (const [n, text] of [[1, 'Relay Chain (1 round)'], [2, 'Relay Chain (2 rounds)'], [0, 'Relay Chain (0 rounds)'], ['1', 'Relay Chain (1 round)']]) {
    assert.equal(i18n.tfCount('共 {n} 轮', 'Relay Chain ({n} round)', 'Relay Chain ({n} rounds)', { n }), text);
  }
  assert.equal(loadPage({ search: '?lang=zh' }).i18n.tfCount('共 {n} 轮', '{n} round', '{n} rounds', { n: 1 }), '共 1 轮');
  // A key with only one language's text falls back to the other one.
  i18n.STATIC_DICT['test.onlyChinese'] = ['只有中文', ''];
  assert.equal(i18n.t('test.onlyChinese'), '只有中文');
});

test('the initial language comes from the query, then storage, then the browser', () => {
  const cases = [
    { name: 'en-GB query', search: '?lang=en-GB', lang: 'en', pref: 'en', stored: { tv_desktop_lang: 'en', tv_desktop_resolved_lang: 'en' } },
    { name: 'fr query is ignored', search: '?lang=fr', languages: ['zh-TW'], lang: 'zh-CN', pref: 'auto' },
    { name: 'stored auto uses the resolved language', storage: { tv_desktop_lang: 'auto', tv_desktop_resolved_lang: 'en' }, languages: ['zh-CN'], lang: 'en', pref: 'auto' },
    { name: 'stored preference', storage: { tv_desktop_lang: 'zh_CN' }, languages: ['en-US'], lang: 'zh-CN', pref: 'zh-CN' },
    { name: 'browser zh_TW', languages: ['', 'zh_TW'], lang: 'zh-CN', pref: 'auto' },
    { name: 'browser German', languages: ['de-DE'], lang: 'en', pref: 'auto' },
    { name: 'no browser language', languages: [], lang: 'zh-CN', pref: 'auto' },
  ];
  for (const c of cases) {
    const page = loadPage({ search: c.search, languages: c.languages, storage: c.storage });
    assert.equal(page.i18n.getLang(), c.lang, c.name);
    assert.equal(page.i18n.getPref(), c.pref, c.name);
    if (c.stored) {
      const dump = page.context.localStorage.dump();
      for (const [k, v] of Object.entries(c.stored)) assert.equal(dump[k], v, c.name + ' ' + k);
    }
  }
});

test('a console reply within 800 ms of a local change is ignored, a later one is adopted', async () => {
  const page = loadPage({ languages: ['zh-CN'] });
  const { i18n } = page;
  const seen = [];
  i18n.onChange((lang, pref) => seen.push(lang + '/' + pref));
  await i18n.setLanguage('en', { persistRemote: false });
  assert.equal(i18n.getLang(), 'en');
  page.advance(500);
  i18n.syncFromBackend({ language: '', resolved_language: 'zh-CN' });
  assert.equal(i18n.getLang(), 'en', 'a reply 500 ms after the change does not switch back');
  page.advance(400);
  i18n.syncFromBackend({ language: '', resolved_language: 'zh-CN' }, { mutationSeq: i18n.getMutationSeq() - 1 });
  assert.equal(i18n.getLang(), 'en', 'a reply requested before the change is dropped');
  i18n.syncFromBackend({ language: '', resolved_language: 'zh-CN' }, { mutationSeq: i18n.getMutationSeq() });
  assert.equal(i18n.getLang(), 'zh-CN', 'a reply 900 ms after the change is adopted');
  assert.equal(i18n.getPref(), 'auto');
  i18n.syncFromBackend({ unrelated: true });
  i18n.syncFromBackend('not an object');
  assert.deepEqual(seen, ['en/en', 'zh-CN/auto']);
});

test('saving a language posts the preference and adopts only the latest save', async () => {
  const bodies = [];
  const replies = [];
  const fetch = (url, init) => {
    bodies.push({ url, body: JSON.parse(init.body), token: init.headers['X-Local-Token'] });
    return new Promise((resolve) => replies.push(resolve));
  };
  const page = loadPage({ search: '?token=abc', languages: ['en-US'], fetch });
  const { i18n } = page;
  const first = i18n.setLanguage('zh-CN');
  const second = i18n.setLanguage('AUTO');
  assert.deepEqual(bodies.map((b) => b.body), [{ language: 'zh-CN' }, { language: 'auto' }]);
  assert.equal(bodies[0].token, 'abc');
  assert.equal(bodies[0].url, '/api/local/language');
  const reply = (status, body) => ({ status, text: async () => JSON.stringify(body) });
  // While the second save is in flight a status reply changes nothing.
  page.advance(5000);
  i18n.syncFromBackend({ language: 'zh-CN', resolved_language: 'zh-CN' });
  assert.equal(i18n.getPref(), 'auto');
  replies[0](reply(200, { ok: true, language: 'zh-CN', resolved_language: 'zh-CN' }));
  await first;
  assert.equal(i18n.getPref(), 'auto', 'an older save does not override the newer change');
  replies[1](reply(200, { ok: true, language: '', resolved_language: 'zh-CN' }));
  await second;
  assert.equal(i18n.getPref(), 'auto');
  assert.equal(i18n.getLang(), 'zh-CN', 'the console resolved automatic to Chinese');

  const failing = loadPage({ fetch: async () => ({ status: 400, text: async () => 'not json' }) });
  const result = await failing.i18n.setLanguage('en');
  assert.deepEqual({ ok: result.ok, status: result.status, error: result.error }, { ok: false, status: 400, error: 'HTTP 400' });
  assert.equal(failing.i18n.getLang(), 'en', 'a failed save keeps the local change');
  const offline = loadPage({ fetch: async () => { throw new Error('offline'); } });
  assert.equal((await offline.i18n.setLanguage('en')).error, 'offline');
});

test('translation tables', () => {
  const en = loadPage({ search: '?lang=en' }).i18n;
  const zh = loadPage({ search: '?lang=zh-CN' }).i18n;
  assert.equal(en.translateModeLabel('auto'), 'Auto Mode');
  assert.equal(en.translateModeLabel('weird'), 'weird');
  assert.equal(en.translateModeHint('weird'), '');
  assert.equal(zh.translateDecision('deny'), '一律忽略');
  assert.equal(en.translateDecision('whatever'), 'Ask Every Time');
  assert.equal(en.translateScopeLabel(''), 'Signed Out');
  assert.equal(en.translateScopeLabel('全企业可见'), 'Entire Organization');
  assert.equal(zh.translateScopeLabel('全企业可见'), '全企业可见');
  assert.equal(en.translateProjectName(' 未分组 '), 'Unassigned');
  assert.equal(zh.translateProjectName('未分组'), '未分配部门');
  assert.equal(en.translateProjectName('my-app'), 'my-app');
  assert.equal(en.translateWorkSummary('调用工具：Read, Edit'), 'Used tools: Read, Edit');
  assert.equal(zh.translateWorkSummary('Used tools: Read'), '调用工具: Read');
  assert.equal(zh.translateWorkSummary('Session ended'), '会话结束');
  assert.equal(en.translateStageLabel('研发'), 'Development');
  assert.equal(en.translateStageLabel('mystery'), 'mystery');
  assert.equal(zh.translateStageLabel('', ''), '协作');
  assert.equal(en.translateStageLabel(null, null), 'Collaboration');
  assert.equal(en.translateArtifactSource({ source: 'session_artifact', source_label: '会话产物' }), 'Session Artifact');
  assert.equal(en.translateArtifactSource({ source: 'x', source_label: '变更文件' }), 'Modified File');
  assert.equal(zh.translateArtifactSource({ source: 'x' }), '变更文件');
});
