// The broker's market-data notices on fake back-end events: each shows where the trader looks for
// the data it concerns (the level 2 or time & sales panel of the watched symbol, the quote line of
// the order bar's symbol, beside the connection status), and goes when its request is made again
// or the connection ends.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, emit, stateWith, connectPage, settle } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

const answers = { search_symbol: { value: { symbol: 'AAPL', description: 'Apple Inc.' } } };

async function openOn(symbol, pins = []) {
  const page = await browser.open({ answers: { ...answers, get_watchlist: { value: { symbols: pins } } } });
  await page.setViewportSize({ width: 1366, height: 768 });
  await connectPage(page, stateWith({}));
  await page.fill('#ob-symbol', symbol);
  await page.press('#ob-symbol', 'Enter');
  await page.waitForFunction(() => document.getElementById('ob-symbol-name').textContent !== '');
  return page;
}

// Where each notice is on screen: [level 2, time & sales, quote line, beside the status].
const where = (page) => page.evaluate(() => [
  document.getElementById('mv-level2-notice').textContent,
  document.getElementById('mv-prints-notice').textContent,
  document.querySelector('#ob-quote .q-notice')?.textContent ?? '',
  document.getElementById('market-notice').textContent,
]);

const notice = (symbol, scope, code, text) => ({ symbol, scope, code, text });

test('each notice shows in the panel or line it concerns, for its symbol only', async () => {
  const page = await openOn('AAPL', ['MSFT']);
  const cases = [
    // what arrives, where it shows afterwards
    [notice('AAPL', 'depth', 309, 'AAPL: level 2 refused'), ['AAPL: level 2 refused', '', '', '']],
    [notice('AAPL', 'prints', 10190, 'AAPL: time & sales refused'), ['AAPL: level 2 refused', 'AAPL: time & sales refused', '', '']],
    [notice('AAPL', 'quote', 354, 'AAPL: no quotes'), ['AAPL: level 2 refused', 'AAPL: time & sales refused', 'AAPL: no quotes', '']],
    [notice(null, 'connection', 2103, 'Market data farm disconnected (usfarm)'),
      ['AAPL: level 2 refused', 'AAPL: time & sales refused', 'AAPL: no quotes', 'Market data farm disconnected (usfarm)']],
    // Another symbol's notice waits for that symbol; a later notice of a panel replaces the earlier.
    [notice('MSFT', 'depth', 10092, 'MSFT: level 2 is not offered'),
      ['AAPL: level 2 refused', 'AAPL: time & sales refused', 'AAPL: no quotes', 'Market data farm disconnected (usfarm)']],
    [notice('AAPL', 'depth', 10092, 'AAPL: level 2 is not offered'),
      ['AAPL: level 2 is not offered', 'AAPL: time & sales refused', 'AAPL: no quotes', 'Market data farm disconnected (usfarm)']],
    // Nothing to show is left out.
    [notice('AAPL', 'depth', 1, ''), ['AAPL: level 2 is not offered', 'AAPL: time & sales refused', 'AAPL: no quotes', 'Market data farm disconnected (usfarm)']],
    [notice('AAPL', 'chart', 1, 'AAPL: ?'), ['AAPL: level 2 is not offered', 'AAPL: time & sales refused', 'AAPL: no quotes', 'Market data farm disconnected (usfarm)']],
  ];
  for (const [payload, expected] of cases) {
    await emit(page, 'market-notice', payload);
    assert.deepEqual(await where(page), expected, JSON.stringify(payload));
  }
  // The pinned MSFT in the order bar: its panels show its notice, AAPL's stay for AAPL.
  await page.fill('#ob-symbol', 'MSFT');
  await page.press('#ob-symbol', 'Enter');
  await page.waitForFunction(() => document.getElementById('mv-level2-notice').textContent !== 'AAPL: level 2 is not offered');
  assert.deepEqual((await where(page)).slice(0, 2), ['MSFT: level 2 is not offered', '']);
  assert.deepEqual(page.errors, []);
});

test('figures replace a quote notice; a fresh request or the connection\'s end clears the rest', async () => {
  const page = await openOn('AAPL');
  await emit(page, 'market-notice', notice('AAPL', 'quote', 10167, 'AAPL: showing delayed data'));
  await emit(page, 'market-notice', notice('AAPL', 'depth', 309, 'AAPL: level 2 refused'));
  await emit(page, 'market-notice', notice('AAPL', 'prints', 10190, 'AAPL: time & sales refused'));
  await emit(page, 'market-notice', notice(null, 'connection', 1100, 'TWS lost its connection to IBKR'));
  assert.equal((await where(page))[2], 'AAPL: showing delayed data');
  await emit(page, 'quote-update', { prices: { AAPL: { symbol: 'AAPL', bid: 10.01, ask: 10.02, last: 10.01, dataType: 'delayed' } } });
  assert.equal(await page.textContent('#ob-quote .q-bid'), '10.01');
  assert.equal((await where(page))[2], '');

  // AAPL leaves the watched set and comes back: the back end asks for its book and prints anew.
  await page.fill('#ob-symbol', 'MSFT');
  await page.press('#ob-symbol', 'Enter');
  await page.fill('#ob-symbol', 'AAPL');
  await page.press('#ob-symbol', 'Enter');
  await page.waitForFunction(() => document.querySelector('#mv-level2 .mv-symbol').textContent === 'AAPL');
  await settle(page);
  assert.deepEqual(await where(page), ['', '', '', 'TWS lost its connection to IBKR']);

  // Whatever TWS said about a connection that has ended no longer holds.
  await emit(page, 'market-notice', notice('AAPL', 'depth', 309, 'AAPL: level 2 refused'));
  await emit(page, 'connection-status', { connected: false, account: null, status: 'Disconnected' });
  await connectPage(page, stateWith({}));
  assert.deepEqual(await where(page), ['', '', '', '']);
  assert.deepEqual(page.errors, []);
});
