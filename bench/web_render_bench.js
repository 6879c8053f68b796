// The web console in headless Chromium against the real console: time from navigation to the first
// rendered control centre, the cost of one state_changed re-render, and the time until the consent
// view shows its held session. Goals on this machine: first render under 150 ms, a re-render under
// 16 ms, the consent session within 100 ms.
// Run: cmake --build <build> --target web_render_bench (needs TAVORO_BENCH=ON).
'use strict';

const path = require('node:path');
const { startConsole, launchBrowser, openPage } = require(path.join(__dirname, '..', 'tests', 'web', 'harness.js'));

const LOADS = Number(process.env.BENCH_LOADS || 20);
const RERENDERS = Number(process.env.BENCH_RERENDERS || 50);

function stats(samples) {
  const sorted = samples.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

function line(name, s, goal) {
  const f = (x) => x.toFixed(2).padStart(8);
  console.log(`${name.padEnd(34)} n=${String(s.n).padStart(3)} median${f(s.median)} ms  p95${f(s.p95)} ms  max${f(s.max)} ms  goal < ${goal} ms`);
}

(async () => {
  const server = await startConsole({ language: 'en', signedIn: true, policy: { upload_mode: 'ask' } });
  await server.promptHook('bench-held', 'a held prompt', server.home);
  const browser = await launchBrowser();
  try {
    const { page, context } = await openPage(browser);
    // Marks the moment the status cycle has filled the sidebar: the control centre is rendered.
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const version = document.getElementById('sidebar-app-version');
        if (version && version.textContent !== 'v-') {
          window.__firstRenderMs = performance.now();
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    const first = [];
    for (let i = 0; i < LOADS + 2; i += 1) {
      await page.goto(server.pageUrl());
      await page.waitForFunction(() => window.__firstRenderMs !== undefined);
      if (i >= 2) first.push(await page.evaluate(() => window.__firstRenderMs));  // two warm-up loads
    }
    const cycle = [];
    const render = [];
    for (let i = 0; i < RERENDERS; i += 1) {
      const [whole, applied] = await page.evaluate(async () => {
        const t0 = performance.now();
        await refreshStatusAndPending();
        const t1 = performance.now();
        applyStatusPayload();
        return [t1 - t0, performance.now() - t1];
      });
      cycle.push(whole);
      render.push(applied);
    }
    const consent = [];
    const consentPage = await openPage(browser, { width: 380, height: 244 });
    await consentPage.page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const title = document.getElementById('consent-session-title');
        if (title && title.textContent === 'a held prompt') {
          window.__consentRenderMs = performance.now();
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    for (let i = 0; i < LOADS + 2; i += 1) {
      await consentPage.page.goto(server.pageUrl({ view: 'consent', session_key: 'claude-code:bench-held' }));
      await consentPage.page.waitForFunction(() => window.__consentRenderMs !== undefined);
      if (i >= 2) consent.push(await consentPage.page.evaluate(() => window.__consentRenderMs));
    }
    await consentPage.context.close();
    console.log(`web console, ${server.url}, Chromium headless`);
    line('first render (navigation to sidebar)', stats(first), 150);
    line('state_changed re-render (render only)', stats(render), 16);
    line('state_changed cycle (requests + render)', stats(cycle), 16);
    line('consent view shows its session', stats(consent), 100);
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
