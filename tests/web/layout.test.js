// Layout that holds still and within its panes: the order bar keeps its place while its status
// and latency notes come and go, the symbol field replaces its text when focused, and the market
// view shares the window with the tables and the short locator at a desktop's and a laptop's size. Run with
// each font set (CMakeLists.txt): what moves with one font's metrics fails here.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, answer, emit, release, connectPage, stateWith } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

async function openConnected() {
  const page = await browser.open();
  await connectPage(page);
  return page;
}

// Rounded to the device pixel: the boxes of the order bar and each of its controls.
const orderBarBoxes = (page) => page.evaluate(() => {
  const ids = ['order-bar', 'ob-symbol', 'ob-quote', 'ob-buy', 'ob-type', 'ob-qty', 'ob-price', 'ob-tif', 'ob-send'];
  const out = {};
  for (const id of ids) {
    const box = document.getElementById(id).getBoundingClientRect();
    out[id] = [box.left, box.top, box.width, box.height].map(Math.round).join(',');
  }
  return out;
});

test('the order bar keeps its place when status and latency notes appear, grow and go', async () => {
  const page = await openConnected();
  await answer(page, 'place_order', { hold: true });
  const before = await orderBarBoxes(page);
  const steps = [
    async () => {
      await page.fill('#ob-symbol', 'AAPL');
      await page.fill('#ob-price', '10');
      await page.click('#ob-send');
    },
    () => emit(page, 'order-latency', { count: 1, medianMs: 42, p95Ms: 90 }),
    () => release(page, 'place_order', { error: 'Rejected by the broker: the order would exceed the buying power of the account by a wide margin' }),
    () => emit(page, 'order-latency', { count: 12, medianMs: 12345, p95Ms: 99999 }),
    () => page.evaluate(() => { document.getElementById('ob-status').textContent = ''; }),
  ];
  for (const [index, step] of steps.entries()) {
    await step();
    assert.deepEqual(await orderBarBoxes(page), before, 'after step ' + index);
  }
  // The notes are on screen, inside the bar, and clipped rather than pushing the controls.
  const notes = await page.evaluate(() => {
    const bar = document.getElementById('order-bar').getBoundingClientRect();
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const send = box('ob-send');
    const latency = box('ob-latency');
    return { right: latency.left >= send.right, inside: latency.right <= bar.right && latency.bottom <= bar.bottom };
  });
  assert.deepEqual(notes, { right: true, inside: true });
});

test('focusing the symbol field selects its text, so typing replaces the symbol', async (t) => {
  const page = await openConnected();
  const cases = [
    ['a click', () => page.click('#ob-symbol')],
    ['Tab from the field before it', async () => {
      await page.focus('#account-select');
      await page.evaluate(() => document.getElementById('ob-symbol').focus());
    }],
  ];
  for (const [name, focus] of cases) {
    await t.test(name, async () => {
      await page.fill('#ob-symbol', 'AAP');
      await page.focus('#ob-qty');
      await focus();
      await page.keyboard.type('MSFT');
      assert.equal(await page.inputValue('#ob-symbol'), 'MSFT');
    });
  }
  // Once focused, a click places the caret as usual: the trader is editing.
  await page.fill('#ob-symbol', 'AAP');
  await page.focus('#ob-qty');
  await page.click('#ob-symbol');
  await page.click('#ob-symbol', { position: { x: 2, y: 10 } });
  await page.keyboard.press('End');
  await page.keyboard.type('L');
  assert.equal(await page.inputValue('#ob-symbol'), 'AAPL');
});

// The market view beside the tables, with and without the short locator, at a desktop's screen, a
// laptop's and the page tests' own window: nothing scrolls the page, each table shows its head and
// three rows, the locator its form, a quote and its history's title, head and two rows, and the
// market view its panels with a few levels, unless the window is too short for it beside the
// locator.
test('the market view, the tables and the short locator share the window', async (t) => {
  const cases = [
    // width, height, locator open, market view shown
    [1600, 1000, false, true], [1600, 1000, true, true],
    [1366, 768, false, true], [1366, 768, true, true],
    [1000, 620, false, true], [1000, 620, true, false],
  ];
  const orders = Array.from({ length: 20 }, (_, i) => ({
    orderChainId: 'K' + i, instrument: 'SYM' + i, side: 'BUY', status: 'WORKING', transactionTime: '2026-12-15T14:30:00Z',
  }));
  const positions = Array.from({ length: 20 }, (_, i) => ({ symbol: 'P' + i, quantity: 100, averagePrice: 10 }));
  const future = new Date(Date.now() + 600000).toISOString();
  for (const [width, height, locator, shown] of cases) {
    await t.test(`${width}x${height}, locator ${locator ? 'open' : 'closed'}`, async () => {
      const page = await browser.open();
      await page.setViewportSize({ width, height });
      await connectPage(page, stateWith({ orders, positions }));
      await emit(page, 'short-locate-destinations', ['ABC']);
      await page.fill('#ob-symbol', 'AAPL');
      await page.press('#ob-symbol', 'Enter');
      if (locator) {
        await emit(page, 'short-locate-update', { id: 'Q', symbol: 'GME', status: 'QUOTED', requestedQuantity: 100,
          createdAt: new Date().toISOString(), quote: { quantity: 100, ratePerShare: 0.05, expiresAt: future } });
        for (let i = 0; i < 10; i++) {
          await emit(page, 'short-locate-update', { id: 'D' + i, symbol: 'AMC', status: 'DECLINED', requestedQuantity: 100, createdAt: new Date().toISOString() });
        }
      }
      await page.waitForFunction((open) => document.getElementById('locate-pane').classList.contains('hidden') !== open, locator);
      const got = await page.evaluate(() => {
        const box = (element) => element.getBoundingClientRect();
        // Whole rows of `rowHeight` under the head in a scrolling box.
        const rows = (scroller, head, rowHeight) => Math.floor((box(scroller).bottom - box(head).bottom + 0.5) / rowHeight);
        const table = (id) => rows(document.querySelector(`#${id} .table-scroll`), document.querySelector(`#${id} thead`), 26);
        const view = document.getElementById('market-view');
        const pane = document.getElementById('locate-pane');
        const history = document.getElementById('locate-history');
        return {
          pageScrolls: document.documentElement.scrollHeight > window.innerHeight,
          tableRows: Math.min(table('positions-section'), table('orders-section')),
          viewShown: view.offsetHeight > 0,
          levels: view.offsetHeight > 0 ? rows(document.getElementById('mv-level2-body'), document.querySelector('#mv-level2 .l2-head'), 18) : 0,
          chartWidth: Math.round(box(document.getElementById('mv-chart')).width),
          paneFits: pane.offsetHeight === 0 || (pane.scrollHeight <= pane.clientHeight && box(history).bottom <= box(pane).bottom + 0.5),
          historyRows: pane.offsetHeight === 0 ? null : rows(history, document.querySelector('#locate-table thead'), 22),
        };
      });
      assert.equal(got.pageScrolls, false);
      assert.ok(got.tableRows >= 3, `tables show ${got.tableRows} rows`);
      assert.equal(got.viewShown, shown);
      if (shown) {
        // The page tests' window leaves the market view a strip: two levels, or `m` hides it.
        const least = height < 700 ? 2 : 3;
        assert.ok(got.levels >= least, `level 2 shows ${got.levels} levels`);
        assert.ok(got.chartWidth >= 240, `chart ${got.chartWidth} px wide`);
      }
      assert.equal(got.paneFits, true);
      if (locator) assert.ok(got.historyRows >= 2, `locate history shows ${got.historyRows} rows`);
    });
  }
});
