// What the broker says about market data ("market-notice": IBKR's missing subscription, too many
// depth books, a data farm down, ...), kept so that each shows where the trader looks for the data
// it concerns: a quote notice on the quote line, a depth notice in the level 2 panel, a
// tick-by-tick notice in time & sales, one about the connection beside the connection status.
// A notice describes the request it answered, so it stays until that request is made again (the
// symbol asked for anew) or the connection ends; data that arrives meanwhile does not clear it,
// since a partial subscription or delayed data keeps streaming under its notice.
import { $ } from './format.js';
import { listen } from './backend.js';

const SCOPES = new Set(['quote', 'depth', 'prints']);

const notices = new Map(); // `${scope}:${symbol}` -> text
let connectionText = '';
const watchers = [];

// The notice shown for `scope` ("quote", "depth" or "prints") and `symbol`, or null.
export function marketNotice(scope, symbol) {
  if (!symbol) return null;
  const text = notices.get(scope + ':' + String(symbol).toUpperCase());
  return text === undefined ? null : text;
}

// `watcher(scope, symbol)` after each change (symbol null for the connection or a clearing).
export function onMarketNotice(watcher) {
  watchers.push(watcher);
}

function changed(scope, symbol) {
  for (const watcher of watchers) {
    try {
      watcher(scope, symbol);
    } catch (err) {
      console.error('market notice watcher failed:', err);
    }
  }
}

// Takes one "market-notice" payload: {symbol, code, text, scope}. Anything else is left out.
export function noteMarketNotice(payload) {
  if (!payload || typeof payload.text !== 'string' || payload.text === '') return;
  if (payload.scope === 'connection' || payload.symbol === null || payload.symbol === undefined) {
    connectionText = payload.text;
    const shown = $('market-notice');
    shown.textContent = connectionText;
    shown.title = connectionText;
    changed('connection', null);
    return;
  }
  if (!SCOPES.has(payload.scope) || typeof payload.symbol !== 'string' || payload.symbol === '') return;
  const symbol = payload.symbol.toUpperCase();
  notices.set(payload.scope + ':' + symbol, payload.text);
  changed(payload.scope, symbol);
}

// The symbols are asked for again (a fresh request): their notices of these scopes go.
export function clearMarketNotices(scopes, symbols) {
  let any = false;
  for (const symbol of symbols) {
    for (const scope of scopes) any = notices.delete(scope + ':' + String(symbol).toUpperCase()) || any;
  }
  if (any) changed(null, null);
}

// A connection starts or ends: what TWS said about the last one no longer holds.
function clearAll() {
  notices.clear();
  connectionText = '';
  const shown = $('market-notice');
  shown.textContent = '';
  shown.title = '';
  changed(null, null);
}

let wasConnected = false;

export function wireMarketNotices() {
  listen('market-notice', noteMarketNotice);
  listen('connection-status', (payload) => {
    const connected = !!(payload && payload.connected === true);
    if (connected !== wasConnected) clearAll();
    wasConnected = connected;
  });
}
