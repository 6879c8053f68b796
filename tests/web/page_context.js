// Loads the page's own scripts into a vm context with a small stub window, so their pure logic runs
// under node --test without a browser.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '..', '..', 'web');

function memoryStorage(initial) {
  const data = new Map(Object.entries(initial || {}));
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    removeItem: (k) => data.delete(k),
    dump: () => Object.fromEntries(data),
  };
}

// A Date whose "now" is fixed (a local time, so the calendar does not depend on the machine's zone)
// and can be moved by the test.
function fixedDate(RealDate, start) {
  let now = start.getTime();
  class FixedDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(now);
      else super(...args);
    }
    static now() {
      return now;
    }
  }
  FixedDate.advance = (ms) => { now += ms; };
  return FixedDate;
}

// options: search (the page's query), languages (the browser's list), storage (local storage
// entries), now (a Date), files (below web/, loaded in order).
function loadPage(options) {
  const opts = options || {};
  const context = {
    console,
    URLSearchParams,
    URL,
    setTimeout,
    clearTimeout,
    navigator: { languages: opts.languages || ['en-US'], language: (opts.languages || ['en-US'])[0] },
    location: { search: opts.search || '', href: 'http://127.0.0.1/' + (opts.search || ''), pathname: '/', hash: '' },
    localStorage: memoryStorage(opts.storage),
    sessionStorage: memoryStorage(),
    fetch: opts.fetch,
  };
  context.window = context;
  vm.createContext(context);
  const RealDate = vm.runInContext('Date', context);
  const FixedDate = fixedDate(RealDate, opts.now || new RealDate(2026, 2, 7, 12, 0, 0));
  context.Date = FixedDate;
  for (const file of opts.files || ['i18n.js']) {
    const source = fs.readFileSync(path.join(WEB, file), 'utf8');
    vm.runInContext(source, context, { filename: file });
  }
  return {
    context,
    run: (code) => vm.runInContext(code, context),
    advance: FixedDate.advance,
    i18n: context.TavoroI18n,
  };
}

module.exports = { loadPage, WEB };
