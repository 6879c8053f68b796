'use strict';
// Consent view: one held session and its four answers. The answer decides whether the session's
// events leave the machine, so the buttons are disabled while it is sent.

const CONSENT_BUTTON_IDS = ['consent-btn-allow', 'consent-btn-skip', 'consent-btn-deny', 'consent-btn-later'];

function settledValue(result) {
  return result.status === 'fulfilled' ? result.value : null;
}

function pickHeld(list, key) {
  if (!Array.isArray(list) || list.length === 0) return null;
  return list.find((s) => s && s.session_key === key) || list[0];
}

async function loadConsentSession() {
  const key = String(state.consentSessionKey || '').trim();
  const seq = I18N.getMutationSeq();
  try {
    const [statusResult, detailResult] = await Promise.allSettled([
      apiFetch('/api/local/status'),
      key ? apiFetch('/api/local/pending/detail?session_key=' + encodeURIComponent(key)) : apiFetch('/api/local/pending'),
    ]);
    const status = settledValue(statusResult);
    const detail = settledValue(detailResult);
    if (status) {
      state.status = status;
      if (status.policy && typeof status.policy === 'object') state.policy = status.policy;
    }
    const languageSource = detail && ('language' in detail || 'resolved_language' in detail) ? detail : status;
    if (languageSource) I18N.syncFromBackend(languageSource, { mutationSeq: seq });

    let count = status ? toNumber(status.pending_count) : 0;
    let session = null;
    if (detail && detail.session && typeof detail.session === 'object') {
      session = detail.session;
      if (detail.policy && typeof detail.policy === 'object') state.policy = detail.policy;
    } else if (detail && detail.session_key) {
      session = detail;
    } else if (detail && Array.isArray(detail.pending)) {
      state.pending = detail.pending;
      count = detail.pending.length;
      session = pickHeld(detail.pending, key);
    }
    if (!session && key) {
      let list = [];
      try {
        const reply = await apiFetch('/api/local/pending');
        list = Array.isArray(reply.pending) ? reply.pending : [];
      } catch (_) {
        list = [];
      }
      state.pending = list;
      count = list.length;
      session = pickHeld(list, key);
    }
    renderConsentCard(session, count);
  } catch (err) {
    showToast(tf('加载待确认会话失败: {err}', 'Failed to load pending session: {err}', { err: errorText(err) }), 'error');
    renderConsentCard(null, 0);
  }
}

function renderConsentCard(session, count) {
  if (arguments.length > 0) {
    state.consentSession = session || null;
    state.consentTotalPending = toNumber(count);
  }
  const current = state.consentSession;
  const body = document.querySelector('.consent-body');
  const actions = document.querySelector('.consent-actions');
  const empty = qs('consent-empty-state');
  const badge = qs('consent-agent-badge');
  if (!current) {
    body.classList.add('is-hidden');
    actions.classList.add('is-hidden');
    badge.classList.add('is-hidden');
    qs('consent-more-badge').classList.add('is-hidden');
    empty.classList.remove('is-hidden');
    qs('consent-open-main-btn').focus();
    return;
  }
  body.classList.remove('is-hidden');
  actions.classList.remove('is-hidden');
  empty.classList.add('is-hidden');
  state.consentSessionKey = current.session_key || state.consentSessionKey;
  // Held again later, the session can be answered again.
  finishedConsentKeys.delete(state.consentSessionKey);

  badge.className = 'agent-badge agent-' + agentClassSuffix(current.agent_type);
  badge.textContent = agentLabel(current.agent_type);

  const more = qs('consent-more-badge');
  if (state.consentTotalPending > 1) {
    more.textContent = tf('队列中还有 {n} 个', '+{n} in queue', { n: state.consentTotalPending - 1 });
    more.classList.remove('is-hidden');
  } else {
    more.classList.add('is-hidden');
  }

  const title = String(current.title || '').trim() || String(current.session_id || '').trim() || tr('新 AI 会话', 'New AI Session');
  const titleEl = qs('consent-session-title');
  titleEl.textContent = title;
  titleEl.setAttribute('title', title);
  qs('consent-event-badge').textContent = tf('第 {n} 条提示词', 'Prompt #{n}', { n: toNumber(current.event_count) || 1 });

  const binding = classifyProjectBinding(current);
  const path = qs('consent-workspace-path');
  const box = qs('allow-project-checkbox');
  const deny = qs('consent-btn-deny');
  if (binding.bound) {
    qs('consent-project-name').textContent = readableProjectLabel(current, tr('未命名项目', 'Untitled Project'));
    const where = String(current.workspace_path || '').trim() || String(current.project_key || '').trim();
    path.textContent = where;
    path.setAttribute('title', where);
    qs('allow-project-label').textContent = t('consent.allowProject');
    deny.textContent = t('consent.btnDenyProject');
    box.checked = !(state.policy && state.policy.default_allow_project_box === false);
  } else {
    qs('consent-project-name').textContent = readableProjectLabel(current, tr('临时会话', 'Temp Session'));
    path.textContent = tr('当前会话未关联本地项目文件夹', 'Not linked to a local project folder');
    path.removeAttribute('title');
    qs('allow-project-label').textContent = tr('允许所有临时会话自动同步', 'Auto-sync all temporary sessions');
    deny.textContent = t('consent.btnDenySession');
    box.checked = false;
  }
  focusConsentAnswer();
}

// Sync takes focus whenever a card shows, so Enter answers it.
function focusConsentAnswer() {
  const allow = qs('consent-btn-allow');
  if (state.consentSession && !allow.disabled) allow.focus();
}

function setConsentButtonsDisabled(disabled) {
  for (const id of CONSENT_BUTTON_IDS) {
    const btn = qs(id);
    if (btn) btn.disabled = disabled;
  }
}

async function resolveConsent(allowSession, projectDecision) {
  const key = String(state.consentSessionKey || '').trim();
  if (!key) return;
  setConsentButtonsDisabled(true);
  try {
    await apiFetch('/api/local/pending/resolve', {
      method: 'POST',
      body: { session_key: key, allow_session: allowSession, project_decision: projectDecision },
    });
    await finishConsent(key);
  } catch (err) {
    showToast(tf('提交确认失败: {err}', 'Failed to submit choice: {err}', { err: errorText(err) }), 'error');
  } finally {
    setConsentButtonsDisabled(false);
    focusConsentAnswer();
  }
}

// Both the resolve reply and the console's consent_resolved event end an answered session; whichever
// comes first finishes it, the other finds it finished.
const finishedConsentKeys = new Set();

async function finishConsent(key) {
  const finished = String(key || '').trim();
  if (finished) {
    if (finishedConsentKeys.has(finished)) return;
    finishedConsentKeys.add(finished);
  }
  let list = [];
  try {
    const reply = await apiFetch('/api/local/pending');
    list = Array.isArray(reply.pending) ? reply.pending : [];
  } catch (_) {
    list = [];
  }
  state.pending = list;
  if (list.length > 0) {
    renderConsentCard(list[0], list.length);
    return;
  }
  await dismissConsentPopup();
  renderConsentCard(null, 0);
}

async function dismissConsentPopup() {
  try {
    await apiFetch('/api/local/pending/dismiss', { method: 'POST', body: { session_key: String(state.consentSessionKey || '').trim() } });
  } catch (_) {
    // The window closes all the same; the session stays held.
  }
  postBridge({ action: 'closeConsent' });
  closeThisWindow();
}

async function openControlCentreFromConsent() {
  if (postBridge({ action: 'openMain', tab: 'overview' })) return;
  try {
    await apiFetch('/api/local/window/open', { method: 'POST', body: { tab: 'overview' } });
    closeThisWindow();
  } catch (_) {
    window.location.href = '/' + (state.token ? '?token=' + encodeURIComponent(state.token) : '') + '#overview';
  }
}

function bindConsentButtons() {
  const box = () => qs('allow-project-checkbox').checked;
  qs('consent-btn-allow').addEventListener('click', () => resolveConsent(true, box() ? 'allow' : ''));
  qs('consent-btn-skip').addEventListener('click', () => resolveConsent(false, ''));
  qs('consent-btn-deny').addEventListener('click', () => {
    const bound = classifyProjectBinding(state.consentSession || {}).bound;
    resolveConsent(false, bound || box() ? 'deny' : '');
  });
  qs('consent-btn-later').addEventListener('click', async () => {
    await dismissConsentPopup();
    showToast(tr('已保留在待确认列表，您可随时在控制中心处理', 'Kept in pending list — manage anytime in Control Center'), 'info');
  });
  qs('consent-open-main-btn').addEventListener('click', openControlCentreFromConsent);
}
