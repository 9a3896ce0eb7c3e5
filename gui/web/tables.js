// The account on screen: the metrics bar, the positions and orders tables, the account block and
// the last-update stamp. Tables are kept row by row (keyed_rows.js): an update writes only the
// rows and cells that changed, and the orders' P&L is worked out again only when an order did.
import { $, MIDDLE_DOT, el, fmt, formatTime, isNumber, numberOr, present, setSigned, timeOfDay } from './format.js';
import { KeyedRows } from './keyed_rows.js';
import { handleCancelOrder, handleClosePosition } from './order_bar.js';
import { isFinalStatus, orderKey, orderTime, realizedPnl, sameShownOrder } from './pnl.js';

export const sessionOrders = new Map(); // order key -> latest order record of the session

let positionRows = null;
let orderRows = null;
// False when sessionOrders holds something the orders table does not show yet.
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
      { text: '', cls: 'action' },
    ],
    action: quantity !== 0 ? { label: 'Close', cls: 'btn-close', run: () => handleClosePosition(code, symbol) } : null,
  };
}

export function updatePositions(positions) {
  const list = Array.isArray(positions) ? positions : [];
  setText($('pos-count'), String(list.length));
  if (!positionRows) positionRows = new KeyedRows($('positions-body'));
  positionRows.update(list.filter((position) => position).map(positionView));
  setShown($('positions-empty'), list.length === 0);
}

function orderView(order, pnl) {
  const final = isFinalStatus(order.status);
  let pnlCell = { text: '--', cls: 'num' };
  if (present(order.orderChainId) && pnl.has(order)) {
    const value = pnl.get(order);
    pnlCell = { text: (value >= 0 ? '+' : '') + value.toFixed(2), cls: 'num pnl ' + (value >= 0 ? 'positive' : 'negative') };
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

// Merges `orders` into the session history and redraws the orders table when the history
// changed in anything the table shows.
export function updateOrders(orders) {
  let changed = !ordersShown;
  if (Array.isArray(orders)) {
    for (const order of orders) {
      if (!order) continue;
      const key = orderKey(order);
      if (key === null) continue;
      const before = sessionOrders.get(key);
      if (!before || !sameShownOrder(before, order)) changed = true;
      sessionOrders.set(key, order);
    }
  }
  if (!changed) return;
  ordersShown = true;
  const newestFirst = Array.from(sessionOrders.values());
  newestFirst.sort((a, b) => {
    const ta = orderTime(a);
    const tb = orderTime(b);
    return ta < tb ? 1 : ta > tb ? -1 : 0;
  });
  const pnl = realizedPnl(newestFirst.slice().reverse());
  setText($('ord-count'), String(newestFirst.length));
  if (!orderRows) orderRows = new KeyedRows($('orders-body'));
  orderRows.update(newestFirst.map((order) => orderView(order, pnl)));
  setShown($('orders-empty'), newestFirst.length === 0);
}

// The page's own disconnect and account switch start a new session history.
export function forgetSessionOrders() {
  sessionOrders.clear();
  ordersShown = false;
}

export function clearTables() {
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
