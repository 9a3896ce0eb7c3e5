// The order bar's quote line: bid / ask and last of the symbol in the order bar, how old the
// quote is, and a "delayed" (or "frozen") badge when the broker sends no live data for it (IBKR's
// `dataType`). It follows every quote of that symbol, so it writes only the figures that moved; one
// timer keeps the age current and marks the line stale past the back end's limit, or while the
// quote is delayed and delayed quotes are not allowed, touching only the age text and the line's
// class. A symbol without a quote shows, in its place, what the broker said about its quote
// request (a missing subscription); once figures stream they speak for themselves.
import { $, el, isNumber } from './format.js';
import { guardSettings, onGuardSettings } from './guards.js';
import { marketNotice, onMarketNotice } from './market_notices.js';
import { currentPrices, hasPrice, quoteSeenAt } from './store.js';

const AGE_TICK_MS = 200;

let shown = null; // { bid, ask, last, badge } texts on screen, null for an empty line
let parts = null; // { bid, ask, last, badge, age } elements
let shownSymbol = null; // the symbol whose quote is on the line
let shownAge = null; // the age text on screen
let ageTimer = null;

// The badge of a quote that is not live: "frozen" for the last data of a closed market, "delayed"
// for delayed data (frozen or not); null for live data and for brokers that do not say.
export function dataBadge(dataType) {
  if (dataType === 'frozen') return 'frozen';
  if (dataType === 'delayed' || dataType === 'delayed-frozen') return 'delayed';
  return null;
}

function texts(quote) {
  return {
    bid: isNumber(quote.bid) ? quote.bid.toFixed(2) : null,
    ask: isNumber(quote.ask) ? quote.ask.toFixed(2) : null,
    last: isNumber(quote.last) ? 'Last: ' + quote.last.toFixed(2) : null,
    badge: dataBadge(quote.dataType),
  };
}

function sameLayout(a, b) {
  return (a.bid === null) === (b.bid === null) && (a.ask === null) === (b.ask === null) &&
    (a.last === null) === (b.last === null) && (a.badge === null) === (b.badge === null);
}

function build(line, next) {
  const fragment = document.createDocumentFragment();
  parts = {};
  if (next.bid !== null) parts.bid = fragment.appendChild(el('span', 'q-bid', next.bid));
  if (next.bid !== null && next.ask !== null) fragment.appendChild(el('span', 'q-sep', ' / '));
  if (next.ask !== null) parts.ask = fragment.appendChild(el('span', 'q-ask', next.ask));
  if (next.badge !== null) {
    parts.badge = fragment.appendChild(el('span', 'q-badge', next.badge));
    parts.badge.title = 'Not live: the broker sends delayed data for this symbol (no live market-data subscription)';
  }
  parts.age = fragment.appendChild(el('span', 'q-age', ''));
  shownAge = null;
  if (next.last !== null) parts.last = fragment.appendChild(el('div', 'q-last', next.last));
  line.replaceChildren(fragment);
}

// "0.4 s" under ten seconds, whole seconds above: the figure the trader compares with the limit.
export function ageText(seconds) {
  return seconds < 10 ? `${seconds.toFixed(1)} s` : `${Math.floor(seconds)} s`;
}

// Rewrites the age and the stale mark of the quote on the line, when they changed.
export function refreshQuoteAge() {
  const line = $('ob-quote');
  const seenAt = shownSymbol === null ? undefined : quoteSeenAt.get(shownSymbol);
  if (shown === null || !parts || seenAt === undefined) {
    if (line.classList.contains('stale')) line.classList.remove('stale');
    return;
  }
  const age = Math.max(0, (performance.now() - seenAt) / 1000);
  const text = ageText(age);
  if (text !== shownAge) {
    parts.age.textContent = text;
    shownAge = text;
  }
  const limit = guardSettings.maxQuoteAgeSeconds;
  const old = limit > 0 && age > limit;
  const delayed = shown.badge !== null && !guardSettings.allowDelayedQuotes;
  const stale = old || delayed;
  const title = old ? `Older than ${limit} s: orders priced from it are refused`
    : delayed ? 'Not live: orders priced from it are refused (allow delayed quotes in the settings)' : '';
  if (stale !== line.classList.contains('stale')) line.classList.toggle('stale', stale);
  if (parts.age.title !== title) parts.age.title = title;
}

onGuardSettings(refreshQuoteAge);
onMarketNotice((scope, symbol) => {
  if (shownSymbol !== null && (scope === null || (scope === 'quote' && symbol === shownSymbol))) {
    updateQuoteDisplay(shownSymbol);
  }
});

export function updateQuoteDisplay(symbol) {
  const line = $('ob-quote');
  const quote = currentPrices.get(symbol);
  shownSymbol = symbol || null;
  if (!hasPrice(quote)) {
    const notice = marketNotice('quote', shownSymbol);
    const current = line.firstChild;
    if (notice === null) {
      if (shown !== null || current) line.replaceChildren();
    } else if (shown !== null || !current || current.className !== 'q-notice' || current.textContent !== notice) {
      line.replaceChildren(el('span', 'q-notice', notice));
    }
    shown = null;
    refreshQuoteAge();
    return;
  }
  const next = texts(quote);
  if (shown === null || !sameLayout(shown, next) || !line.firstChild) {
    build(line, next);
  } else {
    for (const part of ['bid', 'ask', 'last', 'badge']) {
      if (next[part] !== shown[part]) parts[part].textContent = next[part];
    }
  }
  shown = next;
  refreshQuoteAge();
  if (ageTimer === null) ageTimer = setInterval(refreshQuoteAge, AGE_TICK_MS);
}
