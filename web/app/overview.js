'use strict';
// Overview tab: the sign-in and pause banners, the card of held sessions, and the usage board: figure
// cards and three charts drawn here as SVG from the remote dashboard, plus the local 7-day figure.

const TREND_W = 780;
const TREND_H = 220;
const TREND_MARGIN = { top: 22, right: 18, bottom: 32, left: 56 };
const RING_R = 56;
const RING_STROKE = 20;
const MODEL_CHART_LIMIT = 6;

function renderOverviewSetupBanner() {
  const banner = qs('ov-setup-banner');
  if (!banner || !state.status) return;
  banner.classList.toggle('is-hidden', isAccountLoggedIn() || !!accountAuthError());
}

function overviewChromeHtml() {
  const period = [1, 7, 30].map((n) => `<button type="button" class="pill${n === state.analytics.days ? ' is-active' : ''}" data-ov-days="${n}" data-i18n="overview.preset.${n}d"></button>`).join('');
  const metrics = [['tokens', 'overview.chart.metricTokens'], ['events', 'overview.chart.metricEvents'], ['cost', 'overview.chart.metricCost']]
    .map(([m, key]) => `<button type="button" class="pill${m === state.analytics.trendMetric ? ' is-active' : ''}" data-ov-metric="${m}" data-i18n="${key}"></button>`).join('');
  const kpi = (id, key) => `<div class="card kpi-card"><div class="meta" data-i18n="${key}"></div>`
    + `<div id="ov-kpi-${id}" class="big-number">-</div><div id="ov-kpi-${id}-sub" class="meta kpi-sub"></div></div>`;
  return `
    <div id="ov-pending-card" class="card is-hidden">
      <div class="card-header"><div><div class="card-title"><span data-i18n="overview.pending.title"></span>
        <span id="ov-pending-count-pill" class="pill-count"></span></div>
        <div class="card-desc" data-i18n="overview.pending.desc"></div></div></div>
      <div id="ov-pending-list"></div>
    </div>
    <div class="card ov-analytics">
      <div class="card-header">
        <div><div class="card-title" data-i18n="overview.analytics.title"></div>
          <div id="ov-analytics-subtitle" class="card-desc" data-i18n="overview.analytics.subtitleDefault"></div></div>
        <div class="toolbar-spacer"></div>
        <div id="ov-analytics-scope" class="pill-group is-hidden" data-i18n-aria-label="overview.analytics.scopeAria">
          <button type="button" class="pill" data-ov-scope="mine" data-i18n="overview.analytics.scopeMine"></button>
          <button type="button" class="pill" data-ov-scope="team" data-i18n="overview.analytics.scopeTeam"></button>
        </div>
        <div class="pill-group" data-i18n-aria-label="overview.analytics.presetsAria">${period}</div>
      </div>
      <div id="ov-analytics-offline" class="banner banner-info is-hidden">
        <span data-i18n="overview.analytics.offline"></span>
        <button type="button" class="btn btn-primary btn-xs" data-ov-login data-i18n="auth.browserLoginBtn"></button>
      </div>
      <div class="overview-grid kpi-grid">
        ${kpi('tokens', 'overview.kpi.tokens')}${kpi('cost', 'overview.kpi.cost')}${kpi('projects', 'overview.kpi.projects')}${kpi('local', 'overview.kpi.local')}
      </div>
      <div class="card chart-card">
        <div class="card-header"><div class="card-title" data-i18n="overview.chart.trend"></div><div class="toolbar-spacer"></div>
          <div class="pill-group" data-i18n-aria-label="overview.chart.metricAria">${metrics}</div></div>
        <div id="ov-trend-chart" class="chart-area trend-chart"></div>
      </div>
      <div class="overview-grid chart-pair">
        <div class="card chart-card"><div class="card-title" data-i18n="overview.chart.agent"></div><div id="ov-agent-chart" class="chart-area"></div></div>
        <div class="card chart-card"><div class="card-title" data-i18n="overview.chart.model"></div><div id="ov-model-chart" class="chart-area"></div></div>
      </div>
    </div>`;
}

// ---- Pending card ----

function renderOverviewPendingCard() {
  const card = qs('ov-pending-card');
  const list = qs('ov-pending-list');
  if (!card || !list) return;
  const items = Array.isArray(state.pending) ? state.pending : [];
  card.classList.toggle('is-hidden', items.length === 0);
  setText('ov-pending-count-pill', String(items.length));
  const boxDefault = !(state.policy && state.policy.default_allow_project_box === false);
  list.innerHTML = items.map((item) => {
    const { temporary } = classifyProjectBinding(item);
    const bound = !temporary;
    const label = readableProjectLabel(item, bound ? tr('未命名项目', 'Untitled Project') : tr('临时会话', 'Temp Session'));
    const prompt = item.latest_prompt || item.first_prompt || item.title || tr('（无提示词预览）', '(No prompt preview)');
    const count = toNumber(item.event_count) || 1;
    const where = bound ? (item.workspace_path || '-') : tr('临时会话', 'Temp Session');
    const checked = bound && boxDefault;
    return `<div class="pending-item" data-pending-key="${escapeHtml(item.session_key || '')}" data-bound="${bound ? '1' : '0'}">`
      + `<div class="pending-head">${agentBadgeHtml(item.agent_type)}<strong>${escapeHtml(label)}</strong>${modelChipHtml(item.model)}`
      + `<span class="meta">${escapeHtml(tfCount('{n} 条事件 · {t}', '{n} event · {t}', '{n} events · {t}', { n: count, t: formatTime(item.updated_at || item.created_at) }))}</span>`
      + `<span class="toolbar-spacer"></span><span class="meta pending-path">${escapeHtml(where)}</span></div>`
      + `<pre class="turn-text pending-prompt">${escapeHtml(prompt)}</pre>`
      + `<label class="check-row"><input type="checkbox" class="pending-allow-box"${checked ? ' checked' : ''}> <span>${escapeHtml(bound
        ? tr('默认允许此项目自动同步', 'Auto-sync this project by default') : tr('默认允许临时会话自动同步', 'Auto-sync temporary sessions by default'))}</span></label>`
      + '<div class="card-actions">'
      + `<button type="button" class="btn btn-primary btn-xs" data-pending-answer="sync">${escapeHtml(tr('同步此会话', 'Sync'))}</button>`
      + `<button type="button" class="btn btn-secondary btn-xs" data-pending-answer="skip">${escapeHtml(tr('本次不同步', 'Skip'))}</button>`
      + `<button type="button" class="btn btn-ghost btn-xs" data-pending-answer="ignore">${escapeHtml(bound ? tr('忽略此项目', 'Ignore Project') : tr('忽略此会话', 'Ignore Session'))}</button>`
      + '</div></div>';
  }).join('');
}

async function answerPendingItem(item, answer) {
  const box = item.querySelector('.pending-allow-box');
  const checked = !!(box && box.checked);
  const bound = item.getAttribute('data-bound') === '1';
  let projectDecision = '';
  if (answer === 'sync' && checked) projectDecision = 'allow';
  if (answer === 'ignore' && (bound || checked)) projectDecision = 'deny';
  item.querySelectorAll('button').forEach((b) => { b.disabled = true; });
  try {
    await apiFetch('/api/local/pending/resolve', {
      method: 'POST',
      body: { session_key: item.getAttribute('data-pending-key'), allow_session: answer === 'sync', project_decision: projectDecision },
    });
    showToast(tr('待确认会话已处理', 'Pending session resolved'), 'success');
    refreshStatusAndPending();
  } catch (err) {
    item.querySelectorAll('button').forEach((b) => { b.disabled = false; });
    showToast(tf('处理失败: {msg}', 'Resolve failed: {msg}', { msg: errorText(err) }), 'error');
  }
}

// The settings summary cards follow every status reply, whatever tab is shown.
function renderOverviewTab() {
  renderSettingsSummaryCards();
  renderOverviewPendingCard();
  renderOverviewAnalytics();
}

// ---- Local 7-day figure ----

async function loadOverview7dStats() {
  const week = computePresetRange(7);
  try {
    state.overview7d = await apiFetch('/api/local/sync/scan', {
      method: 'POST', body: { days: 7, start_date: week.start, end_date: week.end, tz_offset: browserTzOffset() },
    }) || {};
    renderOverviewKpis();
  } catch (err) {
    setText('ov-kpi-local-sub', tf('本地扫描失败：{err}', 'Local scan failed: {err}', { err: errorText(err) }));
  }
}

// ---- Analytics ----

function renderOverviewScopeSwitch() {
  const a = state.analytics;
  const admin = isAdminViewer();
  if (!admin) a.scope = 'mine';
  const bar = qs('ov-analytics-scope');
  if (!bar) return;
  bar.classList.toggle('is-hidden', !admin);
  bar.querySelectorAll('[data-ov-scope]').forEach((b) => b.classList.toggle('is-active', b.getAttribute('data-ov-scope') === a.scope));
}

async function loadOverviewAnalytics() {
  const a = state.analytics;
  renderOverviewScopeSwitch();
  if (!isAccountLoggedIn()) {
    a.data = null;
    a.error = '';
    renderOverviewAnalytics();
    return;
  }
  a.loading = true;
  a.error = '';
  const range = computePresetRange(a.days);
  const q = new URLSearchParams({
    days: String(a.days), start_date: range.start, end_date: range.end,
    tz_offset: String(browserTzOffset()), mine_only: a.scope === 'team' ? '0' : '1',
  });
  try {
    const data = await apiFetch('/api/local/remote/overview?' + q.toString());
    a.data = isPlainObject(data) ? data : {};
    if (!state.remote.viewer && isPlainObject(a.data.viewer)) state.remote.viewer = a.data.viewer;
  } catch (err) {
    a.error = (err && err.message) || tr('加载看板数据失败', 'Failed to load analytics');
  } finally {
    a.loading = false;
  }
  renderOverviewScopeSwitch();
  renderOverviewAnalytics();
}

function summaryOf(data) {
  const s = (data && data.summary) || {};
  const n = (k) => toNumber(s[k]);
  return {
    total: n('total_tokens'), input: n('input_tokens'), output: n('output_tokens'),
    cache: n('cache_read_tokens') + n('cache_creation_tokens'), cost: n('estimated_cost_usd'),
    projects: n('active_projects'), sessions: n('total_sessions'), events: n('total_events'),
  };
}

function renderOverviewKpis() {
  if (!qs('ov-kpi-tokens')) return;
  const a = state.analytics;
  const tokensEl = qs('ov-kpi-tokens');
  if (isAccountLoggedIn() && a.data) {
    const s = summaryOf(a.data);
    tokensEl.textContent = formatCompactTokens(s.total);
    tokensEl.title = tf('精确总计: {n} tokens', 'Exact total: {n} tokens', { n: formatNumber(s.total) });
    setText('ov-kpi-tokens-sub', tf('输入 {inTok} · 输出 {outTok} · 缓存 {cacheTok}', 'In {inTok} · Out {outTok} · Cache {cacheTok}',
      { inTok: formatCompactTokens(s.input), outTok: formatCompactTokens(s.output), cacheTok: formatCompactTokens(s.cache) }));
    setText('ov-kpi-cost', formatUsd(s.cost));
    setText('ov-kpi-cost-sub', s.events > 0 ? tf('平均每次交互 {avg}', 'Avg {avg} per turn', { avg: formatUsd(s.cost / s.events) }) : t('overview.kpi.costSub'));
    setText('ov-kpi-projects', tfCount('{n} 个项目', '{n} project', '{n} projects', { n: s.projects }));
    const turnsEn = s.events === 1 ? '{ev} turn' : '{ev} turns';
    setText('ov-kpi-projects-sub', tfCount('{sess} 个云端会话 · {ev} 次交互', '{sess} cloud session · ' + turnsEn, '{sess} cloud sessions · ' + turnsEn,
      { sess: formatNumber(s.sessions), ev: formatNumber(s.events), n: s.sessions }));
  } else {
    tokensEl.textContent = '-';
    tokensEl.removeAttribute('title');
    setText('ov-kpi-cost', '-');
    setText('ov-kpi-projects', '-');
    const signedIn = isAccountLoggedIn();
    const authError = accountAuthError();
    const failed = authError ? tf('加载失败：{err}', 'Load failed: {err}', { err: authError }) : '';
    setText('ov-kpi-tokens-sub', signedIn ? t('common.loading') : failed || tr('未连接团队账号', 'Not signed in'));
    setText('ov-kpi-projects-sub', signedIn ? t('common.loading') : failed || tr('登录后查看活跃项目', 'Sign in to view active projects'));
    setText('ov-kpi-cost-sub', t('overview.kpi.costSub'));
  }
  const sub = qs('ov-kpi-local-sub');
  if (!state.overview7d) {
    setText('ov-kpi-local', '-');
    if (sub) sub.textContent = t('overview.kpi.localScanning');
    return;
  }
  const sessions = Array.isArray(state.overview7d.sessions) ? state.overview7d.sessions : [];
  setText('ov-kpi-local', tfCount('{n} 个会话', '{n} session', '{n} sessions', { n: sessions.length }));
  const pending = sessions.filter((x) => x.sync_status !== 'synced').length;
  if (sub) {
    sub.innerHTML = pending > 0
      ? `${escapeHtml(tf('待同步 {n} 个', '{n} pending sync', { n: pending }))} <button type="button" class="link-like" data-ov-goto-sessions>${escapeHtml(tr('前往同步 →', 'Sync Now →'))}</button>`
      : escapeHtml(tr('近 7 天会话已全部同步', 'All 7-day sessions synced'));
  }
}

function renderOverviewAnalytics() {
  if (!qs('ov-trend-chart')) return;
  const a = state.analytics;
  const signedIn = isAccountLoggedIn();
  const authError = accountAuthError();
  renderOverviewScopeSwitch();
  const offline = qs('ov-analytics-offline');
  if (offline) offline.classList.toggle('is-hidden', !state.status || signedIn || !!authError);
  const days = a.days === 1 ? tr('今天', 'Today') : tf('近 {n} 天', 'Last {n} days', { n: a.days });
  const scope = a.scope === 'team' && isAdminViewer() ? tr('团队全局', 'Team') : tr('个人消耗', 'Personal');
  setText('ov-analytics-subtitle', tf('{days} · {scope}统计与多端占比分析', '{days} · {scope} usage & multi-agent breakdown', { days, scope }));
  renderOverviewKpis();
  if (!signedIn || !a.data) {
    let text = tr('正在加载消耗统计...', 'Loading usage analytics...');
    if (authError) text = tf('加载失败：{err}', 'Load failed: {err}', { err: authError });
    else if (!signedIn) text = tr('登录后展示云端消耗与占比分析', 'Sign in to view cloud usage & breakdown');
    else if (a.error) text = tf('加载失败：{err}', 'Load failed: {err}', { err: a.error });
    for (const id of ['ov-trend-chart', 'ov-agent-chart', 'ov-model-chart']) {
      qs(id).innerHTML = `<div class="empty-state chart-empty">${escapeHtml(text)}</div>`;
    }
    return;
  }
  renderOverviewTrendChart();
  renderOverviewAgentChart();
  renderOverviewModelChart();
}

// ---- Charts ----

function pickNumber(entry, names) {
  for (const name of names) {
    if (entry && entry[name] !== undefined && entry[name] !== null) return toNumber(entry[name]);
  }
  return 0;
}

function trendDays(data) {
  const list = Array.isArray(data && data.daily_trend) ? data.daily_trend : [];
  return list.map((d) => ({
    date: String(d.date || d.day || ''),
    tokens: pickNumber(d, ['total_tokens', 'tokens']),
    events: pickNumber(d, ['total_events', 'events']),
    cost: pickNumber(d, ['estimated_cost_usd', 'cost_usd']),
  }));
}

function formatMetric(metric, value) {
  if (metric === 'events') return formatNumber(Math.round(value));
  if (metric === 'cost') return formatUsd(value);
  return formatCompactTokens(value);
}

// Every k-th date is labelled, and always the last.
function trendLabelStep(count) {
  if (count > 16) return Math.ceil(count / 10);
  if (count > 10) return 2;
  return 1;
}

function renderOverviewTrendChart() {
  const el = qs('ov-trend-chart');
  if (!el) return;
  const days = trendDays(state.analytics.data);
  if (!days.length) {
    el.innerHTML = `<div class="empty-state chart-empty">${escapeHtml(tr('当前时间窗口内暂无每日趋势数据', 'No daily trend data in this time window'))}</div>`;
    return;
  }
  const metric = state.analytics.trendMetric;
  const m = TREND_MARGIN;
  const plotW = TREND_W - m.left - m.right;
  const plotH = TREND_H - m.top - m.bottom;
  const values = days.map((d) => d[metric] || 0);
  const max = Math.max(...values);
  const top = max > 0 ? max * 1.15 : 1;
  const step = plotW / days.length;
  const barW = Math.min(34, Math.max(8, 0.54 * step));
  const labelStep = trendLabelStep(days.length);
  const parts = ['<defs><linearGradient id="ov-bar-gradient" x1="0" y1="0" x2="0" y2="1">'
    + '<stop offset="0%" stop-color="#3b82f6"/><stop offset="100%" stop-color="#93c5fd"/></linearGradient></defs>'];
  for (let i = 0; i <= 4; i += 1) {
    const y = m.top + plotH - (plotH * i) / 4;
    parts.push(`<line x1="${m.left}" x2="${TREND_W - m.right}" y1="${y.toFixed(1)}" y2="${y.toFixed(1)}" stroke="#e2e8f0"${i === 0 ? '' : ' stroke-dasharray="4 4"'}/>`);
    parts.push(`<text x="${m.left - 8}" y="${(y + 4).toFixed(1)}" text-anchor="end" class="chart-axis">${escapeHtml(formatMetric(metric, (top * i) / 4))}</text>`);
  }
  const points = [];
  days.forEach((d, i) => {
    const v = values[i];
    const h = Math.max(v > 0 ? 3 : 0, (v / top) * plotH);
    const cx = m.left + step * i + step / 2;
    const y = m.top + plotH - h;
    points.push(`${cx.toFixed(1)},${y.toFixed(1)}`);
    parts.push(`<g class="trend-col" data-index="${i}"><rect x="${(m.left + step * i).toFixed(1)}" y="${m.top}" width="${step.toFixed(1)}" height="${plotH}" fill="transparent"/>`
      + `<rect class="trend-bar" x="${(cx - barW / 2).toFixed(1)}" y="${y.toFixed(1)}" width="${barW.toFixed(1)}" height="${h.toFixed(1)}" rx="4" fill="url(#ov-bar-gradient)" opacity="0.88"/>`
      + `<circle cx="${cx.toFixed(1)}" cy="${y.toFixed(1)}" r="3.2" fill="#2563eb"/>`
      + (days.length <= 14 && v > 0 ? `<text class="chart-value" x="${cx.toFixed(1)}" y="${(y - 8).toFixed(1)}" text-anchor="middle">${escapeHtml(formatMetric(metric, v))}</text>` : '')
      + (i % labelStep === 0 || i === days.length - 1 ? `<text class="chart-axis trend-date" x="${cx.toFixed(1)}" y="${TREND_H - 10}" text-anchor="middle">${escapeHtml(formatShortDate(d.date))}</text>` : '')
      + '</g>');
  });
  if (days.length > 1) parts.push(`<polyline points="${points.join(' ')}" fill="none" stroke="#2563eb" stroke-width="1.6" pointer-events="none"/>`);
  el.innerHTML = `<svg viewBox="0 0 ${TREND_W} ${TREND_H}" class="trend-svg" role="img">${parts.join('')}</svg>`
    + '<div class="chart-tooltip is-hidden"></div>';
  const tooltip = el.querySelector('.chart-tooltip');
  el.querySelectorAll('.trend-col').forEach((col) => {
    col.addEventListener('mouseenter', () => {
      const d = days[Number(col.getAttribute('data-index'))];
      tooltip.innerHTML = [d.date, tr('Token：', 'Tokens: ') + formatNumber(d.tokens),
        tr('交互：', 'Turns: ') + formatNumber(d.events) + tr(' 次', ''), tr('费用：', 'Cost: ') + formatUsd(d.cost)]
        .map((line) => `<div>${escapeHtml(line)}</div>`).join('');
      const box = el.getBoundingClientRect();
      const bar = col.querySelector('.trend-bar').getBoundingClientRect();
      const x = Math.min(Math.max(bar.left + bar.width / 2 - box.left, 75), box.width - 75);
      const y = Math.max(bar.top - box.top, 64);
      tooltip.style.left = x + 'px';
      tooltip.style.top = y + 'px';
      tooltip.classList.remove('is-hidden');
    });
    col.addEventListener('mouseleave', () => tooltip.classList.add('is-hidden'));
  });
}

function renderOverviewAgentChart() {
  const el = qs('ov-agent-chart');
  if (!el) return;
  const list = Array.isArray(state.analytics.data.by_agent) ? state.analytics.data.by_agent : [];
  if (!list.length) {
    el.innerHTML = `<div class="empty-state chart-empty">${escapeHtml(tr('暂无 AI 工具消耗占比数据', 'No AI tool breakdown data'))}</div>`;
    return;
  }
  const rows = list.map((e) => ({
    agent: String(e.agent_type || e.agent || ''),
    tokens: pickNumber(e, ['total_tokens', 'tokens']),
    events: pickNumber(e, ['total_events', 'events']),
  }));
  const tokenTotal = rows.reduce((sum, r) => sum + r.tokens, 0);
  const byTokens = tokenTotal > 0;
  const total = byTokens ? tokenTotal : rows.reduce((sum, r) => sum + r.events, 0);
  const circumference = 2 * Math.PI * RING_R;
  let offset = 0;
  const arcs = rows.map((r) => {
    const share = total > 0 ? (byTokens ? r.tokens : r.events) / total : 0;
    const length = share * circumference;
    const arc = `<circle cx="80" cy="80" r="${RING_R}" fill="none" stroke="${agentColor(r.agent)}" stroke-width="${RING_STROKE}"`
      + ` stroke-dasharray="${length.toFixed(2)} ${(circumference - length).toFixed(2)}" stroke-dashoffset="${(-offset).toFixed(2)}" transform="rotate(-90 80 80)"/>`;
    offset += length;
    return arc;
  }).join('');
  const centre = byTokens ? formatCompactTokens(tokenTotal) : formatNumber(total);
  const centreLabel = byTokens ? tr('总 Token', 'Total Tokens') : tr('总交互', 'Total Turns');
  const legend = rows.map((r) => {
    const share = total > 0 ? ((byTokens ? r.tokens : r.events) / total) * 100 : 0;
    return `<div class="legend-row"><span class="legend-swatch" data-colour="${agentColor(r.agent)}"></span>${agentBadgeHtml(r.agent)}`
      + `<span class="meta">${escapeHtml(formatCompactTokens(r.tokens))}</span><span class="meta">${escapeHtml(tfCount('{n} 次', '{n} turn', '{n} turns', { n: formatNumber(r.events) }))}</span>`
      + `<span class="legend-share">${escapeHtml(share.toFixed(1))}%</span></div>`;
  }).join('');
  el.innerHTML = '<div class="ring-chart"><svg viewBox="0 0 160 160" class="ring-svg" role="img">'
    + `<circle cx="80" cy="80" r="${RING_R}" fill="none" stroke="#eef2f7" stroke-width="${RING_STROKE}"/>${arcs}`
    + `<text x="80" y="80" text-anchor="middle" class="ring-total">${escapeHtml(centre)}</text>`
    + `<text x="80" y="98" text-anchor="middle" class="ring-label">${escapeHtml(centreLabel)}</text></svg>`
    + `<div class="legend">${legend}</div></div>`;
  paintFromData(el);
}

function renderOverviewModelChart() {
  const el = qs('ov-model-chart');
  if (!el) return;
  const all = Array.isArray(state.analytics.data.by_model) ? state.analytics.data.by_model : [];
  const list = all.slice(0, MODEL_CHART_LIMIT).map((e) => ({
    model: String(e.model || '') || 'unknown',
    tokens: pickNumber(e, ['total_tokens', 'tokens']),
    cost: pickNumber(e, ['estimated_cost_usd', 'cost_usd']),
  }));
  if (!list.length) {
    el.innerHTML = `<div class="empty-state chart-empty">${escapeHtml(tr('暂无模型消耗占比数据', 'No model usage breakdown data'))}</div>`;
    return;
  }
  const total = list.reduce((sum, m) => sum + m.tokens, 0);
  const largest = Math.max(...list.map((m) => m.tokens));
  el.innerHTML = list.map((m, i) => {
    const share = total > 0 ? (m.tokens / total) * 100 : 0;
    const width = Math.max(4, largest > 0 ? (m.tokens / largest) * 100 : 0);
    const colour = MODEL_COLORS[i % MODEL_COLORS.length];
    return `<div class="model-row"><div class="model-row-head"><span class="model-name">${escapeHtml(m.model)}</span>`
      + `<span class="meta">${escapeHtml([formatCompactTokens(m.tokens), share.toFixed(1) + '%', formatUsd(m.cost)].join(' · '))}</span></div>`
      + `<div class="progress-track"><div class="progress-fill" data-width="${width.toFixed(1)}%" data-colour="${colour}"></div></div></div>`;
  }).join('');
  paintFromData(el);
}

// The page's policy refuses style attributes in markup; colours and widths go through the style object.
function paintFromData(root) {
  for (const node of root.querySelectorAll('[data-colour], [data-width]')) {
    if (node.dataset.colour) node.style.background = node.dataset.colour;
    if (node.dataset.width) node.style.width = node.dataset.width;
  }
}

// ---- Controls ----

async function resumeFromPause() {
  try {
    await apiFetch('/api/local/policy/resume', { method: 'POST', body: {} });
  } catch (_) {
    return;
  }
  showToast(tr('已恢复实时同步', 'Real-time sync resumed'), 'success');
  refreshStatusAndPending();
}

function onOverviewClick(event) {
  const target = event.target;
  const a = state.analytics;
  const answer = target.closest('[data-pending-answer]');
  if (answer) {
    answerPendingItem(answer.closest('.pending-item'), answer.getAttribute('data-pending-answer'));
    return;
  }
  const scope = target.closest('[data-ov-scope]');
  if (scope) {
    const next = scope.getAttribute('data-ov-scope');
    if (next !== a.scope) {
      a.scope = next;
      loadOverviewAnalytics();
    }
    return;
  }
  const period = target.closest('[data-ov-days]');
  if (period) {
    document.querySelectorAll('[data-ov-days]').forEach((b) => b.classList.toggle('is-active', b === period));
    a.days = Number(period.getAttribute('data-ov-days')) || 7;
    loadOverviewAnalytics();
    return;
  }
  const metric = target.closest('[data-ov-metric]');
  if (metric) {
    a.trendMetric = metric.getAttribute('data-ov-metric');
    document.querySelectorAll('[data-ov-metric]').forEach((b) => b.classList.toggle('is-active', b === metric));
    if (a.data && isAccountLoggedIn()) renderOverviewTrendChart();
    return;
  }
  if (target.closest('[data-ov-login]')) {
    triggerBrowserLogin(qs('set-login-pending-banner'));
    return;
  }
  if (target.closest('[data-ov-goto-sessions]')) switchTab('sessions');
}

VIEW_BINDERS.push(() => {
  const view = qs('overview-view');
  if (view) {
    view.innerHTML = overviewChromeHtml();
    I18N.applyDomI18n(view);
    view.addEventListener('click', onOverviewClick);
  }
  const resume = qs('paused-resume-btn');
  if (resume) resume.addEventListener('click', resumeFromPause);
  document.querySelectorAll('[data-action="open-onboarding"]').forEach((btn) => btn.addEventListener('click', openOnboarding));
});
