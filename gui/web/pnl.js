// The session's orders as the orders table reads them: their key, their time, whether they are
// finished, and the FIFO realised P&L of the closing orders. Pure functions of order records.
import { isNumber, numberOr, present } from './format.js';

export const FINAL_STATUSES = new Set(['FILLED', 'COMPLETED', 'CANCELLED', 'CANCELED', 'REJECTED', 'EXPIRED']);

export function orderKey(order) {
  if (present(order.orderChainId)) return String(order.orderChainId);
  if (present(order.orderId)) return String(order.orderId);
  return null;
}

export function orderTime(order) {
  return order.transactionTime || order.issueTime || '';
}

export function isFinalStatus(status) {
  return FINAL_STATUSES.has(status);
}

export function firstLegEffect(order) {
  return Array.isArray(order.legs) && order.legs.length > 0 && order.legs[0] ? order.legs[0].positionEffect : null;
}

// True when the two records of one order differ in nothing the table shows or the P&L reads.
export function sameShownOrder(a, b) {
  return a.orderChainId === b.orderChainId && a.orderId === b.orderId && a.instrument === b.instrument &&
    a.side === b.side && a.type === b.type && a.status === b.status && a.quantity === b.quantity &&
    a.filledQuantity === b.filledQuantity && a.limitPrice === b.limitPrice && a.averagePrice === b.averagePrice &&
    a.transactionTime === b.transactionTime && a.issueTime === b.issueTime && a.rejectReason === b.rejectReason &&
    firstLegEffect(a) === firstLegEffect(b);
}

// The executed part of a finished order, or null when it did not trade (or has not finished).
function executedFill(order) {
  if (!isNumber(order.averagePrice) || !isFinalStatus(order.status)) return null;
  const quantity = Math.abs(numberOr(order.filledQuantity, 0));
  if (quantity === 0) return null;
  return { price: order.averagePrice, quantity };
}

// FIFO realised P&L of the closing orders, from the whole session history given oldest first.
// Returns a map order record -> total. One pass in time order, as the journal matches: a close
// matches only the lots opened before it, so a close of a position carried in from before the
// session realises nothing here and never takes a lot that opens after it.
export function realizedPnl(oldestFirst) {
  const lots = new Map(); // symbol -> [{price, remaining}]
  const totals = new Map();
  for (const order of oldestFirst) {
    if (!order.instrument) continue;
    const effect = firstLegEffect(order);
    if (effect !== 'OPENING' && effect !== 'CLOSING') continue;
    const fill = executedFill(order);
    if (!fill) continue;
    if (!lots.has(order.instrument)) lots.set(order.instrument, []);
    const open = lots.get(order.instrument);
    if (effect === 'OPENING') {
      open.push({ price: fill.price, remaining: fill.quantity });
      continue;
    }
    if (open.length === 0) continue;
    let toMatch = fill.quantity;
    let total = 0;
    while (toMatch > 0 && open.length > 0) {
      const lot = open[0];
      const matched = Math.min(toMatch, lot.remaining);
      total += order.side === 'BUY' ? (lot.price - fill.price) * matched : (fill.price - lot.price) * matched;
      lot.remaining -= matched;
      toMatch -= matched;
      if (lot.remaining <= 0.0001) open.shift();
    }
    totals.set(order, total);
  }
  return totals;
}
