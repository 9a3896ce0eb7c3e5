// The order bar and the keyboard: limit prices off the quote, sizing from buying power, key
// normalization, hotkey dispatch and its status texts, SEND checks, the Close/Cancel buttons,
// symbol lookup with its debounce, the quote line and borrow badge, and the global key order.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, emit, answer, release, stateWith, connectPage, settle } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

const DEFAULT_HOTKEYS = [
  { key: 'Shift+!', action: 'limit_buy', quantity: 1.0, price_offset: null },
  { key: 'Shift+@', action: 'limit_buy', quantity: 2.0, price_offset: null },
  { key: 'Alt+1', action: 'limit_sell', quantity: 1.0, price_offset: 0.05 },
  { key: 'Alt+2', action: 'limit_sell', quantity: 2.0, price_offset: 0.05 },
  { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null },
  { key: 'Shift+X', action: 'close_position', quantity: null, price_offset: null },
];

async function openConnected(options = {}) {
  const page = await browser.open(options);
  await connectPage(page);
  return page;
}

// A connected page whose timers move only when the test moves the fake clock.
async function openConnectedOnPausedClock() {
  const page = await browser.open({ clock: true });
  await page.clock.pauseAt(Date.UTC(2026, 11, 15, 14, 45));
  await connectPage(page);
  return page;
}

// Puts a symbol in the order bar without triggering a lookup answer the test did not ask for.
async function setSymbol(page, symbol) {
  await page.evaluate((s) => {
    document.getElementById('ob-symbol').value = s;
  }, symbol);
}

// The order arguments without pageMs, which every order carries: the milliseconds the page spent
// between the press and the command (checked here to be a plausible figure).
function orderArgs(list) {
  return list.map(({ args }) => {
    const { pageMs, ...rest } = args;
    if ('symbol' in args && ('orderType' in args || 'fraction' in args)) {
      assert.ok(Number.isFinite(pageMs) && pageMs >= 0 && pageMs < 5000, `pageMs ${pageMs}`);
    }
    return rest;
  });
}

const dispatch = (page, binding) => page.evaluate(async (b) => (await import('/order_bar.js')).dispatchHotkey(b), binding);
const status = (page) => page.textContent('#ob-status');

const LIMIT_CASES = [
  { name: 'buy joins the bid plus the offset', quote: { bid: 10, ask: 10.1 }, side: 'limit_buy', offset: 0.02, price: 10.02 },
  { name: 'sell joins the ask minus the offset', quote: { bid: 10, ask: 10.1 }, side: 'limit_sell', offset: 0.02, price: 10.08 },
  { name: 'a zero bid falls back to the last price', quote: { bid: 0, ask: 5.2, last: 5 }, side: 'limit_buy', offset: null, price: 5 },
  { name: 'a missing bid falls back to the last price', quote: { bid: null, ask: 5.2, last: 5 }, side: 'limit_buy', offset: 0.01, price: 5.01 },
  { name: 'a missing ask falls back to the last price', quote: { bid: 7.4, ask: null, last: 7.5 }, side: 'limit_sell', offset: 0.05, price: 7.45 },
  { name: 'cents are rounded half up (buy)', quote: { bid: 10.125, ask: 10.2 }, side: 'limit_buy', offset: 0, price: 10.13 },
  { name: 'cents are rounded half up (sell)', quote: { bid: 10, ask: 10.125 }, side: 'limit_sell', offset: 0, price: 10.13 },
  { name: 'sub-cent offsets round to the cent', quote: { bid: 20, ask: 20.05 }, side: 'limit_buy', offset: 0.004, price: 20 },
  { name: 'no quote at all', quote: null, side: 'limit_buy', offset: 0, price: null },
  { name: 'a quote without bid, ask or last', quote: { bid: null, ask: null, last: null }, side: 'limit_sell', offset: 0, price: null },
];

test('limit prices from the quote and the binding offset', async (t) => {
  const page = await openConnected();
  await setSymbol(page, ' aapl ');
  for (const c of LIMIT_CASES) {
    await t.test(c.name, async () => {
      await page.evaluate(() => window.__bridge.calls.splice(0));
      const symbol = c.quote ? 'AAPL' : 'NOQ';
      await setSymbol(page, symbol.toLowerCase());
      if (c.quote) await emit(page, 'state-update', { state: stateWith({ prices: { AAPL: Object.assign({ symbol: 'AAPL' }, c.quote) } }) });
      await dispatch(page, { key: 'F1', action: c.side, quantity: 100, price_offset: c.offset });
      const sent = await calls(page, 'place_order');
      if (c.price === null) {
        assert.equal(await status(page), 'No price data');
        assert.equal(sent.length, 0);
        return;
      }
      const side = c.side === 'limit_buy' ? 'BUY' : 'SELL';
      assert.deepEqual(orderArgs(sent), [{ symbol, side, orderType: 'LIMIT', quantity: 100, price: c.price, tif: 'DAY', quotePriced: true }]);
      assert.equal(await status(page), `${side === 'BUY' ? 'Bought' : 'Sold'} 100 ${symbol} @ ${c.price}`);
    });
  }
});

const BP_CASES = [
  { name: 'half of the buying power at the ask', bp: 10000, quote: { ask: 33, last: 32 }, action: 'fill_half_bp', status: '50% BP = 151 shares @ $33.00', qty: '151' },
  { name: 'all of it at the last price without an ask', bp: 10000, quote: { ask: null, last: 41.5 }, action: 'fill_full_bp', status: '100% BP = 240 shares @ $41.50', qty: '240' },
  { name: 'no buying power figure', bp: null, quote: { ask: 33 }, action: 'fill_full_bp', status: 'No buying power data' },
  { name: 'zero buying power', bp: 0, quote: { ask: 33 }, action: 'fill_full_bp', status: 'No buying power data' },
  { name: 'no price for the symbol', bp: 10000, quote: null, action: 'fill_half_bp', status: 'No price data' },
  { name: 'a zero ask with no last price', bp: 10000, quote: { ask: 0, last: null }, action: 'fill_half_bp', status: 'No price data' },
  { name: 'less than one share', bp: 10, quote: { ask: 33 }, action: 'fill_half_bp', status: 'Qty too small' },
];

test('quantity from buying power', async (t) => {
  const page = await openConnected();
  for (const [index, c] of BP_CASES.entries()) {
    await t.test(c.name, async () => {
      const symbol = 'BP' + index;
      await page.fill('#ob-qty', '1');
      await setSymbol(page, symbol);
      const prices = c.quote ? { [symbol]: Object.assign({ symbol, bid: null, last: null }, c.quote) } : {};
      await emit(page, 'state-update', { state: stateWith({ metrics: { stockBuyingPower: c.bp }, prices }) });
      await dispatch(page, { key: 'F2', action: c.action });
      assert.equal(await status(page), c.status);
      assert.equal(await page.inputValue('#ob-qty'), c.qty || '1');
    });
  }
  await setSymbol(page, '');
  await dispatch(page, { key: 'F2', action: 'fill_full_bp' });
  assert.equal(await status(page), 'Enter symbol first');
});

const KEY_CASES = [
  [{ key: 'b' }, 'B'],
  [{ key: 'B', shiftKey: true }, 'Shift+B'],
  [{ key: 'F5', ctrlKey: true }, 'Ctrl+F5'],
  [{ key: '1' }, '1'],
  [{ key: '!', shiftKey: true }, 'Shift+!'],
  [{ key: '1', altKey: true }, 'Alt+1'],
  [{ key: 'a', ctrlKey: true, altKey: true, shiftKey: true }, 'Ctrl+Alt+Shift+A'],
  [{ key: 'x', metaKey: true }, 'X'],
  [{ key: 'Enter' }, 'Enter'],
  [{ key: 'é' }, 'É'],
  [{ key: 'Shift', shiftKey: true }, null],
  [{ key: 'Control', ctrlKey: true }, null],
  [{ key: 'Alt', altKey: true }, null],
  [{ key: 'Meta', metaKey: true }, null],
];

test('key normalization', async (t) => {
  const page = await browser.open();
  for (const [init, expected] of KEY_CASES) {
    await t.test(JSON.stringify(init), async () => {
      assert.equal(await page.evaluate(async (i) => (await import('/order_bar.js')).normalizeKeyEvent(new KeyboardEvent('keydown', i)), init), expected);
    });
  }
});

test('real key presses reach the default bindings', async () => {
  const page = await browser.open({ answers: { get_hotkeys: { value: DEFAULT_HOTKEYS } } });
  await connectPage(page, stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 10, ask: 10.1, last: 10.05 } } }));
  await setSymbol(page, 'aapl');
  await page.keyboard.press('Shift+Digit1'); // the browser reports "!" with Shift held
  await page.keyboard.press('Alt+Digit2');
  await settle(page);
  assert.deepEqual((await calls(page, 'place_order')).map((c) => [c.args.side, c.args.quantity, c.args.price]),
    [['BUY', 1, 10], ['SELL', 2, 10.05]]);
});

test('a held hotkey sends one order, not one per auto-repeat', async () => {
  const hotkeys = [{ key: 'R', action: 'market_buy', quantity: 5, price_offset: null }];
  const page = await browser.open({ answers: { get_hotkeys: { value: hotkeys } } });
  await connectPage(page);
  await setSymbol(page, 'msft');
  for (let i = 0; i < 4; ++i) await page.keyboard.down('r'); // the later three arrive as repeats
  await page.keyboard.up('r');
  await page.keyboard.press('r'); // a fresh press is a new order
  await settle(page);
  assert.equal((await calls(page, 'place_order')).length, 2);
  assert.equal((await calls(page, 'refresh')).length, 0, 'a repeat of a binding is not the built-in key either');
});

test('a configured binding overrides the built-in key', async () => {
  const hotkeys = [
    { key: 'R', action: 'market_buy', quantity: 5, price_offset: null },
    { key: 'B', action: 'market_sell', quantity: 3, price_offset: null },
    { key: 'R', action: 'market_sell', quantity: 6, price_offset: null }, // a later duplicate wins
  ];
  const page = await browser.open({ answers: { get_hotkeys: { value: hotkeys } } });
  await connectPage(page);
  await setSymbol(page, 'msft');
  await page.keyboard.press('r');
  await page.keyboard.press('b');
  await settle(page);
  assert.deepEqual((await calls(page, 'place_order')).map((c) => [c.args.side, c.args.quantity, c.args.orderType]),
    [['SELL', 6, 'MARKET'], ['SELL', 3, 'MARKET']]);
  assert.equal((await calls(page, 'refresh')).length, 0);
  assert.equal(await page.getAttribute('#ob-buy', 'class'), 'active'); // b did not switch the side

  // A new table arrives with hotkeys-updated; r is the refresh key again.
  await answer(page, 'get_hotkeys', { value: [] });
  await emit(page, 'hotkeys-updated', null);
  await settle(page);
  await page.keyboard.press('r');
  await settle(page);
  assert.equal((await calls(page, 'refresh')).length, 1);
});

test('hotkey actions and their status texts', async (t) => {
  const page = await browser.open();
  await t.test('no symbol, then not connected: nothing is sent', async () => {
    await dispatch(page, { action: 'limit_buy', quantity: 1 });
    assert.equal(await status(page), 'Enter symbol first');
    await setSymbol(page, 'aapl');
    await dispatch(page, { action: 'limit_buy', quantity: 1 });
    assert.equal(await status(page), 'Not connected');
    assert.equal((await calls(page, 'place_order')).length, 0);
  });
  await connectPage(page, stateWith({
    positions: [{ symbol: 'AAPL', quantity: 100 }, { symbol: 'SHRT', quantity: -50 }],
    prices: { AAPL: { symbol: 'AAPL', bid: 10, ask: 10.1, last: 10.05 }, SHRT: { symbol: 'SHRT', bid: 4, ask: 4.2 } },
  }));
  await answer(page, 'place_order', { hold: true });
  await answer(page, 'close_symbol_position', { hold: true });

  const CASES = [
    {
      name: 'close_position prices a long off the ask',
      symbol: 'aapl', binding: { action: 'close_position', price_offset: 0.02 }, command: 'close_symbol_position',
      pending: 'Closing AAPL @ 10.08...', args: { symbol: 'AAPL', fraction: 1, price: 10.08 }, done: 'Closed AAPL',
    },
    {
      name: 'close_half prices a short off the bid',
      symbol: 'shrt', binding: { action: 'close_half' }, command: 'close_symbol_position',
      pending: 'Closing half SHRT @ 4...', args: { symbol: 'SHRT', fraction: 0.5, price: 4 }, done: 'Closed half SHRT',
    },
    {
      name: 'close_half without a quote sends no price',
      symbol: 'noq', binding: { action: 'close_half' }, command: 'close_symbol_position',
      pending: 'Closing half NOQ...', args: { symbol: 'NOQ', fraction: 0.5, price: null }, done: 'Closed half NOQ',
    },
    {
      name: 'market_sell with quantity 0 takes the quantity field',
      symbol: 'aapl', qty: '7', binding: { action: 'market_sell', quantity: 0 }, command: 'place_order',
      pending: 'Selling 7 AAPL...', args: { symbol: 'AAPL', side: 'SELL', orderType: 'MARKET', quantity: 7, price: null, tif: 'DAY', quotePriced: true },
      done: 'Sold 7 AAPL',
    },
    {
      name: 'market_buy with its own quantity',
      symbol: 'aapl', binding: { action: 'market_buy', quantity: 250 }, command: 'place_order',
      pending: 'Buying 250 AAPL...', args: { symbol: 'AAPL', side: 'BUY', orderType: 'MARKET', quantity: 250, price: null, tif: 'DAY', quotePriced: true },
      done: 'Bought 250 AAPL',
    },
    {
      name: 'limit_sell with a fractional field quantity',
      symbol: 'aapl', qty: '0.5', binding: { action: 'limit_sell' }, command: 'place_order',
      pending: 'Selling 0.5 AAPL @ 10.1...', args: { symbol: 'AAPL', side: 'SELL', orderType: 'LIMIT', quantity: 0.5, price: 10.1, tif: 'DAY', quotePriced: true },
      done: 'Sold 0.5 AAPL @ 10.1',
    },
    {
      name: 'a broker failure',
      symbol: 'aapl', binding: { action: 'limit_buy', quantity: 1 }, command: 'place_order',
      pending: 'Buying 1 AAPL @ 10...', args: { symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 1, price: 10, tif: 'DAY', quotePriced: true },
      error: 'Insufficient buying power', done: 'Error: Insufficient buying power',
    },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      await page.evaluate(() => window.__bridge.calls.splice(0));
      await setSymbol(page, c.symbol);
      await page.fill('#ob-qty', c.qty || '1');
      const running = dispatch(page, c.binding);
      await page.waitForFunction((name) => window.__bridge.held.some((h) => h.name === name), c.command);
      assert.equal(await status(page), c.pending);
      assert.deepEqual(orderArgs(await calls(page, c.command)), [c.args]);
      await release(page, c.command, c.error ? { error: c.error } : { value: 'OK' });
      await running;
      assert.equal(await status(page), c.done);
    });
  }

  const REFUSALS = [
    { name: 'no quantity anywhere', qty: '', binding: { action: 'market_buy' }, status: 'No quantity' },
    { name: 'a zero quantity field', qty: '0', binding: { action: 'limit_buy' }, status: 'No quantity' },
    { name: 'a negative binding quantity', qty: '5', binding: { action: 'limit_sell', quantity: -5 }, status: 'No quantity' },
    { name: 'an unknown action', qty: '1', binding: { action: 'stop_buy' }, status: 'Unknown action: stop_buy' },
  ];
  for (const c of REFUSALS) {
    await t.test(c.name, async () => {
      await page.evaluate(() => window.__bridge.calls.splice(0));
      await setSymbol(page, 'aapl');
      await page.fill('#ob-qty', c.qty);
      await dispatch(page, c.binding);
      assert.equal(await status(page), c.status);
      assert.equal((await page.evaluate(() => window.__bridge.calls)).length, 0);
    });
  }
});

const SEND_CASES = [
  { name: 'no symbol', symbol: '  ', qty: '10', type: 'LIMIT', price: '12', status: 'Enter symbol' },
  { name: 'no quantity', symbol: 'aapl', qty: '', type: 'LIMIT', price: '12', status: 'Enter quantity' },
  { name: 'zero quantity', symbol: 'aapl', qty: '0', type: 'LIMIT', price: '12', status: 'Enter quantity' },
  { name: 'limit without price', symbol: 'aapl', qty: '10', type: 'LIMIT', price: '', status: 'Enter price' },
  { name: 'limit at zero', symbol: 'aapl', qty: '10', type: 'LIMIT', price: '0', status: 'Enter price' },
  {
    name: 'a limit order', symbol: ' aapl ', qty: '10', type: 'LIMIT', price: '12.34', tif: 'GTC', side: 'SELL',
    args: { symbol: 'AAPL', side: 'SELL', orderType: 'LIMIT', quantity: 10, price: 12.34, tif: 'GTC', quotePriced: false }, status: 'Order sent',
  },
  {
    name: 'a market order sends no price', symbol: 'msft', qty: '3', type: 'MARKET', price: '99',
    args: { symbol: 'MSFT', side: 'BUY', orderType: 'MARKET', quantity: 3, price: null, tif: 'DAY', quotePriced: true }, status: 'Order sent',
  },
  {
    name: 'a refused order', symbol: 'msft', qty: '3', type: 'MARKET', price: '', error: 'Not connected',
    args: { symbol: 'MSFT', side: 'BUY', orderType: 'MARKET', quantity: 3, price: null, tif: 'DAY', quotePriced: true }, status: 'Error: Not connected',
  },
];

test('SEND checks its fields in order and sends the order bar', async (t) => {
  const page = await openConnected();
  await answer(page, 'place_order', { hold: true });
  for (const c of SEND_CASES) {
    await t.test(c.name, async () => {
      await page.evaluate(() => window.__bridge.calls.splice(0));
      await page.click(c.side === 'SELL' ? '#ob-sell' : '#ob-buy');
      await page.fill('#ob-symbol', c.symbol);
      await page.fill('#ob-qty', c.qty);
      await page.selectOption('#ob-type', c.type);
      assert.equal(await page.isDisabled('#ob-price'), c.type !== 'LIMIT');
      if (c.type === 'LIMIT') await page.fill('#ob-price', c.price);
      await page.selectOption('#ob-tif', c.tif || 'DAY');
      await page.click('#ob-send');
      if (!c.args) {
        assert.equal(await status(page), c.status);
        assert.equal((await calls(page, 'place_order')).length, 0);
        return;
      }
      await page.waitForFunction(() => window.__bridge.held.length === 1);
      assert.equal(await status(page), 'Sending...');
      assert.equal(await page.isDisabled('#ob-send'), true);
      assert.deepEqual(orderArgs(await calls(page, 'place_order')), [c.args]);
      await release(page, 'place_order', c.error ? { error: c.error } : { value: 'OK' });
      await settle(page);
      assert.equal(await status(page), c.status);
      assert.equal(await page.isDisabled('#ob-send'), false);
    });
  }
  const opacity = await page.$eval('#ob-price', (e) => getComputedStyle(e).opacity);
  assert.equal(opacity, '0.4');
});

test('Close buttons price the close off the quote with a 0.05 offset', async () => {
  const page = await openConnected();
  await emit(page, 'state-update', {
    state: stateWith({
      positions: [
        { symbol: 'AAPL', quantity: 100, positionKey: { positionCode: 'PC-1' } },
        { symbol: 'SHRT', quantity: -40, positionKey: { positionCode: 'PC-2' } },
        { symbol: 'NOQ', quantity: 5 },
      ],
      prices: { AAPL: { symbol: 'AAPL', bid: 10, ask: 10.2 }, SHRT: { symbol: 'SHRT', bid: 10, ask: 10.2 } },
    }),
  });
  const buttons = page.locator('#positions-body .btn-close');
  await buttons.nth(0).click();
  await buttons.nth(1).click();
  await buttons.nth(2).click();
  await settle(page);
  assert.deepEqual(orderArgs(await calls(page, 'close_symbol_position')), [
    { symbol: 'AAPL', fraction: 1, price: 10.15 },
    { symbol: 'SHRT', fraction: 1, price: 10.05 },
    { symbol: 'NOQ', fraction: 1, price: null },
  ]);
  assert.equal(await status(page), 'Closed NOQ');
  await answer(page, 'close_symbol_position', { error: 'No position found for AAPL' });
  await buttons.nth(0).click();
  await settle(page);
  assert.equal(await status(page), 'Close error: No position found for AAPL');
});

test('symbol lookup waits 350 ms after the last keystroke', async () => {
  const page = await browser.open({
    clock: true,
    answers: { search_symbol: { value: { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' } } },
  });
  await page.clock.pauseAt(Date.UTC(2026, 11, 15, 14, 40));
  await connectPage(page, stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 190.1, ask: 190.12, last: 190.11 } } }));
  await page.click('#ob-symbol');
  await page.keyboard.type('AAP');
  await page.clock.runFor(200);
  await page.keyboard.type('L');
  await page.clock.runFor(349);
  assert.equal((await calls(page, 'search_symbol')).length, 0);
  await page.clock.runFor(1);
  await settle(page);
  assert.deepEqual((await calls(page, 'search_symbol')).map((c) => c.args), [{ query: 'AAPL' }]);
  assert.deepEqual((await calls(page, 'subscribe_quotes')).map((c) => c.args), [{ symbols: ['AAPL'] }]);
  assert.equal(await page.textContent('#ob-symbol-name'), 'Apple Inc.');
  assert.deepEqual([await page.textContent('#ob-borrow'), await page.getAttribute('#ob-borrow', 'class')], ['ETB', 'etb']);
  assert.deepEqual(await page.$$eval('#ob-quote > :not(.q-age)', (es) => es.map((e) => [e.className, e.textContent])),
    [['q-bid', '190.10'], ['q-sep', ' / '], ['q-ask', '190.12'], ['q-last', 'Last: 190.11']]);

  // Emptying the field clears the name and schedules nothing.
  await page.fill('#ob-symbol', '');
  await page.clock.runFor(1000);
  assert.equal((await calls(page, 'search_symbol')).length, 1);
  assert.equal(await page.textContent('#ob-symbol-name'), '');

  // Enter looks up at once; an unknown symbol clears name and badge, a failure clears the name.
  await answer(page, 'search_symbol', { value: null });
  await page.fill('#ob-symbol', 'zzzz');
  await page.press('#ob-symbol', 'Enter');
  await settle(page);
  assert.deepEqual((await calls(page, 'search_symbol')).slice(1).map((c) => c.args), [{ query: 'zzzz' }]);
  assert.deepEqual([await page.textContent('#ob-symbol-name'), await page.textContent('#ob-borrow')], ['', '']);
  await answer(page, 'search_symbol', { value: { symbol: null, description: null, borrow_status: 'HTB' } });
  await page.press('#ob-symbol', 'Enter');
  await settle(page);
  assert.equal(await page.textContent('#ob-symbol-name'), 'ZZZZ'); // no symbol in the answer: the query upper-cased
  assert.equal(await page.getAttribute('#ob-borrow', 'class'), 'htb');
  await answer(page, 'search_symbol', { error: 'Not connected' });
  await page.press('#ob-symbol', 'Enter');
  await settle(page);
  assert.equal(await page.textContent('#ob-symbol-name'), '');
  assert.equal((await calls(page, 'place_order')).length, 0); // Enter never sends an order
});

test('a slow lookup answer for earlier text does not label the current symbol', async () => {
  // A fake clock: on a busy machine more than 350 ms can pass between filling the field and
  // pressing Enter, and the debounced lookup would then add a third call.
  const page = await openConnectedOnPausedClock();
  await answer(page, 'search_symbol', { hold: true });
  await page.fill('#ob-symbol', 'ibm');
  await page.press('#ob-symbol', 'Enter');
  await page.fill('#ob-symbol', 'msft');
  await page.press('#ob-symbol', 'Enter');
  await page.waitForFunction(() => window.__bridge.held.length === 2);
  await release(page, 'search_symbol', { value: { symbol: 'IBM', description: 'International Business Machines' } });
  await release(page, 'search_symbol', { value: { symbol: 'MSFT', description: 'Microsoft Corp' } });
  await settle(page);
  assert.equal(await page.textContent('#ob-symbol-name'), 'Microsoft Corp');
  assert.deepEqual((await calls(page, 'subscribe_quotes')).map((c) => c.args.symbols[0]), ['MSFT']);

  // Typing cancels a lookup still on its way, also before the next one starts (the fake clock
  // holds the 350 ms debounce): IBM's answer must not label IBMX.
  const clocked = await openConnectedOnPausedClock();
  await answer(clocked, 'search_symbol', { hold: true });
  await clocked.fill('#ob-symbol', 'ibm');
  await clocked.press('#ob-symbol', 'Enter');
  await clocked.waitForFunction(() => window.__bridge.held.length === 1);
  await clocked.press('#ob-symbol', 'x');
  await release(clocked, 'search_symbol', { value: { symbol: 'IBM', description: 'International Business Machines' } });
  await settle(clocked);
  assert.equal(await clocked.inputValue('#ob-symbol'), 'ibmx');
  assert.equal(await clocked.textContent('#ob-symbol-name'), '');
  assert.equal((await calls(clocked, 'subscribe_quotes')).length, 0);
});

test('quote line and borrow badge follow state updates', async () => {
  const page = await openConnected();
  await setSymbol(page, 'tsla');
  const instruments = (fields) => [{ symbol: 'TSLA', additionalFields: fields }, { symbol: 'OTHER', additionalFields: {} }];
  const CASES = [
    [{ VELOCITY_EASY_TO_BORROW: 'true' }, 'ETB', 'etb'],
    [{ VISION_EASY_TO_BORROW: 'false', VELOCITY_EASY_TO_BORROW: 'TRUE' }, 'HTB', 'htb'],
    [{ VISION_EASY_TO_BORROW: 'true' }, 'ETB', 'etb'],
  ];
  for (const [fields, badge, cls] of CASES) {
    await emit(page, 'state-update', { state: stateWith({ instruments: instruments(fields) }) });
    assert.deepEqual([await page.textContent('#ob-borrow'), await page.getAttribute('#ob-borrow', 'class')], [badge, cls]);
  }
  await emit(page, 'state-update', { state: stateWith({ prices: { TSLA: { symbol: 'TSLA', ask: 250.5, bid: null, last: null } } }) });
  assert.deepEqual(await page.$$eval('#ob-quote > :not(.q-age)', (es) => es.map((e) => e.textContent)), ['250.50']);
  await emit(page, 'state-update', { state: stateWith({ prices: { TSLA: { symbol: 'TSLA', ask: null, bid: null, last: null } } }) });
  assert.equal(await page.$$eval('#ob-quote > :not(.q-age)', (es) => es.length), 0);
});

test('b and s set the side, fill the price and focus the symbol; typing is never a command', async () => {
  const page = await browser.open();
  await page.keyboard.press('b'); // disconnected: nothing
  assert.equal(await page.evaluate(() => document.activeElement.id), '');
  await connectPage(page, stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 10, ask: 10.1, last: 10.05 } } }));
  await setSymbol(page, 'aapl');
  await page.keyboard.press('s');
  assert.deepEqual(
    [await page.getAttribute('#ob-sell', 'class'), await page.inputValue('#ob-price'), await page.evaluate(() => document.activeElement.id)],
    ['active', '10.00', 'ob-symbol']);
  assert.equal(await page.inputValue('#ob-symbol'), 'aapl'); // the s was not typed
  // Focus is in the symbol field now, its text selected: the b is typed, over the old symbol.
  await page.keyboard.press('b');
  assert.equal(await page.inputValue('#ob-symbol'), 'b');
  assert.equal(await page.getAttribute('#ob-sell', 'class'), 'active');
  await page.evaluate(() => document.activeElement.blur());
  await setSymbol(page, 'aapl');
  await page.keyboard.press('b');
  assert.deepEqual([await page.getAttribute('#ob-buy', 'class'), await page.inputValue('#ob-price')], ['active', '10.10']);
});

test('global key order: Escape and Ctrl+w work everywhere, the dialog silences hotkeys', async () => {
  const page = await browser.open({ answers: { get_hotkeys: { value: DEFAULT_HOTKEYS } } });
  await connectPage(page);
  await page.click('#ob-symbol');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('config-modal').classList.contains('hidden'));
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('t');
  await page.keyboard.press('Shift+X');
  await page.keyboard.press('Control+w');
  await settle(page);
  assert.equal((await calls(page, 'save_theme')).length, 0);
  assert.equal((await calls(page, 'close_symbol_position')).length, 0);
  assert.equal((await calls(page, 'close_window')).length, 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#config-modal'), false);
  assert.equal((await calls(page, 'save_config')).length, 0);
  await page.keyboard.press('Control+w');
  await settle(page);
  assert.equal((await calls(page, 'close_window')).length, 2);
});

test('splash: keys in the first 50 ms do not dismiss it, the next one is consumed', async () => {
  const page = await browser.open({ clock: true, keepSplash: true, answers: { get_hotkeys: { value: DEFAULT_HOTKEYS } } });
  await page.clock.pauseAt(Date.UTC(2026, 11, 15, 15, 0));
  await page.evaluate(async () => (await import('/splash.js')).showSplash()); // shown at a known instant of the paused clock
  await page.keyboard.press('t');
  assert.equal(await page.evaluate(async () => (await import('/splash.js')).splashOpen), true);
  await page.clock.runFor(50);
  await page.keyboard.press('t');
  assert.equal(await page.evaluate(async () => (await import('/splash.js')).splashOpen), false);
  assert.equal((await calls(page, 'save_theme')).length, 0); // consumed: no theme change
  assert.equal(await page.isVisible('#hotkey-splash'), true); // still fading out
  await page.clock.runFor(300);
  assert.equal(await page.isVisible('#hotkey-splash'), false);
  await page.keyboard.press('t');
  await settle(page);
  assert.deepEqual((await calls(page, 'save_theme')).map((c) => c.args), [{ theme: 'terminal' }]);
});

test('splash: dismisses itself after 4 s and lists the trading bindings', async () => {
  const page = await browser.open({ clock: true, keepSplash: true, answers: { get_hotkeys: { value: DEFAULT_HOTKEYS } } });
  await page.clock.pauseAt(Date.UTC(2026, 11, 15, 15, 0));
  const trading = await page.$$eval('#splash-trading-keys > span', (es) => es.map((e) => e.textContent));
  assert.deepEqual(trading, [
    'Shift+!', 'Limit Buy (1)', 'Shift+@', 'Limit Buy (2)', 'Alt+1', 'Limit Sell (1)', 'Alt+2', 'Limit Sell (2)',
    'Shift+C', 'Close Half', 'Shift+X', 'Close Position',
  ]);
  const app = await page.$$eval('#splash-app-keys > span', (es) => es.map((e) => e.textContent));
  assert.deepEqual(app.slice(0, 4), ['Esc', 'Config', 'c', 'Connect']);
  assert.equal(app.length, 22);
  assert.deepEqual(app.slice(12, 14), ['m', 'Market view']);
  await page.clock.runFor(4400);
  assert.equal(await page.evaluate(async () => (await import('/splash.js')).splashOpen), false);
  await page.click('#toolbar'); // then keys act normally: typing into a field
  await connectPage(page);
  await page.click('#ob-symbol');
  await page.keyboard.type('q');
  assert.equal(await page.inputValue('#ob-symbol'), 'q');

  // "?" shows it again; with no bindings the trading column says so.
  await answer(page, 'get_hotkeys', { value: [] });
  await emit(page, 'hotkeys-updated', null);
  await settle(page);
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Shift+Slash');
  assert.equal(await page.evaluate(async () => (await import('/splash.js')).splashOpen), true);
  assert.equal(await page.textContent('#splash-trading-keys'), 'No hotkeys configured');
});
