'use strict';
// Constants, formatters and renderers that every view shares. Every HTML text built here escapes
// its values.

const AGENTS = [
  { id: 'claude-code', label: 'Claude Code' },
  { id: 'codex', label: 'Codex' },
  { id: 'antigravity', label: 'Antigravity' },
  { id: 'workbuddy', label: 'WorkBuddy' },
  { id: 'cursor', label: 'Cursor' },
];
const AGENT_COLORS = {
  'claude-code': '#ea580c',
  codex: '#059669',
  antigravity: '#2563eb',
  workbuddy: '#0891b2',
  cursor: '#7c3aed',
};
const OTHER_AGENT_COLOR = '#64748b';
const MODEL_COLORS = ['#2563eb', '#4f46e5', '#059669', '#d97706', '#0891b2', '#7c3aed', '#db2777'];
const KNOWN_STAGES = ['general', 'product', 'design', 'dev', 'qa', 'ops', 'planning', 'implementing', 'reviewing'];
const STAGE_PROGRESSION = ['product', 'design', 'dev', 'qa', 'ops'];
const MAX_ARTIFACT_BYTES = 50 * 1024 * 1024;
const RECENT_RELAY_USERS_KEY = 'tavoro_recent_relay_users';
const TOAST_MS = 3400;

const STAGE_HANDOFF_TEMPLATES = {
  product: [
    ['本轮已完成需求梳理与方案定稿，现移交进入下一阶段。', '- 已完成：业务目标、核心流程及边界条件已明确', '- 待接力：请结合附带 PRD 与会话上下文推进设计 / 技术评审', '- 重点关注：核心异常流程与权限范围请优先确认'],
    ['Requirements analysis and scope alignment are complete; handing off to the next stage.', '- Done: Business goals, core user flows, and edge cases finalized', '- Next: Please proceed with design / technical review using the attached PRD & session context', '- Watchouts: Please verify error states and permission boundaries first'],
  ],
  design: [
    ['本轮已完成交互流程与视觉设计方案。', '- 已完成：核心页面布局、交互状态与规范说明已输出', '- 待接力：请对照设计稿与附带产物进入开发实现', '- 重点关注：空态/报错态及关键交互细节'],
    ['Interaction flows and visual design specifications are ready.', '- Done: Core layouts, interaction states, and UI specs exported', '- Next: Please implement based on the design specs and attached deliverables', '- Watchouts: Pay attention to empty/error states and key transitions'],
  ],
  dev: [
    ['本轮已完成核心功能开发与本地自测。', '- 已完成：主要模块/接口改动与自测验证已收敛', '- 待接力：请重点开展联调、测试回归与边界验收', '- 重点关注：配置变更、数据结构变动及已知限制'],
    ['Core implementation and local verification are complete.', '- Done: Key module/API changes and local self-tests converged', '- Next: Please run integration testing, regression checks, and edge-case QA', '- Watchouts: Note config updates, schema changes, and known caveats'],
  ],
  qa: [
    ['本轮已完成功能验证与缺陷整理。', '- 已完成：主流程与异常场景回归、问题清单已汇总', '- 待接力：请开发排查修复阻塞问题，或推进发布准备', '- 重点关注：高优问题的复现路径与验收标准'],
    ['Functional verification and defect triage are complete.', '- Done: Main flow and edge-case regression completed; issue list compiled', '- Next: Please address blocking defects or proceed with release readiness', '- Watchouts: Check repro steps and acceptance criteria on high-priority issues'],
  ],
  ops: [
    ['本轮已完成上线部署 / 运维排查与核验。', '- 已完成：变更记录、环境配置与验证结论已整理', '- 待接力：请继续跟进线上监控观察或后续优化项', '- 重点关注：回滚预案、关键环境变量与告警指标'],
    ['Deployment, ops troubleshooting, and verification are complete.', '- Done: Change log, environment config, and verification notes compiled', '- Next: Continue monitoring production metrics or follow-up optimizations', '- Watchouts: Review rollback plan, key env vars, and alert thresholds'],
  ],
  general: [
    ['本轮已完成阶段性调研与处理，现将完整上下文移交继续推进。', '- 已完成：当前进展与排查结论见会话记录及附带产物', '- 待接力：请基于本轮上下文继续执行下一步工作', '- 重点关注：未决事项与阻塞点请优先核对'],
    ['Phase investigation and work are complete; handing off full context to continue.', '- Done: Progress and findings are captured in the session trace and attached artifacts', '- Next: Please continue the next step based on this context', '- Watchouts: Review open questions and blockers first'],
  ],
};

function qs(id) {
  return document.getElementById(id);
}

function debounce(fn, delay) {
  const wait = delay === undefined ? 180 : delay;
  let timer = null;
  return function (...args) {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn.apply(this, args);
    }, wait);
  };
}

// fn runs once the page has nothing more urgent to do, within a second.
function whenPageIdle(fn) {
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(() => fn(), { timeout: 1000 });
  else setTimeout(fn, 0);
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const HTML_SPECIAL = /[&<>"']/;

// One pass, and none for the common text that holds nothing to escape: a list escapes every value it shows.
function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  const s = String(value);
  return HTML_SPECIAL.test(s) ? s.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]) : s;
}

function getModeHint(mode) {
  return I18N.translateModeHint(mode);
}

function getStageLabel(stage, label) {
  return I18N.translateStageLabel(stage, label);
}

function decisionLabel(decision) {
  return I18N.translateDecision(decision);
}

function isKnownStage(stage) {
  return KNOWN_STAGES.includes(String(stage == null ? '' : stage).trim().toLowerCase());
}

function getStageHandoffTemplate(stage) {
  const key = String(stage == null ? '' : stage).trim().toLowerCase();
  const pair = STAGE_HANDOFF_TEMPLATES[key] || STAGE_HANDOFF_TEMPLATES.general;
  return (I18N.getLang() === 'en' ? pair[1] : pair[0]).join('\n');
}

function agentLabel(agent) {
  const id = String(agent == null ? '' : agent).trim();
  const known = AGENTS.find((a) => a.id === id);
  if (known) return known.label;
  return id || tr('未知', 'Unknown');
}

function agentColor(agent) {
  return AGENT_COLORS[agent] || OTHER_AGENT_COLOR;
}

function agentClassSuffix(agent) {
  const id = String(agent == null ? '' : agent).trim();
  return id ? id.replace(/[^A-Za-z0-9_-]/g, '') || 'unknown' : 'unknown';
}

function agentBadgeHtml(agent) {
  return `<span class="agent-badge agent-${escapeHtml(agentClassSuffix(agent))}">${escapeHtml(agentLabel(agent))}</span>`;
}

function isTemporaryProjectKey(key) {
  const k = String(key == null ? '' : key).trim().toLowerCase();
  return k === '' || k === 'general' || k.startsWith('general:');
}

function classifyProjectBinding(item) {
  const key = String((item && item.project_key) || '').trim();
  const path = String((item && item.workspace_path) || '').trim();
  const temporary = isTemporaryProjectKey(key);
  return { temporary, bound: !temporary && (path !== '' || key !== '') };
}

function lastPathPart(text) {
  const parts = String(text || '').split(/[\\/]+/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : '';
}

function readableProjectLabel(item, fallback) {
  const fb = fallback === undefined ? tr('未命名项目', 'Untitled Project') : fallback;
  const key = String((item && item.project_key) || '').trim();
  const lower = key.toLowerCase();
  const name = I18N.translateProjectName((item && item.project_name) || '');
  // A temporary session is named after its key ("general"); that is no project name to show.
  const placeholder = /^cli\s+project$/i.test(name) || (isTemporaryProjectKey(key) && name.toLowerCase() === 'general');
  if (name && !placeholder) return name;
  if (lower === 'general' || lower.startsWith('general:')) return fb;
  const fromPath = lastPathPart((item && item.workspace_path) || '');
  if (fromPath) return fromPath;
  const fromKey = lastPathPart(key);
  if (fromKey) return fromKey;
  return key || fb;
}

function badgeHtml(kind, text, title) {
  const tip = title ? ` title="${escapeHtml(title)}"` : '';
  return `<span class="badge badge-${escapeHtml(kind)}"${tip}>${escapeHtml(text)}</span>`;
}

function syncStatusBadgeHtml(status, decision) {
  if (status === 'synced') return badgeHtml('success', tr('已同步', 'Synced'));
  if (status === 'partial') return badgeHtml('warning', tr('有更新', 'Updated'));
  if (decision === 'deny') {
    return badgeHtml('danger', tr('已忽略', 'Ignored'),
      tr('该会话已被忽略或受目录忽略规则保护，不会自动上传；仍可手动同步', 'Ignored by session or folder rule. Excluded from auto-sync; manual sync still works.'));
  }
  return badgeHtml('muted', tr('未同步', 'Unsynced'));
}

function decisionBadgeHtml(decision) {
  if (decision === 'allow') return badgeHtml('success', decisionLabel('allow'));
  if (decision === 'deny') return badgeHtml('danger', decisionLabel('deny'));
  return badgeHtml('warning', decisionLabel('ask'));
}

function modelChipHtml(model) {
  const m = String(model == null ? '' : model).trim();
  return m ? `<span class="model-chip">${escapeHtml(m)}</span>` : '';
}

function showToast(message, kind) {
  const container = qs('toast-container');
  // Requests cut short by a refused token fail quietly: the page says what to do instead.
  if (!container || state.mode === 'token-missing') return;
  const el = document.createElement('div');
  el.className = 'toast' + (kind === 'success' ? ' toast-success' : kind === 'error' ? ' toast-error' : '');
  el.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  el.textContent = String(message == null ? '' : message);
  container.appendChild(el);
  setTimeout(() => el.remove(), TOAST_MS);
}

async function copyToClipboard(text, successMessage) {
  const value = String(text == null ? '' : text);
  if (!value) return;
  const ok = successMessage || tr('已复制到剪贴板', 'Copied to clipboard');
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(value);
    } else {
      const area = document.createElement('textarea');
      area.value = value;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      area.style.left = '-9999px';
      document.body.appendChild(area);
      area.select();
      const copied = document.execCommand('copy');
      area.remove();
      if (!copied) throw new Error('execCommand copy failed');
    }
    showToast(ok, 'success');
  } catch (err) {
    showToast(tf('复制失败: {err}', 'Copy failed: {err}', { err: (err && err.message) || String(err) }), 'error');
  }
}

// Dates of the browser's local calendar, as year-month-day texts.
function pad2(n) {
  return String(n).padStart(2, '0');
}

function formatYMD(date) {
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

function parseYMD(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text || '').trim());
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (d.getFullYear() !== Number(m[1]) || d.getMonth() !== Number(m[2]) - 1 || d.getDate() !== Number(m[3])) return null;
  return d;
}

function todayYMD() {
  return formatYMD(new Date());
}

function shiftYMD(text, days) {
  const base = parseYMD(text) || parseYMD(todayYMD());
  // Calendar arithmetic on the date parts, so a daylight-saving change never skips or repeats a day.
  const shifted = new Date(base.getFullYear(), base.getMonth(), base.getDate() + Number(days || 0));
  return formatYMD(shifted);
}

function computePresetRange(count) {
  const n = Math.max(1, Math.floor(Number(count) || 1));
  const end = todayYMD();
  const start = n === 1 ? end : shiftYMD(end, -(n - 1));
  return { start, end, days: n };
}

// Minutes west of UTC, as the console expects the browser's offset.
function browserTzOffset() {
  return new Date().getTimezoneOffset();
}

function locale() {
  return I18N.getLocale();
}

// Building an Intl formatter costs far more than using one, and a list formats thousands of values.
const formatterCache = new Map();
function cachedFormatter(kind, options) {
  const key = kind + '|' + locale() + '|' + JSON.stringify(options || {});
  let f = formatterCache.get(key);
  if (!f) {
    f = kind === 'date' ? new Intl.DateTimeFormat(locale(), options) : new Intl.NumberFormat(locale(), options);
    formatterCache.set(key, f);
  }
  return f;
}

function toNumber(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function formatNumber(value) {
  return cachedFormatter('number').format(toNumber(value));
}

function formatCompactTokens(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return '0';
  if (n >= 1e9) return (n / 1e9).toFixed(2) + 'B';
  if (n >= 1e6) return (n / 1e6).toFixed(2) + 'M';
  if (n >= 1e3) return (n / 1e3).toFixed(1) + 'K';
  return cachedFormatter('number').format(Math.round(n));
}

function formatUsd(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return '$0.00';
  if (n < 0.01) return '$' + n.toFixed(4);
  return '$' + n.toFixed(2);
}

function formatShortDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text == null ? '' : text));
  if (!m) return String(text == null ? '' : text);
  return `${Number(m[2])}/${Number(m[3])}`;
}

const SHORT_TIME = { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false };
const FULL_TIME = { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false };

function formatTime(text) {
  const s = String(text == null ? '' : text).trim();
  if (!s) return '-';
  const d = new Date(s);
  if (Number.isNaN(d.getTime())) return s;
  return cachedFormatter('date', SHORT_TIME).format(d);
}

function formatFullTime(text) {
  const s = String(text == null ? '' : text).trim();
  if (!s) return '-';
  const d = new Date(s);
  if (Number.isNaN(d.getTime())) return s;
  return cachedFormatter('date', FULL_TIME).format(d);
}

// Conversation turns of a session.
const PLACEHOLDER_SUMMARIES = ['Submitted prompt', 'Completed agent turn', 'Session ended'];

function firstLine(text) {
  return String(text || '').split(/\r?\n/).map((l) => l.trim()).find((l) => l !== '') || '';
}

function isPlaceholderSummary(summary, prompt) {
  const s = String(summary || '').trim();
  if (!s) return true;
  if (PLACEHOLDER_SUMMARIES.includes(s) || s.startsWith('Used tools:')) return true;
  const line = firstLine(prompt);
  return line !== '' && s === line;
}

function eventTotalTokens(event) {
  const tokens = (event && event.tokens) || {};
  const total = toNumber(tokens.total_tokens) || toNumber(event && event.total_tokens);
  if (total > 0) return total;
  const part = (name) => toNumber(tokens[name]) || toNumber(event && event[name]);
  return part('input_tokens') + part('output_tokens') + part('cache_read_tokens') + part('cache_creation_tokens');
}

function distinctToolNames(event) {
  const seen = [];
  const add = (list) => {
    if (!Array.isArray(list)) return;
    for (const raw of list) {
      const name = String(typeof raw === 'string' ? raw : (raw && raw.name) || '').trim();
      if (name && !seen.includes(name)) seen.push(name);
    }
  };
  add(event && event.tools_used);
  add(event && event.raw_meta && event.raw_meta.tools_used);
  return seen;
}

function renderCleanTurnCards(events, emptyText) {
  const kept = [];
  for (const event of Array.isArray(events) ? events : []) {
    const prompt = String((event && event.prompt) || '').trim();
    let reply = String((event && event.response_summary) || '').trim();
    if (!reply) {
      const work = String((event && event.work_summary) || '').trim();
      reply = isPlaceholderSummary(work, prompt) ? '' : I18N.translateWorkSummary(work);
    }
    if (!prompt && !reply) continue;
    kept.push({ event, prompt, reply });
  }
  if (kept.length === 0) {
    const text = emptyText || tr('该会话暂无可展示的对话事件。', 'No displayable conversation events in this session.');
    return `<div class="empty-state">${escapeHtml(text)}</div>`;
  }
  return kept.map(({ event, prompt, reply }, index) => {
    const chips = [`<span class="badge badge-muted">#${index + 1}</span>`, modelChipHtml(event.model)];
    const sub = event.raw_meta && event.raw_meta.subagent_name;
    if (sub) chips.push(badgeHtml('info', tf('子代理 {name}', 'Subagent {name}', { name: sub })));
    const tokens = eventTotalTokens(event);
    if (tokens > 0) chips.push(badgeHtml('primary', formatCompactTokens(tokens) + ' tokens'));
    const tools = distinctToolNames(event);
    if (tools.length) chips.push(badgeHtml('muted', tfCount('调用 {n} 个工具', '{n} tool', '{n} tools', { n: tools.length }), tools.join(', ')));
    const blocks = [];
    if (prompt) {
      blocks.push(`<div><div class="turn-block-label">${escapeHtml(tr('用户提示词', 'User Prompt'))}</div><pre class="turn-text">${escapeHtml(prompt)}</pre></div>`);
    }
    if (reply) {
      blocks.push(`<div><div class="turn-block-label">${escapeHtml(tr('助手回复', 'Assistant Reply'))}</div><pre class="turn-text">${escapeHtml(reply)}</pre></div>`);
    }
    return `<article class="turn-card"><div class="turn-head">${chips.join('')}<span class="meta turn-time">${escapeHtml(formatFullTime(event.timestamp))}</span></div>${blocks.join('')}</article>`;
  }).join('');
}

function renderSubagentSummarySection(summaries) {
  const list = Array.isArray(summaries) ? summaries : [];
  if (list.length === 0) return '';
  const cards = list.map((s) => {
    const name = s.subagent_name || s.subagent_key || s.session_id || tr('子代理', 'Subagent');
    const parts = [`<strong>${escapeHtml(name)}</strong>`, modelChipHtml(s.model)];
    const turns = toNumber(s.turn_count) || toNumber(s.event_count);
    if (turns > 0) parts.push(`<span class="meta">${escapeHtml(tfCount('{n} 轮', '{n} turn', '{n} turns', { n: turns }))}</span>`);
    const tokens = toNumber(s.total_tokens);
    if (tokens > 0) parts.push(`<span class="meta">${escapeHtml(formatCompactTokens(tokens) + ' tokens')}</span>`);
    const tools = Array.isArray(s.tools_used) ? s.tools_used.map((x) => String(x).trim()).filter(Boolean) : [];
    if (tools.length) {
      parts.push(`<span class="meta" title="${escapeHtml(tools.join(', '))}">${escapeHtml(tfCount('工具 {n}', '{n} tool', '{n} tools', { n: tools.length }))}</span>`);
    }
    const summary = s.latest_summary ? `<p class="meta">${escapeHtml(s.latest_summary)}</p>` : '';
    return `<div class="subagent-card"><div class="turn-head">${parts.join(' ')}</div>${summary}</div>`;
  }).join('');
  const title = tf('子代理协作记录（共 {n} 个子代理）', 'Subagent Activity ({n})', { n: list.length });
  return `<details class="subagent-section"><summary>${escapeHtml(title)}</summary>${cards}</details>`;
}
