// The update block's texts from a check result and a progress record, run on the page's own files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./page_context');

const FILES = ['i18n.js', 'app/core.js', 'app/utils.js', 'app/settings.js', 'app/update.js'];

function page(lang) {
  return loadPage({ search: '?lang=' + lang, files: FILES });
}

test('the detail line: delta sizes, the full package, up to date and never checked', () => {
  const en = page('en');
  const detail = (check, status) => en.run(`updateDetailText(${JSON.stringify(check)}, ${JSON.stringify(status || null)})`);
  const delta = { has_update: true, remote_version: '2.0.0', update_mode: 'delta', delta_hops: 2 };
  const rows = [
    [Object.assign({}, delta, { delta_total_size: 40000 }), 'Latest version: v2.0.0 (Delta update · 2 hop(s) · 0.04 MB)'],
    [Object.assign({}, delta, { delta_total_size: 2000000 }), 'Latest version: v2.0.0 (Delta update · 2 hop(s) · 1.9 MB)'],
    [Object.assign({}, delta, { delta_total_size: 0 }), 'Latest version: v2.0.0 (Delta update · 2 hop(s) · 0.0 MB)'],
    [Object.assign({}, delta, { delta_total_size: 3, delta_hops: 0 }), 'Latest version: v2.0.0 (Delta update · 1 hop(s) · 0.01 MB)'],
    [{ has_update: true, remote_version: '2.0.0', filename: 'tavoro-linux-amd64', remote_size: 5242880 }, 'Latest version: v2.0.0 (tavoro-linux-amd64 · 5.0 MB)'],
    [{ has_update: true, remote_version: '2.0.0' }, 'Latest version: v2.0.0 (-)'],
    [{ has_update: false, remote_version: '1.4.0', current_version: '1.4.0' }, 'Current v1.4.0 matches latest server version v1.4.0'],
    [null, 'Click "Check Updates" to get the latest release from the server'],
  ];
  for (const [check, want] of rows) assert.equal(detail(check), want, JSON.stringify(check));
  assert.equal(detail({ remote_version: '1.4.0', current_version: '1.3.9' }, { version: '1.4.0' }),
    'Current v1.4.0 matches latest server version v1.4.0', 'the running version comes first');
  const zh = page('zh-CN');
  assert.equal(zh.run(`updateDetailText(${JSON.stringify(Object.assign({}, delta, { delta_total_size: 40000 }))}, null)`),
    '服务端最新版本：v2.0.0（增量更新 · 2 跳差分 · 0.04 MB）');
});

test('the state badge, the platform and the progress bar', () => {
  const en = page('en');
  const badge = (u) => JSON.parse(en.run(`JSON.stringify(updateStateBadge(${JSON.stringify(u)}))`));
  assert.deepEqual(badge({ checking: true, check: { has_update: true, remote_version: '2.0.0' } }), ['muted', 'Checking']);
  assert.deepEqual(badge({ check: { has_update: true, remote_version: '2.0.0' } }), ['warning', 'New v2.0.0']);
  assert.deepEqual(badge({ check: { has_update: false, remote_version: '1.0.0' } }), ['success', 'Up to Date']);
  assert.deepEqual(badge({ check: null }), ['muted', 'Not Checked']);

  assert.equal(en.run('updatePlatformText({ platform: "darwin-arm64" }, { os: "linux", arch: "amd64" })'), 'darwin-arm64');
  assert.equal(en.run('updatePlatformText(null, { os: "linux", arch: "amd64" })'), 'linux/amd64');
  assert.equal(en.run('updatePlatformText(null, {})'), '-');

  const percents = [[140, 100], [-5, 0], [42, 42], ['x', 0]];
  for (const [given, want] of percents) assert.equal(en.run(`progressPercent({ percent: ${JSON.stringify(given)} })`), want, String(given));
  assert.equal(en.run('progressText({ status: "error", error: "disk full", message: "other" })'), 'Failed: disk full');
  assert.equal(en.run('progressText({ status: "verifying" })'), 'verifying');
  const fellBack = JSON.stringify({ status: 'downloading', message: 'Downloading v2 (10%)...', delta_error: 'patch hop 1 sha256 mismatch' });
  assert.equal(en.run(`progressText(${fellBack})`), 'Downloading v2 (10%)... · Delta update failed: patch hop 1 sha256 mismatch');
  assert.equal(page('zh').run(`progressText(${fellBack})`), 'Downloading v2 (10%)... · 增量更新失败原因：patch hop 1 sha256 mismatch');
  assert.equal(en.run('progressText({ status: "error", error: "disk full", delta_error: "apply patch hop 0: bad" })'),
    'Failed: disk full · Delta update failed: apply patch hop 0: bad');

  assert.equal(en.run('changelogUrl({ server_url: "javascript:alert(1)", default_server_url: "https://srv.example/base//" })'),
    'https://srv.example/base/#release-notes');
  assert.equal(en.run('changelogUrl({ server_url: "" })'), '');
});
