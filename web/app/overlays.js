'use strict';
// The drawer, the confirmation and delete dialogs, the overlay stack that Escape and a click beside
// a panel close from the top, and the keyboard shortcuts.

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), '
  + 'textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';
// Where focus was when each open overlay opened, to give it back on close.
const overlayOpeners = new Map();

function overlayPanel(backdrop) {
  return backdrop.querySelector('[role="dialog"]') || backdrop;
}

function focusableIn(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

// Focus goes inside the panel unless it is there already (a dialog may pick its own control).
function focusInsideOverlay(backdrop) {
  const panel = overlayPanel(backdrop);
  if (panel.contains(document.activeElement)) return;
  const first = focusableIn(panel)[0];
  if (first) {
    first.focus();
    return;
  }
  panel.setAttribute('tabindex', '-1');
  panel.focus();
}

function openOverlay(id) {
  const el = qs(id);
  if (!el) return;
  if (el.classList.contains('is-hidden')) overlayOpeners.set(id, document.activeElement);
  el.classList.remove('is-hidden');
  el.setAttribute('aria-hidden', 'false');
  focusInsideOverlay(el);
}

function closeOverlay(id) {
  const el = qs(id);
  if (!el) return;
  const wasOpen = !el.classList.contains('is-hidden');
  el.classList.add('is-hidden');
  el.setAttribute('aria-hidden', 'true');
  const opener = overlayOpeners.get(id);
  overlayOpeners.delete(id);
  if (wasOpen && opener && opener.isConnected && typeof opener.focus === 'function'
    && (el.contains(document.activeElement) || document.activeElement === document.body)) {
    opener.focus();
  }
}

// Tab and Shift+Tab go round the top overlay's controls, never to the page underneath.
function keepTabInsideOverlay(event) {
  const top = getOverlayStack().find((o) => isOverlayOpen(o.id));
  if (!top) return;
  const panel = overlayPanel(qs(top.id));
  const items = focusableIn(panel);
  if (items.length === 0) {
    event.preventDefault();
    focusInsideOverlay(qs(top.id));
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (!panel.contains(active)) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  } else if (event.shiftKey && (active === first || active === panel)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

function isOverlayOpen(id) {
  const el = qs(id);
  return !!el && !el.classList.contains('is-hidden');
}

// Topmost first.
function getOverlayStack() {
  return [
    { id: 'confirm-modal-backdrop', close: closeConfirmModal },
    { id: 'template-save-modal-backdrop', close: closeTemplateSaveModal },
    { id: 'engine-login-modal-backdrop', close: closeEngineLoginModal },
    { id: 'engine-install-modal-backdrop', close: closeEngineInstallModal },
    { id: 'delete-modal-backdrop', close: closeDeleteModal },
    { id: 'share-modal-backdrop', close: closeShareModal },
    { id: 'onboarding-backdrop', close: () => closeOnboarding(true) },
    { id: 'drawer-backdrop', close: closeDrawer },
  ];
}

function hasAnyOpenOverlay() {
  return getOverlayStack().some((o) => isOverlayOpen(o.id));
}

// True when an overlay was closed (or the top one refused to close while busy).
function closeTopmostOverlay() {
  const top = getOverlayStack().find((o) => isOverlayOpen(o.id));
  if (!top) return false;
  top.close();
  return true;
}

function openDrawer(kicker, title, bodyHtml, footerHtml) {
  qs('drawer-kicker').textContent = kicker || t('drawer.kickerDefault');
  qs('drawer-title').textContent = title == null ? '' : String(title);
  qs('drawer-body').innerHTML = bodyHtml || '';
  const footer = qs('drawer-footer');
  if (footerHtml) {
    footer.innerHTML = footerHtml;
    footer.classList.remove('is-hidden');
  } else {
    footer.innerHTML = '';
    footer.classList.add('is-hidden');
  }
  openOverlay('drawer-backdrop');
}

function closeDrawer() {
  closeOverlay('drawer-backdrop');
}

function setConfirmButtonsDisabled(disabled) {
  for (const el of document.querySelectorAll('#confirm-modal-backdrop [data-close-overlay], #confirm-modal-ok-btn')) {
    el.disabled = disabled;
  }
}

function openConfirmModal(options) {
  const opts = options || {};
  const modal = state.confirmModal;
  qs('confirm-modal-title').textContent = opts.title || tr('确认操作', 'Confirm Action');
  qs('confirm-modal-text').textContent = opts.desc == null ? '' : String(opts.desc);
  const warning = qs('confirm-modal-warning');
  warning.textContent = opts.warning ? String(opts.warning) : '';
  warning.classList.toggle('is-hidden', !opts.warning);
  const ok = qs('confirm-modal-ok-btn');
  ok.textContent = opts.confirmText || tr('确认', 'Confirm');
  ok.className = 'btn ' + (opts.confirmDanger === false ? 'btn-primary' : 'btn-danger');
  setConfirmButtonsDisabled(false);
  modal.onConfirm = typeof opts.onConfirm === 'function' ? opts.onConfirm : null;
  modal.busy = false;
  modal.open = true;
  openOverlay('confirm-modal-backdrop');
  requestAnimationFrame(() => {
    const cancel = document.querySelector('#confirm-modal-backdrop .modal-footer [data-close-overlay]');
    if (cancel) cancel.focus();
  });
}

function closeConfirmModal() {
  const modal = state.confirmModal;
  if (modal.busy) return;
  modal.onConfirm = null;
  modal.open = false;
  closeOverlay('confirm-modal-backdrop');
}

async function runConfirmAction() {
  const modal = state.confirmModal;
  if (modal.busy || !modal.onConfirm) {
    closeConfirmModal();
    return;
  }
  modal.busy = true;
  setConfirmButtonsDisabled(true);
  try {
    await modal.onConfirm();
    modal.busy = false;
    closeConfirmModal();
  } catch (err) {
    modal.busy = false;
    showToast((err && err.message) || tr('操作失败', 'Action failed'), 'error');
  } finally {
    setConfirmButtonsDisabled(false);
  }
}

function openDeleteModal(sessionIds) {
  const ids = (Array.isArray(sessionIds) ? sessionIds : []).map((x) => String(x).trim()).filter(Boolean);
  state.deleteModal.sessionIds = ids;
  qs('delete-modal-text').textContent = ids.length === 1
    ? tf('确定要永久删除云端会话 {id} 吗？', 'Permanently delete cloud session {id}?', { id: ids[0] })
    : tf('确定要批量永久删除选中的 {n} 个云端会话吗？', 'Permanently delete the {n} selected cloud session(s)?', { n: ids.length });
  openOverlay('delete-modal-backdrop');
}

function closeDeleteModal() {
  closeOverlay('delete-modal-backdrop');
}

async function confirmDeleteRemoteSessions() {
  const ids = state.deleteModal.sessionIds || [];
  if (ids.length === 0) return;
  const btn = qs('delete-modal-confirm-btn');
  btn.disabled = true;
  try {
    if (ids.length === 1) {
      await apiFetch('/api/local/remote/sessions?session_id=' + encodeURIComponent(ids[0]), { method: 'DELETE' });
    } else {
      await apiFetch('/api/local/remote/sessions/batch-delete', { method: 'POST', body: { session_ids: ids } });
    }
    forgetDeletedRemoteSessions(ids);
    closeDeleteModal();
    showToast(tf('已删除 {n} 个云端会话', 'Deleted {n} cloud session(s)', { n: ids.length }), 'success');
    loadSessions();
  } catch (err) {
    showToast(tf('删除失败: {msg}', 'Delete failed: {msg}', { msg: errorText(err) }), 'error');
  } finally {
    btn.disabled = false;
  }
}

function isComposing(event) {
  return event.isComposing || event.keyCode === 229;
}

function focusAndSelect(id) {
  const el = qs(id);
  if (!el) return;
  el.focus();
  if (typeof el.select === 'function') el.select();
}

const SHORTCUT_TABS = { 1: 'relay', 2: 'sessions', 3: 'overview', 4: 'assistant', 5: 'settings' };

function handleShortcut(event) {
  if (!(event.metaKey || event.ctrlKey) || event.altKey || event.shiftKey) return;
  if (isComposing(event) || hasAnyOpenOverlay()) return;
  const key = event.key;
  if (SHORTCUT_TABS[key]) {
    event.preventDefault();
    switchTab(SHORTCUT_TABS[key]);
    return;
  }
  if (key !== 'k' && key !== 'K') return;
  event.preventDefault();
  if (state.activeTab === 'relay') focusAndSelect('relay-search-input');
  else if (state.activeTab === 'sessions') focusAndSelect('sessions-search-input');
  else if (state.activeTab === 'assistant' && assistantSubtab() === 'chat') focusAndSelect('asst-chat-input');
  else {
    switchTab('sessions');
    requestAnimationFrame(() => focusAndSelect('sessions-search-input'));
  }
}

function bindOverlays() {
  for (const overlay of getOverlayStack()) {
    const backdrop = qs(overlay.id);
    if (!backdrop) continue;
    backdrop.addEventListener('click', (event) => {
      if (event.target === backdrop) overlay.close();
    });
    backdrop.querySelectorAll('[data-close-overlay]').forEach((btn) => btn.addEventListener('click', overlay.close));
  }
  const ok = qs('confirm-modal-ok-btn');
  if (ok) ok.addEventListener('click', runConfirmAction);
  const del = qs('delete-modal-confirm-btn');
  if (del) del.addEventListener('click', confirmDeleteRemoteSessions);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      if (isComposing(event)) return;
      if (closeTopmostOverlay()) event.preventDefault();
      return;
    }
    if (event.key === 'Tab') {
      keepTabInsideOverlay(event);
      return;
    }
    handleShortcut(event);
  });
}

function bindViews() {
  for (const bind of VIEW_BINDERS) bind();
}
