// The market view on fake back-end events: print classes, the book folded by price with the
// trader's own orders marked, one-minute candles from prints in any order, the bounded and
// virtualised time & sales, stale and lost panels, the price picked from a panel (click and the
// pointer hotkeys) and the watched set the back end is told.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, answer, calls, emit, stateWith, connectPage, settle } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

const T0 = Date.UTC(2026, 11, 15, 14, 30);

async function openWatching(symbol, options = {}) {
  const page = await browser.open(options);
  await page.setViewportSize({ width: 1366, height: 768 });
  await connectPage(page, options.state || stateWith({}));
  await page.fill('#ob-symbol', symbol);
  await page.press('#ob-symbol', 'Enter');
  return page;
}

// Lets the page draw its next frame (the market view draws once per frame).
const frame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));

function level(price, size, venues) {
  return { price, size, exchanges: venues.map(([exchange, s]) => ({ exchange, size: s })) };
}

test('a print is classed against the quote it arrived with', async () => {
  const page = await browser.open();
  const cases = [
    // name, price, bid, ask, class
    ['above the ask', 10.06, 10.0, 10.05, 'above-ask'],
    ['at the ask', 10.05, 10.0, 10.05, 'at-ask'],
    ['at the ask, float noise', 10.049999999, 10.0, 10.05, 'at-ask'],
    ['between', 10.02, 10.0, 10.05, 'between'],
    ['at the bid', 10.0, 10.0, 10.05, 'at-bid'],
    ['below the bid', 9.99, 10.0, 10.05, 'below-bid'],
    ['no quote yet', 10.0, null, null, 'unknown'],
    ['one side only', 10.0, 10.0, null, 'unknown'],
    ['crossed quote', 10.0, 10.05, 10.0, 'unknown'],
    ['locked quote, at the price', 10.0, 10.0, 10.0, 'at-ask'],
    ['locked quote, above', 10.01, 10.0, 10.0, 'above-ask'],
    ['a zero bid is no quote', 10.0, 0, 10.05, 'unknown'],
    ['no price', null, 10.0, 10.05, 'unknown'],
  ];
  const got = await page.evaluate(async (list) => {
    const { classifyPrint } = await import('/market_data.js');
    return list.map(([name, price, bid, ask]) => [name, classifyPrint(price, bid, ask)]);
  }, cases);
  assert.deepEqual(got, cases.map(([name, , , , cls]) => [name, cls]));
});

test('a book is folded by price: sizes and venues summed, best first, cumulative, bad entries left out', async () => {
  const page = await browser.open();
  const bids = [
    level(10.0, 300, [['NSDQ', 300]]),
    level(10.02, 100, [['ARCA', 100]]),
    level(10.0, 200, [['ARCA', 150], ['NSDQ', 50]]),
    level(10.019999999, 50, [['BATS', 50]]),
    { price: 9.9, size: 0, exchanges: [] },
    { price: null, size: 100 },
    level(9.95, 400, []),
  ];
  const asks = [level(10.1, 100, [['IEX', 100]]), level(10.05, 500, [['EDGX', 500], ['NYSE', 0]])];
  const got = await page.evaluate(async ([b, a]) => {
    const { aggregateSide } = await import('/market_data.js');
    const view = (levels) => levels.map((l) => [l.price, l.size, l.cumulative, l.venueCount, l.venues.map((v) => v.exchange + ':' + v.size).join(' ')]);
    return { bids: view(aggregateSide(b, 'bid')), asks: view(aggregateSide(a, 'ask')) };
  }, [bids, asks]);
  assert.deepEqual(got.bids, [
    [10.02, 150, 150, 2, 'ARCA:100 BATS:50'],
    [10.0, 500, 650, 2, 'NSDQ:350 ARCA:150'],
    [9.95, 400, 1050, 1, '?:400'],
  ]);
  assert.deepEqual(got.asks, [
    [10.05, 500, 500, 2, 'EDGX:500 NYSE:0'],
    [10.1, 100, 600, 1, 'IEX:100'],
  ]);
});

function orderRecord(id, side, price, quantity, extra = {}) {
  return Object.assign({
    orderChainId: id, orderId: id, instrument: 'AAPL', side, type: 'LIMIT', status: 'WORKING',
    quantity, filledQuantity: 0, limitPrice: price, transactionTime: '2026-12-15T14:30:00Z',
  }, extra);
}

function levelRows(page) {
  return page.evaluate(() => ['bid', 'ask'].map((side) => Array.from(document.querySelectorAll('.l2-' + side + ' .l2-level'))
    .filter((row) => !row.classList.contains('empty'))
    .map((row) => ({
      price: row.querySelector('.l2-price').textContent,
      size: row.querySelector('.l2-size').textContent,
      cumulative: row.querySelector('.l2-cumulative').textContent,
      venues: row.querySelector('.l2-venues').textContent,
      own: row.querySelector('.l2-own').textContent,
      tier: Array.from(row.classList).find((c) => c.startsWith('tier-')),
      title: row.title,
    }))));
}

test('the level 2 panel: 12 levels a side, tiers matched across the sides, own orders at their price', async () => {
  const page = await openWatching('AAPL');
  const bids = [];
  const asks = [];
  for (let i = 0; i < 15; i++) {
    bids.push(level(Math.round((187.25 - i * 0.01) * 100) / 100, 100, [['NSDQ', 60], ['ARCA', 40]]));
    asks.push(level(Math.round((187.27 + i * 0.01) * 100) / 100, 200, [['NYSE', 200]]));
  }
  await emit(page, 'depth-update', { books: { AAPL: { bids, asks, time_ms: T0 }, MSFT: { bids: [level(1, 1, [])], asks: [] } } });
  await emit(page, 'state-part', { state: { orders: [
    orderRecord('1', 'BUY', 187.23, 300),
    orderRecord('2', 'BUY', 187.23, 200, { filledQuantity: 150 }),
    orderRecord('3', 'SELL', 187.28, 100),
    orderRecord('4', 'SELL', 187.3, 100, { status: 'CANCELED' }),
    orderRecord('5', 'BUY', 187.26, 100, { instrument: 'MSFT' }),
    orderRecord('6', 'BUY', 180.0, 50),
  ] } });
  await frame(page);
  const [bidRows, askRows] = await levelRows(page);
  assert.equal(bidRows.length, 12);
  assert.equal(askRows.length, 12);
  assert.deepEqual(bidRows.slice(0, 3).map((r) => [r.price, r.size, r.cumulative, r.venues, r.own]), [
    ['187.25', '100', '100', '2', ''], ['187.24', '100', '200', '2', ''], ['187.23', '100', '300', '2', 'B 350'],
  ]);
  assert.deepEqual(askRows.slice(0, 3).map((r) => [r.price, r.cumulative, r.own]), [
    ['187.27', '200', ''], ['187.28', '400', 'S 100'], ['187.29', '600', ''],
  ]);
  assert.deepEqual(bidRows.map((r) => r.tier), askRows.map((r) => r.tier));
  assert.notEqual(bidRows[0].tier, bidRows[1].tier);
  assert.equal(bidRows[0].title, 'NSDQ 60 \u00b7 ARCA 40');
  assert.equal(await page.textContent('.l2-offbook'), 'Own off the book: B 50 @ 180.00');

  // The venues toggle names them in place of the count.
  await page.click('.mv-toggle');
  await frame(page);
  assert.equal((await levelRows(page))[0][0].venues, 'NSDQ ARCA');

  // Clicking a level puts its price in the order bar as the trader's own limit.
  await page.selectOption('#ob-type', 'MARKET');
  await page.click('.l2-ask .l2-level >> nth=2');
  assert.equal(await page.inputValue('#ob-price'), '187.29');
  assert.equal(await page.inputValue('#ob-type'), 'LIMIT');
  assert.deepEqual(page.errors, []);
});

test('the pointer hotkeys place a limit at the price under the pointer, through place_order', async () => {
  const hotkeys = [
    { key: 'Shift+F', action: 'limit_buy_at_pointer', quantity: 25, price_offset: null },
    { key: 'Shift+G', action: 'limit_sell_at_pointer', quantity: null, price_offset: null },
  ];
  const page = await openWatching('AAPL', { answers: { get_hotkeys: { value: hotkeys } } });
  await emit(page, 'depth-update', { books: { AAPL: {
    bids: [level(187.25, 100, [['NSDQ', 100]]), level(187.2, 100, [['NSDQ', 100]])],
    asks: [level(187.27, 100, [['ARCA', 100]])],
  } } });
  await frame(page);
  await page.locator('#ob-qty').fill('40');
  await page.focus('#connect-btn');
  await page.keyboard.press('Shift+F'); // nothing under the pointer yet
  assert.equal(await page.textContent('#ob-status'), 'No price under the pointer');
  await page.hover('.l2-bid .l2-level >> nth=1');
  await page.keyboard.press('Shift+F');
  await page.hover('.l2-ask .l2-level >> nth=0');
  await page.keyboard.press('Shift+G');
  await settle(page);
  const orders = (await calls(page, 'place_order')).map(({ args }) => {
    const { pageMs, ...rest } = args;
    return rest;
  });
  assert.deepEqual(orders, [
    { symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 25, price: 187.2, tif: 'DAY', quotePriced: false },
    { symbol: 'AAPL', side: 'SELL', orderType: 'LIMIT', quantity: 40, price: 187.27, tif: 'DAY', quotePriced: false },
  ]);
  // Leaving the panel takes the price away.
  await page.mouse.move(5, 5);
  await page.keyboard.press('Shift+F');
  assert.equal(await page.textContent('#ob-status'), 'No price under the pointer');
});

test('candles from prints: minute boundaries, gaps, out-of-order prints, restored candles', async () => {
  const page = await browser.open();
  const M = 60000;
  const cases = [
    {
      name: 'one minute, in order',
      prints: [[T0, 10, 100], [T0 + 10000, 11, 50], [T0 + 59999, 9.5, 10]],
      candles: [[T0, 10, 11, 9.5, 9.5, 160]],
    },
    {
      name: 'a print on the boundary opens the next minute',
      prints: [[T0 + 59999, 10, 1], [T0 + M, 12, 2]],
      candles: [[T0, 10, 10, 10, 10, 1], [T0 + M, 12, 12, 12, 12, 2]],
    },
    {
      name: 'a minute without prints is a gap, not a flat candle',
      prints: [[T0, 10, 1], [T0 + 3 * M + 5, 11, 1]],
      candles: [[T0, 10, 10, 10, 10, 1], [T0 + 3 * M, 11, 11, 11, 11, 1]],
    },
    {
      name: 'an earlier print arriving late becomes the open; the latest stays the close',
      prints: [[T0 + 30000, 10, 1], [T0 + 50000, 10.5, 1], [T0 + 5000, 9, 1], [T0 + 40000, 12, 1]],
      candles: [[T0, 9, 12, 9, 10.5, 4]],
    },
    {
      name: 'a late print for an older minute changes that minute only',
      prints: [[T0 + M, 20, 1], [T0 + 2 * M, 21, 1], [T0 + M + 100, 25, 3]],
      candles: [[T0 + M, 20, 25, 20, 25, 4], [T0 + 2 * M, 21, 21, 21, 21, 1]],
    },
    {
      name: 'prints without a price or size are no trades; no size is no volume',
      prints: [[T0, null, 1], [T0, 0, 1], [T0 + 1, 10, null]],
      candles: [[T0, 10, 10, 10, 10, 0]],
    },
    {
      name: 'stored candles merge: the stored open, both extremes, the volumes added',
      stored: [[T0, 10, 10.5, 9.8, 10.2, 100], [T0 - M, 9, 9, 9, 9, 5]],
      prints: [[T0 + 30000, 10.6, 10], [T0 + 40000, 10.4, 10]],
      candles: [[T0 - M, 9, 9, 9, 9, 5], [T0, 10, 10.6, 9.8, 10.4, 120]],
    },
  ];
  const got = await page.evaluate(async (list) => {
    const { CandleSeries } = await import('/market_data.js');
    return list.map((c) => {
      const series = new CandleSeries();
      for (const [t, price, size] of c.prints) series.addPrint(t, price, size);
      if (c.stored) series.restore(c.stored.map(([t, o, h, l, cl, v]) => ({ t, o, h, l, c: cl, v })));
      return [c.name, series.stored().map(({ t, o, h, l, c: cl, v }) => [t, o, h, l, cl, v])];
    });
  }, cases);
  assert.deepEqual(got, cases.map((c) => [c.name, c.candles]));
});

function tape(symbol, count, from = 0, extra = {}) {
  const prints = [];
  for (let i = from; i < from + count; i++) {
    prints.push(Object.assign({
      seq: i, symbol, time_ms: T0 + i, price: 187.26, size: 100 + (i % 3) * 100, exchange: 'ARCA', bid: 187.25, ask: 187.27,
    }, extra));
  }
  return prints;
}

test('time & sales keeps a bounded history and draws only the rows on screen', async () => {
  const page = await openWatching('AAPL');
  const HISTORY = await page.evaluate(async () => (await import('/prints.js')).HISTORY);
  // More than the ring holds, in batches as the back end sends them.
  for (let from = 0; from < HISTORY + 700; from += 900) await emit(page, 'prints', { prints: tape('AAPL', 900, from) });
  await frame(page);
  const seen = await page.evaluate(async () => {
    const { marketState } = await import('/market_view.js');
    const ring = marketState().history.get('AAPL');
    const scroll = document.querySelector('.tns-scroll');
    return {
      size: ring.size,
      newest: ring.at(0).seq,
      oldest: ring.at(ring.size - 1).seq,
      rows: document.querySelectorAll('.tns-print').length,
      visible: Math.ceil(scroll.clientHeight / 18) + 1,
      spacer: document.querySelector('.tns-spacer').offsetHeight,
      first: document.querySelector('.tns-print:not(.hidden) .tns-size').textContent,
    };
  });
  const last = Math.ceil((HISTORY + 700) / 900) * 900 - 1;
  assert.equal(seen.size, HISTORY);
  assert.equal(seen.newest, last);
  assert.equal(seen.oldest, last - HISTORY + 1);
  assert.ok(seen.rows <= seen.visible, `${seen.rows} row elements for ${seen.visible} visible rows`);
  assert.equal(seen.spacer, HISTORY * 18);

  // Scrolled down, the rows read stay in place as prints come in; the rows drawn follow.
  await page.evaluate(() => {
    document.querySelector('.tns-scroll').scrollTop = 18 * 100;
  });
  await frame(page);
  const topBefore = await page.evaluate(() => document.querySelector('.tns-scroll').scrollTop);
  await emit(page, 'prints', { prints: tape('AAPL', 5, last + 1) });
  await frame(page);
  const topAfter = await page.evaluate(() => document.querySelector('.tns-scroll').scrollTop);
  assert.equal(topAfter - topBefore, 5 * 18);
});

test('time & sales rows: time with milliseconds, class colours, the size filter and the large-print mark', async () => {
  // The prints-per-second figure is rewritten on the panels' 250 ms tick: a fake clock moves
  // the page past it instead of racing it.
  const page = await openWatching('AAPL', {
    clock: T0 - 60000,
    answers: { get_config: { value: { broker_type: 'dxtrade', prints_min_size: 100, prints_large_size: 5000 } } },
  });
  await page.clock.pauseAt(T0);
  const quote = { bid: 10.0, ask: 10.05 };
  await emit(page, 'prints', { prints: [
    { seq: 1, symbol: 'AAPL', time_ms: Date.UTC(2026, 11, 15, 14, 30, 1, 7), price: 10.06, size: 100, exchange: 'NSDQ', ...quote },
    { seq: 2, symbol: 'AAPL', time_ms: T0 + 2000, price: 10.02, size: 50, exchange: 'IEX', ...quote },
    { seq: 3, symbol: 'AAPL', time_ms: T0 + 3000, price: 9.99, size: 8000, exchange: 'NYSE', ...quote },
    { seq: 4, symbol: 'AAPL', time_ms: T0 + 4000, price: 10.0, size: 300, exchange: 'ARCA', bid: null, ask: null },
    { seq: 5, symbol: 'MSFT', time_ms: T0 + 5000, price: 400, size: 900, exchange: 'ARCA', ...quote },
  ] });
  await page.clock.runFor(300); // a frame, and the figures' next tick
  assert.deepEqual(await tapeRows(page), [
    ['14:30:04.000 10.00 300 ARCA', 'pc-unknown'],
    ['14:30:03.000 9.99 8000 NYSE', 'pc-below-bid large'],
    ['14:30:01.007 10.06 100 NSDQ', 'pc-above-ask'],
  ]);
  assert.match(await page.textContent('.mv-rate'), /^4\/s$/);

  // The settings dialog shows both sizes; a saved change reaches the tape at once, history included.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('config-modal').classList.contains('hidden'));
  assert.deepEqual([await page.inputValue('#cfg-tape-min'), await page.inputValue('#cfg-tape-large')], ['100', '5000']);
  await page.click('#cfg-tape summary');
  await page.fill('#cfg-tape-min', '');
  await page.fill('#cfg-tape-large', ' 300 ');
  await page.click('#cfg-save');
  await settle(page);
  const [saved] = (await calls(page, 'save_config')).map((call) => call.args.config);
  assert.deepEqual([saved.prints_min_size, saved.prints_large_size], [null, 300]);
  // The back end answers with the values in force (an empty field is the default) and says so.
  await answer(page, 'get_config', { value: { broker_type: 'dxtrade', prints_min_size: 0, prints_large_size: 300 } });
  await emit(page, 'hotkeys-updated', null);
  await settle(page);
  await page.clock.runFor(50);
  assert.deepEqual(await tapeRows(page), [
    ['14:30:04.000 10.00 300 ARCA', 'pc-unknown large'],
    ['14:30:03.000 9.99 8000 NYSE', 'pc-below-bid large'],
    ['14:30:02.000 10.02 50 IEX', 'pc-between'],
    ['14:30:01.007 10.06 100 NSDQ', 'pc-above-ask'],
  ]);
});

// The tape's rows on screen, top first: [cells joined, classes after the fixed ones].
function tapeRows(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('.tns-print:not(.hidden)'))
    .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
    .map((row) => [Array.from(row.children).map((c) => c.textContent).join(' '), row.className.replace('tns-row tns-print ', '')]));
}

test('stale panels grey out, a lost stream says so, and they fill again after the reconnect', async () => {
  const page = await browser.open({ clock: T0 - 60000 });
  await page.clock.pauseAt(T0);
  await page.setViewportSize({ width: 1366, height: 768 });
  await connectPage(page, stateWith({}));
  await page.fill('#ob-symbol', 'AAPL');
  await page.press('#ob-symbol', 'Enter');
  // Ages are rewritten every 250 ms, so a reading lags by up to that: [low, high] seconds.
  const health = () => page.evaluate(() => ['level2', 'prints', 'chart'].map((id) => {
    const root = document.getElementById('mv-' + id);
    return [root.querySelector('.mv-age').textContent, root.classList.contains('stale'), root.classList.contains('lost')];
  }));
  const assertAge = (text, low, high) => {
    const match = /^(\d+\.\d) s$/.exec(text);
    assert.ok(match && Number(match[1]) >= low && Number(match[1]) <= high, `age "${text}" not within ${low}..${high} s`);
  };
  const book = { AAPL: { bids: [level(10, 100, [['NSDQ', 100]])], asks: [level(10.01, 100, [['ARCA', 100]])] } };
  await emit(page, 'depth-update', { books: book });
  await emit(page, 'prints', { prints: tape('AAPL', 1) });
  await page.clock.runFor(1000);
  for (const [age, stale, lost] of await health()) {
    assertAge(age, 0.7, 1.0);
    assert.deepEqual([stale, lost], [false, false]);
  }

  await page.clock.runFor(10000); // the book has not moved for 11 s; the tape is still fresh
  assert.deepEqual((await health()).map(([, stale]) => stale), [true, false, false]);
  await emit(page, 'depth-update', { books: book });
  await page.clock.runFor(300);
  const [age, stale, lost] = (await health())[0];
  assertAge(age, 0.0, 0.3);
  assert.deepEqual([stale, lost], [false, false]);

  await emit(page, 'market-reset', { reason: 'reconnect' });
  await page.clock.runFor(300);
  const lostText = 'Stream lost \u2014 reconnecting';
  assert.deepEqual(await health(), [[lostText, true, true], [lostText, true, true], [lostText, true, true]]);
  assert.equal(await page.locator('.l2-level:not(.empty)').count(), 0, 'the void book is cleared');

  await emit(page, 'depth-update', { books: book });
  await page.clock.runFor(300);
  assert.deepEqual((await health())[0].slice(1), [false, false]);
  assert.equal(await page.locator('.l2-level:not(.empty)').count(), 2);

  await emit(page, 'connection-status', { connected: true, account: 'A1', status: 'Stream lost' });
  await page.clock.runFor(300);
  assert.deepEqual((await health())[1], ['Stream lost', true, true]);
});

test('the watched set: order bar symbol first, then the pins; sent on every change and after connect', async () => {
  const page = await browser.open({ answers: { get_watchlist: { value: { symbols: ['msft', 'NVDA', 'MSFT'] } } } });
  await page.setViewportSize({ width: 1366, height: 768 });
  assert.equal((await calls(page, 'watch_symbols')).length, 0, 'nothing is watched before a connection');
  await connectPage(page, stateWith({}));
  await page.fill('#ob-symbol', 'aapl');
  await page.press('#ob-symbol', 'Enter');
  await page.click('.wl-pin');
  await page.click('.wl-chip[data-symbol="NVDA"] .wl-remove');
  await page.click('.wl-chip[data-symbol="MSFT"] .wl-symbol');
  await settle(page);
  const sets = (await calls(page, 'watch_symbols')).map(({ args }) => args.symbols);
  assert.deepEqual(sets, [
    ['MSFT', 'NVDA'],
    ['AAPL', 'MSFT', 'NVDA'],
    ['AAPL', 'MSFT', 'NVDA'],
    ['AAPL', 'MSFT'],
    ['MSFT', 'AAPL'],
  ]);
  assert.deepEqual((await calls(page, 'save_watchlist')).map(({ args }) => args.symbols), [['MSFT', 'NVDA', 'AAPL'], ['MSFT', 'AAPL']]);
  assert.equal(await page.inputValue('#ob-symbol'), 'MSFT');
  // Candles are asked for once per symbol.
  const asked = (await calls(page, 'get_candles')).map(({ args }) => args.symbol).sort();
  assert.deepEqual(asked, ['AAPL', 'MSFT', 'NVDA']);
});

test('the day\'s candles come back from get_candles and only changed minutes are stored, once a minute', async () => {
  const M = 60000;
  const stored = [{ t: T0 - M, o: 9, h: 9.5, l: 8.9, c: 9.2, v: 700 }];
  const page = await browser.open({ clock: T0 - M, answers: { get_candles: { value: { symbol: 'AAPL', candles: stored } } } });
  await page.clock.pauseAt(T0);
  await page.setViewportSize({ width: 1366, height: 768 });
  await connectPage(page, stateWith({}));
  await page.fill('#ob-symbol', 'AAPL');
  await page.press('#ob-symbol', 'Enter');
  await settle(page);
  await emit(page, 'prints', { prints: [
    { seq: 1, symbol: 'AAPL', time_ms: T0 + 1000, price: 10, size: 100, exchange: 'ARCA', bid: 9.99, ask: 10.01 },
    { seq: 2, symbol: 'AAPL', time_ms: T0 + M + 1000, price: 10.5, size: 50, exchange: 'ARCA', bid: 10.49, ask: 10.51 },
  ] });
  await page.clock.runFor(M);
  await settle(page);
  const first = await calls(page, 'store_candles');
  assert.deepEqual(first.map(({ args }) => args), [{ symbol: 'AAPL', candles: [
    { t: T0, o: 10, h: 10, l: 10, c: 10, v: 100 }, { t: T0 + M, o: 10.5, h: 10.5, l: 10.5, c: 10.5, v: 50 },
  ] }]);
  // The chart shows the restored minute before the new ones; the watchlist counts from its open.
  const series = await page.evaluate(async () => (await import('/market_view.js')).marketState().candles.get('AAPL').stored().map((c) => c.t));
  assert.deepEqual(series, [T0 - M, T0, T0 + M]);

  await emit(page, 'prints', { prints: [{ seq: 3, symbol: 'AAPL', time_ms: T0 + M + 2000, price: 10.4, size: 10, exchange: 'IEX', bid: 10.39, ask: 10.41 }] });
  await page.clock.runFor(M);
  await settle(page);
  const second = (await calls(page, 'store_candles')).slice(1);
  assert.deepEqual(second.map(({ args }) => args), [{ symbol: 'AAPL', candles: [{ t: T0 + M, o: 10.5, h: 10.5, l: 10.4, c: 10.4, v: 60 }] }]);
  await page.clock.runFor(M);
  assert.equal((await calls(page, 'store_candles')).length, 2, 'nothing changed, nothing stored');

  // Pinned, the symbol's change counts from the day's first candle, the restored one included.
  await page.click('.wl-pin');
  await page.clock.runFor(100);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.wl-chip[data-symbol="AAPL"] span'))
    .map((part) => part.textContent)), ['AAPL', '-- / --', '10.40', '+1.40 (+15.56%)', '\u00d7']);
});

test('the chart: candles from the prints, fills as markers, working orders, average price, bid and ask as lines', async () => {
  const hotkeys = [{ key: 'Shift+F', action: 'limit_buy_at_pointer', quantity: 5, price_offset: null }];
  const page = await openWatching('AAPL', { answers: { get_hotkeys: { value: hotkeys } } });
  const M = 60000;
  const base = Math.floor(Date.now() / M) * M - 10 * M;
  const prints = [];
  for (let i = 0; i < 40; i++) {
    prints.push({ seq: i, symbol: 'AAPL', time_ms: base + i * 15000, price: 100 + (i % 7) * 0.1, size: 100, exchange: 'ARCA', bid: 100, ask: 100.5 });
  }
  await emit(page, 'prints', { prints });
  await emit(page, 'quote-update', { prices: { AAPL: { symbol: 'AAPL', bid: 100.2, ask: 100.3, last: 100.25 } } });
  await emit(page, 'state-part', { state: {
    orders: [
      orderRecord('10', 'BUY', 99.5, 300),
      orderRecord('11', 'SELL', 100.6, 100, { status: 'COMPLETED', filledQuantity: 100, averagePrice: 100.6, transactionTime: new Date(base + 2 * M).toISOString() }),
    ],
    positions: [{ symbol: 'AAPL', quantity: 200, costBasis: 99.8 }],
  } });
  await page.evaluate(async () => (await import('/market_view.js')).chartReady());
  await frame(page);
  const shown = await page.evaluate(async () => {
    const chart = (await import('/market_view.js')).chartPanel();
    return {
      bars: chart.candles.data().length,
      volumes: chart.volume.data().length,
      lines: chart.lines.map((line) => line.title).sort(),
      quote: [chart.quoteShown.bid, chart.quoteShown.ask],
      markers: chart.markers.markers().map((m) => [m.shape, m.text]),
    };
  });
  assert.deepEqual(shown, {
    bars: 10, volumes: 10, lines: ['AVG 200', 'BUY 300'], quote: [100.2, 100.3], markers: [['arrowDown', 'S 100 @ 100.60']],
  });

  // The forming candle moves with the next print; a new minute adds a bar.
  await emit(page, 'prints', { prints: [{ seq: 41, symbol: 'AAPL', time_ms: base + 9 * M + 59000, price: 101.5, size: 5, exchange: 'IEX', bid: 100, ask: 100.5 }] });
  await frame(page);
  const forming = await page.evaluate(async () => {
    const data = (await import('/market_view.js')).chartPanel().candles.data();
    return [data.length, data[data.length - 1].close, data[data.length - 1].high];
  });
  assert.deepEqual(forming, [10, 101.5, 101.5]);

  // Clicking the chart puts the price under the pointer into the order bar; a pointer hotkey buys there.
  const box = await page.locator('#mv-chart-body').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.4);
  await page.mouse.down();
  await page.mouse.up();
  const clicked = Number(await page.inputValue('#ob-price'));
  assert.ok(clicked > 98 && clicked < 103, `price ${clicked}`);
  await page.keyboard.press('Shift+F');
  await settle(page);
  const [order] = (await calls(page, 'place_order')).map(({ args }) => args);
  assert.deepEqual([order.symbol, order.side, order.quantity, order.price, order.quotePriced], ['AAPL', 'BUY', 5, clicked, false]);
  assert.deepEqual(page.errors, []);
});
