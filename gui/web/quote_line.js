// The order bar's quote line: bid / ask and last of the symbol in the order bar. It follows
// every quote of that symbol, so it writes only the figures that moved.
import { $, el, isNumber } from './format.js';
import { currentPrices, hasPrice } from './store.js';

let shown = null; // { bid, ask, last } texts on screen, null for an empty line
let parts = null; // { bid, ask, last } elements

function texts(quote) {
  return {
    bid: isNumber(quote.bid) ? quote.bid.toFixed(2) : null,
    ask: isNumber(quote.ask) ? quote.ask.toFixed(2) : null,
    last: isNumber(quote.last) ? 'Last: ' + quote.last.toFixed(2) : null,
  };
}

function sameLayout(a, b) {
  return (a.bid === null) === (b.bid === null) && (a.ask === null) === (b.ask === null) &&
    (a.last === null) === (b.last === null);
}

function build(line, next) {
  const fragment = document.createDocumentFragment();
  parts = {};
  if (next.bid !== null) parts.bid = fragment.appendChild(el('span', 'q-bid', next.bid));
  if (next.bid !== null && next.ask !== null) fragment.appendChild(el('span', 'q-sep', ' / '));
  if (next.ask !== null) parts.ask = fragment.appendChild(el('span', 'q-ask', next.ask));
  if (next.last !== null) parts.last = fragment.appendChild(el('div', 'q-last', next.last));
  line.replaceChildren(fragment);
}

export function updateQuoteDisplay(symbol) {
  const line = $('ob-quote');
  const quote = currentPrices.get(symbol);
  if (!hasPrice(quote)) {
    if (shown !== null || line.firstChild) line.replaceChildren();
    shown = null;
    return;
  }
  const next = texts(quote);
  if (shown === null || !sameLayout(shown, next) || !line.firstChild) {
    build(line, next);
  } else {
    for (const part of ['bid', 'ask', 'last']) {
      if (next[part] !== shown[part]) parts[part].textContent = next[part];
    }
  }
  shown = next;
}
