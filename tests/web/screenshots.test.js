// Produces the screenshots a person looks at to judge the screen: the five themes with a working
// session, a busy session (20 positions, 60 orders, an open locate quote), the hotkey splash and the
// settings dialog, all at the window's 1000x620. Written to tests/artifacts/page/ (git-ignored).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ARTIFACTS, startBrowser, emit, stateWith, connectPage, settle } = require('./harness');

const OUT = path.join(ARTIFACTS, 'page');
const NOW = Date.UTC(2026, 11, 15, 15, 42, 10);
const SYMBOLS = ['AAPL', 'MSFT', 'NVDA', 'TSLA', 'AMZN', 'META', 'GOOGL', 'AMD', 'NFLX', 'INTC', 'JPM', 'BAC',
  'XOM', 'CVX', 'PLTR', 'SOFI', 'F', 'GME', 'SPY', 'QQQ'];
const PRICE = (i) => Math.round((12 + ((i * 37.3) % 420)) * 100) / 100;

let browser;
before(async () => {
  fs.mkdirSync(OUT, { recursive: true });
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

function session(positionCount, orderCount) {
  const positions = SYMBOLS.slice(0, positionCount).map((symbol, i) => {
    const quantity = (i % 4 === 3 ? -1 : 1) * (100 + 50 * (i % 5));
    return {
      uid: 'u' + i, accountId: 'DX-1001', positionKey: { instrumentId: String(1000 + i), positionCode: 'PC' + i }, symbol,
      quantity, cost: quantity * PRICE(i), costBasis: PRICE(i), openCost: quantity * PRICE(i),
    };
  });
  const orders = [];
  for (let i = 0; i < orderCount; i++) {
    const s = i % positionCount;
    const symbol = SYMBOLS[s];
    const opening = i < positionCount || i % 3 !== 0;
    const side = (s % 4 === 3) === opening ? 'SELL' : 'BUY';
    const status = i >= orderCount - 4 ? 'WORKING' : i % 11 === 5 ? 'CANCELLED' : i % 13 === 7 ? 'REJECTED' : 'FILLED';
    const filled = status === 'FILLED' ? 100 : status === 'CANCELLED' ? 40 : 0;
    const move = ((i * 7) % 9 - 4) * 0.13;
    const average = filled ? Math.round((PRICE(s) + (opening ? 0 : move)) * 100) / 100 : null;
    const seconds = 9 * 3600 + 40 * 60 + i * 97;
    const time = new Date(Date.UTC(2026, 11, 15, 0, 0, 0) + (seconds + 5 * 3600) * 1000).toISOString();
    orders.push({
      account: 'DX-1001', orderId: String(500000 + i), orderCode: 'OC' + i, version: 1, orderChainId: String(900000 + i),
      type: i % 6 === 0 ? 'MARKET' : 'LIMIT', instrument: symbol, status, finalStatus: status !== 'WORKING', side,
      legs: [{ instrument: symbol, positionEffect: opening ? 'OPENING' : 'CLOSING', quantity: 100 }],
      issueTime: time, transactionTime: time, quantity: 100, limitPrice: i % 6 === 0 ? null : PRICE(s),
      averagePrice: average, filledQuantity: filled, remainingQuantity: 100 - filled,
      rejectReason: status === 'REJECTED' ? 'Insufficient buying power' : null,
    });
  }
  const prices = {};
  SYMBOLS.forEach((symbol, i) => {
    prices[symbol] = { symbol, bid: PRICE(i), ask: Math.round((PRICE(i) + 0.02) * 100) / 100, last: Math.round((PRICE(i) + 0.01) * 100) / 100, timestamp: NOW, volume: 1000 };
  });
  const accounts = [
    { id: 'DX-1001', accountCode: 'VT-1001', paperMoney: true, cashType: 'MARGIN', tradeAssetTypes: ['STOCK', 'ETF'], currency: 'USD' },
    { id: 'DX-2002', accountCode: 'VT-2002', paperMoney: false, cashType: 'MARGIN', tradeAssetTypes: ['STOCK'], currency: 'USD' },
  ];
  return stateWith({
    current_account: accounts[0], accounts,
    metrics: { equity: 148213.57, stockBuyingPower: 412890.12, openPl: 1834.22, dayClosedPl: -412.9, initialMargin: 36120.5 },
    positions, orders, prices,
    instruments: [{ id: '1000', symbol: 'AAPL', description: 'Apple Inc.', additionalFields: { VELOCITY_EASY_TO_BORROW: 'true' } }],
  });
}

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
  await page.evaluate(() => setObStatus('Bought 100 AAPL @ 12'));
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
    await page.evaluate((t) => applyTheme(t), theme);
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
  await page.evaluate(() => showSplash());
  await page.clock.runFor(250);
  await shoot(page, 'splash');
  await page.evaluate(() => dismissSplash());
  await page.clock.runFor(400);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('config-modal').classList.contains('hidden'));
  await shoot(page, 'settings');
});
