// The order-entry bar and the trading hotkeys: symbol lookup with its name and borrow badge,
// the order form, the hotkey actions that price from the cached quote, and the Close and
// Cancel buttons of the tables.
import { invoke } from './backend.js';
import { selectOnFocus } from './field_select.js';
import { $, errorText, isNumber, numberOr, present } from './format.js';
import { updateQuoteDisplay } from './quote_line.js';
import { pointerPrice } from './pointer_price.js';
import { setObStatus } from './status.js';
import { cachedPositions, connected, currentMetrics, currentPrices } from './store.js';

const LOOKUP_DELAY_MS = 350;
const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

export const hotkeyMap = new Map(); // normalized key -> binding

// Every action a binding may name (dispatchHotkey); the hotkey checker flags any other.
export const HOTKEY_ACTIONS = [
  'limit_buy', 'limit_sell', 'market_buy', 'market_sell', 'close_position', 'close_half', 'fill_half_bp',
  'fill_full_bp', 'limit_buy_at_pointer', 'limit_sell_at_pointer',
];

export function normalizeKeyEvent(event) {
  let key = event.key;
  if (typeof key !== 'string' || key === '' || MODIFIER_KEYS.has(key)) return null;
  const parts = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (/^\p{L}$/u.test(key)) key = key.toUpperCase();
  parts.push(key);
  return parts.join('+');
}

export async function loadHotkeys() {
  try {
    const bindings = await invoke('get_hotkeys');
    hotkeyMap.clear();
    for (const binding of Array.isArray(bindings) ? bindings : []) {
      if (binding && typeof binding.key === 'string') hotkeyMap.set(binding.key, binding);
    }
  } catch (err) {
    console.error('Failed to load hotkeys:', err);
  }
}

export function symbolInput() {
  return $('ob-symbol').value.trim().toUpperCase();
}

function getLimitPrice(symbol, side, offset) {
  const quote = currentPrices.get(symbol);
  if (!quote) return null;
  const distance = numberOr(offset, 0);
  let base;
  let price;
  if (side === 'BUY') {
    base = isNumber(quote.bid) && quote.bid !== 0 ? quote.bid : quote.last;
    price = base + distance;
  } else {
    base = isNumber(quote.ask) && quote.ask !== 0 ? quote.ask : quote.last;
    price = base - distance;
  }
  if (!isNumber(base)) return null;
  return Math.round(price * 100) / 100;
}

function getPositionSide(symbol) {
  return numberOr(cachedPositions.get(symbol), 0) > 0 ? 'SELL' : 'BUY';
}

function bindingQuantity(binding) {
  if (isNumber(binding.quantity) && binding.quantity !== 0) return binding.quantity;
  return numberOr($('ob-qty').valueAsNumber, 0);
}

// Milliseconds since the press (a performance.now() time): the page's part of the order's
// key-to-acknowledgement time, which the back end adds its own part to.
function pageMs(pressedAt) {
  return Math.max(0, performance.now() - pressedAt);
}

// Whether the price field holds a price taken from the quote (b/s fill it) rather than typed.
let priceFromQuote = false;

async function closeWithHotkey(symbol, binding, pressedAt) {
  const action = binding.action;
  const fraction = action === 'close_position' ? 1.0 : 0.5;
  const label = action === 'close_position' ? 'Closing' : 'Closing half';
  const price = getLimitPrice(symbol, getPositionSide(symbol), numberOr(binding.price_offset, 0));
  const priced = price !== null && price !== 0;
  setObStatus(priced ? `${label} ${symbol} @ ${price}...` : `${label} ${symbol}...`);
  try {
    await invoke('close_symbol_position', {
      symbol, fraction, price: priced ? price : null, pageMs: pageMs(pressedAt),
    });
    setObStatus(`${label.replace('ing', 'ed')} ${symbol}`);
  } catch (err) {
    setObStatus('Error: ' + errorText(err));
  }
}

async function orderWithHotkey(symbol, binding, side, orderType, pressedAt) {
  const quantity = bindingQuantity(binding);
  if (!(quantity > 0)) {
    setObStatus('No quantity');
    return;
  }
  let price = null;
  if (orderType === 'LIMIT') {
    price = getLimitPrice(symbol, side, numberOr(binding.price_offset, 0));
    // A limit at zero or below is never what the trader meant; it is missing quote data.
    if (price === null || !(price > 0)) {
      setObStatus('No price data');
      return;
    }
  }
  const [verb, past] = side === 'BUY' ? ['Buying', 'Bought'] : ['Selling', 'Sold'];
  const at = orderType === 'LIMIT' ? ` @ ${price}` : '';
  setObStatus(`${verb} ${quantity} ${symbol}${at}...`);
  try {
    // A hotkey's price is the quote's (a market order trades at it): the back end refuses it when
    // the quote is stale.
    await invoke('place_order', {
      symbol, side, orderType, quantity, price, tif: 'DAY', quotePriced: true, pageMs: pageMs(pressedAt),
    });
    setObStatus(`${past} ${quantity} ${symbol}${at}`);
  } catch (err) {
    setObStatus('Error: ' + errorText(err));
  }
}

// A limit at the price under the pointer in the level 2 or chart panel, for the symbol that panel
// shows. The trader picked the price, so it is not quote-priced; every other guard applies.
async function orderAtPointer(binding, side, pressedAt) {
  const pointer = pointerPrice();
  if (!pointer) {
    setObStatus('No price under the pointer');
    return;
  }
  const quantity = bindingQuantity(binding);
  if (!(quantity > 0)) {
    setObStatus('No quantity');
    return;
  }
  const { symbol, price } = pointer;
  const [verb, past] = side === 'BUY' ? ['Buying', 'Bought'] : ['Selling', 'Sold'];
  setObStatus(`${verb} ${quantity} ${symbol} @ ${price}...`);
  try {
    await invoke('place_order', {
      symbol, side, orderType: 'LIMIT', quantity, price, tif: 'DAY', quotePriced: false, pageMs: pageMs(pressedAt),
    });
    setObStatus(`${past} ${quantity} ${symbol} @ ${price}`);
  } catch (err) {
    setObStatus('Error: ' + errorText(err));
  }
}

// pressedAt: the key press's time on the performance.now() clock (the event's timeStamp).
export async function dispatchHotkey(binding, pressedAt = performance.now()) {
  const symbol = symbolInput();
  if (!symbol) {
    setObStatus('Enter symbol first');
    return;
  }
  if (!connected) {
    setObStatus('Not connected');
    return;
  }
  switch (binding.action) {
    case 'close_position':
    case 'close_half':
      return closeWithHotkey(symbol, binding, pressedAt);
    case 'limit_buy':
      return orderWithHotkey(symbol, binding, 'BUY', 'LIMIT', pressedAt);
    case 'limit_sell':
      return orderWithHotkey(symbol, binding, 'SELL', 'LIMIT', pressedAt);
    case 'market_buy':
      return orderWithHotkey(symbol, binding, 'BUY', 'MARKET', pressedAt);
    case 'market_sell':
      return orderWithHotkey(symbol, binding, 'SELL', 'MARKET', pressedAt);
    case 'limit_buy_at_pointer':
      return orderAtPointer(binding, 'BUY', pressedAt);
    case 'limit_sell_at_pointer':
      return orderAtPointer(binding, 'SELL', pressedAt);
    case 'fill_half_bp':
      fillQtyFromBP(0.5);
      return;
    case 'fill_full_bp':
      fillQtyFromBP(1.0);
      return;
    default:
      setObStatus('Unknown action: ' + binding.action);
  }
}

function fillQtyFromBP(fraction) {
  const symbol = symbolInput();
  if (!symbol) {
    setObStatus('Enter symbol first');
    return;
  }
  const buyingPower = currentMetrics ? currentMetrics.stockBuyingPower : null;
  if (!isNumber(buyingPower) || buyingPower <= 0) {
    setObStatus('No buying power data');
    return;
  }
  const quote = currentPrices.get(symbol);
  const sharePrice = quote ? (isNumber(quote.ask) ? quote.ask : quote.last) : null;
  if (!isNumber(sharePrice) || sharePrice <= 0) {
    setObStatus('No price data');
    return;
  }
  const quantity = Math.floor((buyingPower * fraction) / sharePrice);
  if (!(quantity > 0)) {
    setObStatus('Qty too small');
    return;
  }
  $('ob-qty').value = String(quantity);
  setObStatus(`${Math.round(fraction * 100)}% BP = ${quantity} shares @ $${sharePrice.toFixed(2)}`);
}

export function setOrderSide(side) {
  $('ob-buy').classList.toggle('active', side === 'BUY');
  $('ob-sell').classList.toggle('active', side !== 'BUY');
}

function getOrderSide() {
  return $('ob-buy').classList.contains('active') ? 'BUY' : 'SELL';
}

export function autoFillPrice(side) {
  const symbol = symbolInput();
  const quote = symbol ? currentPrices.get(symbol) : null;
  if (!quote) return;
  const first = side === 'BUY' ? quote.ask : quote.bid;
  const price = isNumber(first) ? first : quote.last;
  if (isNumber(price)) {
    $('ob-price').value = price.toFixed(2);
    priceFromQuote = true;
  }
}

function updatePriceEnabled() {
  $('ob-price').disabled = $('ob-type').value !== 'LIMIT';
}

let lookupTimer = null;
let lookupSequence = 0;

function onSymbolInput() {
  clearTimeout(lookupTimer);
  lookupTimer = null;
  lookupSequence++; // an answer still on its way is for text that is gone
  const text = $('ob-symbol').value.trim();
  if (!text) {
    $('ob-symbol-name').textContent = '';
    return;
  }
  lookupTimer = setTimeout(() => {
    lookupTimer = null;
    lookupSymbol(text);
  }, LOOKUP_DELAY_MS);
}

async function lookupSymbol(query) {
  // Only the latest lookup may paint: a slow answer for an earlier text must not label the
  // symbol now in the field with another instrument's name.
  const sequence = ++lookupSequence;
  let result;
  try {
    result = await invoke('search_symbol', { query });
  } catch (err) {
    if (sequence === lookupSequence) $('ob-symbol-name').textContent = '';
    return;
  }
  if (sequence !== lookupSequence) return;
  if (!result) {
    $('ob-symbol-name').textContent = '';
    setBorrowBadge(null);
    return;
  }
  const symbol = result.symbol || query.toUpperCase();
  updateSymbolDisplay(symbol, result.description, result.borrow_status);
  if (connected) invoke('subscribe_quotes', { symbols: [symbol] }).catch(() => {});
}

function setBorrowBadge(status) {
  const badge = $('ob-borrow');
  if (present(status)) {
    badge.textContent = status;
    badge.className = status === 'ETB' ? 'etb' : 'htb';
  } else {
    badge.textContent = '';
    badge.className = '';
  }
}

export function updateSymbolDisplay(symbol, description, borrowStatus) {
  $('ob-symbol-name').textContent = description || symbol;
  setBorrowBadge(borrowStatus);
  updateQuoteDisplay(symbol);
}

function isEasyToBorrow(fields) {
  return fields.VELOCITY_EASY_TO_BORROW === 'true' || fields.VISION_EASY_TO_BORROW === 'true';
}

export function updateBorrowFromInstruments(instruments) {
  const symbol = symbolInput();
  if (!symbol || !Array.isArray(instruments)) return;
  const instrument = instruments.find((item) => item && item.symbol === symbol);
  if (!instrument || !instrument.additionalFields || typeof instrument.additionalFields !== 'object') return;
  setBorrowBadge(isEasyToBorrow(instrument.additionalFields) ? 'ETB' : 'HTB');
}

async function handlePlaceOrder(event) {
  const pressedAt = event && isNumber(event.timeStamp) ? event.timeStamp : performance.now();
  const symbol = symbolInput();
  const side = getOrderSide();
  const orderType = $('ob-type').value;
  const quantity = $('ob-qty').valueAsNumber;
  const price = orderType === 'LIMIT' ? $('ob-price').valueAsNumber : null;
  const tif = $('ob-tif').value;
  if (!symbol) {
    setObStatus('Enter symbol');
    return;
  }
  if (!(quantity > 0)) {
    setObStatus('Enter quantity');
    return;
  }
  if (orderType === 'LIMIT' && !(price > 0)) {
    setObStatus('Enter price');
    return;
  }
  const send = $('ob-send');
  setObStatus('Sending...');
  send.disabled = true;
  try {
    // A market order is always priced by the quote; a limit only when b/s filled it from the quote.
    const quotePriced = orderType !== 'LIMIT' || priceFromQuote;
    await invoke('place_order', {
      symbol, side, orderType, quantity, price, tif, quotePriced, pageMs: pageMs(pressedAt),
    });
    setObStatus('Order sent');
  } catch (err) {
    setObStatus('Error: ' + errorText(err));
  } finally {
    send.disabled = false;
  }
}

export async function handleClosePosition(positionCode, symbol) {
  const pressedAt = performance.now();
  const side = numberOr(cachedPositions.get(String(symbol).toUpperCase()), 0) > 0 ? 'SELL' : 'BUY';
  const price = getLimitPrice(symbol, side, 0.05);
  try {
    await invoke('close_symbol_position', { symbol, fraction: 1.0, price, pageMs: pageMs(pressedAt) });
    setObStatus('Closed ' + symbol);
  } catch (err) {
    setObStatus('Close error: ' + errorText(err));
  }
}

export async function handleCancelOrder(orderChainId) {
  try {
    await invoke('cancel_order', { orderChainId: String(orderChainId) });
  } catch (err) {
    setObStatus('Cancel error: ' + errorText(err));
  }
}

export function wireOrderBar() {
  selectOnFocus($('ob-symbol'));
  $('ob-symbol').addEventListener('input', onSymbolInput);
  $('ob-symbol').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    clearTimeout(lookupTimer);
    lookupTimer = null;
    const text = $('ob-symbol').value.trim();
    if (text) lookupSymbol(text);
  });
  $('ob-buy').addEventListener('click', () => setOrderSide('BUY'));
  $('ob-sell').addEventListener('click', () => setOrderSide('SELL'));
  $('ob-type').addEventListener('change', updatePriceEnabled);
  $('ob-send').addEventListener('click', handlePlaceOrder);
  // Typing a price makes it the trader's own.
  $('ob-price').addEventListener('input', () => {
    priceFromQuote = false;
  });
  updatePriceEnabled();
}
