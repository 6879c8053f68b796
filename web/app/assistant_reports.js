'use strict';
// Assistant tab, reports: the daily and weekly schedules, reports started at once, and the history
// with its preview, copy, export and delete; the navigation badge counts reports finished elsewhere.

const ASST_WEEKDAY_ORDER = [1, 2, 3, 4, 5, 6, 0];

function asstScheduleCardHtml(kind) {
  const daily = kind === 'daily';
  const weekday = daily ? '' : `
    <label class="field"><span class="field-label" data-i18n="asst.weekly.weekdayLabel">生成日</span>
      <select id="asst-weekly-weekday" class="select input-sm">${ASST_WEEKDAY_ORDER.map((d) => `<option value="${d}"${d === 5 ? ' selected' : ''} data-i18n="asst.weekday.${d}"></option>`).join('')}</select></label>`;
  const workdays = daily ? `
    <label class="asst-check"><input type="checkbox" id="asst-daily-workdays" checked> <span data-i18n="asst.daily.workdays">仅工作日（周一至周五）自动生成</span></label>` : '';
  return `
<div class="card asst-schedule-card">
  <div class="card-header">
    <div><div class="card-title" data-i18n="asst.${kind}.title"></div><div class="card-desc" data-i18n="asst.${kind}.desc"></div></div>
    <label class="switch"><input type="checkbox" id="asst-${kind}-enabled" data-i18n-aria-label="asst.${kind}.switchAria"><span class="switch-track"></span></label>
  </div>
  <div class="asst-schedule-row">${weekday}
    <label class="field"><span class="field-label" data-i18n="asst.report.timeLabel">生成时间</span>
      <input type="time" id="asst-${kind}-time" class="input input-sm" value="${daily ? '18:00' : '17:30'}"></label>
    <label class="field"><span class="field-label" data-i18n="asst.report.engineLabel">生成引擎</span>
      <select id="asst-${kind}-engine" class="select input-sm"></select></label>
  </div>${workdays}
  <div class="asst-prompt-head"><span class="meta" data-i18n-html="asst.${kind}.promptHeadHtml"></span>
    <button type="button" id="asst-${kind}-reset-btn" class="btn btn-ghost btn-xs" data-i18n="asst.report.resetBtn">恢复默认</button></div>
  <textarea id="asst-${kind}-prompt" class="input" rows="4"></textarea>
  <div class="asst-schedule-foot"><span id="asst-${kind}-status" class="meta"></span>
    <button type="button" id="asst-${kind}-run-btn" class="btn btn-secondary btn-sm" data-i18n="asst.${kind}.runBtn"></button></div>
</div>`;
}

function asstReportsLayoutHtml() {
  return `
<div id="asst-pane-reports" class="asst-pane is-hidden">
  <div id="asst-report-scope-banner" class="banner banner-info" data-i18n="asst.reportScopeLoading">正在加载账号权限与可见范围...</div>
  <div class="asst-schedule-grid">${asstScheduleCardHtml('daily')}${asstScheduleCardHtml('weekly')}</div>
  <div class="asst-schedule-save"><span class="meta" data-i18n-html="asst.reports.readOnlyNoteHtml"></span>
    <button type="button" id="asst-save-schedule-btn" class="btn btn-primary btn-sm" data-i18n="asst.saveScheduleBtn">保存定时配置</button></div>
  <div class="card asst-history">
    <div class="card-header">
      <div><div class="card-title" data-i18n="asst.history.title"></div><div class="card-desc" data-i18n="asst.history.desc"></div></div>
      <div class="pill-group">
        <button type="button" class="pill is-active" data-rep-kind="all" data-i18n="asst.history.all"></button>
        <button type="button" class="pill" data-rep-kind="daily" data-i18n="asst.history.daily"></button>
        <button type="button" class="pill" data-rep-kind="weekly" data-i18n="asst.history.weekly"></button>
        <button type="button" id="asst-reports-refresh-btn" class="btn btn-ghost btn-xs" data-i18n="common.refresh"></button>
      </div>
    </div>
    <div class="asst-history-body">
      <div id="asst-reports-list" class="asst-reports-list"></div>
      <div class="asst-report-preview">
        <div id="asst-report-preview-head" class="asst-report-preview-head is-hidden">
          <div><div id="asst-report-preview-title" class="card-title"></div><div id="asst-report-preview-meta" class="meta"></div></div>
          <div class="asst-report-actions">
            <button type="button" id="asst-report-copy-btn" class="btn btn-secondary btn-xs" data-i18n="asst.history.copyMd"></button>
            <button type="button" id="asst-report-export-btn" class="btn btn-secondary btn-xs" data-i18n="asst.history.exportMd"></button>
            <button type="button" id="asst-report-delete-btn" class="btn btn-danger-outline btn-xs" data-i18n="common.delete"></button>
          </div>
        </div>
        <div id="asst-report-preview-body" class="asst-report-preview-body md-body"></div>
      </div>
    </div>
  </div>
</div>`;
}

function renderAssistantReportScopeBanner() {
  const banner = qs('asst-report-scope-banner');
  const role = state.assistant.roleContext;
  if (!banner || !role) return;
  const scope = escapeHtml(I18N.translateScopeLabel(role.scope_label || ''));
  let html;
  if (role.is_admin) {
    const r = `<code>${escapeHtml(role.role)}</code>`;
    html = I18N.getLang() === 'en'
      ? `<strong>Admin Combined Mode:</strong> Signed in as ${r} (${scope}). Reports will combine into one document: Part 1 Personal Progress and Part 2 Team/Department Progress.`
      : `<strong>管理员融合模式：</strong>当前身份为 ${r}（${scope}）。生成日/周报时将自动合并为一份文档：包含「一、个人工作进展」与「二、团队/部门整体进展」。`;
  } else {
    html = I18N.getLang() === 'en'
      ? `<strong>Personal Report Mode:</strong> Current visibility scope is ${scope}. Daily/weekly reports will summarize your personal progress via MCP.`
      : `<strong>个人汇报模式：</strong>当前可见范围为 ${scope}，日/周报将自动通过 MCP 汇总您的个人工作动态。`;
  }
  banner.innerHTML = `<span class="asst-banner-line">${html}</span>`;
}

function asstScheduleStatusText(schedule) {
  if (!schedule.last_run_period) return tr('尚未定时生成', 'Not yet run');
  return tf('上次：{period} ({status})', 'Last: {period} ({status})', { period: schedule.last_run_period, status: schedule.last_status || '-' });
}

function renderAssistantScheduleForm() {
  const a = state.assistant;
  if (!qs('asst-daily-enabled') || !a.config) return;
  const daily = a.config.daily_report || {};
  const weekly = a.config.weekly_report || {};
  qs('asst-daily-enabled').checked = !!daily.enabled;
  qs('asst-daily-time').value = daily.time || '18:00';
  qs('asst-daily-workdays').checked = daily.workdays_only !== false;
  qs('asst-daily-prompt').value = asstText(daily.prompt);
  qs('asst-daily-prompt').placeholder = a.defaultDailyPrompt;
  qs('asst-daily-status').textContent = asstScheduleStatusText(daily);
  qs('asst-weekly-enabled').checked = !!weekly.enabled;
  qs('asst-weekly-weekday').value = String(weekly.weekday == null ? 5 : weekly.weekday);
  qs('asst-weekly-time').value = weekly.time || '17:30';
  qs('asst-weekly-prompt').value = asstText(weekly.prompt);
  qs('asst-weekly-prompt').placeholder = a.defaultWeeklyPrompt;
  qs('asst-weekly-status').textContent = asstScheduleStatusText(weekly);
  renderAssistantEngineSelectors();
}

async function saveAssistantSchedule(toastText) {
  const a = state.assistant;
  const held = a.config || {};
  const value = (id) => (qs(id) ? qs(id).value : '');
  const weekdaySelect = qs('asst-weekly-weekday');
  const patch = Object.assign({}, held, {
    default_engine: a.selectedEngine || held.default_engine || '',
    default_permission: a.permissionMode || held.default_permission || 'read-only',
    daily_report: Object.assign({}, held.daily_report, {
      enabled: qs('asst-daily-enabled').checked,
      time: value('asst-daily-time') || '18:00',
      workdays_only: qs('asst-daily-workdays').checked,
      engine: value('asst-daily-engine'),
      prompt: value('asst-daily-prompt'),
    }),
    weekly_report: Object.assign({}, held.weekly_report, {
      enabled: qs('asst-weekly-enabled').checked,
      weekday: weekdaySelect ? Number(weekdaySelect.value) : 5,
      time: value('asst-weekly-time') || '17:30',
      engine: value('asst-weekly-engine'),
      prompt: value('asst-weekly-prompt'),
    }),
  });
  await saveAssistantConfigPatch(patch, toastText);
  renderAssistantScheduleForm();
}

async function triggerReportGenerate(kind) {
  const a = state.assistant;
  const reportKind = kind === 'weekly' ? 'weekly' : 'daily';
  if (!a.engines.length) await loadAssistantStatus(false);
  const select = qs(`asst-${reportKind}-engine`);
  const engineId = (select && select.value) || a.selectedEngine;
  const prompt = qs(`asst-${reportKind}-prompt`) ? qs(`asst-${reportKind}-prompt`).value : '';
  const engine = getSelectedAssistantEngine(engineId);
  if (!engine || !engine.available || !a.engines.some((e) => e.available)) {
    openEngineInstallModal(engine ? engine.id : engineId, { action: 'report', reportKind });
    return;
  }
  try {
    const reply = await apiFetch('/api/local/assistant/reports/generate', { method: 'POST', body: { kind: reportKind, engine: engineId || engine.id, prompt } });
    showToast(reportKind === 'weekly' ? tr('已开始生成周报...', 'Generating weekly report...') : tr('已开始生成日报...', 'Generating daily report...'), 'info');
    await loadAssistantReports(reply.report && reply.report.id);
  } catch (err) {
    const data = (err && err.data) || {};
    if (data.code === 'engine_not_installed') {
      const record = data.engine && typeof data.engine === 'object' ? data.engine : null;
      openEngineInstallModal(record || engine.id, { action: 'report', reportKind, engineInfo: record });
    } else {
      showToast(asstErrorMessage(err) || tr('触发生成失败', 'Failed to start generation'), 'error');
    }
  }
}

async function loadAssistantReports(selectId) {
  const a = state.assistant;
  try {
    const reply = await apiFetch('/api/local/assistant/reports?kind=' + encodeURIComponent(a.reportFilter) + '&limit=50');
    a.reports = Array.isArray(reply.reports) ? reply.reports : [];
  } catch (_) {
    // The list keeps what it showed.
  }
  const byId = (id) => a.reports.find((r) => r.id === id) || null;
  a.activeReport = (selectId && byId(selectId)) || (a.activeReport && byId(a.activeReport.id))
    || (!a.activeReport ? a.reports[0] || null : null);
  renderAssistantReportsList();
  renderAssistantReportPreview();
}

function asstReportStateLabel(status) {
  if (status === 'running') return tr('生成中...', 'Generating...');
  if (status === 'error') return tr('失败', 'Failed');
  return tr('已完成', 'Done');
}

function renderAssistantReportsList() {
  const a = state.assistant;
  const list = qs('asst-reports-list');
  if (!list) return;
  if (!a.reports.length) {
    list.innerHTML = `<div class="empty-state meta">${escapeHtml(tr('暂无历史报告。', 'No reports generated yet.'))}</div>`;
    return;
  }
  const activeId = a.activeReport && a.activeReport.id;
  list.innerHTML = a.reports.map((r) => {
    const parts = [r.engine || '-', asstReportStateLabel(r.status)];
    if (r.triggered_by === 'catchup') parts.push(tr('补跑', 'Catch-up'));
    if (r.triggered_by === 'schedule') parts.push(tr('定时', 'Scheduled'));
    return `<div class="asst-report-item${r.id === activeId ? ' is-active' : ''}" data-asst-report-id="${escapeHtml(r.id)}">
  <div class="asst-chat-item-title">${escapeHtml(r.title || r.period_key)}</div>
  <div class="meta">${escapeHtml(parts.join(' · '))} <span class="asst-report-date">${escapeHtml(asstText(r.created_at).slice(0, 10))}</span></div>
</div>`;
  }).join('');
}

function asstReportNeedsSignIn(r) {
  return !!r && r.status === 'error' && (!!r.auth_required || looksLikeEngineAuthError(r.error || ''));
}

function renderAssistantReportPreview() {
  const r = state.assistant.activeReport;
  const head = qs('asst-report-preview-head');
  const body = qs('asst-report-preview-body');
  if (!head || !body) return;
  head.classList.toggle('is-hidden', !r);
  if (!r) {
    body.innerHTML = `<div class="empty-state meta">${escapeHtml(tr('选择左侧一条报告预览详情，或点击上方「立即生成日报 / 周报」。', 'Select a report on the left to preview, or click Generate Daily / Weekly Report above.'))}</div>`;
    return;
  }
  qs('asst-report-preview-title').textContent = r.title || r.period_key || '';
  const meta = [r.scope_label ? I18N.translateScopeLabel(r.scope_label) : '', r.engine || '-'];
  if (Number(r.duration_ms) > 0) {
    const sec = (Number(r.duration_ms) / 1000).toFixed(1);
    meta.push(tf('耗时 {sec}s', '{sec}s', { sec }));
  }
  qs('asst-report-preview-meta').textContent = meta.join(' · ');
  if (r.status === 'running') {
    body.innerHTML = `<p class="meta">${escapeHtml(tr('正在通过本地 CLI 与 Tavoro MCP 生成报告，请稍候...', 'Generating report via local CLI & Tavoro MCP...'))}</p>`;
  } else if (r.status === 'error') {
    let html = `<p class="asst-error">${escapeHtml(tf('生成失败：{msg}', 'Generation failed: {msg}', { msg: r.error || tr('未知错误', 'Unknown error') }))}</p>`;
    if (asstReportNeedsSignIn(r)) {
      html += `<div class="asst-auth-card">
  <strong>${escapeHtml(tf('需要完成本地 {name} 登录授权', 'Sign in to local {name}', { name: r.engine || 'AI CLI' }))}</strong>
  <p class="meta">${escapeHtml(tr('检测到本地工具未登录或凭证过期，可一键打开终端完成授权后重新生成。', 'Local CLI is not signed in or token expired. Open terminal to sign in, then retry.'))}</p>
  <div class="asst-auth-actions">
    <button type="button" class="btn btn-primary btn-xs" data-report-action="terminal">${escapeHtml(tr('打开终端登录', 'Open Terminal Login'))}</button>
    <button type="button" class="btn btn-secondary btn-xs" data-report-action="guide">${escapeHtml(tr('查看登录指引', 'View Login Guide'))}</button>
    <button type="button" class="btn btn-secondary btn-xs" data-report-action="retry">${escapeHtml(tr('已登录，重新生成', 'Signed In — Retry'))}</button>
  </div>
</div>`;
    }
    body.innerHTML = html;
  } else {
    body.innerHTML = renderMarkdown(r.content);
  }
}

function exportAssistantReport() {
  const r = state.assistant.activeReport;
  if (!r) return;
  const query = new URLSearchParams({ id: r.id });
  if (state.token) query.set('token', state.token);
  window.open('/api/local/assistant/reports/export?' + query.toString(), '_blank', 'noopener,noreferrer');
}

function confirmDeleteAssistantReport() {
  const r = state.assistant.activeReport;
  if (!r) return;
  openConfirmModal({
    title: tr('确认删除历史报告', 'Delete Report'),
    desc: tf('确定要删除「{title}」吗？', 'Delete "{title}"?', { title: r.title || r.period_key || tr('该报告', 'this report') }),
    warning: tr('删除后本地保存的 Markdown 报告文件将被移除。', 'The locally saved Markdown report file will be removed.'),
    confirmText: tr('确认删除', 'Delete'),
    confirmDanger: true,
    onConfirm: async () => {
      await apiFetch('/api/local/assistant/reports?id=' + encodeURIComponent(r.id), { method: 'DELETE' });
      state.assistant.activeReport = null;
      showToast(tr('报告已删除', 'Report deleted'), 'success');
      await loadAssistantReports();
    },
  });
}

function reportsSubTabOnScreen() {
  return state.activeTab === 'assistant' && state.assistant.subTab === 'reports';
}

function handleAssistantReportProgress(payload) {
  const data = payload || {};
  if (reportsSubTabOnScreen()) loadAssistantReports();
  if (data.title) showToast(tf('正在生成：{title}', 'Generating: {title}', { title: data.title }), 'info');
}

function handleAssistantReportDone(payload) {
  const data = payload || {};
  const a = state.assistant;
  if (data.status === 'done') {
    showToast(tf('报告已生成：{title}', 'Report generated: {title}', { title: data.title || '' }), 'success');
    if (!reportsSubTabOnScreen()) {
      a.unreadReports += 1;
      updateAssistantNavBadge();
    }
  } else {
    showToast(tf('报告生成失败：{err}', 'Report generation failed: {err}', { err: data.error || data.title || '' }), 'error');
  }
  if (a.initialized) {
    loadAssistantStatus(false);
    loadAssistantReports(data.report_id);
  }
  const needsSignIn = data.status === 'error' && (!!data.auth_required || looksLikeEngineAuthError(data.error || ''));
  if (needsSignIn && data.triggered_by === 'manual') {
    openEngineLoginModal(data.engine || a.selectedEngine, {
      errorDetail: data.error || (data.auth_hint && data.auth_hint.reason) || '',
      pendingAction: { action: 'report', reportKind: data.kind === 'weekly' ? 'weekly' : 'daily' },
    });
  }
}

function updateAssistantNavBadge() {
  const badge = qs('nav-assistant-badge');
  if (!badge) return;
  const n = state.assistant.unreadReports;
  badge.textContent = n > 0 ? String(n) : '';
  badge.classList.toggle('is-hidden', n <= 0);
}

function openAssistantReports(reportId) {
  switchAssistantSubTab('reports', reportId);
}

function bindAssistantReportControls() {
  qs('asst-save-schedule-btn').addEventListener('click', () => saveAssistantSchedule(tr('定时日/周报配置已保存', 'Report schedule saved')));
  qs('asst-daily-enabled').addEventListener('change', (event) => saveAssistantSchedule(event.target.checked
    ? tr('定时日报已开启', 'Scheduled daily report enabled') : tr('定时日报已关闭', 'Scheduled daily report disabled')));
  qs('asst-weekly-enabled').addEventListener('change', (event) => saveAssistantSchedule(event.target.checked
    ? tr('定时周报已开启', 'Scheduled weekly report enabled') : tr('定时周报已关闭', 'Scheduled weekly report disabled')));
  qs('asst-daily-reset-btn').addEventListener('click', () => { qs('asst-daily-prompt').value = state.assistant.defaultDailyPrompt; });
  qs('asst-weekly-reset-btn').addEventListener('click', () => { qs('asst-weekly-prompt').value = state.assistant.defaultWeeklyPrompt; });
  qs('asst-daily-run-btn').addEventListener('click', () => triggerReportGenerate('daily'));
  qs('asst-weekly-run-btn').addEventListener('click', () => triggerReportGenerate('weekly'));
  document.querySelectorAll('[data-rep-kind]').forEach((btn) => btn.addEventListener('click', () => {
    state.assistant.reportFilter = btn.getAttribute('data-rep-kind');
    document.querySelectorAll('[data-rep-kind]').forEach((b) => b.classList.toggle('is-active', b === btn));
    loadAssistantReports();
  }));
  qs('asst-reports-refresh-btn').addEventListener('click', () => loadAssistantReports());
  qs('asst-reports-list').addEventListener('click', (event) => {
    const item = event.target.closest('[data-asst-report-id]');
    if (!item) return;
    const id = item.getAttribute('data-asst-report-id');
    state.assistant.activeReport = state.assistant.reports.find((r) => r.id === id) || null;
    renderAssistantReportsList();
    renderAssistantReportPreview();
  });
  qs('asst-report-copy-btn').addEventListener('click', () => {
    const r = state.assistant.activeReport;
    if (r && r.content) copyToClipboard(r.content, tr('已复制报告 Markdown', 'Report Markdown copied'));
  });
  qs('asst-report-export-btn').addEventListener('click', exportAssistantReport);
  qs('asst-report-delete-btn').addEventListener('click', confirmDeleteAssistantReport);
  qs('asst-report-preview-body').addEventListener('click', (event) => {
    const btn = event.target.closest('[data-report-action]');
    const r = state.assistant.activeReport;
    if (!btn || !r) return;
    const kind = r.kind === 'weekly' ? 'weekly' : 'daily';
    const what = btn.getAttribute('data-report-action');
    if (what === 'terminal') launchEngineTerminalLogin(r.engine || state.assistant.selectedEngine, false);
    else if (what === 'guide') openEngineLoginModal(r.engine || state.assistant.selectedEngine, { errorDetail: r.error || '', pendingAction: { action: 'report', reportKind: kind } });
    else if (what === 'retry') triggerReportGenerate(kind);
  });
}
