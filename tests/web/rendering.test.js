// Renderers of the trading window: metrics, positions, the session order history with FIFO
// realised P&L, the account block, the last-update stamp and text that must never become markup.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, emit, stateWith, connectPage, settle } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

function order(chainId, time, instrument, side, effect, filled, price, status = 'FILLED', extra = {}) {
  return Object.assign(
    {
      orderChainId: chainId, orderId: 'o-' + chainId, instrument, side, type: 'LIMIT', status,
      quantity: Math.abs(filled), filledQuantity: filled, limitPrice: price, averagePrice: price,
      transactionTime: time, legs: [{ positionEffect: effect }],
    },
    extra,
  );
}

const at = (second) => `2026-12-15T14:00:${String(second).padStart(2, '0')}Z`;

// Every case trades its own symbol, so all of them share one session; `expect` maps the time of
// an order (unique inside a case) to the P&L text its row must show.
const PNL_CASES = [
  {
    name: 'long round trip',
    orders: [order('L1', at(1), 'LONG', 'BUY', 'OPENING', 100, 10), order('L2', at(2), 'LONG', 'SELL', 'CLOSING', 100, 10.5)],
    expect: { [at(1)]: '--', [at(2)]: '+50.00' },
  },
  {
    name: 'closes walk the lots oldest first (partial lots)',
    orders: [
      order('F1', at(1), 'FIFO', 'BUY', 'OPENING', 100, 10),
      order('F2', at(2), 'FIFO', 'BUY', 'OPENING', 50, 11),
      order('F3', at(3), 'FIFO', 'SELL', 'CLOSING', 120, 12),
      order('F4', at(4), 'FIFO', 'SELL', 'CLOSING', 30, 9),
    ],
    expect: { [at(3)]: '+220.00', [at(4)]: '-60.00' },
  },
  {
    name: 'short cover gains when bought back lower',
    orders: [
      order('S1', at(1), 'SHRT', 'SELL', 'OPENING', -100, 20),
      order('S2', at(2), 'SHRT', 'BUY', 'CLOSING', 60, 19),
      order('S3', at(3), 'SHRT', 'BUY', 'CLOSING', 40, 21.5),
    ],
    expect: { [at(2)]: '+60.00', [at(3)]: '-60.00' },
  },
  {
    name: 'cancelled partial fills count as lot and as close',
    orders: [
      order('C1', at(1), 'CNCL', 'BUY', 'OPENING', 40, 10, 'CANCELLED', { quantity: 100 }),
      order('C2', at(2), 'CNCL', 'SELL', 'CLOSING', 30, 10.25, 'CANCELED', { quantity: 100 }),
    ],
    expect: { [at(2)]: '+7.50' },
  },
  {
    name: 'a close with no earlier lot shows --',
    orders: [order('U1', at(1), 'NOLOT', 'SELL', 'CLOSING', 50, 10)],
    expect: { [at(1)]: '--' },
  },
  {
    name: 'a close larger than the lots gets the matched part only',
    orders: [order('X1', at(1), 'OVER', 'BUY', 'OPENING', 10, 10), order('X2', at(2), 'OVER', 'SELL', 'CLOSING', 25, 12)],
    expect: { [at(2)]: '+20.00' },
  },
  {
    name: 'working orders are neither lots nor closes',
    orders: [
      order('W1', at(1), 'WORK', 'BUY', 'OPENING', 100, 10, 'WORKING'),
      order('W2', at(2), 'WORK', 'SELL', 'CLOSING', 100, 11),
    ],
    expect: { [at(2)]: '--' },
  },
  {
    name: 'a close still partially filling gives no P&L yet',
    orders: [
      order('P1', at(1), 'PART', 'BUY', 'OPENING', 100, 10),
      order('P2', at(2), 'PART', 'SELL', 'CLOSING', 50, 11, 'PARTIALLY_FILLED'),
    ],
    expect: { [at(2)]: '--' },
  },
  {
    name: 'orders known only by orderId show no P&L',
    orders: [
      order('I1', at(1), 'NOCHAIN', 'BUY', 'OPENING', 10, 10),
      order(null, at(2), 'NOCHAIN', 'SELL', 'CLOSING', 10, 11, 'FILLED', { orderId: 'only-id' }),
    ],
    expect: { [at(2)]: '--' },
  },
  {
    name: 'rejected and zero-fill orders are ignored; a break-even close reads +0.00',
    orders: [
      order('R1', at(1), 'EVEN', 'BUY', 'OPENING', 10, 10, 'REJECTED'),
      order('R2', at(2), 'EVEN', 'BUY', 'OPENING', 0, 9, 'CANCELLED'),
      order('R3', at(3), 'EVEN', 'BUY', 'OPENING', 10, 10),
      order('R4', at(4), 'EVEN', 'SELL', 'CLOSING', -10, 10),
    ],
    expect: { [at(4)]: '+0.00' },
  },
];

async function orderRows(page) {
  return page.$$eval('#orders-body tr', (rows) =>
    rows.map((row) => {
      const cells = Array.from(row.cells).map((cell) => cell.textContent);
      return {
        symbol: cells[0], side: cells[1], type: cells[2], qty: cells[3], limit: cells[4], fill: cells[5],
        pnl: cells[6], pnlClass: row.cells[6].className, status: cells[7], time: cells[8],
        cancel: row.cells[9].querySelector('button.btn-cancel') !== null, final: row.classList.contains('final'),
        sideClass: row.cells[1].className,
      };
    }));
}

test('FIFO realised P&L', async (t) => {
  const page = await browser.open();
  await connectPage(page, stateWith({ orders: PNL_CASES.flatMap((c) => c.orders) }));
  const rows = await orderRows(page);
  for (const c of PNL_CASES) {
    await t.test(c.name, () => {
      const symbol = c.orders[0].instrument;
      for (const [time, expected] of Object.entries(c.expect)) {
        const row = rows.find((r) => r.symbol === symbol && r.time === time.slice(11, 19));
        assert.ok(row, `row of ${symbol} at ${time}`);
        assert.equal(row.pnl, expected, `${symbol} at ${time}`);
        if (expected !== '--') assert.match(row.pnlClass, expected.startsWith('-') ? /negative/ : /positive/);
      }
    });
  }
  assert.deepEqual(page.errors, []);
});

test('the orders table is the session history, newest first, with final rows dimmed', async () => {
  const page = await browser.open();
  const first = [
    order('A', '2026-12-15T14:00:05Z', 'AAPL', 'BUY', 'OPENING', 0, null, 'WORKING', { quantity: 100, averagePrice: null, limitPrice: 190.5 }),
    order('B', '2026-12-15T14:00:09Z', 'MSFT', 'SELL', 'OPENING', -5, 410.25),
    { orderId: 77, instrument: 'TSLA', side: 'BUY', type: 'MARKET', status: 'NEW', quantity: 3, issueTime: '2026-12-15T14:00:07Z' },
    { instrument: 'SKIP', side: 'BUY', status: 'NEW' }, // no key: never stored
  ];
  await connectPage(page, stateWith({ orders: first }));
  let rows = await orderRows(page);
  assert.deepEqual(rows.map((r) => r.symbol), ['MSFT', 'TSLA', 'AAPL']);
  assert.equal(await page.textContent('#ord-count'), '3');
  const [msft, tsla, aapl] = rows;
  assert.deepEqual(
    [msft.side, msft.sideClass, msft.qty, msft.fill, msft.final, msft.cancel, msft.time],
    ['SELL', 'sell', '5.0', '410.25', true, false, '14:00:09']);
  assert.deepEqual([tsla.limit, tsla.fill, tsla.cancel, tsla.time], ['--', '--', false, '14:00:07']); // no chain id
  assert.deepEqual([aapl.limit, aapl.sideClass, aapl.cancel, aapl.final], ['190.50', 'buy', true, false]);

  // The broker's next list no longer carries them: the session keeps them. A known key is replaced.
  await emit(page, 'state-update', { state: stateWith({ orders: [] }) });
  assert.equal(await page.textContent('#ord-count'), '3');
  await emit(page, 'state-update', {
    state: stateWith({ orders: [order('A', '2026-12-15T14:00:11Z', 'AAPL', 'BUY', 'OPENING', 100, 190.4)] }),
  });
  rows = await orderRows(page);
  assert.deepEqual(rows.map((r) => [r.symbol, r.status]), [['AAPL', 'FILLED'], ['MSFT', 'FILLED'], ['TSLA', 'NEW']]);
  assert.equal(await page.isVisible('#orders-empty'), false);

  // Missing fields and an unparsable time never break the row.
  await emit(page, 'state-update', { state: stateWith({ orders: [{ orderChainId: 'Z', transactionTime: 'not a time' }] }) });
  rows = await orderRows(page);
  const bare = rows.find((r) => r.time === '--');
  assert.deepEqual([bare.symbol, bare.side, bare.type, bare.qty, bare.status, bare.cancel], ['?', '?', '?', '0.0', '?', true]);

  // Orders of one time (sent together) stay in the order they first appeared in, through changes
  // that keep the time; one given a newer time leaves them for the top.
  const same = (id, status = 'WORKING', time = '2026-12-15T14:00:30Z') => order(id, time, id, 'BUY', 'OPENING', 0, 1, status);
  const top = async () => (await orderRows(page)).filter((r) => /^T\d$/.test(r.symbol)).map((r) => r.symbol + ' ' + r.status);
  await emit(page, 'state-update', { state: stateWith({ orders: [same('T1'), same('T2'), same('T3')] }) });
  await emit(page, 'state-part', { state: { orders: [same('T4'), same('T2', 'CANCELLED')] } });
  assert.deepEqual(await top(), ['T1 WORKING', 'T2 CANCELLED', 'T3 WORKING', 'T4 WORKING']);
  await emit(page, 'state-part', { state: { orders: [same('T3', 'FILLED', '2026-12-15T14:00:31Z')] } });
  assert.deepEqual(await top(), ['T3 FILLED', 'T1 WORKING', 'T2 CANCELLED', 'T4 WORKING']);
});

test('a Cancel button cancels by chain id; a failure shows in the order bar', async () => {
  const page = await browser.open();
  await connectPage(page, stateWith({ orders: [order(12345, at(1), 'AAPL', 'BUY', 'OPENING', 0, 1, 'WORKING')] }));
  await page.click('#orders-body .btn-cancel');
  await settle(page);
  assert.deepEqual((await calls(page, 'cancel_order')).map((c) => c.args), [{ orderChainId: '12345' }]);
  assert.equal(await page.textContent('#ob-status'), '');
  await page.evaluate(() => window.__bridge.answer('cancel_order', { error: 'Order not found' }));
  await page.click('#orders-body .btn-cancel');
  await settle(page);
  assert.equal(await page.textContent('#ob-status'), 'Cancel error: Order not found');
});

const METRIC_CASES = [
  {
    name: 'no metrics: every cell --',
    metrics: null,
    expect: { 'm-equity': '--', 'm-bp': '--', 'm-openpl': '--', 'm-dayrpl': '--', 'm-margin': '--' },
    classes: { 'm-openpl': '', 'm-dayrpl': '' },
  },
  {
    name: 'all figures absent: money cells --, P&L cells 0.00 in the positive colour',
    metrics: {},
    expect: { 'm-equity': '--', 'm-bp': '--', 'm-openpl': '0.00', 'm-dayrpl': '0.00', 'm-margin': '--' },
    classes: { 'm-openpl': 'positive', 'm-dayrpl': 'positive' },
  },
  {
    name: 'figures with two decimals, losses in the negative colour',
    metrics: { equity: 25000, stockBuyingPower: 100000.456, openPl: -12.5, dayClosedPl: 340.126, initialMargin: 1234.5 },
    expect: { 'm-equity': '25000.00', 'm-bp': '100000.46', 'm-openpl': '-12.50', 'm-dayrpl': '340.13', 'm-margin': '1234.50' },
    classes: { 'm-openpl': 'negative', 'm-dayrpl': 'positive' },
  },
];

test('metrics bar', async (t) => {
  const page = await browser.open();
  await connectPage(page);
  for (const c of METRIC_CASES) {
    await t.test(c.name, async () => {
      await emit(page, 'state-update', { state: stateWith({ metrics: c.metrics }) });
      for (const [id, expected] of Object.entries(c.expect)) assert.equal(await page.textContent('#' + id), expected, id);
      for (const [id, colour] of Object.entries(c.classes)) {
        const cls = await page.getAttribute('#' + id, 'class');
        assert.equal(['positive', 'negative'].find((name) => cls.includes(name)) || '', colour, id);
      }
    });
  }
});

test('positions table', async () => {
  const page = await browser.open();
  await connectPage(page, stateWith({
    positions: [
      { symbol: 'AAPL', quantity: 100, cost: 19050, costBasis: 190.5, positionKey: { instrumentId: '1', positionCode: 'P1' } },
      { symbol: null, quantity: -20, cost: -4000, positionKey: { positionCode: 'P-CODE' } },
      { quantity: 0, costBasis: null },
    ],
  }));
  const rows = await page.$$eval('#positions-body tr', (trs) => trs.map((tr) => ({
    cells: Array.from(tr.cells).map((c) => c.textContent),
    qtyClass: tr.cells[1].className,
    close: tr.cells[tr.cells.length - 1].querySelector('button.btn-close') !== null,
  })));
  assert.deepEqual(rows.map((r) => r.cells.slice(0, 4)), [
    ['AAPL', '100.0', '19050.00', '190.50'],
    ['P-CODE', '-20.0', '-4000.00', '--'],
    ['?', '0.0', '--', '--'],
  ]);
  assert.deepEqual(rows.map((r) => [/positive/.test(r.qtyClass), r.close]), [[true, true], [false, true], [true, false]]);
  assert.equal(await page.textContent('#pos-count'), '3');
  assert.equal(await page.isVisible('#positions-empty'), false);

  await emit(page, 'state-update', { state: stateWith({ positions: [] }) });
  assert.equal(await page.textContent('#pos-count'), '0');
  assert.equal(await page.isVisible('#positions-empty'), true);
  assert.equal(await page.$$eval('#positions-body tr', (trs) => trs.length), 0);
});

test('account description and selector', async () => {
  const page = await browser.open();
  const accounts = [
    { id: 'A1', accountCode: 'DU123', paperMoney: true, tradeAssetTypes: ['STOCK', 'ETF'], currency: 'USD' },
    { id: 7, accountCode: null, paperMoney: false },
  ];
  await connectPage(page, stateWith({ current_account: accounts[0], accounts }));
  assert.equal(await page.textContent('#account-desc'), 'DU123 \u00b7 Paper \u00b7 STOCK/ETF \u00b7 USD');
  assert.deepEqual(
    await page.$$eval('#account-select option', (os) => os.map((o) => [o.value, o.textContent])),
    [['A1', 'A1 \u00b7 DU123 \u00b7 Paper'], ['7', '7 \u00b7 Live']]);
  assert.equal(await page.inputValue('#account-select'), 'A1');

  // Same ids: the options are kept (a marker on the element survives); the selection follows.
  await page.evaluate(() => { document.querySelector('#account-select option').marker = 1; });
  await emit(page, 'state-update', { state: stateWith({ current_account: { id: 7, paperMoney: false }, accounts }) });
  assert.equal(await page.evaluate(() => document.querySelector('#account-select option').marker), 1);
  assert.equal(await page.inputValue('#account-select'), '7');
  assert.equal(await page.textContent('#account-desc'), 'Live');
  // No current account leaves the description as it was.
  await emit(page, 'state-update', { state: stateWith({ current_account: null, accounts }) });
  assert.equal(await page.textContent('#account-desc'), 'Live');
  // Other ids: rebuilt.
  await emit(page, 'state-update', { state: stateWith({ accounts: [accounts[0]] }) });
  assert.equal(await page.evaluate(() => document.querySelector('#account-select option').marker), undefined);
  assert.equal(await page.$$eval('#account-select option', (os) => os.length), 1);
});

test('the last-update stamp is written at most once a second', async () => {
  const page = await browser.open({ clock: true });
  await page.clock.pauseAt(Date.UTC(2026, 11, 15, 14, 31));
  await page.evaluate(() => {
    window.stampWrites = 0;
    new MutationObserver(() => window.stampWrites++).observe(document.getElementById('last-update'), { childList: true });
  });
  await connectPage(page);
  for (let i = 0; i < 5; i++) {
    await emit(page, 'state-update', { state: stateWith() });
    await page.clock.runFor(300);
  }
  // Updates at 0, 300, 600, 900, 1200 ms: one stamp at 1000 ms, the next 1000 ms after the 1200 ms one.
  assert.equal(await page.evaluate(() => window.stampWrites), 1);
  assert.equal(await page.textContent('#last-update'), 'Updated: 14:31:01');
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => window.stampWrites), 2);
  assert.equal(await page.textContent('#last-update'), 'Updated: 14:31:02');
});

test('broker texts are shown as text, never as markup', async () => {
  const page = await browser.open();
  const evil = '<img src=x onerror="window.__xss=1">';
  await page.evaluate((e) => window.__bridge.answer('search_symbol', { value: { symbol: 'EVIL', description: e, borrow_status: e } }), evil);
  await connectPage(page, stateWith({
    current_account: { id: 'A1', accountCode: evil, paperMoney: true },
    accounts: [{ id: 'A1', accountCode: evil, paperMoney: true }],
    positions: [{ symbol: evil, quantity: 1 }],
    orders: [order('E', at(1), evil, evil, 'OPENING', 1, 1, evil, { type: evil, rejectReason: evil })],
  }));
  await page.fill('#ob-symbol', 'evil');
  await page.press('#ob-symbol', 'Enter');
  await page.waitForFunction(() => document.getElementById('ob-symbol-name').textContent !== '');
  await emit(page, 'short-locate-destinations', ['D_SHORT_LOCATE']);
  await emit(page, 'short-locate-update', { id: 'L', symbol: evil, requestedQuantity: 1, status: evil, createdAt: evil });
  assert.equal(await page.textContent('#ob-symbol-name'), evil);
  assert.equal(await page.textContent('#ob-borrow'), evil);
  assert.equal(await page.textContent('#positions-body td'), evil);
  assert.equal(await page.textContent('#orders-body td'), evil);
  assert.equal(await page.getAttribute('#orders-body td:nth-child(8)', 'title'), evil); // the reject reason
  assert.equal(await page.textContent('#locate-body td'), evil);
  assert.match(await page.textContent('#account-desc'), /^<img src=x/);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(await page.evaluate(() => window.__bridge.violations), []);
});
