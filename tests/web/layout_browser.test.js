// Every view at the design's widths in both languages, the sessions tree, the settings' privacy rules
// and the sidebar measured: nothing cut, overlapping or wider than the window. Screenshots go to the
// build folder.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startConsole, launchBrowser, openPage, screenshot, waitSignedIn, writeClaudeSession } = require('./harness');

const WIDTHS = [1440, 1024, 768, 390];

function rules(home) {
  return ['payments-service-with-a-long-name', 'web', 'infrastructure-terraform-modules'].map((name, i) => ({
    path: path.join(home, 'work', 'clients', 'enterprise', name), project_key: 'git:example.com/acme/' + name,
    project_name: name, decision: ['allow', 'ask', 'deny'][i], updated_at: '2026-03-01T10:00:00Z',
  }));
}

// What the checks look at, measured in the page.
function measure() {
  const rect = (el) => el.getBoundingClientRect();
  const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const lines = (el) => new Set([...(() => { const r = document.createRange(); r.selectNodeContents(el); return r.getClientRects(); })()]
    .map((r) => Math.round(r.top))).size;
  const out = { docWidth: document.documentElement.scrollWidth, problems: [] };
  const view = window.innerWidth;
  for (const header of document.querySelectorAll('#tab-sessions .tree-project > .tree-header')) {
    if (!header.getClientRects().length) continue;
    const folder = header.querySelector('.tree-folder');
    const name = header.querySelector('.tree-name');
    const title = header.querySelector('.tree-title');
    const right = header.querySelector('.tree-right');
    const label = name.textContent;
    if (folder && Math.abs(rect(folder).top + rect(folder).height / 2 - (rect(name).top + rect(name).height / 2)) > 6) {
      out.problems.push(`folder icon of ${label} on its own line`);
    }
    if (name.scrollWidth > name.clientWidth + 1) out.problems.push(`${label} is cut`);
    for (const meta of right.children) {
      if (overlaps(rect(name), rect(meta))) out.problems.push(`${label} runs into "${meta.textContent}"`);
    }
    if (overlaps(rect(title), rect(right)) && rect(title).top === rect(right).top) out.problems.push(`${label}: title over counts`);
    if (rect(header).right > view + 0.5) out.problems.push(`${label}: header wider than the window`);
  }
  const headers = [...document.querySelectorAll('#tab-sessions .tree-header')].filter((h) => h.getClientRects().length);
  for (let i = 1; i < headers.length; i += 1) {
    if (overlaps(rect(headers[i - 1]), rect(headers[i]))) out.problems.push('tree headers overlap: ' + headers[i].textContent.slice(0, 30));
  }
  for (const id of ['sessions-expand-all', 'sessions-collapse-all']) {
    const el = document.getElementById(id);
    if (el && el.getClientRects().length && lines(el) > 1) out.problems.push(`${id} wraps`);
  }
  const settings = document.getElementById('nav-settings-label');
  if (settings && settings.getClientRects().length && getComputedStyle(settings).display !== 'none'
    && settings.scrollWidth > settings.clientWidth + 1) {
    out.problems.push(`"${settings.textContent}" is cut`);
  }
  const table = document.getElementById('privacy-rules-table');
  if (table && table.getClientRects().length) {
    const box = rect(table);
    if (box.right > view + 0.5) out.problems.push('the rules table is wider than the window');
    for (const del of table.querySelectorAll('[data-rule-delete]')) {
      // A button beyond the box must be reachable by scrolling the box itself.
      if (rect(del).right > box.right + 0.5 && table.scrollWidth <= table.clientWidth) out.problems.push('a Delete button is off screen');
    }
  }
  return out;
}

test('every view, the tree, the rules table and the sidebar fit every design width in both languages', async () => {
  const server = await startConsole({ signedIn: true, language: 'en', policy: { upload_mode: 'manual' } });
  const projects = ['customer-portal-frontend-application', 'api', 'documentation-site-and-handbook', 'ml-feature-pipeline'];
  projects.forEach((project, p) => {
    for (let i = 0; i < 3; i += 1) writeClaudeSession(server.home, project, `${project}-${i}`, `change ${i} of ${project}`, 2 + p * 3 + i);
  });
  const policy = server.readJSON('policy.json');
  policy.project_rules = rules(server.home);
  fs.writeFileSync(path.join(server.dataHome, 'policy.json'), JSON.stringify(policy, null, 2));
  const browser = await launchBrowser();
  const found = [];
  try {
    for (const lang of ['en', 'zh-CN']) {
      await server.api('POST', '/api/local/language', { language: lang });
      for (const width of WIDTHS) {
        const { page, context, errors } = await openPage(browser, { width, height: 900, locale: lang === 'en' ? 'en-US' : 'zh-CN' });
        await page.goto(server.pageUrl({ tab: 'sessions' }));
        await waitSignedIn(page);
        await page.waitForFunction((l) => document.documentElement.lang === l && state.sessions.loaded && !state.sessions.loading
          && document.querySelectorAll('#tab-sessions .tree-project').length === 4, lang);
        await screenshot(page, `layout-sessions-${lang}-${width}`);
        const sessions = await page.evaluate(measure);
        await page.evaluate(() => switchTab('settings'));
        await page.evaluate(() => { document.getElementById('settings-rules-redact-fold').open = true; });
        await page.waitForFunction(() => document.querySelectorAll('[data-rule-delete]').length === 3);
        await page.locator('#privacy-rules-table').scrollIntoViewIfNeeded();
        await screenshot(page, `layout-settings-rules-${lang}-${width}`);
        const settings = await page.evaluate(measure);
        const views = [['sessions', sessions], ['settings', settings]];
        for (const tab of ['relay', 'overview', 'assistant']) {
          await page.evaluate((name) => switchTab(name), tab);
          await page.waitForFunction((name) => !document.getElementById('tab-' + name).classList.contains('is-hidden'), tab);
          await screenshot(page, `layout-${tab}-${lang}-${width}`);
          views.push([tab, await page.evaluate(measure)]);
        }
        for (const [where, m] of views) {
          if (m.docWidth > width) found.push(`${lang} ${width} ${where}: the page is ${m.docWidth} px wide`);
          for (const problem of m.problems) found.push(`${lang} ${width} ${where}: ${problem}`);
        }
        assert.deepEqual(errors.map(String), [], 'the page threw');
        await context.close();
      }
    }
    assert.deepEqual(found, []);
  } finally {
    await browser.close();
    await server.close();
  }
});

// Long unbroken names where the page puts a name: a project in the project filter, agents and models
// in the overview's legends, a relay's stage label and its title. At 390 px nothing scrolls sideways.
test('at 390 px long unbroken names never widen the page, in both languages', async () => {
  const long = (what) => what + '-' + 'x'.repeat(60);
  const dashboard = JSON.stringify({
    summary: { total_tokens: 1000, input_tokens: 600, output_tokens: 400, estimated_cost_usd: 1, active_projects: 1, total_sessions: 1, total_events: 1 },
    daily_trend: [{ date: '2026-02-10', total_tokens: 1000, total_events: 1, estimated_cost_usd: 1 }],
    by_agent: [{ agent_type: long('agent'), total_tokens: 600, total_events: 1 }, { agent_type: 'codex', total_tokens: 400, total_events: 1 }],
    by_model: [{ model: long('model'), total_tokens: 1000, estimated_cost_usd: 1 }],
    viewer: { is_admin: false, employee_id: 'E100', display_name: 'Dana' },
  });
  const share = { id: 'r1', is_recipient: true, my_status: 'pending', title: long('title'), stage: 'custom', stage_label: long('stage'),
    shared_by_name: 'Lee' };
  const server = await startConsole({ signedIn: true, language: 'en', policy: { upload_mode: 'manual' },
    fakeArgs: ['--reply', 'GET', '/api/v1/dashboard/overview', '200', dashboard, '--share', JSON.stringify(share)] });
  writeClaudeSession(server.home, long('project'), 'long-project-1', 'one change', 2);
  const browser = await launchBrowser();
  const found = [];
  try {
    for (const lang of ['en', 'zh-CN']) {
      await server.api('POST', '/api/local/language', { language: lang });
      const { page, context, errors } = await openPage(browser, { width: 390, height: 900, locale: lang === 'en' ? 'en-US' : 'zh-CN' });
      await page.goto(server.pageUrl({ tab: 'sessions' }));
      await waitSignedIn(page);
      const ready = {
        sessions: () => state.sessions.loaded && !state.sessions.loading && document.querySelector('#sessions-project-filter option[value^="project-x"]'),
        overview: () => document.querySelector('#ov-agent-chart .legend-row') && document.querySelector('#ov-model-chart .model-row-head'),
        relay: () => document.querySelector('#relay-view .relay-card'),
      };
      for (const [tab, check] of Object.entries(ready)) {
        await page.evaluate((name) => switchTab(name), tab);
        await page.waitForFunction(check);
        if (tab === 'overview') await page.locator('#ov-agent-chart').scrollIntoViewIfNeeded();
        await screenshot(page, `layout-long-names-${tab}-${lang}-390`);
        const width = await page.evaluate(() => document.documentElement.scrollWidth);
        if (width > 390) found.push(`${lang} ${tab}: the page is ${width} px wide`);
      }
      assert.deepEqual(errors.map(String), [], 'the page threw');
      await context.close();
    }
    assert.deepEqual(found, []);
  } finally {
    await browser.close();
    await server.close();
  }
});
