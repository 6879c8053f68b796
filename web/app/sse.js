'use strict';
// The console's event stream: one EventSource, a banner after 1.5 s without it, and the listeners
// that turn console events into refreshes and toasts.

const SSE_GRACE_MS = 1500;

function sseBanner() {
  return qs('sse-status-banner');
}

function clearSseTimer() {
  if (state.sseState.timer) {
    clearTimeout(state.sseState.timer);
    state.sseState.timer = null;
  }
}

function hideSseBanner() {
  const banner = sseBanner();
  if (banner) banner.classList.add('is-hidden');
  state.sseState.disconnected = false;
}

function parseEventData(event) {
  try {
    const data = JSON.parse(event && event.data);
    return data && typeof data === 'object' ? data : {};
  } catch (_) {
    return {};
  }
}

function errorText(err) {
  return (err && err.message) || String(err);
}

const SSE_HANDLERS = {
  state_changed() {
    if (state.mode === 'control') refreshStatusAndPending();
  },
  consent_requested(data) {
    if (state.mode === 'consent') {
      const key = String(data.session_key || '').trim();
      if (key) {
        state.consentSessionKey = key;
        loadConsentSession();
      }
      return;
    }
    refreshStatusAndPending();
    const name = I18N.translateProjectName(data.project_name || '') || String(data.title || '').trim();
    if (data.project_name || data.title) showToast(tf('待确认会话：{name}', 'Pending session: {name}', { name }), 'info');
  },
  consent_resolved(data) {
    if (state.mode === 'consent') {
      const key = String(data.session_key || '').trim();
      if (!key || key === state.consentSessionKey) finishConsent(key || state.consentSessionKey);
      return;
    }
    refreshStatusAndPending();
  },
  auth_login_done(data) {
    noteBrowserLoginEnded();
    for (const id of ['set-login-pending-banner', 'ob-login-pending-hint']) {
      const el = qs(id);
      if (el) el.classList.add('is-hidden');
    }
    if (data.success === false) {
      showToast(data.error ? String(data.error) : tr('浏览器授权登录失败', 'Browser sign-in failed'), 'error');
      refreshStatusAndPending({ refresh: true });
      return;
    }
    completeSignIn(data.connected_agents);
  },
  initial_sync_started(data) {
    const days = toNumber(data.days) || 30;
    showToast(tf('正在自动扫描并同步近 {days} 天本地会话...', 'Scanning and syncing local sessions ({days}d)...', { days }), 'info');
  },
  initial_sync_done(data) {
    const days = toNumber(data.days) || 30;
    if (data.error) {
      showToast(tf('首次自动同步部分未完成：{err}', 'Initial auto-sync partially incomplete: {err}', { err: data.error }), 'error');
    } else if (toNumber(data.sessions_synced) > 0) {
      const events = toNumber(data.events_uploaded) || toNumber(data.events_queued) || 0;
      const turnsEn = events === 1 ? '({events} turn)' : '({events} turns)';
      showToast(tfCount('已自动同步近 {days} 天 {sessions} 个本地会话（{events} 轮）', 'Auto-synced {sessions} local session ' + turnsEn + ' from the last {days} days',
        'Auto-synced {sessions} local sessions ' + turnsEn + ' from the last {days} days',
        { days, sessions: toNumber(data.sessions_synced), events, n: toNumber(data.sessions_synced) }), 'success');
    }
    refreshStatusAndPending({ refresh: true });
    loadOverview7dStats();
    if (state.activeTab === 'sessions' || state.sessions.loaded) reloadSessionsQuietly();
    if (state.activeTab === 'overview') loadOverviewAnalytics();
  },
  open_window(data) {
    if (state.mode !== 'control') return;
    const tab = String(data.tab || '').trim();
    if (tab) switchTab(normalizeTabName(tab));
  },
  assistant_chat_delta(data) { handleAssistantChatDelta(data); },
  assistant_chat_done(data) { handleAssistantChatDone(data); },
  assistant_report_progress(data) { handleAssistantReportProgress(data); },
  assistant_report_done(data) { handleAssistantReportDone(data); },
  app_update_progress(data) { handleAppUpdateProgress(data); },
  relay_analyze_progress(data) { handleRelayAnalyzeProgress(data); },
  relay_analyze_done(data) { handleRelayAnalyzeDone(data); },
  relay_artifacts_progress(data) { handleRelayArtifactsProgress(data); },
  relay_artifacts_done(data) { handleRelayArtifactsDone(data); },
  relay_received(data) {
    if (typeof data.unacknowledged_count === 'number') setRelayUnreadCount(data.unacknowledged_count);
    else refreshRelayUnreadBadge();
    const from = String(data.latest_from || '').trim();
    const title = String(data.latest_title || '').trim();
    let text;
    if (from && title) text = tf('{from} 发来接力：{title}', 'Relay from {from}: {title}', { from, title });
    else if (from) text = tf('{from} 发来新的团队接力', 'New relay from {from}', { from });
    else if (title) text = tf('收到接力：{title}', 'Relay received: {title}', { title });
    else text = tr('收到新的团队接力', 'New team relay received');
    showToast(text, 'info');
    if (state.activeTab === 'relay' && isAccountLoggedIn()) reloadReceivedRelays();
  },
};

function connectSSE() {
  clearSseTimer();
  if (state.sse) {
    try {
      state.sse.close();
    } catch (_) {
      // Already closed.
    }
  }
  const url = '/api/local/events' + (state.token ? '?token=' + encodeURIComponent(state.token) : '');
  const source = new EventSource(url);
  state.sse = source;
  source.onopen = () => {
    clearSseTimer();
    const wasShown = state.sseState.disconnected;
    hideSseBanner();
    if (wasShown && state.mode === 'control') refreshStatusAndPending();
  };
  source.onerror = () => {
    // The browser gives up on a stream the console refused (a token it no longer takes); a request
    // learns why, and a refused token ends the page's session.
    if (source.readyState === EventSource.CLOSED && state.sse === source) apiFetch('/api/local/ping').catch(() => {});
    if (state.mode === 'consent' || state.sseState.unloading) return;
    if (state.sseState.timer || state.sseState.disconnected) return;
    state.sseState.timer = setTimeout(() => {
      state.sseState.timer = null;
      if (state.sseState.unloading || state.sse !== source || source.readyState === EventSource.OPEN) return;
      state.sseState.disconnected = true;
      const banner = sseBanner();
      if (banner) banner.classList.remove('is-hidden');
    }, SSE_GRACE_MS);
  };
  for (const [name, handler] of Object.entries(SSE_HANDLERS)) {
    source.addEventListener(name, (event) => {
      try {
        handler(parseEventData(event));
      } catch (err) {
        // One failing view must not stop the stream's other listeners.
        console.error(name, err);
      }
    });
  }
}

function reconnectSSE() {
  clearSseTimer();
  hideSseBanner();
  connectSSE();
  refreshStatusAndPending();
}
