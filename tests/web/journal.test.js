// The trade journal view: opened with "j" or its button, closed with Escape; what it asks the back
// end for a day, a range and a month, how it shows the answer, and the export through the back end
// (the page never names a file). And the orders table's FIFO on the shared fixture the journal's
// own FIFO is tested with (tests/fixtures/fifo/orders.json).
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, answer, settle, connectPage, stateWith } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

const REPORT = {
  from: '2026-12-15', to: '2026-12-15', account: 'A1', accounts: ['A1', 'B2'], timeZone: 'America/New_York',
  executions: [
    { time: 1, date: '2026-12-15', clock: '09:30:01', symbol: 'AAPL', side: 'BUY', quantity: 40, price: 10, orderType: 'LIMIT', orderId: '1', account: 'A1', effect: 'OPENING', pnl: null },
    { time: 2, date: '2026-12-15', clock: '09:30:02', symbol: 'AAPL', side: 'BUY', quantity: 60, price: 11, orderType: 'LIMIT', orderId: '1', account: 'A1', effect: 'OPENING', pnl: null },
    { time: 3, date: '2026-12-15', clock: '10:00:00', symbol: 'AAPL', side: 'SELL', quantity: 100, price: 12, orderType: 'MARKET', orderId: '2', account: 'A1', effect: 'CLOSING', pnl: 140 },
    { time: 4, date: '2026-12-15', clock: '10:05:00', symbol: 'Ünï,"x"', side: 'SELL', quantity: 10, price: 200, orderType: 'LIMIT', orderId: '3', account: 'A1', effect: null, pnl: null },
  ],
  executionsTotal: 4,
  roundTrips: [
    { symbol: 'AAPL', account: 'A1', direction: 'LONG', openTime: 1, openDate: '2026-12-15', openClock: '09:30:01', closeTime: 3, closeDate: '2026-12-15', closeClock: '10:00:00', holdSeconds: 1799, quantity: 100, entryPrice: 10.6, exitPrice: 12, pnl: 140 },
    { symbol: 'Ünï,"x"', account: 'A1', direction: 'SHORT', openTime: 4, openDate: '2026-12-15', openClock: '10:05:00', closeTime: null, closeDate: null, closeClock: null, holdSeconds: null, quantity: 10, entryPrice: 200, exitPrice: null, pnl: 0 },
  ],
  roundTripsTotal: 2,
  summary: {
    netPnl: 140, roundTrips: 1, wins: 1, losses: 0, winRate: 1, averageWin: 140, averageLoss: null,
    largestWin: 140, largestLoss: null, profitFactor: null, latency: { count: 3, medianMs: 41.6, p95Ms: 90 },
  },
  curve: [{ time: 3, cumulative: 140 }],
  notes: ['Ünï,"x": 10 short shares still open at the end of the selection.'],
};
const MONTH = { month: '2026-12', account: 'A1', days: [
  { date: '2026-12-03', pnl: -10, roundTrips: 1, executions: 2 },
  { date: '2026-12-15', pnl: 140, roundTrips: 1, executions: 4 },
] };

async function openJournal(extra = {}) {
  const page = await browser.open({
    clock: true,
    answers: Object.assign({ get_journal: { value: REPORT }, get_journal_month: { value: MONTH } }, extra),
  });
  // 2026-12-16 02:00 UTC is still the 15th in New York.
  await page.clock.pauseAt(Date.UTC(2026, 11, 16, 2, 0));
  await connectPage(page, stateWith({ current_account: { id: 'A1' }, accounts: [{ id: 'A1' }, { id: 'B2' }] }));
  await page.keyboard.press('j');
  await page.waitForSelector('#journal-view:not(.hidden)');
  await page.waitForFunction(() => document.querySelectorAll('#journal-executions tbody tr').length > 0);
  return page;
}

const cells = (page, selector) => page.$$eval(selector, (rows) => rows.map((row) => [...row.cells].map((c) => c.textContent)));

test('"j" opens the view on today (New York) for the window\'s account and shows the day', async () => {
  const page = await openJournal();
  assert.deepEqual((await calls(page, 'get_journal')).map((c) => c.args), [{ from: '2026-12-15', to: '2026-12-15', account: 'A1' }]);
  assert.deepEqual((await calls(page, 'get_journal_month')).map((c) => c.args), [{ month: '2026-12', account: 'A1' }]);
  assert.deepEqual(await cells(page, '#journal-executions tbody tr'), [
    ['2026-12-15', '09:30:01', 'AAPL', 'BUY', '40', '10', 'LIMIT', '1', '--'],
    ['2026-12-15', '09:30:02', 'AAPL', 'BUY', '60', '11', 'LIMIT', '1', '--'],
    ['2026-12-15', '10:00:00', 'AAPL', 'SELL', '100', '12', 'MARKET', '2', '+140.00'],
    ['2026-12-15', '10:05:00', 'Ünï,"x"', 'SELL', '10', '200', 'LIMIT', '3', '--'],
  ]);
  assert.deepEqual(await cells(page, '#journal-trips tbody tr'), [
    ['AAPL', 'L', '09:30:01', '10:00:00', '100', '10.6', '12', '+140.00', '29m 59s'],
    ['Ünï,"x"', 'S', '10:05:00', 'open', '10', '200', '--', '+0.00', '--'],
  ]);
  const figures = await page.$$eval('#journal-summary .journal-figure-value', (es) => Object.fromEntries(es.map((e) => [e.dataset.label, e.textContent])));
  assert.deepEqual(figures, {
    'Net P&L': '+140.00', 'Round trips': '1', 'Win rate': '100.0%', 'Avg win': '+140.00', 'Avg loss': '--',
    'Largest win': '+140.00', 'Largest loss': '--', 'Profit factor': '--', 'Key\u2192ack median': '42 ms', 'Key\u2192ack p95': '90 ms',
  });
  assert.equal(await page.textContent('#journal-notes'), REPORT.notes[0]);
  assert.match(await page.textContent('#journal-view'), /America\/New_York/);
  assert.equal(await page.getAttribute('#journal-curve polyline', 'class'), 'journal-curve-line positive');
  // The month: one cell a day, traded days with their P&L; the selected day marked.
  assert.equal(await page.locator('#journal-month .journal-day').count(), 31);
  assert.deepEqual(await page.$$eval('#journal-month .journal-day.traded', (es) => es.map((e) => [e.dataset.date, e.lastChild.textContent])),
    [['2026-12-03', '-10.00'], ['2026-12-15', '+140.00']]);
  assert.equal(await page.getAttribute('#journal-month .journal-day.selected', 'data-date'), '2026-12-15');
  assert.match(await page.textContent('#journal-month .journal-month-title'), /\+130\.00/);
  assert.deepEqual(await page.$$eval('#journal-account option', (es) => es.map((e) => e.value)), ['', 'A1', 'B2']);
  assert.equal(await page.inputValue('#journal-account'), 'A1');
  assert.deepEqual(page.errors, []);
});

test('days, ranges, the month and the account are picked in the view', async () => {
  const page = await openJournal();
  await page.click('#journal-prev');
  await page.click('#journal-month .journal-day[data-date="2026-12-03"]');
  await page.selectOption('#journal-account', '');
  await page.fill('#journal-from', '2026-11-28');
  await page.click('#journal-next'); // a range of 6 days moves by 6
  await settle(page);
  assert.deepEqual((await calls(page, 'get_journal')).map((c) => c.args).slice(1), [
    { from: '2026-12-14', to: '2026-12-14', account: 'A1' },
    { from: '2026-12-03', to: '2026-12-03', account: 'A1' },
    { from: '2026-12-03', to: '2026-12-03', account: '' },
    { from: '2026-11-28', to: '2026-12-03', account: '' },
    { from: '2026-12-04', to: '2026-12-09', account: '' },
  ]);
  // An error of the back end is shown, and the view stays usable.
  await answer(page, 'get_journal', { error: 'Pick at most 92 days' });
  await page.click('#journal-today');
  await page.waitForFunction(() => document.getElementById('journal-status').textContent === 'Pick at most 92 days');
  assert.equal(await page.getAttribute('#journal-status', 'class'), 'journal-status error');
});

test('a whole month\'s view brings its calendar in the same answer; a part of a month asks for it beside', async () => {
  const page = await openJournal({ get_journal: { value: Object.assign({}, REPORT, { calendar: MONTH }) } });
  const before = (await calls(page, 'get_journal_month')).length;
  await page.fill('#journal-to', '2026-12-31');
  await page.fill('#journal-from', '2026-12-01');
  await settle(page);
  const asked = (await calls(page, 'get_journal')).map((c) => c.args);
  assert.deepEqual(asked[asked.length - 1], { from: '2026-12-01', to: '2026-12-31', account: 'A1', calendar: '2026-12' });
  // The range 12-15 .. 12-31 before it was no whole month: its calendar was asked for on its own.
  assert.deepEqual(asked[asked.length - 2], { from: '2026-12-15', to: '2026-12-31', account: 'A1' });
  assert.equal((await calls(page, 'get_journal_month')).length, before + 1);
  await page.waitForSelector('#journal-month .journal-day[data-date="2026-12-03"]');
  // February of a leap year ends on the 29th; November on the 30th.
  for (const [from, to, whole] of [['2028-02-01', '2028-02-29', true], ['2028-02-01', '2028-02-28', false], ['2026-11-01', '2026-11-30', true]]) {
    await page.fill('#journal-to', to);
    await page.fill('#journal-from', from);
    await settle(page);
    const last = (await calls(page, 'get_journal')).map((c) => c.args).pop();
    assert.equal(last.calendar, whole ? to.slice(0, 7) : undefined, `${from} .. ${to}`);
  }
  assert.deepEqual(page.errors, []);
});

test('Escape closes the view (not the settings), and no trading key acts while it is open', async () => {
  const page = await openJournal();
  await page.keyboard.press('b'); // buy mode, had the view not been open
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('journal-view').classList.contains('hidden')), true);
  assert.equal(await page.evaluate(() => document.getElementById('config-modal').classList.contains('hidden')), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), '');
  // The toolbar button opens it again, and closes it.
  await page.click('#journal-toggle');
  assert.equal(await page.evaluate(() => document.getElementById('journal-view').classList.contains('hidden')), false);
  await page.click('#journal-close');
  assert.equal(await page.evaluate(() => document.getElementById('journal-view').classList.contains('hidden')), true);
  // With the view closed, Escape opens the settings as before.
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('config-modal').classList.contains('hidden')), false);
});

test('the export asks the back end, which shows the save dialog; the page names no file', async () => {
  const page = await openJournal({ export_journal: { value: { path: '/home/t/vantorel-executions-2026-12-15.csv', rows: 4 } } });
  await page.click('#journal-export-executions');
  await page.waitForFunction(() => document.getElementById('journal-status').textContent.startsWith('Saved'));
  assert.equal(await page.textContent('#journal-status'), 'Saved 4 rows to /home/t/vantorel-executions-2026-12-15.csv');
  await answer(page, 'export_journal', { value: { cancelled: true } });
  await page.click('#journal-export-trips');
  await page.waitForFunction(() => document.getElementById('journal-status').textContent === 'Export cancelled');
  await answer(page, 'export_journal', { error: 'Could not write /x.csv: writing failed (No space left on device)' });
  await page.click('#journal-export-trips');
  await page.waitForFunction(() => document.getElementById('journal-status').classList.contains('error'));
  assert.deepEqual((await calls(page, 'export_journal')).map((c) => c.args), [
    { from: '2026-12-15', to: '2026-12-15', account: 'A1', layout: 'executions' },
    { from: '2026-12-15', to: '2026-12-15', account: 'A1', layout: 'roundTrips' },
    { from: '2026-12-15', to: '2026-12-15', account: 'A1', layout: 'roundTrips' },
  ]);
});

test('the orders table\'s FIFO gives the shared fixture\'s figures (the journal\'s FIFO is held to the same)', async () => {
  const fixture = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'fifo', 'orders.json'), 'utf8'));
  assert.ok(fixture.cases.length > 0);
  const page = await browser.open();
  for (const c of fixture.cases) {
    const got = await page.evaluate(async (orders) => {
      const { realizedPnl } = await import('/pnl.js');
      const out = {};
      for (const [order, total] of realizedPnl(orders)) out[order.orderChainId] = total;
      return out;
    }, c.orders);
    assert.deepEqual(Object.keys(got).sort(), Object.keys(c.pnl).sort(), c.name);
    for (const [chain, pnl] of Object.entries(c.pnl)) assert.ok(Math.abs(got[chain] - pnl) < 1e-9, `${c.name}: ${chain} ${got[chain]} != ${pnl}`);
  }
});
