// What one fill among 300 orders costs the page: a session of 300 orders over 280 symbols and 50
// positions is drawn, then working orders fill one at a time, each as the back end sends it (a
// "state-part" carrying that order alone), through the page's real listeners in headless
// Chromium. Prints the handler's time per fill (median, p99, mean), the style and layout the
// change leaves for the next frame, and where the handler's time goes by a sampling profile.
// Prints figures and asserts nothing:  node fill_cost.bench.js [fills per round] [rounds]
const { startBrowser, stateWith, connectPage } = require('./harness');

const FILLS = Number(process.argv[2] || 100);
const ROUNDS = Number(process.argv[3] || 3);
const ORDERS = 300;
const SYMBOLS = 280;
const BASE = Date.UTC(2026, 11, 15, 14, 30, 0);
const at = (seconds) => new Date(BASE + seconds * 1000).toISOString();
const symbol = (i) => 'S' + String(i % SYMBOLS).padStart(3, '0');
const price = (i) => Math.round((5 + ((i * 37.3) % 400)) * 100) / 100;

// Orders 0-279 open a position in their own symbol; 280-299 close the positions of symbols 0-19,
// so those symbols carry a FIFO chain. Statuses by the last digit: 0-3 filled, 4 partially
// filled, 5 cancelled, 6 rejected, 7-9 working. Every 50th order shares its time with the one
// before it, as orders sent together do.
function order(i) {
  const opening = i < SYMBOLS;
  const buy = (i % SYMBOLS) % 2 === 0 ? opening : !opening;
  const digit = i % 10;
  const status = digit < 4 ? 'FILLED' : digit === 4 ? 'PARTIALLY_FILLED' : digit === 5 ? 'CANCELLED'
    : digit === 6 ? 'REJECTED' : 'WORKING';
  const filled = status === 'FILLED' ? 100 : status === 'PARTIALLY_FILLED' ? 40 : 0;
  const time = at(30 * (i % 50 === 49 ? i - 1 : i));
  return {
    account: 'DX-1001', orderId: String(500000 + i), orderCode: 'OC' + i, version: 1, orderChainId: String(900000 + i),
    type: i % 6 === 0 ? 'MARKET' : 'LIMIT', instrument: symbol(i), status, finalStatus: filled === 100 || digit === 5 || digit === 6,
    side: buy ? 'BUY' : 'SELL', legs: [{ instrument: symbol(i), positionEffect: opening ? 'OPENING' : 'CLOSING', quantity: 100 }],
    issueTime: time, transactionTime: time, quantity: 100, limitPrice: i % 6 === 0 ? null : price(i % SYMBOLS),
    averagePrice: filled ? price(i % SYMBOLS) + (opening ? 0 : 0.37) : null, filledQuantity: filled, remainingQuantity: 100 - filled,
    rejectReason: status === 'REJECTED' ? 'Insufficient buying power' : null,
  };
}

function session() {
  const orders = Array.from({ length: ORDERS }, (_, i) => order(i));
  const positions = Array.from({ length: 50 }, (_, i) => ({
    accountId: 'DX-1001', positionKey: { instrumentId: String(1000 + i), positionCode: 'PC' + i }, symbol: symbol(i),
    quantity: (i % 4 === 3 ? -1 : 1) * 100, cost: 100 * price(i), costBasis: price(i), openCost: 100 * price(i),
  }));
  const accounts = [{ id: 'DX-1001', accountCode: 'VT-1001', paperMoney: true, tradeAssetTypes: ['STOCK'], currency: 'USD' }];
  return stateWith({
    current_account: accounts[0], accounts, positions, orders,
    metrics: { equity: 148213.57, stockBuyingPower: 412890.12, openPl: 1834.22, dayClosedPl: -412.9, initialMargin: 36120.5 },
  });
}

// The fills of one round: working and partially filled orders, in a fixed shuffled order, each
// filled in full at a time later than everything before it (so its row moves to the top).
function fills(orders, count) {
  const open = orders.filter((o) => o.status === 'WORKING' || o.status === 'PARTIALLY_FILLED');
  const picked = [];
  for (let n = 0; n < count && open.length > 0; n++) {
    const [chosen] = open.splice((n * 61) % open.length, 1);
    picked.push(Object.assign({}, chosen, {
      status: 'FILLED', finalStatus: true, filledQuantity: 100, remainingQuantity: 0, version: 2,
      averagePrice: Math.round(((chosen.limitPrice || 50) - 0.01) * 100) / 100, transactionTime: at(20000 + n),
    }));
  }
  return picked;
}

// Runs the fills inside the page, one per task as events arrive; per fill, the handler's time and
// the style and layout forced right after it (what the next frame would have to do).
function runFills(page, parts) {
  return page.evaluate(async (list) => {
    const handler = [];
    const layout = [];
    const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
    for (const order of list) {
      await nextTask();
      const started = performance.now();
      window.__bridge.emit('state-part', { state: { orders: [order] } });
      const handled = performance.now();
      void document.body.offsetHeight;
      layout.push(performance.now() - handled);
      handler.push(handled - started);
    }
    return { handler, layout };
  }, parts);
}

async function openSession(browser, state) {
  const page = await browser.open();
  await connectPage(page, state);
  await page.evaluate(() => document.body.offsetHeight);
  return page;
}

// Handler time by what it was spent on: each profile sample goes to the innermost frame whose
// function is named below; the rest of the page's code is "other script".
const CATEGORIES = [
  [/^(realizedPnl|executedFill|firstLegEffect)$/, 'FIFO P&L'],
  [/^(orderView|formatTime|timeOfDay|pad2|isFinalStatus|present|isNumber|numberOr|toFixed)$/, 'order views'],
  [/^(sort|orderTime|placeOrder|insertOrder|newerFirst|compareOrders)$/, 'sort / placing'],
  [/^(writeRow|writeCell|sameAction|writeAction)$/, 'row compare + cell writes'],
  [/^(createRow)$/, 'new rows'],
  [/^(update)$/, 'row matching + moves'],
  [/^\(garbage collector\)$/, 'garbage collection'],
];

function attribute(profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children || []) parent.set(child, node.id);
  const category = new Map();
  const categoryOf = (id) => {
    if (category.has(id)) return category.get(id);
    const name = byId.get(id).callFrame.functionName;
    let found = null;
    for (const [pattern, label] of CATEGORIES) {
      if (found === null && pattern.test(name)) found = label;
    }
    if (found === null) found = parent.has(id) ? categoryOf(parent.get(id)) : null;
    category.set(id, found);
    return found;
  };
  // Only samples inside the event's handler count; idle time and the driver's code do not.
  const inHandler = (id) => {
    for (let at = id; at !== undefined; at = parent.get(at)) {
      if (byId.get(at).callFrame.functionName === 'onStatePart') return true;
    }
    return false;
  };
  const totals = new Map();
  profile.samples.forEach((id, i) => {
    if (!inHandler(id)) return;
    const label = categoryOf(id) || 'other script';
    totals.set(label, (totals.get(label) || 0) + profile.timeDeltas[i] / 1000);
  });
  return totals;
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const ms = (value) => value.toFixed(3).padStart(8) + ' ms';

async function main() {
  const browser = await startBrowser();
  const state = session();
  const parts = fills(state.orders, FILLS);
  const handler = [];
  const layout = [];
  for (let round = 0; round < ROUNDS; round++) {
    const page = await openSession(browser, state);
    const times = await runFills(page, parts);
    handler.push(...times.handler);
    layout.push(...times.layout);
    if (page.errors.length) throw new Error(page.errors.join('\n'));
    await page.context().close();
  }

  // One more round under the sampling profiler, which slows the page: shares only.
  const page = await openSession(browser, state);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 50 });
  await cdp.send('Profiler.start');
  await runFills(page, parts);
  const { profile } = await cdp.send('Profiler.stop');
  await page.context().close();
  await browser.close();

  handler.sort((a, b) => a - b);
  layout.sort((a, b) => a - b);
  const mean = (list) => list.reduce((sum, x) => sum + x, 0) / list.length;
  console.log(`fill among ${ORDERS} orders (${SYMBOLS} symbols, 50 positions): ${handler.length} fills in ${ROUNDS} rounds`);
  console.log(`  handler        p50 ${ms(quantile(handler, 0.5))}   p99 ${ms(quantile(handler, 0.99))}   mean ${ms(mean(handler))}`);
  console.log(`  style+layout   p50 ${ms(quantile(layout, 0.5))}   p99 ${ms(quantile(layout, 0.99))}   mean ${ms(mean(layout))}`);
  const totals = attribute(profile);
  const sum = Array.from(totals.values()).reduce((a, b) => a + b, 0);
  console.log(`  handler time by part (profiled round, ${ms(sum / parts.length).trim()} per fill under the profiler):`);
  for (const [label, total] of Array.from(totals).sort((a, b) => b[1] - a[1])) {
    console.log(`    ${label.padEnd(28)} ${(100 * total / sum).toFixed(1).padStart(5)}%  ${ms(total / parts.length)} per fill`);
  }
  console.log('  (performance.now() in a page is coarsened to 0.1 ms: the mean is the finer figure)');
}

// The session and its fills are shared with drivers of the real window.
module.exports = { session, fills };

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
