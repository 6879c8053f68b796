'use strict';
// The page-wide state, the console token, the one request function and the bridge to the app shell.

const I18N = window.TavoroI18n;
const VALID_TABS = ['relay', 'sessions', 'overview', 'assistant', 'settings'];
const TOKEN_STORAGE_KEY = 'cv_local_token';
const SIGNED_IN_STORAGE_KEY = 'tv_desktop_signed_in';  // read by the page head too
// The console's answer to a request whose token it does not take (a restarted console has a new one).
const TOKEN_REFUSED_ERROR = 'unauthorized: missing or invalid local token';
// Each view adds the function that binds its controls; start-up runs them once.
const VIEW_BINDERS = [];

const state = {
  token: '',
  mode: 'control',
  activeTab: 'relay',
  consentSessionKey: '',
  consentSession: null,
  consentTotalPending: 0,
  status: null,
  policy: null,
  pending: [],
  overview7d: null,
  relay: {},
  shareModal: {},
  deleteModal: {},
  confirmModal: {},
  sessions: { loaded: false, loading: false, startDate: '', endDate: '' },
  remote: { viewer: null, colleagues: null },
  onboarding: {
    dismissed: false,
    autoPrompted: false,
    autoCompletedSent: false,
    showServerEdit: false,
    showExchange: false,
    exchanging: false,
  },
  serverConfig: { setDirty: false, obDirty: false, saving: false },
  analytics: { days: 7, scope: 'mine', trendMetric: 'tokens', data: null, loading: false, error: '' },
  assistant: {},
  update: { checking: false, applying: false, check: null, releaseNotes: null, progress: null, checkedOnce: false },
  sse: null,
  sseState: { disconnected: false, timer: null, unloading: false },
};

function tr(zh, en) {
  return I18N.tr(zh, en);
}

function tf(zh, en, values) {
  return I18N.tf(zh, en, values);
}

function tfCount(zh, enOne, enMany, values) {
  return I18N.tfCount(zh, enOne, enMany, values);
}

function t(key, values) {
  return I18N.t(key, values);
}

function pageQuery() {
  return new URLSearchParams(window.location.search);
}

// The token comes from the address once; it is then kept in session storage (and the console's cookie)
// and taken out of the address bar, so it is not left in history or screen shares.
function initToken() {
  const fromQuery = String(pageQuery().get('token') || '').trim();
  if (fromQuery) {
    state.token = fromQuery;
    try {
      window.sessionStorage.setItem(TOKEN_STORAGE_KEY, fromQuery);
    } catch (_) {
      // Without storage a reload relies on the cookie the console set.
    }
    dropTokenFromAddress();
    return;
  }
  try {
    state.token = window.sessionStorage.getItem(TOKEN_STORAGE_KEY) || '';
  } catch (_) {
    state.token = '';
  }
}

function dropTokenFromAddress() {
  try {
    const url = new URL(window.location.href);
    if (!url.searchParams.has('token')) return;
    url.searchParams.delete('token');
    window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
  } catch (_) {
    // An address that cannot be rewritten keeps working as it is.
  }
}

function isPlainObject(value) {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

async function apiFetch(path, options) {
  const opts = options || {};
  const headers = Object.assign({}, opts.headers || {});
  const has = (name) => Object.keys(headers).some((k) => k.toLowerCase() === name.toLowerCase());
  if (state.token) headers['X-Local-Token'] = state.token;
  if (!has('X-Tavoro-Lang')) headers['X-Tavoro-Lang'] = I18N.getLang();
  let body = opts.body;
  if (isPlainObject(body)) {
    if (!has('Content-Type')) headers['Content-Type'] = 'application/json';
    body = JSON.stringify(body);
  }
  const res = await fetch(path, {
    method: opts.method || 'GET',
    headers,
    body,
    credentials: 'same-origin',
    signal: opts.signal,
  });
  return readApiReply(res);
}

// A reply's JSON (an object holding `raw` when it is no JSON, {} when empty); a status outside
// 200-299 is an error carrying the status and the parsed reply.
async function readApiReply(res) {
  const text = await res.text();
  let data = {};
  if (text) {
    try {
      data = JSON.parse(text);
    } catch (_) {
      data = { raw: text };
    }
  }
  if (res.status < 200 || res.status > 299) {
    const reply = data && typeof data === 'object' ? data : {};
    if (res.status === 401 && reply.error === TOKEN_REFUSED_ERROR) forgetRefusedToken();
    const message = reply.error || reply.message || tf('请求失败 ({status})', 'Request failed ({status})', { status: res.status });
    const err = new Error(String(message));
    err.status = res.status;
    err.data = data;
    throw err;
  }
  return text ? data : {};
}

function bridgeHandler() {
  try {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers && handlers.tavoro ? handlers.tavoro : null;
  } catch (_) {
    return null;
  }
}

// True when the app shell took the message.
function postBridge(message) {
  const handler = bridgeHandler();
  if (!handler) return false;
  try {
    handler.postMessage(message);
    return true;
  } catch (_) {
    return false;
  }
}

function closeThisWindow() {
  try {
    window.close();
  } catch (_) {
    // A window the script did not open may refuse to close.
  }
}

function isAccountLoggedIn() {
  const s = state.status;
  if (!s) return false;
  return s.connected === true || !!(s.auth_me && s.auth_me.authenticated === true);
}

// The console reports an auth_error only for stored credentials the server did not confirm (down,
// failing or refusing the key): the server is unreachable, the user is not signed out.
function accountAuthError() {
  const s = state.status;
  if (!s || isAccountLoggedIn()) return '';
  return String(s.auth_error || '').trim();
}
