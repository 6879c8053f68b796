// What every browser test of the web console shares: a temporary HOME and data home, the fake remote
// server, the real `tavoro gui --headless`, headless Chromium, and `tavoro hook` run as an agent would.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');

const TAVORO = process.env.TAVORO_BINARY;
const FAKE_SERVER = process.env.TAVORO_FAKE_SERVER;
const CHROMIUM = process.env.TAVORO_CHROMIUM || '/usr/bin/chromium';
const SCREENSHOT_DIR = process.env.TAVORO_SCREENSHOT_DIR || path.join(os.tmpdir(), 'tavoro-web-screenshots');
// The fake server's built-in sign-in key.
const FAKE_API_KEY = 'tvk_fake_0123456789abcdef';

if (!TAVORO || !FAKE_SERVER) {
  throw new Error('TAVORO_BINARY and TAVORO_FAKE_SERVER must name the built programs');
}

const STARTED = Date.now();

// A one-turn Claude Code transcript of `project`, `hour` hours before the suite started.
function writeClaudeSession(home, project, session, prompt, hour) {
  const at = new Date(STARTED - hour * 3600 * 1000).toISOString();
  const cwd = path.join(home, 'work', project);
  const dir = path.join(home, '.claude', 'projects', '-w-' + project);
  fs.mkdirSync(dir, { recursive: true });
  const lines = [
    { type: 'user', sessionId: session, cwd, timestamp: at, message: { role: 'user', content: prompt } },
    { type: 'assistant', sessionId: session, timestamp: at, message: { id: 'm-' + session, role: 'assistant', model: 'claude-test',
      content: [{ type: 'text', text: 'done' }], usage: { input_tokens: 1000, output_tokens: 200 } } },
  ];
  fs.writeFileSync(path.join(dir, session + '.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls until check() gives a truthy value; a slow machine only waits longer.
async function waitFor(check, what, limitMs = 60000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(25);
  }
}

// HOME, PATH and the data home as given; every settings, locale and agent location variable empty.
function cleanEnv(home, dataHome, extra) {
  const env = {
    HOME: home,
    PATH: '/usr/bin:/bin',
    CORVANE_HOME: dataHome,
    CORVANE_LANG: '',
    LC_ALL: '',
    LC_MESSAGES: '',
    LANGUAGE: '',
    LANG: '',
    CORVANE_SERVER_URL: '',
    CORVANE_API_KEY: '',
    CORVANE_ORG: '',
    CORVANE_EMPLOYEE_ID: '',
    CORVANE_EMPLOYEE_NAME: '',
    CORVANE_EMPLOYEE_EMAIL: '',
    CORVANE_DEPARTMENT: '',
    TAVORO_INTERNAL: '',
    CODEX_HOME: '',
  };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TMPDIR']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  return Object.assign(env, extra || {});
}

// A child process whose end can be awaited; stop() signals it and waits.
function startProcess(file, args, options) {
  const child = spawn(file, args, Object.assign({ stdio: ['ignore', 'pipe', 'pipe'] }, options));
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    stdout: () => stdout,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 10000);
      const result = await exited;
      clearTimeout(killer);
      return result;
    },
  };
}

// Runs a program to its end with stdin; resolves with its exit code and output.
function runProcess(file, args, options, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, Object.assign({ stdio: ['pipe', 'pipe', 'pipe'] }, options));
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const killer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(killer);
      resolve({ code, stdout, stderr });
    });
    child.stdin.end(input || '');
  });
}

function writeJSON(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, JSON.stringify(value, null, 2) + '\n', { mode: 0o600 });
}

// One console on a temporary HOME and data home, with the fake remote server as its server.
// options: signedIn (the fake's key in config.json), language ("en", "zh-CN", "" automatic), policy
// (merged into a console-enabled policy), fakeArgs (options of the fake server program), employeeName,
// env (variables of the console's environment, PATH included), ownProgram (the console runs from its
// own link to the program, which an update may replace), pathPrefix (folders of stand-in tools
// searched before the system's).
async function startConsole(options) {
  const opts = options || {};
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavoro-web-'));
  const home = path.join(root, 'home');
  const dataHome = path.join(root, 'data');
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(dataHome, { recursive: true, mode: 0o700 });
  let program = TAVORO;
  if (opts.ownProgram) {
    program = path.join(root, 'app', 'tavoro');
    fs.mkdirSync(path.dirname(program), { recursive: true });
    try {
      // An update renames its file over this link; the built program keeps its own name.
      fs.linkSync(TAVORO, program);
    } catch (_) {
      fs.copyFileSync(TAVORO, program);
      fs.chmodSync(program, 0o755);
    }
  }

  const fake = startProcess(FAKE_SERVER, opts.fakeArgs || []);
  const fakeUrl = await waitFor(() => {
    const line = fake.stdout().split('\n')[0].trim();
    return line.startsWith('http://') && fake.stdout().includes('\n') ? line : null;
  }, 'the fake server to print its address');

  const config = { server_url: opts.serverUrl || fakeUrl, language: opts.language || '' };
  if (opts.signedIn) {
    Object.assign(config, { api_key: FAKE_API_KEY, org: 'acme', employee: { id: 'E100', name: opts.employeeName || 'Dana' } });
  }
  writeJSON(path.join(dataHome, 'config.json'), config);
  writeJSON(path.join(dataHome, 'policy.json'), Object.assign({
    frontend_enabled: true,
    upload_mode: 'auto',
    onboarding_completed: true,
    initial_connect_done: true,
  }, opts.policy || {}));

  const env = cleanEnv(home, dataHome, {
    ...(opts.pathPrefix ? { PATH: opts.pathPrefix + ':/usr/bin:/bin' } : {}),
    ...(opts.env || {}),
  });
  const guiFile = path.join(dataHome, 'gui.json');
  const consoleState = { proc: null, url: '', token: '', port: 0 };

  async function launch(port) {
    try {
      fs.unlinkSync(guiFile);
    } catch (_) {
      // Not there yet.
    }
    const args = ['gui', '--headless'];
    if (port) args.push('--port', String(port));
    consoleState.proc = startProcess(program, args, { env, cwd: home });
    const gui = await waitFor(() => {
      try {
        return JSON.parse(fs.readFileSync(guiFile, 'utf8'));
      } catch (_) {
        if (consoleState.proc.child.exitCode !== null) {
          throw new Error('tavoro gui exited: ' + consoleState.proc.stderr());
        }
        return null;
      }
    }, 'gui.json');
    consoleState.url = gui.url;
    consoleState.token = gui.token;
    consoleState.port = gui.port;
  }
  try {
    await launch(0);
  } catch (err) {
    // Nobody gets a handle to close: what was started ends here.
    if (consoleState.proc) await consoleState.proc.stop();
    await fake.stop();
    fs.rmSync(root, { recursive: true, force: true });
    throw err;
  }

  const handle = {
    root,
    home,
    dataHome,
    fakeUrl,
    program,
    get url() { return consoleState.url; },
    get token() { return consoleState.token; },
    get port() { return consoleState.port; },
    pageUrl(query) {
      const q = new URLSearchParams(Object.assign({ token: consoleState.token }, query || {}));
      return consoleState.url + '/?' + q.toString();
    },
    // A request to the console with its token, as curl would send it.
    async api(method, route, body) {
      const res = await fetch(consoleState.url + route, {
        method,
        headers: { 'X-Local-Token': consoleState.token, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      return { status: res.status, json: text ? JSON.parse(text) : {} };
    },
    // `tavoro hook` as Claude Code runs it for a submitted prompt.
    async promptHook(sessionId, prompt, cwd) {
      const payload = { session_id: sessionId, prompt, cwd: cwd === undefined ? home : cwd, hook_event_name: 'UserPromptSubmit' };
      const result = await runProcess(TAVORO, ['hook', '--agent', 'claude-code', '--event', 'UserPromptSubmit'],
        { env, cwd: home }, JSON.stringify(payload));
      if (result.code !== 0) throw new Error('hook failed: ' + result.stderr);
      return result;
    },
    readJSON(name) {
      return JSON.parse(fs.readFileSync(path.join(dataHome, name), 'utf8'));
    },
    // The event files waiting in the upload queue.
    queued() {
      try {
        return fs.readdirSync(path.join(dataHome, 'queue')).filter((n) => n.endsWith('.json'));
      } catch (_) {
        return [];
      }
    },
    async stopConsole() {
      if (consoleState.proc) await consoleState.proc.stop();
    },
    // Resolves when the console ends by itself.
    consoleExited() {
      return consoleState.proc.exited;
    },
    // Starts the console again on the same port.
    async restartConsole() {
      await launch(consoleState.port);
    },
    async close() {
      await handle.stopConsole();
      await fake.stop();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
  return handle;
}

// The browser gets its own HOME and XDG folders, so nothing lands in the developer's home; they go
// when the browser is closed.
async function launchBrowser() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tavoro-chromium-'));
  const env = { ...process.env, HOME: home };
  for (const [name, folder] of [['XDG_CONFIG_HOME', '.config'], ['XDG_CACHE_HOME', '.cache'], ['XDG_DATA_HOME', '.local/share'],
    ['XDG_STATE_HOME', '.local/state'], ['XDG_RUNTIME_DIR', 'runtime']]) {
    env[name] = path.join(home, folder);
    fs.mkdirSync(env[name], { recursive: true, mode: 0o700 });
  }
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'], env });
  } catch (err) {
    fs.rmSync(home, { recursive: true, force: true });
    throw err;
  }
  const close = browser.close.bind(browser);
  browser.close = async (...args) => {
    try {
      await close(...args);
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  };
  browser.home = home;
  return browser;
}

// A page that records every request it makes to the console's API.
async function openPage(browser, options) {
  const opts = options || {};
  const context = await browser.newContext({
    viewport: { width: opts.width || 1280, height: opts.height || 800 },
    locale: opts.locale || 'en-US',
  });
  // Generous limits: a loaded machine only waits longer.
  context.setDefaultTimeout(60000);
  const page = await context.newPage();
  const requests = [];
  page.on('request', (req) => {
    if (req.url().includes('/api/local/')) requests.push(req);
  });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  // The console's content policy must never have to refuse anything the page does: a refusal counts as
  // an error of the page, which every test checks.
  page.on('console', (msg) => {
    if (/Content Security Policy/i.test(msg.text())) errors.push(new Error('refused by the content policy: ' + msg.text()));
  });
  return { context, page, requests, errors };
}

// Waits until the page shows the console signed in; a sign-in check that timed out on a loaded machine
// is asked again.
async function waitSignedIn(page) {
  await waitFor(() => page.evaluate(async () => {
    if (document.getElementById('sidebar-account-dot').classList.contains('is-online')) return true;
    await refreshStatusAndPending({ refresh: true });
    return false;
  }), 'the page to show the console signed in');
}

// Whether focus is inside the element the selector names now and after each of `tabs` presses of Tab
// (every third one with Shift); the first place it was outside, or null.
async function focusEscapes(page, selector, tabs = 20) {
  const inside = () => page.evaluate((sel) => {
    const root = document.querySelector(sel);
    const active = document.activeElement;
    return root && active && active !== document.body && root.contains(active) ? '' : (active ? active.outerHTML.slice(0, 120) : 'nothing');
  }, selector);
  for (let i = 0; i <= tabs; i += 1) {
    if (i > 0) await page.keyboard.press(i % 3 === 0 ? 'Shift+Tab' : 'Tab');
    const outside = await inside();
    if (outside) return `after ${i} presses focus is on ${outside}`;
  }
  return null;
}

async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, name + '.png');
  try {
    await page.screenshot({ path: file, fullPage: false });
  } catch (err) {
    // On a loaded machine Chromium now and then refuses a capture while its compositor waits.
    if (!/Unable to capture screenshot/.test(String(err && err.message))) throw err;
    await sleep(500);
    await page.screenshot({ path: file, fullPage: false });
  }
  return file;
}

module.exports = { startConsole, launchBrowser, openPage, screenshot, waitFor, waitSignedIn, focusEscapes, sleep, writeClaudeSession,
  SCREENSHOT_DIR };
