// Positions marked to market: last price, P&L per share and in total from each held symbol's
// quote, stale where the quote is old or the stream lost, the open P&L from the quotes beside the
// broker's, the held symbols subscribed, and a quote redrawing only its own position's figures.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, emit, connectPage, stateWith } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

const position = (symbol, quantity, costBasis) => ({
  symbol, quantity, cost: quantity * costBasis, costBasis, positionKey: { positionCode: 'P-' + symbol },
});
const quote = (symbol, last, extra = {}) => Object.assign({ symbol, bid: last - 0.01, ask: last + 0.01, last }, extra);

const POSITIONS = [
  position('AAPL', 100, 190.5), // long, quote up
  position('TSLA', -20, 250), // short, quote up: a loss
  position('NVDA', 10, 100), // no quote at all
  position('MSFT', 5, 300), // a quote older than the limit
  position('AMD', 10, 50), // a quote only for another symbol
  position('INTC', 50, 20), // no last trade: marked at the middle of bid and ask
];

// symbol -> [Last, P&L/sh, P&L, stale]
const rowsOf = (page) => page.$$eval('#positions-body tr', (rows) => Object.fromEntries(rows.map((row) => {
  const cells = Array.from(row.cells).map((cell) => cell.textContent);
  const marks = Array.from(row.cells).slice(4, 7);
  return [cells[0], [...cells.slice(4, 7), marks.some((cell) => cell.classList.contains('stale'))]];
})));
const pnlClass = (page, symbol) => page.$eval(`#positions-body tr:has(td:text-is("${symbol}")) td:nth-child(7)`, (cell) => cell.className);
const nextFrame = (page) => page.clock.runFor(20);

test('each position is marked from its own quote: long, short, no quote, stale quote, another symbol\'s quote', async () => {
  const page = await browser.open({ clock: true });
  await connectPage(page, stateWith({ positions: POSITIONS, metrics: { openPl: 111.11 } }));
  // The held symbols are subscribed once, whatever the order bar shows.
  assert.deepEqual((await calls(page, 'subscribe_quotes')).map((call) => call.args.symbols.sort()),
    [['AAPL', 'AMD', 'INTC', 'MSFT', 'NVDA', 'TSLA']]);

  await emit(page, 'quote-update', { prices: { MSFT: quote('MSFT', 310) } });
  await page.clock.runFor(7000); // past the 5 s limit for MSFT's quote
  await emit(page, 'quote-update', { prices: {
    AAPL: quote('AAPL', 191.25), TSLA: quote('TSLA', 251), AMDX: quote('AMDX', 70),
    INTC: quote('INTC', 0, { last: null, bid: 21, ask: 21.1 }),
  } });
  await page.clock.runFor(1100);
  assert.deepEqual(await rowsOf(page), {
    AAPL: ['191.25', '+0.75', '+75.00', false],
    TSLA: ['251.00', '-1.00', '-20.00', false],
    NVDA: ['--', '--', '--', false],
    MSFT: ['310.00', '+10.00', '+50.00', true],
    AMD: ['--', '--', '--', false],
    INTC: ['21.05', '+1.05', '+52.50', false],
  });
  assert.match(await pnlClass(page, 'AAPL'), /positive/);
  assert.match(await pnlClass(page, 'TSLA'), /negative/);
  // Beside the broker's figure: the sum of the marked positions, partial and stale.
  const total = await page.$eval('#m-markedpl', (e) => [e.textContent, e.className, e.title]);
  assert.deepEqual(total.slice(0, 2), ['+157.50', 'metric-value positive stale partial']);
  assert.match(total[2], /4 of 6 positions/);
  assert.equal(await page.textContent('#m-openpl'), '111.11');

  // A fresh quote for MSFT is current again.
  await emit(page, 'quote-update', { prices: { MSFT: quote('MSFT', 290) } });
  await nextFrame(page);
  assert.deepEqual((await rowsOf(page)).MSFT, ['290.00', '-10.00', '-50.00', false]);
  assert.deepEqual(page.errors, []);
});

test('a quote redraws its own position at the next frame and writes only the cells that moved', async () => {
  const page = await browser.open({ clock: true });
  await page.clock.pauseAt(Date.UTC(2026, 11, 15, 14, 31)); // frames come only when the test says
  await connectPage(page, stateWith({ positions: POSITIONS, prices: { AAPL: quote('AAPL', 191), TSLA: quote('TSLA', 249) } }));
  await nextFrame(page);
  await page.evaluate(() => {
    window.__writes = [];
    new MutationObserver((records) => {
      for (const record of records) window.__writes.push(record.target.parentElement ? record.target.parentElement.closest('tr').cells[0].textContent : '?');
    }).observe(document.getElementById('positions-body'), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  // Several quotes in one frame: drawn once, at their latest.
  for (const last of [191.1, 191.2, 191.3]) await emit(page, 'quote-update', { prices: { AAPL: quote('AAPL', last) } });
  assert.deepEqual((await rowsOf(page)).AAPL, ['191.00', '+0.50', '+50.00', false]);
  await nextFrame(page);
  assert.deepEqual((await rowsOf(page)).AAPL, ['191.30', '+0.80', '+80.00', false]);
  const writes = await page.evaluate(() => window.__writes);
  assert.ok(writes.length > 0 && writes.every((symbol) => symbol === 'AAPL'), JSON.stringify(writes));
  assert.equal(await page.textContent('#m-markedpl'), '+100.00'); // 80 + TSLA's +20
});

test('a lost stream marks every figure stale; the stream back subscribes the held symbols again', async () => {
  const page = await browser.open({ clock: true });
  await connectPage(page, stateWith({ positions: [position('AAPL', 100, 190.5)], prices: { AAPL: quote('AAPL', 191) } }));
  await emit(page, 'connection-status', { connected: true, account: 'A1', status: 'Stream lost, reconnecting' });
  await nextFrame(page);
  assert.deepEqual((await rowsOf(page)).AAPL, ['191.00', '+0.50', '+50.00', true]);
  assert.match(await page.getAttribute('#positions-body td:nth-child(5)', 'title'), /Stream lost/);
  await emit(page, 'connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await nextFrame(page);
  assert.deepEqual((await rowsOf(page)).AAPL, ['191.00', '+0.50', '+50.00', false]);
  assert.deepEqual((await calls(page, 'subscribe_quotes')).map((call) => call.args.symbols), [['AAPL'], ['AAPL']]);
  // Closed out: nothing is held, and the total has nothing to add up.
  await emit(page, 'state-part', { state: { positions: [] } });
  assert.equal(await page.textContent('#m-markedpl'), '--');
});
