// The account on screen: the metrics bar, the positions and orders tables, the account block and
// the last-update stamp. Tables are kept row by row (keyed_rows.js): an update writes only the
// rows and cells that changed, and an order's change costs in proportion to the orders it touches.
import { $, MIDDLE_DOT, el, fmt, formatTime, isNumber, numberOr, present, setSigned, timeOfDay } from './format.js';
import { KeyedRows } from './keyed_rows.js';
import { holdPositions, markCells, markedTotal, onRemark } from './marks.js';
import { handleCancelOrder, handleClosePosition } from './order_bar.js';
import { isFinalStatus, orderKey, orderTime, realizedPnl, sameShownOrder } from './pnl.js';

let positionRows = null;
// The positions on screen and the views their rows were drawn from, in the same order: a quote
// rebuilds only the views of the positions in its symbol.
let shownPositions = [];
let positionViews = [];
let orderRows = null;
// False when the session's orders hold something the orders table does not show yet.
let ordersShown = false;
let updatePending = false;
let updateTimer = null;

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setShown(element, shown) {
  if (element.classList.contains('hidden') === shown) element.classList.toggle('hidden', !shown);
}

export function updateMetrics(metrics) {
  if (!metrics) {
    for (const id of ['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin']) setText($(id), '--');
    for (const id of ['m-openpl', 'm-dayrpl']) $(id).classList.remove('positive', 'negative');
    return;
  }
  setText($('m-equity'), fmt(metrics.equity));
  setSigned($('m-dayrpl'), numberOr(metrics.dayClosedPl, 0));
  setText($('m-bp'), fmt(metrics.stockBuyingPower));
  setSigned($('m-openpl'), numberOr(metrics.openPl, 0));
  setText($('m-margin'), fmt(metrics.initialMargin));
}

function positionView(position, index) {
  const code = position.positionKey ? position.positionKey.positionCode : null;
  const symbol = position.symbol || code || '?';
  const quantity = numberOr(position.quantity, 0);
  return {
    key: present(code) ? 'c:' + code : present(position.symbol) ? 's:' + position.symbol : 'i:' + index,
    className: '',
    cells: [
      { text: symbol },
      { text: quantity.toFixed(1), cls: 'num ' + (quantity >= 0 ? 'positive' : 'negative') },
      { text: fmt(position.cost), cls: 'num' },
      { text: fmt(position.costBasis), cls: 'num' },
      ...markCells(position),
      { text: '', cls: 'action' },
    ],
    action: quantity !== 0 ? { label: 'Close', cls: 'btn-close', run: () => handleClosePosition(code, symbol) } : null,
  };
}

// The open P&L from the quotes, beside the broker's figure; "--" while no position has a quote.
function showMarkedTotal() {
  const element = $('m-markedpl');
  const figures = markedTotal(shownPositions);
  if (figures.marked === 0) {
    setText(element, '--');
    element.className = 'metric-value';
    element.removeAttribute('title');
    return;
  }
  setText(element, (figures.total >= 0 ? '+' : '') + figures.total.toFixed(2));
  const cls = 'metric-value ' + (figures.total >= 0 ? 'positive' : 'negative') +
    (figures.stale ? ' stale' : '') + (figures.marked < figures.count ? ' partial' : '');
  if (element.className !== cls) element.className = cls;
  const title = figures.marked < figures.count
    ? `From the quotes of ${figures.marked} of ${figures.count} positions; the others have no quote yet`
    : `From the quotes of all ${figures.count} positions` + (figures.stale ? '; some quotes are stale' : '');
  if (element.title !== title) element.title = title;
}

export function updatePositions(positions) {
  const list = Array.isArray(positions) ? positions : [];
  setText($('pos-count'), String(list.length));
  if (!positionRows) positionRows = new KeyedRows($('positions-body'));
  shownPositions = list.filter((position) => position);
  holdPositions(shownPositions);
  positionViews = shownPositions.map(positionView);
  positionRows.update(positionViews);
  setShown($('positions-empty'), list.length === 0);
  showMarkedTotal();
}

// Quotes of `symbols` moved: only their positions' views are built again.
function remarkPositions(symbols) {
  if (!positionRows || shownPositions.length === 0) return;
  let changed = false;
  positionViews = positionViews.map((view, index) => {
    const position = shownPositions[index];
    if (!symbols.has(String(position.symbol))) return view;
    changed = true;
    return positionView(position, index);
  });
  if (changed) positionRows.update(positionViews);
  showMarkedTotal();
}

onRemark(remarkPositions);

// `pnl` is the order's realised P&L, undefined when it closed nothing.
function orderView(order, pnl) {
  const final = isFinalStatus(order.status);
  let pnlCell = { text: '--', cls: 'num' };
  if (present(order.orderChainId) && pnl !== undefined) {
    pnlCell = { text: (pnl >= 0 ? '+' : '') + pnl.toFixed(2), cls: 'num pnl ' + (pnl >= 0 ? 'positive' : 'negative') };
  }
  const chainId = present(order.orderChainId) ? String(order.orderChainId) : null;
  return {
    key: orderKey(order),
    className: final ? 'final' : '',
    cells: [
      { text: order.instrument || '?' },
      { text: order.side || '?', cls: order.side === 'BUY' ? 'buy' : 'sell' },
      { text: order.type || '?' },
      { text: Math.abs(numberOr(order.quantity, 0)).toFixed(1), cls: 'num' },
      { text: isNumber(order.limitPrice) ? order.limitPrice.toFixed(2) : '--', cls: 'num' },
      { text: isNumber(order.averagePrice) ? order.averagePrice.toFixed(2) : '--', cls: 'num' },
      pnlCell,
      // Why the broker refused the order, on hover; a title is plain text, never markup.
      { text: order.status || '?', title: present(order.rejectReason) ? String(order.rejectReason) : undefined },
      { text: formatTime(orderTime(order)) },
      { text: '', cls: 'action' },
    ],
    action: chainId !== null && !final ? { label: 'Cancel', cls: 'btn-cancel', run: () => handleCancelOrder(chainId) } : null,
  };
}

// The session's orders are kept in the order the table shows them, newest first, each with the
// view it was last drawn from, so that a fill among hundreds of orders costs in proportion to what
// it changed: the changed order is moved to its place by binary search instead of sorting them all,
// FIFO P&L is worked out again only for its symbol (lots are matched within a symbol, never across),
// and only the views of orders whose record or P&L figure changed are built again; the rows keep
// the views they already have.
const sessionOrders = new Map(); // order key -> { order: latest record, seq, pnl, view }
let newestFirst = []; // the entries, as the table lists them
let nextSeq = 0; // first appearance in the session: the order of orders with the same time
const stalePnl = new Set(); // symbols whose P&L figures must be worked out again

// Newest first; orders of the same time in the order they first appeared in the session.
function compareEntries(a, b) {
  const ta = orderTime(a.order);
  const tb = orderTime(b.order);
  if (ta < tb) return 1;
  if (ta > tb) return -1;
  return a.seq - b.seq;
}

// Index of the first entry that comes after `entry` (for an entry in the list: its own index).
function placeOf(entry) {
  let low = 0;
  let high = newestFirst.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (compareEntries(newestFirst[middle], entry) < 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

function unlistEntry(entry) {
  let index = placeOf(entry);
  // Times that do not compare as text (a malformed record) may leave the list out of order.
  if (newestFirst[index] !== entry) index = newestFirst.indexOf(entry);
  newestFirst.splice(index, 1);
}

function listEntry(entry) {
  newestFirst.splice(placeOf(entry), 0, entry);
}

function markPnlStale(order) {
  if (order.instrument) stalePnl.add(order.instrument);
}

// Takes one incoming record into the session; answers whether the table must change for it.
function mergeOrder(key, order) {
  const entry = sessionOrders.get(key);
  if (!entry) {
    const added = { order, seq: nextSeq++, pnl: undefined, view: null };
    sessionOrders.set(key, added);
    listEntry(added);
    markPnlStale(order);
    return true;
  }
  const before = entry.order;
  entry.order = order;
  // A record that differs in nothing shown keeps its view and its P&L (the P&L reads only shown
  // fields), and its place.
  if (sameShownOrder(before, order)) return false;
  if (orderTime(before) !== orderTime(order)) {
    entry.order = before;
    unlistEntry(entry);
    entry.order = order;
    listEntry(entry);
  }
  markPnlStale(before);
  markPnlStale(order);
  entry.pnl = undefined;
  entry.view = null;
  return true;
}

// FIFO P&L of one symbol's orders, oldest first as the table lists them bottom up; a view is
// dropped only where the figure changed.
function refreshPnl(symbol) {
  const oldestFirst = [];
  for (let i = newestFirst.length - 1; i >= 0; i--) {
    if (newestFirst[i].order.instrument === symbol) oldestFirst.push(newestFirst[i]);
  }
  const totals = realizedPnl(oldestFirst.map((entry) => entry.order));
  for (const entry of oldestFirst) {
    const value = totals.get(entry.order);
    if (!Object.is(entry.pnl, value)) {
      entry.pnl = value;
      entry.view = null;
    }
  }
}

function viewOf(entry) {
  if (entry.view === null) entry.view = orderView(entry.order, entry.pnl);
  return entry.view;
}

// Merges `orders` into the session history and redraws the orders table when the history
// changed in anything the table shows.
export function updateOrders(orders) {
  let changed = !ordersShown;
  if (Array.isArray(orders)) {
    for (const order of orders) {
      if (!order) continue;
      const key = orderKey(order);
      if (key === null) continue;
      if (mergeOrder(key, order)) changed = true;
    }
  }
  if (!changed) return;
  ordersShown = true;
  for (const symbol of stalePnl) refreshPnl(symbol);
  stalePnl.clear();
  setText($('ord-count'), String(newestFirst.length));
  if (!orderRows) orderRows = new KeyedRows($('orders-body'));
  orderRows.update(newestFirst.map(viewOf));
  setShown($('orders-empty'), newestFirst.length === 0);
}

// The page's own disconnect and account switch start a new session history.
export function forgetSessionOrders() {
  sessionOrders.clear();
  newestFirst = [];
  nextSeq = 0;
  stalePnl.clear();
  ordersShown = false;
}

export function clearTables() {
  shownPositions = [];
  positionViews = [];
  holdPositions([]);
  showMarkedTotal();
  if (positionRows) positionRows.clear();
  else $('positions-body').replaceChildren();
  if (orderRows) orderRows.clear();
  else $('orders-body').replaceChildren();
  ordersShown = false;
  $('pos-count').textContent = '0';
  $('ord-count').textContent = '0';
  $('positions-empty').classList.remove('hidden');
  $('orders-empty').classList.remove('hidden');
}

export function updateAccountInfo(account) {
  if (!account) return;
  const parts = [];
  if (present(account.accountCode)) parts.push(String(account.accountCode));
  parts.push(account.paperMoney === true ? 'Paper' : 'Live');
  if (Array.isArray(account.tradeAssetTypes) && account.tradeAssetTypes.length > 0) {
    parts.push(account.tradeAssetTypes.join('/'));
  }
  if (present(account.currency)) parts.push(String(account.currency));
  setText($('account-desc'), parts.join(MIDDLE_DOT));
}

export function updateAccountSelect(accounts, current) {
  if (!Array.isArray(accounts) || accounts.length === 0) return;
  const select = $('account-select');
  const key = accounts.map((account) => String(account && account.id)).join(',');
  if (select.dataset.ids !== key) {
    const options = document.createDocumentFragment();
    for (const account of accounts) {
      if (!account) continue;
      const id = String(account.id);
      const label = [id, account.accountCode, account.paperMoney === true ? 'Paper' : 'Live']
        .filter((part) => present(part))
        .join(MIDDLE_DOT);
      const option = el('option', null, label);
      option.value = id;
      options.appendChild(option);
    }
    select.replaceChildren(options);
    select.dataset.ids = key;
  }
  if (current && present(current.id) && select.value !== String(current.id)) {
    select.value = String(current.id);
  }
}

export function scheduleLastUpdate() {
  if (updatePending) return;
  updatePending = true;
  updateTimer = setTimeout(() => {
    updatePending = false;
    updateTimer = null;
    $('last-update').textContent = 'Updated: ' + timeOfDay(new Date());
  }, 1000);
}

export function cancelLastUpdate() {
  if (updateTimer !== null) clearTimeout(updateTimer);
  updateTimer = null;
  updatePending = false;
}
