// What the page remembers of the account between events, for the order bar and the hotkeys:
// the latest quote per symbol, position quantities and the latest money figures, and whether the
// back end is connected. Written by the session's event handlers, read everywhere.
import { isNumber, numberOr, present } from './format.js';

export const currentPrices = new Map(); // symbol -> latest quote
export let cachedPositions = new Map(); // symbol -> quantity
export let currentMetrics = null;
export let connected = false;

export function setConnected(value) {
  connected = value;
}

// A state without metrics keeps the last figures for sizing.
export function rememberMetrics(metrics) {
  if (metrics) currentMetrics = metrics;
}

export function cachePositions(positions) {
  if (!Array.isArray(positions)) return;
  const cache = new Map();
  for (const position of positions) {
    if (position && present(position.symbol)) cache.set(position.symbol, numberOr(position.quantity, 0));
  }
  cachedPositions = cache;
}

// Merges quotes given as an object symbol -> quote; answers whether `watched` was among them.
// When each symbol's bid, ask or last last changed on the page (performance.now() time): the
// quote line's age. A full state repeats every quote, so only a change counts as news.
export const quoteSeenAt = new Map();

function quoteMoved(before, after) {
  return !before || before.bid !== after.bid || before.ask !== after.ask || before.last !== after.last;
}

export function mergePrices(prices, watched) {
  if (!prices || typeof prices !== 'object') return false;
  let now = null;
  for (const symbol in prices) {
    const quote = prices[symbol];
    if (!quote) continue;
    if (quoteMoved(currentPrices.get(symbol), quote)) {
      if (now === null) now = performance.now();
      quoteSeenAt.set(symbol, now);
    }
    currentPrices.set(symbol, quote);
  }
  return !!watched && Object.prototype.hasOwnProperty.call(prices, watched) && !!prices[watched];
}

export function hasPrice(quote) {
  return !!quote && (isNumber(quote.bid) || isNumber(quote.ask) || isNumber(quote.last));
}
