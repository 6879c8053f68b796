'use strict';
// The version and update block of the settings view: the check against the server's release manifest,
// its release note, the in-place update with its progress from the event stream, and the browser download.

const MIB = 1024 * 1024;
const RELEASE_HIGHLIGHTS_SHOWN = 5;

// A server switch or sign-out: the next status render checks the new server.
function forgetUpdateCheck() {
  const u = state.update;
  u.check = null;
  u.releaseNotes = null;
  renderSettingsUpdateCard();
}

// The delta size: one decimal from 0.1 MiB, else two decimals and at least 0.01; nothing is 0.0.
function formatDeltaMiB(bytes) {
  const size = Number(bytes);
  if (!Number.isFinite(size) || size <= 0) return '0.0';
  const mib = size / MIB;
  return mib >= 0.1 ? mib.toFixed(1) : Math.max(mib, 0.01).toFixed(2);
}

function updateDetailText(check, status) {
  if (check && check.has_update) {
    const ver = String(check.remote_version || '');
    if (check.update_mode === 'delta') {
      const hops = toNumber(check.delta_hops) || 1;
      return tf('服务端最新版本：v{ver}（增量更新 · {hops} 跳差分 · {mb} MB）', 'Latest version: v{ver} (Delta update · {hops} hop(s) · {mb} MB)',
        { ver, hops, mb: formatDeltaMiB(check.delta_total_size) });
    }
    const bytes = Number(check.remote_size);
    const size = Number.isFinite(bytes) && bytes > 0 ? ' · ' + (bytes / MIB).toFixed(1) + ' MB' : '';
    return tf('服务端最新版本：v{ver}（{file}{size}）', 'Latest version: v{ver} ({file}{size})', { ver, file: check.filename || '-', size });
  }
  if (check && check.remote_version) {
    const cur = String((status && status.version) || check.current_version || '');
    return tf('当前 v{cur} 已与服务端版本 v{rem} 同步', 'Current v{cur} matches latest server version v{rem}', { cur, rem: check.remote_version });
  }
  return t('settings.version.checkHint');
}

function updateStateBadge(u) {
  const check = u.check;
  if (u.checking) return ['muted', tr('检查中', 'Checking')];
  if (check && check.has_update) return ['warning', tf('有新版本 v{ver}', 'New v{ver}', { ver: check.remote_version || '' })];
  if (check && check.remote_version) return ['success', tr('已是最新', 'Up to Date')];
  return ['muted', t('settings.version.unchecked')];
}

function updatePlatformText(check, status) {
  if (check && check.platform) return String(check.platform);
  const parts = [status && status.os, status && status.arch].map((p) => String(p || '').trim()).filter(Boolean);
  return parts.length ? parts.join('/') : '-';
}

function changelogUrl(status) {
  const base = resolveSafeHttpUrl(status && status.server_url, status && status.default_server_url);
  return base ? base.replace(/\/+$/, '') + '/#release-notes' : '';
}

// The record's text, and why the delta chain was given up when the update fell back to the full package.
function progressText(progress) {
  const text = progress.error ? tf('失败：{msg}', 'Failed: {msg}', { msg: progress.error })
    : String(progress.message || progress.status || '');
  const reason = String(progress.delta_error || '').trim();
  if (!reason) return text;
  return text + ' · ' + tf('增量更新失败原因：{reason}', 'Delta update failed: {reason}', { reason });
}

function progressPercent(progress) {
  const percent = Number(progress.percent);
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
}

// The block's elements, made once; every render only fills them.
function updateBlockSkeleton(host) {
  host.innerHTML = `<div class="setting-row update-block">
      <div class="update-info">
        <div class="update-title"><span id="set-update-title" class="row-title"></span>
          <span id="set-update-version" class="mono"></span><span id="set-update-badge" class="badge"></span></div>
        <div id="set-update-detail" class="card-desc"></div>
        <div class="meta update-platform"><span id="set-update-platform-label"></span><span id="set-update-platform"></span></div>
        <div id="set-update-notes" class="update-notes is-hidden"><div id="set-update-notes-summary"></div><ul id="set-update-highlights"></ul></div>
        <div id="set-update-progress" class="update-progress is-hidden">
          <div class="progress-track"><div id="set-update-progress-fill" class="progress-fill"></div></div>
          <div id="set-update-progress-text" class="meta"></div></div>
      </div>
      <div class="update-actions">
        <button type="button" id="set-update-check-btn" class="btn btn-secondary btn-sm"></button>
        <button type="button" id="set-update-apply-btn" class="btn btn-primary btn-sm is-hidden"></button>
        <button type="button" id="set-update-download-btn" class="btn btn-secondary btn-sm is-hidden"></button>
        <a id="set-update-changelog" class="btn btn-ghost btn-sm" target="_blank" rel="noopener noreferrer"></a>
      </div>
    </div>`;
}

function renderReleaseNotes(u) {
  const note = u.releaseNotes;
  const summary = note ? String(note.summary || '').trim() : '';
  const highlights = note && Array.isArray(note.highlights)
    ? note.highlights.map((h) => String((h && h.text) || '').trim()).filter(Boolean).slice(0, RELEASE_HIGHLIGHTS_SHOWN) : [];
  const shown = !!(u.check && u.check.has_update) && (summary !== '' || highlights.length > 0);
  setShown('set-update-notes', shown);
  if (!shown) return;
  const tag = String(note.tag || '').trim() || 'v' + (u.check.remote_version || '');
  const line = qs('set-update-notes-summary');
  line.textContent = summary ? tf('{tag} 更新内容：{summary}', '{tag} Release Notes: {summary}', { tag, summary }) : '';
  line.classList.toggle('is-hidden', !summary);
  qs('set-update-highlights').innerHTML = highlights.map((text) => `<li>${escapeHtml(text)}</li>`).join('');
}

function renderSettingsUpdateCard() {
  const u = state.update;
  const check = u.check;
  const hasUpdate = !!(check && check.has_update);
  const navBadge = qs('nav-update-badge');
  if (navBadge) navBadge.classList.toggle('is-hidden', !hasUpdate);
  const host = qs('settings-update-block');
  if (!host) return;
  if (!qs('set-update-version')) updateBlockSkeleton(host);
  const status = state.status || {};
  const version = String(status.version || '').trim();
  setText('set-update-title', t('settings.version.title'));
  setText('set-update-version', version ? 'v' + version : '-');
  const [kind, label] = updateStateBadge(u);
  const badge = qs('set-update-badge');
  badge.className = 'badge badge-' + kind;
  badge.textContent = label;
  setText('set-update-detail', updateDetailText(check, state.status));
  setText('set-update-platform-label', t('settings.version.platformLabel'));
  setText('set-update-platform', updatePlatformText(check, status));

  const checkBtn = qs('set-update-check-btn');
  checkBtn.disabled = u.checking || u.applying;
  checkBtn.textContent = u.checking ? tr('检查中...', 'Checking...') : t('settings.version.checkBtn');
  const applyBtn = qs('set-update-apply-btn');
  applyBtn.classList.toggle('is-hidden', !(hasUpdate && check.can_auto_install));
  applyBtn.disabled = u.applying;
  applyBtn.textContent = u.applying ? tr('更新中...', 'Updating...') : t('settings.version.applyBtn');
  const downloadBtn = qs('set-update-download-btn');
  downloadBtn.classList.toggle('is-hidden', !hasUpdate);
  downloadBtn.textContent = t('settings.version.downloadBtn');
  const link = qs('set-update-changelog');
  const href = changelogUrl(status);
  link.textContent = t('settings.version.releaseNotes');
  link.classList.toggle('is-hidden', !href);
  if (href) link.setAttribute('href', href);
  else link.removeAttribute('href');

  renderReleaseNotes(u);
  const progress = u.progress;
  const showProgress = !!(progress && progress.status && progress.status !== 'idle');
  setShown('set-update-progress', showProgress);
  if (showProgress) {
    qs('set-update-progress-fill').style.width = progressPercent(progress) + '%';
    setText('set-update-progress-text', progressText(progress) || t('settings.version.preparing'));
  }
}

async function checkAppUpdate(manual) {
  const u = state.update;
  if (u.checking) return;
  u.checking = true;
  renderSettingsUpdateCard();
  try {
    const reply = await apiFetch('/api/local/update/check');
    u.check = isPlainObject(reply.check) ? reply.check : null;
    u.releaseNotes = isPlainObject(reply.release_notes) ? reply.release_notes : null;
    if (isPlainObject(reply.progress) && reply.progress.status && reply.progress.status !== 'idle') {
      u.progress = reply.progress;
      u.applying = reply.in_progress === true;
    }
    const check = u.check;
    if (manual && check && check.has_update) {
      showToast(tf('发现新版本 v{ver}', 'New version available: v{ver}', { ver: check.remote_version || '' }));
    } else if (manual && check && check.remote_version) {
      showToast(tf('当前已是最新版本 v{ver}', 'You are up to date (v{ver})', { ver: check.current_version || check.remote_version }), 'success');
    }
  } catch (err) {
    // The last result stays; an automatic check fails silently.
    if (manual) showToast(tf('检查更新失败: {msg}', 'Update check failed: {msg}', { msg: errorText(err) }), 'error');
  } finally {
    u.checking = false;
    renderSettingsUpdateCard();
  }
}

async function applyAppUpdate() {
  const u = state.update;
  if (u.applying) return;
  u.applying = true;
  u.progress = { status: 'checking', percent: 0, message: tr('正在发起更新...', 'Starting update...') };
  renderSettingsUpdateCard();
  try {
    const reply = await apiFetch('/api/local/update/apply', { method: 'POST', body: { force: false } });
    // A console already running an update answers with that update's progress.
    if (isPlainObject(reply.progress)) u.progress = reply.progress;
  } catch (err) {
    const msg = errorText(err);
    u.applying = false;
    u.progress = { status: 'error', percent: 0, error: msg, message: msg };
    showToast(tf('启动更新失败: {msg}', 'Failed to start update: {msg}', { msg }), 'error');
  }
  renderSettingsUpdateCard();
}

function handleAppUpdateProgress(data) {
  if (!isPlainObject(data)) return;
  const u = state.update;
  u.progress = data;
  const message = String(data.message || '');
  switch (data.status) {
    case 'restarting':
      u.applying = false;
      showToast(message || tr('更新完成，正在重启应用...', 'Update complete; restarting app...'), 'success');
      break;
    case 'manual_required':
      u.applying = false;
      showToast(message || tr('已打开安装包，请拖拽完成安装', 'Installer opened; please finish installing'));
      break;
    case 'done':
      u.applying = false;
      showToast(message || tr('当前已是最新版本', 'Already up to date'), 'success');
      break;
    case 'error':
      u.applying = false;
      showToast(tf('更新失败: {msg}', 'Update failed: {msg}', { msg: data.error || message || tr('未知错误', 'Unknown error') }), 'error');
      break;
    default:
      break;
  }
  renderSettingsUpdateCard();
}

async function openUpdateDownload() {
  const check = state.update.check;
  try {
    await apiFetch('/api/local/update/open-download', { method: 'POST', body: { url: String((check && check.download_url) || '') } });
  } catch (err) {
    showToast(err && err.message ? String(err.message) : tr('打开下载链接失败', 'Failed to open download URL'), 'error');
  }
}

VIEW_BINDERS.push(() => {
  const host = qs('settings-update-block');
  if (!host) return;
  host.addEventListener('click', (event) => {
    if (event.target.closest('#set-update-check-btn')) checkAppUpdate(true);
    else if (event.target.closest('#set-update-apply-btn')) applyAppUpdate();
    else if (event.target.closest('#set-update-download-btn')) openUpdateDownload();
  });
});
