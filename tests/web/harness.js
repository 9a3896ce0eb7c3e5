// Page-test harness: serves gui/web from a loopback static server with the window's real CSP,
// drives Debian's Chromium headless through playwright-core (no browser download) and opens the
// page with the scripted bridge in place of the desktop shell.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { installScriptedBridge } = require('./scripted_bridge');

const REPO = path.resolve(__dirname, '..', '..');
const WEB_ROOT = path.join(REPO, 'gui', 'web');
const ARTIFACTS = path.join(REPO, 'tests', 'artifacts');
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline';";
const CHROMIUM = process.env.VANTOREL_CHROMIUM || '/usr/bin/chromium';
// The font set the browser lays the page out with (tests/web/fonts/<set>.conf): "monospace" is
// DejaVu Sans Mono unless VANTOREL_FONTS names another set, so a machine whose own preference
// differs runs the same layout, and the geometry tests run once more with each other set.
const FONT_SET = process.env.VANTOREL_FONTS || 'dejavu';
const FONT_CONFIG = path.join(__dirname, 'fonts', FONT_SET + '.conf');
const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' };

function startServer() {
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://localhost').pathname.replace(/^\/+/, '') || 'index.html';
    if (name === 'favicon.ico') {
      // The window never asks for one; headless Chromium does.
      response.writeHead(204);
      response.end();
      return;
    }
    const file = path.join(WEB_ROOT, path.normalize(name));
    if (!file.startsWith(WEB_ROOT + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404, { 'Content-Security-Policy': CSP });
      response.end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': (TYPES[path.extname(file)] || 'application/octet-stream') + '; charset=utf-8',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// One browser and one server per test file; each page gets its own context (own clock, storage
// and state). Chromium is launched on a fresh temporary profile (--user-data-dir) by playwright.
async function startBrowser() {
  const server = await startServer();
  if (!fs.existsSync(FONT_CONFIG)) throw new Error('no font set ' + FONT_SET + ' (' + FONT_CONFIG + ')');
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    env: Object.assign({}, process.env, { FONTCONFIG_FILE: FONT_CONFIG }),
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  const base = `http://127.0.0.1:${server.address().port}/index.html`;
  return {
    browser,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
    // options.answers: initial bridge answers; options.clock: install a fake clock first
    // (time then moves only through page.clock); options.keepSplash: leave the start splash up.
    async open(options = {}) {
      const context = await browser.newContext({
        viewport: { width: 1000, height: 620 }, timezoneId: 'UTC', locale: 'en-US',
      });
      const page = await context.newPage();
      page.setDefaultTimeout(5000);
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      page.on('console', (message) => {
        if (message.type() === 'error') errors.push(message.text());
      });
      page.errors = errors;
      if (options.clock) await page.clock.install({ time: options.clock === true ? Date.UTC(2026, 11, 15, 14, 30) : options.clock });
      await page.addInitScript(installScriptedBridge, { answers: options.answers || {} });
      await page.goto(base);
      await page.waitForFunction(() => document.getElementById('version-badge').textContent !== '');
      await page.waitForFunction(() => !document.getElementById('hotkey-splash').classList.contains('hidden'));
      if (!options.keepSplash) await dismissSplash(page, options.clock);
      return page;
    },
  };
}

async function dismissSplash(page, clocked) {
  if (clocked) {
    await page.clock.runFor(4400);
  } else {
    await page.waitForTimeout(60);
    await page.keyboard.press('Shift');
  }
  await page.waitForFunction(() => document.getElementById('hotkey-splash').classList.contains('hidden'));
}

// --- helpers the tests share ---

const calls = (page, name) => page.evaluate((n) => window.__bridge.callsOf(n), name);
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
const answer = (page, name, value) => page.evaluate(([n, a]) => window.__bridge.answer(n, a), [name, value]);
const release = (page, name, value) => page.evaluate(([n, a]) => window.__bridge.release(n, a), [name, value]);
const text = (page, selector) => page.locator(selector).first().textContent();
// Lets pending promise callbacks (bridge answers) run before the test reads the page. A message
// round trip is a real task even under the fake clock, which would hold a setTimeout forever.
const settle = (page) => page.evaluate(() => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => resolve();
  channel.port2.postMessage(0);
}));

function stateWith(parts = {}) {
  return Object.assign(
    {
      current_account: null, accounts: [], metrics: null, positions: [], orders: [], instruments: [],
      prices: {}, connected: true, status: 'Connected', short_locate_requests: [],
    },
    parts,
  );
}

async function connectPage(page, state) {
  await emit(page, 'connection-status', { connected: true, account: 'A1', status: 'Connected' });
  if (state) await emit(page, 'state-update', { state });
}

module.exports = {
  ARTIFACTS, startBrowser, dismissSplash, calls, emit, answer, release, text, settle, stateWith, connectPage,
};
