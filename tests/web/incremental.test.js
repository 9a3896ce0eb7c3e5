// The tables are kept row by row and quotes travel alone between states: whatever sequence of
// changes reaches the page, the screen must be exactly what a page drawing the same account
// from scratch shows, and a quote must touch nothing but its own positions' marks.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, emit, stateWith, connectPage } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

// A small seeded generator, so a failing sequence can be replayed.
function generator(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

const SYMBOLS = ['AAPL', 'MSFT', 'NVDA', 'TSLA', 'AMD', 'F'];
const time = (step) => new Date(Date.UTC(2026, 11, 15, 14, 0, 0) + step * 1000).toISOString();
const round2 = (x) => Math.round(x * 100) / 100;

// Marks are drawn at the next display frame.
const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));

// Everything the tables and the quote line show, as text and classes. Like the quote line's age,
// a mark's staleness counts time, not changes: a page that saw the quote later has a fresher one.
async function snapshot(page) {
  await nextFrame(page);
  return page.evaluate(() => {
    const fresh = (cls) => cls.replace(/ stale\b/, '');
    const title = (text) => (/^Quote .*old/.test(text) ? '' : text);
    const table = (id) => Array.from(document.getElementById(id).rows).map((row) => [
      row.className,
      Array.from(row.cells).map((cell) => [cell.textContent, fresh(cell.className), title(cell.title),
        Array.from(cell.querySelectorAll('button')).map((b) => b.className + ':' + b.textContent).join()]),
    ]);
    const text = (id) => document.getElementById(id).textContent;
    const hidden = (id) => document.getElementById(id).classList.contains('hidden');
    return {
      positions: table('positions-body'),
      orders: table('orders-body'),
      counts: [text('pos-count'), text('ord-count'), hidden('positions-empty'), hidden('orders-empty')],
      metrics: ['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin'].map((id) => [text(id), document.getElementById(id).className]),
      // The quote's age counts time, not changes: a page that saw the quote later shows a younger one.
      quote: Array.from(document.getElementById('ob-quote').children).filter((child) => child.className !== 'q-age')
        .map((child) => child.className + ':' + child.textContent),
      theme: document.documentElement.getAttribute('data-theme'),
    };
  });
}

async function setSymbol(page, symbol) {
  await page.evaluate((s) => {
    document.getElementById('ob-symbol').value = s;
  }, symbol);
}

// The broker's side of a random session: positions, the orders it currently lists, quotes. Orders
// often share a time (the table then keeps them in the order they first appeared), a change may
// keep an order's time or move it to the top, and fills on a symbol change the P&L of its other
// orders. The page may also switch the account (a new session history) or lose the connection
// (the tables are cleared, the history kept).
function randomSession(seed) {
  const random = generator(seed);
  const positions = new Map(SYMBOLS.slice(0, 4).map((symbol, i) => [symbol, {
    symbol, positionKey: { positionCode: 'PC-' + symbol }, quantity: (i % 2 ? -1 : 1) * 100, cost: 1000 + i, costBasis: 10 + i,
  }]));
  const orders = new Map(); // chain id -> latest record, in order of first appearance
  let listed = []; // the chain ids the broker sends now
  const prices = {};
  let step = 0;
  let nextId = 1;
  let metrics = { equity: 100000, stockBuyingPower: 400000, openPl: 10, dayClosedPl: -5, initialMargin: 2000 };
  const accounts = [{ id: 'A1', accountCode: 'ACC', paperMoney: true }, { id: 'A2', accountCode: 'ACC2', paperMoney: true }];
  let account = accounts[0];
  let lastTime = time(0);
  let accountsSent = false; // the page lists the accounts once a whole state has come

  const state = () => stateWith({
    current_account: account,
    accounts,
    metrics, positions: Array.from(positions.values()), orders: listed.map((id) => orders.get(id)), prices,
  });

  function change() {
    step++;
    const kind = random.pick(['quote', 'quote', 'quote', 'new', 'new', 'fill', 'fill', 'fill', 'cancel', 'reject', 'flip', 'drop',
      'metrics', 'theme', 'switch', 'reconnect']);
    const working = listed.filter((id) => !['FILLED', 'CANCELLED', 'REJECTED'].includes(orders.get(id).status));
    if (kind === 'quote') {
      const moved = {};
      for (let i = 0, n = 1 + random.int(3); i < n; i++) {
        const symbol = random.pick(SYMBOLS);
        const bid = round2(10 + random.next() * 100);
        const quote = random.int(5) === 0 ? { symbol, bid: null, ask: null, last: bid }
          : { symbol, bid, ask: round2(bid + 0.02), last: random.int(3) ? round2(bid + 0.01) : null };
        prices[symbol] = quote;
        moved[symbol] = quote;
      }
      // The back end sends quotes alone, or along with other changes in a state-part.
      return random.int(4) === 0 ? { event: 'state-part', payload: { state: { prices: moved } } }
        : { event: 'quote-update', payload: { prices: moved } };
    }
    if (kind === 'theme') return { key: 't' };
    if (kind === 'switch' && accountsSent) {
      // The other account's session starts from what its broker lists now.
      account = accounts[account === accounts[0] ? 1 : 0];
      for (const id of Array.from(orders.keys())) if (!listed.includes(id)) orders.delete(id);
      return { select: account.id, then: { event: 'state-update', payload: { state: state() } } };
    }
    if (kind === 'reconnect') return { reconnect: true, then: { event: 'state-update', payload: { state: state() } } };
    let part; // what changed, as a state-part carries it
    if (kind === 'new' || working.length === 0) {
      const id = String(nextId++);
      const symbol = random.pick(SYMBOLS);
      if (random.int(3) !== 0) lastTime = time(step);
      orders.set(id, {
        orderChainId: id, orderId: 'o' + id, instrument: symbol, side: random.pick(['BUY', 'SELL']), type: random.pick(['LIMIT', 'MARKET']),
        status: 'WORKING', quantity: 100, filledQuantity: 0, limitPrice: round2(10 + random.next() * 50), averagePrice: null,
        transactionTime: lastTime, legs: [{ positionEffect: random.pick(['OPENING', 'OPENING', 'CLOSING']) }],
      });
      listed.push(id);
      part = { orders: [orders.get(id)] };
      // The broker lists recent orders only: some drop out of its list and stay in the session.
      if (listed.length > 8) listed = listed.slice(random.int(3));
    } else if (kind === 'fill' || kind === 'cancel' || kind === 'reject') {
      const id = random.pick(working);
      const order = Object.assign({}, orders.get(id));
      if (random.int(4) !== 0) order.transactionTime = lastTime = time(step);
      if (kind === 'fill') {
        order.filledQuantity = random.int(2) ? 100 : 40;
        order.status = order.filledQuantity === 100 ? 'FILLED' : 'PARTIALLY_FILLED';
        order.averagePrice = round2(10 + random.next() * 50);
      } else if (kind === 'cancel') {
        order.status = 'CANCELLED';
      } else {
        order.status = 'REJECTED';
        order.rejectReason = 'Insufficient buying power ' + step;
      }
      orders.set(id, order);
      part = { orders: [order] };
    } else if (kind === 'flip') {
      const position = positions.get(random.pick(Array.from(positions.keys())));
      positions.set(position.symbol, Object.assign({}, position, { quantity: -position.quantity || 50, cost: position.cost + 1 }));
      part = { positions: Array.from(positions.values()) };
    } else if (kind === 'drop') {
      const symbol = random.pick(SYMBOLS);
      if (positions.has(symbol)) positions.delete(symbol);
      else positions.set(symbol, { symbol, positionKey: { positionCode: 'PC-' + symbol }, quantity: 0, cost: null, costBasis: 5 });
      part = { positions: Array.from(positions.values()) };
    } else {
      metrics = Object.assign({}, metrics, { equity: round2(metrics.equity + random.next() * 10 - 5), openPl: round2(random.next() * 40 - 20) });
      part = { metrics };
    }
    // Whole states (connect, refresh, account changes) and parts come mixed.
    if (random.int(3) === 0) {
      accountsSent = true;
      return { event: 'state-update', payload: { state: state() } };
    }
    return { event: 'state-part', payload: { state: part } };
  }

  // What a page that saw the whole session would draw from scratch: every order ever listed, at
  // its latest record, in order of first appearance.
  const history = () => stateWith(Object.assign(state(), { orders: Array.from(orders.values()) }));
  return { change, history, prices: () => prices };
}

test('any sequence of whole states, parts and quotes ends on the screen a full render shows', async () => {
  for (const seed of [7, 20261215]) {
    const session = randomSession(seed);
    const page = await browser.open();
    await connectPage(page);
    await setSymbol(page, 'AAPL');
    let theme = null;
    for (let checkpoint = 0; checkpoint < 4; checkpoint++) {
      for (let i = 0; i < 40; i++) {
        const change = session.change();
        if (change.key) {
          await page.keyboard.press(change.key);
          theme = await page.getAttribute('html', 'data-theme');
        } else if (change.select) {
          await page.selectOption('#account-select', change.select);
          await page.evaluate(() => document.activeElement.blur());
          await emit(page, change.then.event, change.then.payload);
        } else if (change.reconnect) {
          await emit(page, 'connection-status', { connected: false, account: null, status: 'Disconnected' });
          await connectPage(page);
          await emit(page, change.then.event, change.then.payload);
        } else {
          await emit(page, change.event, change.payload);
        }
      }
      const fresh = await browser.open();
      await connectPage(fresh);
      await setSymbol(fresh, 'AAPL');
      if (theme) await fresh.evaluate(async (t) => (await import('/themes.js')).applyTheme(t), theme);
      await emit(fresh, 'state-update', { state: session.history() });
      assert.deepEqual(await snapshot(page), await snapshot(fresh), `seed ${seed}, checkpoint ${checkpoint}`);
      await fresh.context().close();
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

function order(i, extra = {}) {
  return Object.assign({
    orderChainId: String(900000 + i), orderId: String(500000 + i), instrument: 'SYM' + (i % 40), side: i % 2 ? 'BUY' : 'SELL',
    type: 'LIMIT', status: 'WORKING', quantity: 100, filledQuantity: 0, limitPrice: 10 + i / 100, averagePrice: null,
    transactionTime: time(i), legs: [{ positionEffect: 'OPENING' }],
  }, extra);
}

// Records which rows of the two tables change, by their first cell, and whether a table was
// emptied or refilled.
async function watchTables(page) {
  await page.evaluate(() => {
    window.touchedRows = new Set();
    const label = (row) => row.cells[0].textContent + '@' + row.cells[row.cells.length - 3].textContent;
    const note = (records) => {
      for (const record of records) {
        const node = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
        const row = node.closest('tr');
        if (row) {
          window.touchedRows.add(label(row));
        } else {
          for (const moved of [...record.addedNodes, ...record.removedNodes]) window.touchedRows.add('moved:' + label(moved));
        }
      }
    };
    for (const id of ['positions-body', 'orders-body']) {
      new MutationObserver(note).observe(document.getElementById(id), { subtree: true, childList: true, attributes: true, characterData: true });
    }
  });
}
const touched = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve(Array.from(window.touchedRows).sort()), 0)));

test('a quote touches only its own positions\' marks and a fill among 300 orders touches its own row only', async () => {
  const page = await browser.open();
  const orders = Array.from({ length: 300 }, (_, i) => order(i));
  const positions = Array.from({ length: 50 }, (_, i) => ({ symbol: 'SYM' + i, positionKey: { positionCode: 'PC' + i }, quantity: 100, cost: 1, costBasis: 1 }));
  const prices = { SYM1: { symbol: 'SYM1', bid: 1, ask: 2, last: 1.5 } };
  await connectPage(page, stateWith({ positions, orders, prices }));
  await setSymbol(page, 'SYM1');
  await nextFrame(page);
  await watchTables(page);

  await emit(page, 'quote-update', { prices: { SYM1: { symbol: 'SYM1', bid: 1.25, ask: 2.25, last: 1.75 }, SYM2: { symbol: 'SYM2', bid: 3, ask: 4, last: 3.5 } } });
  assert.deepEqual(await page.$$eval('#ob-quote > :not(.q-age)', (parts) => parts.map((p) => p.textContent)), ['1.25', ' / ', '2.25', 'Last: 1.75']);
  await nextFrame(page);
  // Labelled by P&L per share: the two positions' marks, nothing of the orders.
  assert.deepEqual(await touched(page), ['SYM1@+0.75', 'SYM2@+2.50']);
  await page.evaluate(() => {
    window.touchedRows.clear();
  });
  // The same state again: nothing to write.
  await emit(page, 'state-update', { state: stateWith({ positions, orders, prices: Object.assign({}, prices, { SYM1: { symbol: 'SYM1', bid: 1.25, ask: 2.25, last: 1.75 }, SYM2: { symbol: 'SYM2', bid: 3, ask: 4, last: 3.5 } }) }) });
  await nextFrame(page);
  assert.deepEqual(await touched(page), []);
  const prices2 = { SYM1: { symbol: 'SYM1', bid: 1.25, ask: 2.25, last: 1.75 }, SYM2: { symbol: 'SYM2', bid: 3, ask: 4, last: 3.5 } };

  // Order 100 fills: its row changes and moves to the top; the 299 others stay as they are.
  const filled = order(100, { status: 'FILLED', filledQuantity: 100, averagePrice: 11, transactionTime: time(1000) });
  const next = orders.map((o, i) => (i === 100 ? filled : o));
  await emit(page, 'state-update', { state: stateWith({ positions, orders: next, prices: prices2 }) });
  await nextFrame(page);
  assert.deepEqual(await touched(page), ['SYM20@FILLED', 'moved:SYM20@FILLED']);
  assert.deepEqual(await page.$$eval('#orders-body tr:first-child td', (cells) => cells.map((c) => c.textContent)),
    ['SYM20', 'SELL', 'LIMIT', '100.0', '11.00', '11.00', '--', 'FILLED', '14:16:40', '']);
  assert.equal(await page.getAttribute('#orders-body tr:first-child', 'class'), 'final');
  assert.equal(await page.$$eval('#orders-body tr', (rows) => rows.length), 300);

  // Order 7 fills, sent as a state-part holding that order alone: the same, and the orders it
  // does not carry stay on screen.
  await page.evaluate(() => {
    window.touchedRows.clear();
  });
  const seventh = order(7, { status: 'FILLED', filledQuantity: 100, averagePrice: 10.5, transactionTime: time(1001) });
  await emit(page, 'state-part', { state: { orders: [seventh] } });
  assert.deepEqual(await touched(page), ['SYM7@FILLED', 'moved:SYM7@FILLED']);
  assert.deepEqual(await page.$$eval('#orders-body tr:nth-child(-n+2) td:first-child', (cells) => cells.map((c) => c.textContent)),
    ['SYM7', 'SYM20']);
  assert.equal(await page.$$eval('#orders-body tr', (rows) => rows.length), 300);
  assert.equal(await page.textContent('#ord-count'), '300');

  // The buttons of rows kept across updates still act on their own order.
  await page.click('#orders-body tr:nth-child(3) .btn-cancel');
  assert.deepEqual((await calls(page, 'cancel_order')).map((c) => c.args), [{ orderChainId: '900299' }]);
  assert.deepEqual(page.errors, []);
});

test('a burst of quotes, parts and states ends showing its final values', async () => {
  const page = await browser.open({
    answers: { get_hotkeys: { value: [{ key: 'Shift+B', action: 'limit_buy', quantity: 10, price_offset: 0 }] } },
  });
  await connectPage(page, stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 1, ask: 2, last: 1.5 } } }));
  await setSymbol(page, 'AAPL');
  // 2,000 events in one task, as a backlog delivered at once would come: quotes for 200 symbols
  // with states in between that carry the quotes as they stood then, and parts that carry an
  // order's fills, the position and the money figures as they move.
  await page.evaluate(() => {
    const prices = {};
    for (let i = 0; i < 2000; i++) {
      const symbol = i % 200 === 0 ? 'AAPL' : 'S' + (i % 200);
      const quote = { symbol, bid: 100 + i / 100, ask: 100.02 + i / 100, last: i % 7 ? 100.01 + i / 100 : null };
      prices[symbol] = quote;
      window.__bridge.emit('quote-update', { prices: { [symbol]: quote } });
      if (i % 500 === 250) {
        window.__bridge.emit('state-update', { state: { metrics: null, positions: [], orders: [], prices: Object.assign({}, prices) } });
      }
      if (i % 100 === 99) {
        const filled = (i + 1) / 20;
        window.__bridge.emit('state-part', { state: {
          orders: [{ orderChainId: 'C1', orderId: 'O1', instrument: 'AAPL', side: 'BUY', type: 'LIMIT', quantity: 100,
            filledQuantity: filled, status: filled === 100 ? 'FILLED' : 'PARTIALLY_FILLED', limitPrice: 118, averagePrice: 117.5,
            transactionTime: '2026-12-15T14:00:00Z' }],
          positions: [{ symbol: 'AAPL', positionKey: { positionCode: 'P1' }, quantity: filled, cost: filled * 117.5, costBasis: 117.5 }],
          metrics: { equity: 1000 + i, stockBuyingPower: 4000, openPl: 1, dayClosedPl: 0, initialMargin: 10 },
          prices: { [symbol]: quote },
        } });
      }
    }
  });
  assert.deepEqual(await page.$$eval('#ob-quote > :not(.q-age)', (parts) => parts.map((p) => p.textContent)), ['118.00', ' / ', '118.02', 'Last: 118.01']);
  assert.deepEqual(await page.$$eval('#orders-body td:nth-child(-n+8)', (cells) => cells.map((c) => c.textContent)),
    ['AAPL', 'BUY', 'LIMIT', '100.0', '118.00', '117.50', '--', 'FILLED']);
  assert.deepEqual(await page.$$eval('#positions-body td:nth-child(-n+4)', (cells) => cells.map((c) => c.textContent)),
    ['AAPL', '100.0', '11750.00', '117.50']);
  assert.equal(await page.textContent('#m-equity'), '2999.00');
  // The hotkeys price from the latest quote as well.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Shift+B');
  await page.waitForFunction(() => window.__bridge.callsOf('place_order').length === 1);
  assert.equal((await calls(page, 'place_order'))[0].args.price, 118);
  assert.deepEqual(page.errors, []);
});
