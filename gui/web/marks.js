// Positions marked to market: each held symbol's latest quote gives the position's last price and
// unrealised P&L (per share and in total), and their sum is the open P&L from the quotes, shown
// beside the broker's own figure. Quotes move many times a second; a position's figures are worked
// out again only for symbols that moved, at most once per display frame, and the table writes only
// the cells whose text changed (tables.js, keyed_rows.js). A quote older than the quote-age limit,
// or any quote while the stream is lost, is marked stale: its figures are the last known, not the
// market's. The held symbols' quotes are subscribed as positions appear (and again after a
// reconnect), so a position is marked even when its symbol is not in the order bar.
import { invoke } from './backend.js';
import { isNumber, numberOr, present } from './format.js';
import { guardSettings, onGuardSettings } from './guards.js';
import { currentPrices, quoteSeenAt } from './store.js';

const STALE_CHECK_MS = 1000;

let redraw = () => {}; // (symbols: Set) => void, set by the table
let held = new Set(); // symbols of the positions on screen
let subscribed = new Set(); // of those, the ones asked for this connection
let connectedNow = false;
let streamLost = false;
let dirty = new Set();
let frame = null;
let staleTimer = null;
const staleShown = new Map(); // symbol -> whether its figures are drawn stale

export function onRemark(callback) {
  redraw = callback;
}

function flush() {
  frame = null;
  const symbols = dirty;
  dirty = new Set();
  if (symbols.size > 0) redraw(symbols);
}

function schedule(symbol) {
  dirty.add(symbol);
  if (frame === null) frame = requestAnimationFrame(flush);
}

function quoteAgeSeconds(symbol) {
  const seenAt = quoteSeenAt.get(symbol);
  return seenAt === undefined ? null : Math.max(0, (performance.now() - seenAt) / 1000);
}

function isStale(symbol) {
  if (streamLost) return true;
  const limit = guardSettings.maxQuoteAgeSeconds;
  const age = quoteAgeSeconds(symbol);
  return limit > 0 && age !== null && age > limit;
}

// The price a position is marked at: the last trade, else the middle of bid and ask.
function markPrice(quote) {
  if (!quote) return null;
  if (isNumber(quote.last) && quote.last > 0) return quote.last;
  if (isNumber(quote.bid) && isNumber(quote.ask) && quote.bid > 0 && quote.ask > 0) return (quote.bid + quote.ask) / 2;
  return null;
}

// Average price paid per share: the broker's cost basis, else its cost over the quantity.
function basisOf(position, quantity) {
  if (isNumber(position.costBasis) && position.costBasis > 0) return position.costBasis;
  if (isNumber(position.cost) && quantity !== 0) return Math.abs(position.cost / quantity);
  return null;
}

// { last, perShare, total, stale, title } for a position; null figures where there is no mark.
export function markOf(position) {
  const symbol = position && present(position.symbol) ? String(position.symbol) : null;
  const quantity = numberOr(position && position.quantity, 0);
  // A closed position (quantity 0) is not held: nothing to mark, and its quote is not followed.
  const last = symbol === null || quantity === 0 ? null : markPrice(currentPrices.get(symbol));
  if (last === null) return { last: null, perShare: null, total: null, stale: false, title: undefined };
  const basis = basisOf(position, quantity);
  const stale = isStale(symbol);
  staleShown.set(symbol, stale);
  let title;
  if (stale) {
    const age = quoteAgeSeconds(symbol);
    title = streamLost ? 'Stream lost: the last known quote, not updating'
      : `Quote ${age === null ? '' : Math.floor(age) + ' s '}old: these figures are not current`;
  }
  if (basis === null) return { last, perShare: null, total: null, stale, title };
  const move = last - basis;
  return { last, perShare: quantity > 0 ? move : -move, total: move * quantity, stale, title };
}

function signed(value) {
  return (value >= 0 ? '+' : '') + value.toFixed(2);
}

// The three cells a position row shows for its mark.
export function markCells(position) {
  const mark = markOf(position);
  const stale = mark.stale ? ' stale' : '';
  const figure = (value) => (value === null
    ? { text: '--', cls: 'num' }
    : { text: signed(value), cls: 'num pnl ' + (value >= 0 ? 'positive' : 'negative') + stale, title: mark.title });
  return [
    mark.last === null ? { text: '--', cls: 'num' } : { text: mark.last.toFixed(2), cls: 'num' + stale, title: mark.title },
    figure(mark.perShare),
    figure(mark.total),
  ];
}

// The open P&L from the quotes: { total, marked, count, stale } over `positions` with a quantity.
export function markedTotal(positions) {
  let total = 0;
  let marked = 0;
  let count = 0;
  let stale = false;
  for (const position of positions) {
    if (!position || numberOr(position.quantity, 0) === 0) continue;
    count++;
    const mark = markOf(position);
    if (mark.total === null) continue;
    total += mark.total;
    marked++;
    stale = stale || mark.stale;
  }
  return { total, marked, count, stale };
}

function subscribeHeld() {
  if (!connectedNow) return;
  const missing = [...held].filter((symbol) => !subscribed.has(symbol));
  if (missing.length === 0) return;
  for (const symbol of missing) subscribed.add(symbol);
  invoke('subscribe_quotes', { symbols: missing }).catch((err) => {
    // Asked again with the next change of positions or connection.
    for (const symbol of missing) subscribed.delete(symbol);
    console.error('Subscribing the held symbols failed:', err);
  });
}

function checkStale() {
  for (const symbol of held) {
    if (!staleShown.has(symbol)) continue;
    if (isStale(symbol) !== staleShown.get(symbol)) schedule(symbol);
  }
}

// The positions on screen changed: their symbols are the ones marked (and subscribed).
export function holdPositions(positions) {
  const next = new Set();
  for (const position of positions) {
    if (position && present(position.symbol) && numberOr(position.quantity, 0) !== 0) next.add(String(position.symbol));
  }
  held = next;
  for (const symbol of staleShown.keys()) if (!held.has(symbol)) staleShown.delete(symbol);
  subscribeHeld();
  if (held.size > 0 && staleTimer === null) staleTimer = setInterval(checkStale, STALE_CHECK_MS);
  if (held.size === 0 && staleTimer !== null) {
    clearInterval(staleTimer);
    staleTimer = null;
  }
}

// Quotes arrived (an object symbol -> quote): the held ones among them are drawn again next frame.
export function noteQuotes(prices) {
  if (held.size === 0 || !prices || typeof prices !== 'object') return;
  for (const symbol in prices) if (held.has(symbol)) schedule(symbol);
}

// Each new connection starts with no subscriptions; the held symbols are asked for again.
export function noteConnection(isConnected, lost) {
  // A stream that came back is a new stream on the platform's side: subscribe again.
  if (isConnected !== connectedNow || (streamLost && !lost)) subscribed = new Set();
  connectedNow = isConnected;
  if (lost !== streamLost) {
    streamLost = lost;
    for (const symbol of held) schedule(symbol);
  }
  subscribeHeld();
}

onGuardSettings(checkStale);
