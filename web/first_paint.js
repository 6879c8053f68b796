// Language and window title before the first paint; the consent window snaps to its corner.
(function () {
  function norm(v) {
    v = String(v == null ? '' : v).trim().toLowerCase().replace(/_/g, '-');
    if (v === '' || v === 'auto' || v === 'system') return '';
    if (v === 'zh' || v.indexOf('zh-') === 0) return 'zh-CN';
    if (v === 'en' || v.indexOf('en-') === 0) return 'en';
    return '';
  }
  function browser() {
    var list = (navigator.languages && navigator.languages.length) ? navigator.languages : [navigator.language];
    for (var i = 0; i < list.length; i++) {
      var v = String(list[i] || '').trim().toLowerCase();
      if (!v) continue;
      return (v === 'zh' || v.indexOf('zh-') === 0 || v.indexOf('zh_') === 0) ? 'zh-CN' : 'en';
    }
    return 'zh-CN';
  }
  var q = new URLSearchParams(location.search);
  var lang = norm(q.get('lang'));
  if (!lang) {
    try {
      var pref = localStorage.getItem('tv_desktop_lang');
      if (pref == null || String(pref).trim().toLowerCase() === 'auto') {
        lang = norm(localStorage.getItem('tv_desktop_resolved_lang')) || browser();
      } else {
        lang = norm(pref) || browser();
      }
    } catch (e) {
      lang = browser();
    }
  }
  document.documentElement.lang = lang;
  var en = lang === 'en';
  var consent = q.get('view') === 'consent' || q.get('mode') === 'consent';
  document.title = consent
    ? (en ? 'Tavoro · Session Sync Consent' : 'Tavoro · 会话同步确认')
    : (en ? 'Tavoro Desktop · Auto Sync & Smart Workspace' : 'Tavoro 桌面端 · 无感同步与智能协作');
  // The first status cycle's requests start now, while the style sheet and scripts still load.
  if (!consent) {
    try {
      var token = String(q.get('token') || '').trim();
      if (!token) { try { token = sessionStorage.getItem('cv_local_token') || ''; } catch (e) { token = ''; } }
      var headers = { 'X-Tavoro-Lang': lang };
      if (token) headers['X-Local-Token'] = token;
      var get = function (path) {
        var reply = fetch(path, { headers: headers, credentials: 'same-origin' });
        reply.catch(function () {});  // the status cycle reports a failure; this keeps it from being "unhandled"
        return reply;
      };
      window.__tavoroFirstStatus = { status: get('/api/local/status'), pending: get('/api/local/pending') };
      // Opened on the sessions tab, the local scan (the slowest request) starts too, with the body the
      // view sends for its default week (brief rows); the view takes the reply when its own body is the same.
      var tab = String(q.get('tab') || location.hash.replace(/^#/, '')).trim();
      if (tab === 'sessions' || tab === 'sync' || tab === 'remote') {
        var ymd = function (d) {
          var two = function (n) { return (n < 10 ? '0' : '') + n; };
          return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());
        };
        var today = new Date();
        var start = ymd(new Date(today.getFullYear(), today.getMonth(), today.getDate() - 6));
        var body = JSON.stringify({ days: 7, start_date: start, end_date: ymd(today), tz_offset: today.getTimezoneOffset(), brief: true });
        var scan = fetch('/api/local/sync/scan', { method: 'POST', body: body, credentials: 'same-origin',
          headers: Object.assign({ 'Content-Type': 'application/json' }, headers) });
        scan.catch(function () {});
        window.__tavoroFirstScan = { body: body, reply: scan };
        // The cloud list of the same week starts with the scan when the last page saw an account, else
        // as soon as the status shows one (which waits for the scripts to run), so it is there when the
        // scan is: its reply, or null when the view is to ask itself. The view uses it only when the
        // status shows an account.
        var query = new URLSearchParams({ start_date: start, end_date: ymd(today), tz_offset: String(today.getTimezoneOffset()),
          mine_only: '1', limit: '200' }).toString();
        var seenSignedIn = false;
        try { seenSignedIn = localStorage.getItem('tv_desktop_signed_in') === '1'; } catch (e) { seenSignedIn = false; }
        var cloud = seenSignedIn ? get('/api/local/remote/sessions?' + query).then(null, function () { return null; })
          : window.__tavoroFirstStatus.status
            .then(function (res) { return res.ok ? res.clone().json() : null; })
            .then(function (s) {
              var signedIn = !!s && (s.connected === true || !!(s.auth_me && s.auth_me.authenticated === true));
              return signedIn ? get('/api/local/remote/sessions?' + query) : null;
            })
            .then(null, function () { return null; });
        window.__tavoroFirstCloud = { query: query, reply: cloud };
      }
    } catch (e) {
      // The page asks again when it starts.
    }
  }
  if (consent) {
    window.__snapConsentWindow = function () {
      try {
        if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavoro) return;
        var s = window.screen || {};
        var left = typeof s.availLeft === 'number' ? s.availLeft : 0;
        var top = typeof s.availTop === 'number' ? s.availTop : 0;
        var width = s.availWidth || 1280;
        var height = s.availHeight || 800;
        var mac = /Mac/i.test(navigator.platform || '') || /Mac OS X/i.test(navigator.userAgent || '');
        var x = Math.max(left, Math.round(left + width - 380 - 16));
        var y = mac ? Math.max(top, Math.round(top + 16)) : Math.max(top, Math.round(top + height - 244 - 16));
        window.resizeTo(380, 244);
        window.moveTo(x, y);
      } catch (e) {
        // Browsers may refuse to move a window they did not open.
      }
    };
    window.__snapConsentWindow();
  }
})();
