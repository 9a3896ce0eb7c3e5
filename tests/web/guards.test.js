// What the trader sees of the order guards: the quote line's live age and its stale mark against
// the back end's limit, whether an order says its price came from the quote, the time from the
// key press the page reports, and the session's latency figures in the order bar.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, emit, answer, release, stateWith, connectPage } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

const guards = (maxQuoteAgeSeconds) => ({
  get_order_guards: { value: { maxQuoteAgeSeconds, duplicateWindowSeconds: 2, latency: { count: 0, medianMs: 0, p95Ms: 0 } } },
});

// A connected page on a paused clock, AAPL in the order bar with a quote that arrived at `start`.
async function openWithQuote(maxQuoteAgeSeconds) {
  const page = await browser.open({ clock: true, answers: guards(maxQuoteAgeSeconds) });
  await page.clock.pauseAt(Date.UTC(2026, 11, 15, 14, 45));
  await connectPage(page, stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 10, ask: 10.1, last: 10.05 } } }));
  await page.evaluate(() => {
    document.getElementById('ob-symbol').value = 'AAPL';
  });
  await page.evaluate(async () => (await import('/quote_line.js')).updateQuoteDisplay('AAPL'));
  return page;
}

const age = (page) => page.textContent('#ob-quote .q-age');
const stale = (page) => page.evaluate(() => document.getElementById('ob-quote').classList.contains('stale'));

test('the quote line counts the age up on one timer and marks the quote stale past the limit', async () => {
  const page = await openWithQuote(5);
  assert.equal(await age(page), '0.0 s');
  const STEPS = [
    // [ms to run, age text, stale]
    [1200, '1.2 s', false],
    [3800, '5.0 s', false],
    [400, '5.4 s', true],
    [6000, '11 s', true],
  ];
  for (const [ms, text, marked] of STEPS) {
    await page.clock.runFor(ms);
    assert.deepEqual([await age(page), await stale(page)], [text, marked], `after ${ms} ms more`);
  }
  const bid = await page.$('#ob-quote .q-bid');
  // A quote that moved is fresh again; one repeated unchanged in a full state is not news.
  await emit(page, 'quote-update', { prices: { AAPL: { symbol: 'AAPL', bid: 10.01, ask: 10.1, last: 10.05 } } });
  await page.clock.runFor(200);
  assert.deepEqual([await age(page), await stale(page)], ['0.2 s', false]);
  // The figures were rewritten in place: the age never rebuilds the line.
  assert.ok(await bid.evaluate((node) => node.isConnected));
  await page.clock.runFor(2000);
  await emit(page, 'state-update', { state: stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 10.01, ask: 10.1, last: 10.05 } } }) });
  await page.clock.runFor(200);
  assert.equal(await age(page), '2.4 s');
  assert.deepEqual(page.errors, []);
});

test('with the guard off the age still shows but the line is never marked stale', async () => {
  const page = await openWithQuote(0);
  await page.clock.runFor(60_000);
  assert.deepEqual([await age(page), await stale(page)], ['60 s', false]);
});

test('a saved limit takes effect on the line at once', async () => {
  const page = await openWithQuote(30);
  await page.clock.runFor(8000);
  assert.equal(await stale(page), false);
  await answer(page, 'get_order_guards', guards(5).get_order_guards);
  await emit(page, 'hotkeys-updated', null);
  await page.waitForFunction(() => document.getElementById('ob-quote').classList.contains('stale'));
});

test('orders say whether the price came from the quote and how long the page took since the press', async () => {
  const page = await openWithQuote(5);
  await page.fill('#ob-qty', '10');
  // SEND with a typed limit: the trader's own price.
  await page.fill('#ob-price', '9.5');
  await page.click('#ob-send');
  // b fills the price from the quote; SEND then sends a quote price, until the trader edits it.
  await page.keyboard.press('b');
  await page.evaluate(() => document.activeElement.blur());
  await page.click('#ob-send');
  await page.fill('#ob-price', '10.05');
  await page.click('#ob-send');
  await page.selectOption('#ob-type', 'MARKET');
  await page.click('#ob-send');
  await page.waitForFunction(() => window.__bridge.callsOf('place_order').length === 4);
  const sent = await calls(page, 'place_order');
  assert.deepEqual(sent.map((c) => [c.args.orderType, c.args.price, c.args.quotePriced]),
    [['LIMIT', 9.5, false], ['LIMIT', 10.1, true], ['LIMIT', 10.05, false], ['MARKET', null, true]]);
  for (const c of sent) assert.ok(Number.isFinite(c.args.pageMs) && c.args.pageMs >= 0, String(c.args.pageMs));

  // A hotkey press is timed from the key event: the clock moving between the press and the command
  // is the page's part.
  await page.evaluate(async () => {
    const { dispatchHotkey } = await import('/order_bar.js');
    const pressedAt = performance.now() - 37;
    await dispatchHotkey({ key: 'F2', action: 'limit_buy', quantity: 5 }, pressedAt);
  });
  const hotkey = (await calls(page, 'place_order'))[4].args;
  assert.deepEqual([hotkey.quotePriced, hotkey.pageMs], [true, 37]);
});

test('a duplicate refusal shows its reason and the second press goes', async () => {
  const page = await openWithQuote(5);
  const REFUSAL = 'Order refused: the same BUY 5 AAPL order was sent 0.3 s ago and is not yet acknowledged; press again to send it';
  await answer(page, 'place_order', { error: REFUSAL });
  const press = () => page.evaluate(async () => (await import('/order_bar.js')).dispatchHotkey({ key: 'F2', action: 'limit_buy', quantity: 5 }));
  await press();
  assert.equal(await page.textContent('#ob-status'), 'Error: ' + REFUSAL);
  await answer(page, 'place_order', { value: 'OK' });
  await press();
  assert.equal(await page.textContent('#ob-status'), 'Bought 5 AAPL @ 10');
});

test('the latency figures appear after the first order and follow each one', async () => {
  const page = await browser.open({
    answers: { get_order_guards: { value: { maxQuoteAgeSeconds: 5, duplicateWindowSeconds: 2, latency: { count: 3, medianMs: 41.6, p95Ms: 90.2 } } } },
  });
  await connectPage(page);
  // Figures of this session survive a reload of the page.
  assert.equal(await page.textContent('#ob-latency'), 'ack 42 / 90 ms');
  await emit(page, 'order-latency', { latencyMs: 310, medianMs: 44, p95Ms: 310, count: 4 });
  assert.equal(await page.textContent('#ob-latency'), 'ack 44 / 310 ms');
  assert.match(await page.getAttribute('#ob-latency', 'title'), /4 orders\): median 44 ms, 95th percentile 310 ms/);
  assert.deepEqual(page.errors, []);

  const fresh = await browser.open();
  await connectPage(fresh);
  assert.equal(await fresh.textContent('#ob-latency'), '');
});

test('a delayed quote carries its badge and is stale unless delayed quotes are allowed', async () => {
  const page = await openWithQuote(5);
  const badge = () => page.evaluate(() => document.querySelector('#ob-quote .q-badge')?.textContent ?? null);
  assert.deepEqual([await badge(), await stale(page)], [null, false]);
  // IBKR without a live subscription: the quote says so, fresh or not.
  await emit(page, 'quote-update', { prices: { AAPL: { symbol: 'AAPL', bid: 10.02, ask: 10.1, last: 10.05, dataType: 'delayed' } } });
  await page.clock.runFor(200);
  assert.deepEqual([await badge(), await stale(page)], ['delayed', true]);
  assert.match(await page.getAttribute('#ob-quote .q-age', 'title'), /allow delayed quotes/);
  await emit(page, 'quote-update', { prices: { AAPL: { symbol: 'AAPL', bid: 10.03, ask: 10.1, last: 10.05, dataType: 'frozen' } } });
  await page.clock.runFor(200);
  assert.equal(await badge(), 'frozen');
  // Allowed in the settings: the badge stays, the stale mark goes until the age passes the limit.
  await answer(page, 'get_order_guards', {
    value: { maxQuoteAgeSeconds: 5, duplicateWindowSeconds: 2, allowDelayedQuotes: true, latency: { count: 0, medianMs: 0, p95Ms: 0 } },
  });
  await emit(page, 'hotkeys-updated', null);
  await page.waitForFunction(() => !document.getElementById('ob-quote').classList.contains('stale'));
  assert.equal(await badge(), 'frozen');
  await page.clock.runFor(6000);
  assert.equal(await stale(page), true);
  // Live data again: no badge.
  await emit(page, 'quote-update', { prices: { AAPL: { symbol: 'AAPL', bid: 10.04, ask: 10.1, last: 10.05, dataType: 'live' } } });
  await page.clock.runFor(200);
  assert.deepEqual([await badge(), await stale(page)], [null, false]);
  assert.deepEqual(page.errors, []);
});
