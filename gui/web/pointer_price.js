// The price under the pointer in the level 2 and chart panels, which the pointer hotkeys trade
// at, and the way a clicked price reaches the order bar. A panel sets the price while the pointer
// is over one of its prices and clears it when the pointer leaves; only the panel that set it may
// clear it.
import { $ } from './format.js';

let pointer = null; // { symbol, price, source }

export function setPointerPrice(symbol, price, source) {
  pointer = symbol && Number.isFinite(price) && price > 0 ? { symbol, price, source } : null;
}

export function clearPointerPrice(source) {
  if (pointer && pointer.source === source) pointer = null;
}

// { symbol, price (to the cent), source } or null.
export function pointerPrice() {
  return pointer ? { symbol: pointer.symbol, price: Math.round(pointer.price * 100) / 100, source: pointer.source } : null;
}

// A price picked from a panel is the trader's own choice, as if typed: the input event tells the
// order bar so (it is then not a quote-priced limit).
export function usePrice(price) {
  if (!Number.isFinite(price) || !(price > 0)) return;
  const field = $('ob-price');
  const type = $('ob-type');
  if (!field || !type) return;
  // A price picked from the book is a limit price.
  if (type.value !== 'LIMIT') {
    type.value = 'LIMIT';
    type.dispatchEvent(new Event('change', { bubbles: true }));
  }
  field.value = (Math.round(price * 100) / 100).toFixed(2);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}
