// Produces the screenshots a person looks at to judge the screen: the five themes with a working
// session, a busy session (20 positions, 60 orders, an open locate quote), the hotkey splash and the
// settings dialog, all at the window's 1000x620. Written to tests/artifacts/page/ (git-ignored).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ARTIFACTS, startBrowser, emit, connectPage, settle } = require('./harness');

const OUT = path.join(ARTIFACTS, 'page');
const { NOW, session } = require('./busy_session');

let browser;
before(async () => {
  fs.mkdirSync(OUT, { recursive: true });
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

async function openSession(state, options = {}) {
  const answers = Object.assign({
    search_symbol: { value: { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' } },
  }, options.answers || {});
  const page = await browser.open(Object.assign({ clock: NOW - 10000 }, options, { answers }));
  await page.clock.pauseAt(NOW);
  await connectPage(page, state);
  await page.fill('#ob-symbol', 'aapl');
  await page.evaluate(() => document.getElementById('ob-symbol').blur());
  await page.clock.runFor(1000);
  await emit(page, 'state-update', { state });
  await page.evaluate(async () => (await import('/status.js')).setObStatus('Bought 100 AAPL @ 12'));
  return page;
}

async function shoot(page, name) {
  await settle(page);
  // CSS animations run on real time, not on the test's fake clock.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'));
  const file = path.join(OUT, name + '.png');
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 10000, name);
  assert.deepEqual(page.errors, [], name);
  assert.deepEqual(await page.evaluate(() => window.__bridge.violations), [], name);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth ||
    document.documentElement.scrollHeight > window.innerHeight);
  assert.equal(overflow, false, name + ': the page itself must not scroll');
}

for (const theme of ['default', 'terminal', 'cyberpunk', 'blood', 'metal']) {
  test(`theme ${theme}`, async () => {
    const page = await openSession(session(6, 14));
    await page.evaluate(async (t) => (await import('/themes.js')).applyTheme(t), theme);
    await shoot(page, 'theme-' + theme);
  });
}

test('busy session with an open locate quote', async () => {
  const page = await openSession(session(20, 60));
  await emit(page, 'short-locate-destinations', ['ABC_SHORT_LOCATE', 'WEDBUSH_SHORT_LOCATE']);
  const quoted = (id, symbol, seconds, status) => ({
    id, symbol, requestedQuantity: 5000, destination: 'ABC_SHORT_LOCATE', status, createdAt: new Date(NOW - 60000).toISOString(),
    quote: status === 'PENDING' ? null : { availableQuantity: 5000, ratePerShare: 0.0325, totalCost: 162.5, expiresAt: new Date(NOW + seconds * 1000).toISOString() },
  });
  await emit(page, 'short-locate-update', quoted('L1', 'GME', 0, 'DECLINED'));
  await emit(page, 'short-locate-update', quoted('L2', 'AMC', 0, 'ACCEPTED'));
  await emit(page, 'short-locate-update', quoted('L3', 'PLTR', 0, 'PENDING'));
  await emit(page, 'short-locate-update', quoted('L4', 'SOFI', 24, 'QUOTED'));
  await page.evaluate(() => {
    document.getElementById('loc-symbol').value = 'SOFI';
    document.getElementById('loc-qty').value = '5000';
    document.getElementById('loc-status').textContent = 'Locate requested for SOFI';
    document.activeElement.blur();
  });
  await shoot(page, 'busy');
});

test('hotkey splash and settings dialog', async () => {
  const hotkeys = [
    { key: 'Shift+!', action: 'limit_buy', quantity: 1, price_offset: null },
    { key: 'Shift+@', action: 'limit_buy', quantity: 2, price_offset: null },
    { key: 'Alt+1', action: 'limit_sell', quantity: 1, price_offset: 0.05 },
    { key: 'Alt+2', action: 'limit_sell', quantity: 2, price_offset: 0.05 },
    { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null },
    { key: 'Shift+X', action: 'close_position', quantity: null, price_offset: null },
  ];
  const config = {
    broker_type: 'dxtrade', base_url: 'https://trade.example-broker.com', username: 'trader1', password: '',
    password_saved: true, gateway_address: '', client_id: null, account_id: 'DX-1001', allow_live: false, theme: null,
  };
  const page = await openSession(session(6, 14), { answers: { get_hotkeys: { value: hotkeys }, get_config: { value: config } } });
  await page.evaluate(async () => (await import('/splash.js')).showSplash());
  await page.clock.runFor(250);
  await shoot(page, 'splash');
  await page.evaluate(async () => (await import('/splash.js')).dismissSplash());
  await page.clock.runFor(400);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('config-modal').classList.contains('hidden'));
  await shoot(page, 'settings');
});
