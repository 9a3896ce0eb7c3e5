// The trading window's script: renders the trading state, drives the order bar and hotkeys, the
// short-locate pane and the settings dialog. It reaches the back end only through the bridge the
// desktop shell injects as window.vantorel (invoke/listen). Everything shown is written with
// textContent: broker texts (descriptions, reject reasons, symbols) are never parsed as markup.
'use strict';

// ---------------------------------------------------------------------------------------------
// Bridge
// ---------------------------------------------------------------------------------------------

const bridge = window.vantorel || {
  invoke: () => Promise.reject(new Error('No back end')),
  listen: () => () => {},
};

function invoke(name, args) {
  try {
    return Promise.resolve(bridge.invoke(name, args === undefined ? {} : args));
  } catch (err) {
    return Promise.reject(err);
  }
}

function listen(name, callback) {
  return bridge.listen(name, (payload) => {
    try {
      callback(payload);
    } catch (err) {
      console.error('Handler of ' + name + ' failed:', err);
    }
  });
}

// The back end rejects with a text; a bridge failure may reject with an Error.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// ---------------------------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------------------------

const THEMES = ['default', 'terminal', 'cyberpunk', 'blood', 'metal'];
const THEME_LABELS = ['Default', 'Terminal Green', 'Neon Cyberpunk', 'Blood Red', 'Metal'];
const FINAL_STATUSES = new Set(['FILLED', 'COMPLETED', 'CANCELLED', 'CANCELED', 'REJECTED', 'EXPIRED']);
const FINAL_LOCATE_STATUSES = new Set(['ACCEPTED', 'DECLINED', 'EXPIRED', 'FAILED']);
const MIDDLE_DOT = ' \u00b7 ';
const ELLIPSIS = '\u2026';
const LOOKUP_DELAY_MS = 350;
const SPLASH_GUARD_MS = 50;
const SPLASH_AUTO_DISMISS_MS = 4000;
const SPLASH_FADE_MS = 300;
const MIN_SECTION_SHARE = 0.15;

const sessionOrders = new Map(); // order key -> latest order record of the session
const currentPrices = new Map(); // symbol -> latest quote
let cachedPositions = new Map(); // symbol -> quantity
let currentMetrics = null;
let updatePending = false;
let updateTimer = null;
let currentThemeIndex = 0;

const hotkeyMap = new Map(); // normalized key -> binding
let connected = false;
let splashOpen = false;
let configModalOpen = false;
let currentBrokerLabel = '';

let locatePaneOpen = false;
let activeLocate = null;
let locateHistory = [];
let locateCountdownTimer = null;
// Locates the trader (or the expiry) already answered: the state keeps listing them as quoted
// until the broker confirms, and they must not come back on screen in the meantime.
const answeredLocateIds = new Set();

const $ = (id) => document.getElementById(id);

function present(value) {
  return value !== null && value !== undefined && value !== '';
}

function isNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

function numberOr(value, fallback) {
  return isNumber(value) ? value : fallback;
}

// ---------------------------------------------------------------------------------------------
// Formatting and small DOM helpers
// ---------------------------------------------------------------------------------------------

function fmt(value) {
  return isNumber(value) ? value.toFixed(2) : '--';
}

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

function timeOfDay(date) {
  return pad2(date.getHours()) + ':' + pad2(date.getMinutes()) + ':' + pad2(date.getSeconds());
}

// ISO-8601 text -> local time of day, "--" when missing or not a date.
function formatTime(text) {
  if (!present(text)) return '--';
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? '--' : timeOfDay(date);
}

function td(row, text, cls) {
  const cell = document.createElement('td');
  cell.textContent = text;
  if (cls) cell.className = cls;
  row.appendChild(cell);
  return cell;
}

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

function setStatusText(text) {
  $('status-text').textContent = text;
}

function setObStatus(text) {
  $('ob-status').textContent = text;
  $('ob-status').title = text;
}

function setSigned(element, value) {
  element.textContent = value.toFixed(2);
  element.classList.toggle('positive', value >= 0);
  element.classList.toggle('negative', value < 0);
}

function brokerLabel(brokerType) {
  if (brokerType === 'dxtrade') return 'dxTrade';
  if (brokerType === 'ibkr') return 'IBKR';
  return brokerType;
}

// ---------------------------------------------------------------------------------------------
// Renderers
// ---------------------------------------------------------------------------------------------

function updateMetrics(metrics) {
  if (!metrics) {
    for (const id of ['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin']) $(id).textContent = '--';
    for (const id of ['m-openpl', 'm-dayrpl']) $(id).classList.remove('positive', 'negative');
    return;
  }
  $('m-equity').textContent = fmt(metrics.equity);
  setSigned($('m-dayrpl'), numberOr(metrics.dayClosedPl, 0));
  $('m-bp').textContent = fmt(metrics.stockBuyingPower);
  setSigned($('m-openpl'), numberOr(metrics.openPl, 0));
  $('m-margin').textContent = fmt(metrics.initialMargin);
}

function updatePositions(positions) {
  const list = Array.isArray(positions) ? positions : [];
  $('pos-count').textContent = String(list.length);
  const body = $('positions-body');
  if (list.length === 0) {
    body.replaceChildren();
    $('positions-empty').classList.remove('hidden');
    return;
  }
  $('positions-empty').classList.add('hidden');
  const rows = document.createDocumentFragment();
  for (const position of list) {
    if (!position) continue;
    const code = position.positionKey ? position.positionKey.positionCode : null;
    const symbol = position.symbol || code || '?';
    const quantity = numberOr(position.quantity, 0);
    const row = document.createElement('tr');
    td(row, symbol);
    td(row, quantity.toFixed(1), 'num ' + (quantity >= 0 ? 'positive' : 'negative'));
    td(row, fmt(position.cost), 'num');
    td(row, fmt(position.costBasis), 'num');
    const action = td(row, '', 'action');
    if (quantity !== 0) {
      const button = el('button', 'btn-close', 'Close');
      button.type = 'button';
      button.addEventListener('click', () => handleClosePosition(code, symbol));
      action.appendChild(button);
    }
    rows.appendChild(row);
  }
  body.replaceChildren(rows);
}

function orderKey(order) {
  if (present(order.orderChainId)) return String(order.orderChainId);
  if (present(order.orderId)) return String(order.orderId);
  return null;
}

function orderTime(order) {
  return order.transactionTime || order.issueTime || '';
}

function isFinalStatus(status) {
  return FINAL_STATUSES.has(status);
}

function firstLegEffect(order) {
  return Array.isArray(order.legs) && order.legs.length > 0 && order.legs[0] ? order.legs[0].positionEffect : null;
}

// The executed part of a finished order, or null when it did not trade (or has not finished).
function executedFill(order) {
  if (!isNumber(order.averagePrice) || !isFinalStatus(order.status)) return null;
  const quantity = Math.abs(numberOr(order.filledQuantity, 0));
  if (quantity === 0) return null;
  return { price: order.averagePrice, quantity };
}

// FIFO realised P&L of the closing orders, from the whole session history given oldest first.
// Returns a map order record -> total.
function realizedPnl(oldestFirst) {
  const lots = new Map(); // symbol -> [{price, remaining}]
  for (const order of oldestFirst) {
    if (!order.instrument || firstLegEffect(order) !== 'OPENING') continue;
    const fill = executedFill(order);
    if (!fill) continue;
    if (!lots.has(order.instrument)) lots.set(order.instrument, []);
    lots.get(order.instrument).push({ price: fill.price, remaining: fill.quantity });
  }
  const totals = new Map();
  for (const order of oldestFirst) {
    if (!order.instrument || firstLegEffect(order) !== 'CLOSING') continue;
    const fill = executedFill(order);
    const open = lots.get(order.instrument);
    if (!fill || !open || open.length === 0) continue;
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

function updateOrders(orders) {
  if (Array.isArray(orders)) {
    for (const order of orders) {
      if (!order) continue;
      const key = orderKey(order);
      if (key !== null) sessionOrders.set(key, order);
    }
  }
  const newestFirst = Array.from(sessionOrders.values());
  newestFirst.sort((a, b) => {
    const ta = orderTime(a);
    const tb = orderTime(b);
    return ta < tb ? 1 : ta > tb ? -1 : 0;
  });
  const pnl = realizedPnl(newestFirst.slice().reverse());

  $('ord-count').textContent = String(newestFirst.length);
  const body = $('orders-body');
  if (newestFirst.length === 0) {
    body.replaceChildren();
    $('orders-empty').classList.remove('hidden');
    return;
  }
  $('orders-empty').classList.add('hidden');
  const rows = document.createDocumentFragment();
  for (const order of newestFirst) {
    const row = document.createElement('tr');
    const final = isFinalStatus(order.status);
    if (final) row.className = 'final';
    td(row, order.instrument || '?');
    td(row, order.side || '?', order.side === 'BUY' ? 'buy' : 'sell');
    td(row, order.type || '?');
    td(row, Math.abs(numberOr(order.quantity, 0)).toFixed(1), 'num');
    td(row, isNumber(order.limitPrice) ? order.limitPrice.toFixed(2) : '--', 'num');
    td(row, isNumber(order.averagePrice) ? order.averagePrice.toFixed(2) : '--', 'num');
    if (present(order.orderChainId) && pnl.has(order)) {
      const value = pnl.get(order);
      td(row, (value >= 0 ? '+' : '') + value.toFixed(2), 'num pnl ' + (value >= 0 ? 'positive' : 'negative'));
    } else {
      td(row, '--', 'num');
    }
    const status = td(row, order.status || '?');
    // Why the broker refused the order, on hover; a title is plain text, never markup.
    if (present(order.rejectReason)) status.title = String(order.rejectReason);
    td(row, formatTime(orderTime(order)));
    const action = td(row, '', 'action');
    if (present(order.orderChainId) && !final) {
      const chainId = String(order.orderChainId);
      const button = el('button', 'btn-cancel', 'Cancel');
      button.type = 'button';
      button.addEventListener('click', () => handleCancelOrder(chainId));
      action.appendChild(button);
    }
    rows.appendChild(row);
  }
  body.replaceChildren(rows);
}

function clearTables() {
  $('positions-body').replaceChildren();
  $('orders-body').replaceChildren();
  $('pos-count').textContent = '0';
  $('ord-count').textContent = '0';
  $('positions-empty').classList.remove('hidden');
  $('orders-empty').classList.remove('hidden');
}

function updateAccountInfo(account) {
  if (!account) return;
  const parts = [];
  if (present(account.accountCode)) parts.push(String(account.accountCode));
  parts.push(account.paperMoney === true ? 'Paper' : 'Live');
  if (Array.isArray(account.tradeAssetTypes) && account.tradeAssetTypes.length > 0) {
    parts.push(account.tradeAssetTypes.join('/'));
  }
  if (present(account.currency)) parts.push(String(account.currency));
  $('account-desc').textContent = parts.join(MIDDLE_DOT);
}

function updateAccountSelect(accounts, current) {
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

function scheduleLastUpdate() {
  if (updatePending) return;
  updatePending = true;
  updateTimer = setTimeout(() => {
    updatePending = false;
    updateTimer = null;
    $('last-update').textContent = 'Updated: ' + timeOfDay(new Date());
  }, 1000);
}

function cancelLastUpdate() {
  if (updateTimer !== null) clearTimeout(updateTimer);
  updateTimer = null;
  updatePending = false;
}

// ---------------------------------------------------------------------------------------------
// Themes
// ---------------------------------------------------------------------------------------------

function applyTheme(name) {
  const root = document.documentElement;
  if (!name || name === 'default') {
    root.removeAttribute('data-theme');
  } else {
    root.setAttribute('data-theme', name);
  }
  const index = THEMES.indexOf(name);
  currentThemeIndex = index < 0 ? 0 : index;
}

function cycleTheme() {
  const index = (currentThemeIndex + 1) % THEMES.length;
  const name = THEMES[index];
  applyTheme(name);
  invoke('save_theme', { theme: name }).catch((err) => console.error('Failed to save theme:', err));
  setObStatus('Theme: ' + THEME_LABELS[index]);
}

// ---------------------------------------------------------------------------------------------
// Resize handle between the positions and orders sections
// ---------------------------------------------------------------------------------------------

function setupResizeHandle() {
  const handle = $('resize-handle');
  const positions = $('positions-section');
  const orders = $('orders-section');
  let drag = null;

  handle.addEventListener('mousedown', (event) => {
    event.preventDefault();
    const usable = $('main-area').clientHeight - handle.offsetHeight;
    if (usable <= 0) return;
    drag = {
      startY: event.clientY,
      usable,
      positionsShare: positions.offsetHeight / usable,
      ordersShare: orders.offsetHeight / usable,
    };
    handle.classList.add('dragging');
    document.body.style.cursor = 'row-resize';
    document.body.style.userSelect = 'none';
  });

  document.addEventListener('mousemove', (event) => {
    if (!drag) return;
    const delta = (event.clientY - drag.startY) / drag.usable;
    let positionsShare = drag.positionsShare + delta;
    let ordersShare = drag.ordersShare - delta;
    if (positionsShare < MIN_SECTION_SHARE) {
      positionsShare = MIN_SECTION_SHARE;
      ordersShare = 1 - MIN_SECTION_SHARE;
    }
    if (ordersShare < MIN_SECTION_SHARE) {
      ordersShare = MIN_SECTION_SHARE;
      positionsShare = 1 - MIN_SECTION_SHARE;
    }
    positions.style.flex = positionsShare + ' 1 0px';
    orders.style.flex = ordersShare + ' 1 0px';
  });

  document.addEventListener('mouseup', () => {
    if (!drag) return;
    drag = null;
    handle.classList.remove('dragging');
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
  });
}

// ---------------------------------------------------------------------------------------------
// Order bar and hotkeys
// ---------------------------------------------------------------------------------------------

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

function normalizeKeyEvent(event) {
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

async function loadHotkeys() {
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

function symbolInput() {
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

async function dispatchHotkey(binding) {
  const symbol = symbolInput();
  if (!symbol) {
    setObStatus('Enter symbol first');
    return;
  }
  if (!connected) {
    setObStatus('Not connected');
    return;
  }
  const action = binding.action;
  switch (action) {
    case 'close_position':
    case 'close_half': {
      const fraction = action === 'close_position' ? 1.0 : 0.5;
      const label = action === 'close_position' ? 'Closing' : 'Closing half';
      const price = getLimitPrice(symbol, getPositionSide(symbol), numberOr(binding.price_offset, 0));
      const priced = price !== null && price !== 0;
      setObStatus(priced ? `${label} ${symbol} @ ${price}...` : `${label} ${symbol}...`);
      try {
        await invoke('close_symbol_position', { symbol, fraction, price: priced ? price : null });
        setObStatus(`${label.replace('ing', 'ed')} ${symbol}`);
      } catch (err) {
        setObStatus('Error: ' + errorText(err));
      }
      return;
    }
    case 'limit_buy':
    case 'limit_sell': {
      const side = action === 'limit_buy' ? 'BUY' : 'SELL';
      const quantity = bindingQuantity(binding);
      if (!(quantity > 0)) {
        setObStatus('No quantity');
        return;
      }
      const price = getLimitPrice(symbol, side, numberOr(binding.price_offset, 0));
      // A limit at zero or below is never what the trader meant; it is missing quote data.
      if (price === null || !(price > 0)) {
        setObStatus('No price data');
        return;
      }
      const [verb, past] = side === 'BUY' ? ['Buying', 'Bought'] : ['Selling', 'Sold'];
      setObStatus(`${verb} ${quantity} ${symbol} @ ${price}...`);
      try {
        await invoke('place_order', { symbol, side, orderType: 'LIMIT', quantity, price, tif: 'DAY' });
        setObStatus(`${past} ${quantity} ${symbol} @ ${price}`);
      } catch (err) {
        setObStatus('Error: ' + errorText(err));
      }
      return;
    }
    case 'market_buy':
    case 'market_sell': {
      const side = action === 'market_buy' ? 'BUY' : 'SELL';
      const quantity = bindingQuantity(binding);
      if (!(quantity > 0)) {
        setObStatus('No quantity');
        return;
      }
      const [verb, past] = side === 'BUY' ? ['Buying', 'Bought'] : ['Selling', 'Sold'];
      setObStatus(`${verb} ${quantity} ${symbol}...`);
      try {
        await invoke('place_order', { symbol, side, orderType: 'MARKET', quantity, price: null, tif: 'DAY' });
        setObStatus(`${past} ${quantity} ${symbol}`);
      } catch (err) {
        setObStatus('Error: ' + errorText(err));
      }
      return;
    }
    case 'fill_half_bp':
      fillQtyFromBP(0.5);
      return;
    case 'fill_full_bp':
      fillQtyFromBP(1.0);
      return;
    default:
      setObStatus('Unknown action: ' + action);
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

function setOrderSide(side) {
  $('ob-buy').classList.toggle('active', side === 'BUY');
  $('ob-sell').classList.toggle('active', side !== 'BUY');
}

function getOrderSide() {
  return $('ob-buy').classList.contains('active') ? 'BUY' : 'SELL';
}

function autoFillPrice(side) {
  const symbol = symbolInput();
  const quote = symbol ? currentPrices.get(symbol) : null;
  if (!quote) return;
  const first = side === 'BUY' ? quote.ask : quote.bid;
  const price = isNumber(first) ? first : quote.last;
  if (isNumber(price)) $('ob-price').value = price.toFixed(2);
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

function updateSymbolDisplay(symbol, description, borrowStatus) {
  $('ob-symbol-name').textContent = description || symbol;
  setBorrowBadge(borrowStatus);
  updateQuoteDisplay(symbol);
}

function updateQuoteDisplay(symbol) {
  const line = $('ob-quote');
  const quote = currentPrices.get(symbol);
  if (!quote || (!isNumber(quote.bid) && !isNumber(quote.ask) && !isNumber(quote.last))) {
    line.replaceChildren();
    return;
  }
  const parts = document.createDocumentFragment();
  if (isNumber(quote.bid)) parts.appendChild(el('span', 'q-bid', quote.bid.toFixed(2)));
  if (isNumber(quote.bid) && isNumber(quote.ask)) parts.appendChild(el('span', 'q-sep', ' / '));
  if (isNumber(quote.ask)) parts.appendChild(el('span', 'q-ask', quote.ask.toFixed(2)));
  if (isNumber(quote.last)) parts.appendChild(el('div', 'q-last', 'Last: ' + quote.last.toFixed(2)));
  line.replaceChildren(parts);
}

function isEasyToBorrow(fields) {
  return fields.VELOCITY_EASY_TO_BORROW === 'true' || fields.VISION_EASY_TO_BORROW === 'true';
}

function updateBorrowFromInstruments(instruments) {
  const symbol = symbolInput();
  if (!symbol || !Array.isArray(instruments)) return;
  const instrument = instruments.find((item) => item && item.symbol === symbol);
  if (!instrument || !instrument.additionalFields || typeof instrument.additionalFields !== 'object') return;
  setBorrowBadge(isEasyToBorrow(instrument.additionalFields) ? 'ETB' : 'HTB');
}

async function handlePlaceOrder() {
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
    await invoke('place_order', { symbol, side, orderType, quantity, price, tif });
    setObStatus('Order sent');
  } catch (err) {
    setObStatus('Error: ' + errorText(err));
  } finally {
    send.disabled = false;
  }
}

async function handleClosePosition(positionCode, symbol) {
  const side = numberOr(cachedPositions.get(String(symbol).toUpperCase()), 0) > 0 ? 'SELL' : 'BUY';
  const price = getLimitPrice(symbol, side, 0.05);
  try {
    await invoke('close_symbol_position', { symbol, fraction: 1.0, price });
    setObStatus('Closed ' + symbol);
  } catch (err) {
    setObStatus('Close error: ' + errorText(err));
  }
}

async function handleCancelOrder(orderChainId) {
  try {
    await invoke('cancel_order', { orderChainId: String(orderChainId) });
  } catch (err) {
    setObStatus('Cancel error: ' + errorText(err));
  }
}

function isTypingTarget(element) {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || element.isContentEditable === true;
}

function onGlobalKeyDown(event) {
  if (splashOpen) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    if (configModalOpen) closeConfigModal();
    else openConfigModal();
    return;
  }
  if (event.ctrlKey && event.key === 'w') {
    event.preventDefault();
    invoke('close_window').catch((err) => console.error('close_window failed:', err));
    return;
  }
  if (configModalOpen) return;
  if (isTypingTarget(document.activeElement)) return;

  const normalized = normalizeKeyEvent(event);
  if (normalized !== null && hotkeyMap.has(normalized)) {
    event.preventDefault();
    // A held key repeats its key-down many times a second; one press is one order.
    if (!event.repeat) dispatchHotkey(hotkeyMap.get(normalized));
    return;
  }

  switch (event.key) {
    case '?':
      event.preventDefault();
      showSplash();
      break;
    case 't':
      event.preventDefault();
      cycleTheme();
      break;
    case 'c':
      if (!connected) handleConnect();
      break;
    case 'd':
      if (connected) handleDisconnect();
      break;
    case 'b':
    case 's':
      if (connected) {
        event.preventDefault();
        const side = event.key === 'b' ? 'BUY' : 'SELL';
        setOrderSide(side);
        autoFillPrice(side);
        $('ob-symbol').focus();
      }
      break;
    case 'l':
      if (connected) {
        event.preventDefault();
        toggleLocatePane();
      }
      break;
    case 'r':
      if (connected) {
        event.preventDefault();
        handleRefresh();
      }
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Hotkey splash
// ---------------------------------------------------------------------------------------------

const APP_KEY_HELP = [
  ['Esc', 'Config'],
  ['c', 'Connect'],
  ['d', 'Disconnect'],
  ['b', 'Buy mode'],
  ['s', 'Sell mode'],
  ['l', 'Locate pane'],
  ['r', 'Refresh'],
  ['t', 'Cycle theme'],
  ['?', 'This screen'],
];

const ACTION_LABELS = {
  limit_buy: 'Limit Buy',
  limit_sell: 'Limit Sell',
  market_buy: 'Market Buy',
  market_sell: 'Market Sell',
  close_position: 'Close Position',
  close_half: 'Close Half',
  fill_half_bp: '50% Buying Power',
  fill_full_bp: '100% Buying Power',
};

let splashShownAt = 0;
let splashAutoTimer = null;
let splashHideTimer = null;

function actionLabel(action) {
  return Object.prototype.hasOwnProperty.call(ACTION_LABELS, action) ? ACTION_LABELS[action] : String(action);
}

function renderSplash() {
  const app = document.createDocumentFragment();
  for (const [key, text] of APP_KEY_HELP) {
    app.appendChild(el('span', 'splash-key', key));
    app.appendChild(el('span', 'splash-text', text));
  }
  $('splash-app-keys').replaceChildren(app);

  const trading = document.createDocumentFragment();
  if (hotkeyMap.size === 0) {
    trading.appendChild(el('span', 'splash-none', 'No hotkeys configured'));
  }
  for (const binding of hotkeyMap.values()) {
    let text = actionLabel(binding.action);
    if (binding.quantity !== null && binding.quantity !== undefined) text += ' (' + binding.quantity + ')';
    trading.appendChild(el('span', 'splash-key', binding.key));
    trading.appendChild(el('span', 'splash-text', text));
  }
  $('splash-trading-keys').replaceChildren(trading);
}

function onSplashKey(event) {
  if (performance.now() - splashShownAt < SPLASH_GUARD_MS) return;
  event.preventDefault();
  event.stopPropagation();
  dismissSplash();
}

function showSplash() {
  renderSplash();
  const overlay = $('hotkey-splash');
  clearTimeout(splashHideTimer);
  overlay.classList.remove('closing', 'hidden');
  splashOpen = true;
  splashShownAt = performance.now();
  window.addEventListener('keydown', onSplashKey, true);
  clearTimeout(splashAutoTimer);
  splashAutoTimer = setTimeout(dismissSplash, SPLASH_AUTO_DISMISS_MS);
}

function dismissSplash() {
  if (!splashOpen) return;
  splashOpen = false;
  window.removeEventListener('keydown', onSplashKey, true);
  clearTimeout(splashAutoTimer);
  splashAutoTimer = null;
  const overlay = $('hotkey-splash');
  overlay.classList.add('closing');
  splashHideTimer = setTimeout(() => {
    overlay.classList.add('hidden');
    overlay.classList.remove('closing');
  }, SPLASH_FADE_MS);
}

// ---------------------------------------------------------------------------------------------
// Short-locate pane
// ---------------------------------------------------------------------------------------------

function toggleLocatePane() {
  locatePaneOpen = !locatePaneOpen;
  $('locate-pane').classList.toggle('hidden', !locatePaneOpen);
  $('locate-toggle').classList.toggle('active', locatePaneOpen);
  if (locatePaneOpen) $('loc-symbol').focus();
}

function destinationLabel(code) {
  const label = String(code).replace(/_/g, ' ').replace(/SHORT LOCATE\s*$/, '').trim();
  return label || String(code);
}

function updateLocateDestinations(codes) {
  const list = Array.isArray(codes) ? codes : [];
  const options = document.createDocumentFragment();
  for (const code of list) {
    const option = el('option', null, destinationLabel(code));
    option.value = String(code);
    options.appendChild(option);
  }
  $('loc-dest').replaceChildren(options);
  $('locate-toggle').classList.toggle('hidden', list.length === 0);
}

async function requestLocate() {
  const symbol = $('loc-symbol').value.trim().toUpperCase();
  const quantity = parseInt($('loc-qty').value, 10);
  const destination = $('loc-dest').value;
  const status = $('loc-status');
  if (!symbol) {
    status.textContent = 'Enter symbol';
    return;
  }
  if (!(quantity > 0)) {
    status.textContent = 'Enter quantity';
    return;
  }
  if (!destination) {
    status.textContent = 'No destination';
    return;
  }
  const button = $('loc-submit');
  button.disabled = true;
  status.textContent = 'Requesting...';
  try {
    await invoke('request_short_locate', { symbol, quantity, destination });
    status.textContent = 'Locate requested for ' + symbol;
  } catch (err) {
    status.textContent = 'Error: ' + errorText(err);
  } finally {
    button.disabled = false;
  }
}

async function answerLocate(command, button, doneText, errorPrefix) {
  const locate = activeLocate;
  if (!locate) return;
  button.disabled = true;
  answeredLocateIds.add(locate.id);
  try {
    await invoke(command, { locateId: locate.id });
    $('loc-status').textContent = doneText + locate.symbol;
  } catch (err) {
    answeredLocateIds.delete(locate.id);
    $('loc-status').textContent = errorPrefix + errorText(err);
  } finally {
    button.disabled = false;
  }
}

function mergeLocate(request) {
  const index = locateHistory.findIndex((entry) => entry.id === request.id);
  if (index >= 0) locateHistory[index] = request;
  else locateHistory.unshift(request);
}

function handleLocateUpdate(request) {
  if (!request || !present(request.id)) return;
  mergeLocate(request);
  if (request.status === 'QUOTED' && request.quote) {
    activeLocate = request;
    showLocateQuote(request);
  } else if (activeLocate && activeLocate.id === request.id) {
    activeLocate = null;
    hideLocateQuote();
  }
  renderLocateHistory();
  if (!locatePaneOpen && !$('locate-toggle').classList.contains('hidden')) toggleLocatePane();
}

function quoteStillOpen(request) {
  const expires = Date.parse(request.quote.expiresAt);
  return Number.isNaN(expires) || expires > Date.now();
}

// The state lists every locate of the connection; it fills the history (the first snapshot after
// connect included) and brings up a quote the page has not answered yet.
function mergeStateLocates(requests) {
  if (!Array.isArray(requests) || requests.length === 0) return;
  let quoted = null;
  for (const request of requests) {
    if (!request || !present(request.id)) continue;
    mergeLocate(request);
    if (request.status === 'QUOTED' && request.quote && !answeredLocateIds.has(request.id) && quoteStillOpen(request)) {
      quoted = request;
    }
  }
  if (quoted) {
    const same = activeLocate && activeLocate.id === quoted.id && sameQuote(activeLocate.quote, quoted.quote);
    activeLocate = quoted;
    // Re-showing the same quote on every state update would restart its countdown for nothing.
    if (!same) showLocateQuote(quoted);
  }
  renderLocateHistory();
}

function sameQuote(a, b) {
  return !!a && !!b && a.expiresAt === b.expiresAt && a.ratePerShare === b.ratePerShare &&
    a.availableQuantity === b.availableQuantity && a.totalCost === b.totalCost;
}

function grouped(value) {
  return numberOr(value, 0).toLocaleString();
}

function showLocateQuote(request) {
  const quote = request.quote || {};
  $('locate-quote').classList.remove('hidden');
  $('lq-symbol').textContent = request.symbol || '?';
  $('lq-avail').textContent = grouped(quote.availableQuantity);
  $('lq-rate').textContent = isNumber(quote.ratePerShare) ? '$' + quote.ratePerShare.toFixed(4) : '--';
  $('lq-total').textContent = isNumber(quote.totalCost) ? '$' + quote.totalCost.toFixed(2) : '--';
  startCountdown(quote.expiresAt);
}

function hideLocateQuote() {
  $('locate-quote').classList.add('hidden');
  stopCountdown();
}

function stopCountdown() {
  if (locateCountdownTimer !== null) clearInterval(locateCountdownTimer);
  locateCountdownTimer = null;
}

function startCountdown(expiresAt) {
  stopCountdown();
  const display = $('lq-countdown');
  display.textContent = '';
  display.className = '';
  if (!present(expiresAt)) return;
  const expires = Date.parse(expiresAt);
  if (Number.isNaN(expires)) return;
  const tick = () => {
    const remaining = Math.max(0, Math.ceil((expires - Date.now()) / 1000));
    if (remaining === 0) {
      display.textContent = 'Expired';
      display.className = 'urgent';
      stopCountdown();
      if (activeLocate) {
        const id = activeLocate.id;
        // Answered in the last seconds and the broker has not confirmed yet: declining now would
        // undo an accept, or decline twice.
        if (!answeredLocateIds.has(id)) {
          answeredLocateIds.add(id);
          invoke('decline_short_locate', { locateId: id }).catch(() => {});
        }
        activeLocate = null;
        hideLocateQuote();
      }
      return;
    }
    display.textContent = remaining + 's';
    display.className = remaining <= 10 ? 'urgent' : remaining <= 30 ? 'warning' : '';
  };
  locateCountdownTimer = setInterval(tick, 1000);
  tick();
}

function locateStatusClass(status) {
  if (status === 'ACCEPTED') return 'positive';
  if (status === 'DECLINED' || status === 'FAILED' || status === 'EXPIRED') return 'negative';
  if (status === 'QUOTED') return 'quoted';
  return '';
}

function renderLocateHistory() {
  const body = $('locate-body');
  if (locateHistory.length === 0) {
    body.replaceChildren();
    $('locate-empty').classList.remove('hidden');
    return;
  }
  $('locate-empty').classList.add('hidden');
  const rows = document.createDocumentFragment();
  for (const request of locateHistory) {
    const row = document.createElement('tr');
    if (FINAL_LOCATE_STATUSES.has(request.status)) row.className = 'final';
    td(row, request.symbol || '?');
    td(row, grouped(request.requestedQuantity), 'num');
    const rate = request.quote && isNumber(request.quote.ratePerShare) ? '$' + request.quote.ratePerShare.toFixed(4) : '--';
    td(row, rate, 'num');
    td(row, request.status || '?', locateStatusClass(request.status));
    td(row, formatTime(request.createdAt));
    rows.appendChild(row);
  }
  body.replaceChildren(rows);
}

function resetLocate() {
  activeLocate = null;
  locateHistory = [];
  answeredLocateIds.clear();
  stopCountdown();
  hideLocateQuote();
  renderLocateHistory();
  $('locate-toggle').classList.add('hidden');
  if (locatePaneOpen) toggleLocatePane();
}

// ---------------------------------------------------------------------------------------------
// Settings dialog
// ---------------------------------------------------------------------------------------------

let configModalToken = 0;
// The status text's broker label is read from the broker select (Connected events), so a broker
// picked in the dialog and then cancelled must not stay in it.
let brokerBeforeDialog = null;

function updateBrokerFields() {
  const dxtrade = $('cfg-broker').value === 'dxtrade';
  $('cfg-dxtrade-fields').classList.toggle('hidden', !dxtrade);
  $('cfg-ibkr-fields').classList.toggle('hidden', dxtrade);
}

function textOf(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The stored password never comes back into the page; the field only ever holds what the trader
// types now, and an empty field keeps the saved one.
function showPasswordSaved(saved) {
  const note = $('cfg-pass-note');
  $('cfg-pass').value = '';
  $('cfg-pass').placeholder = saved ? 'saved (unchanged)' : 'password';
  note.textContent = saved ? 'A password is saved. Leave the field empty to keep it.' : '';
  note.classList.toggle('hidden', !saved);
}

function fillConfigForm(config) {
  $('cfg-broker').value = config.broker_type || 'dxtrade';
  updateBrokerFields();
  $('cfg-url').value = textOf(config.base_url);
  $('cfg-user').value = textOf(config.username);
  showPasswordSaved(config.password_saved === true);
  $('cfg-gateway').value = textOf(config.gateway_address);
  $('cfg-account').value = textOf(config.account_id);
  $('cfg-client-id').value = isNumber(config.client_id) ? String(config.client_id) : '';
  $('cfg-allow-live').checked = config.allow_live === true;
}

async function openConfigModal() {
  configModalOpen = true; // hotkeys are off from the first Escape, not once the answer is in
  const token = ++configModalToken;
  brokerBeforeDialog = $('cfg-broker').value;
  try {
    fillConfigForm((await invoke('get_config')) || {});
  } catch (err) {
    console.error('Failed to load config:', err);
  }
  if (token !== configModalToken || !configModalOpen) return; // closed again while loading
  updateBrokerFields();
  $('config-modal').classList.remove('hidden');
  // The URL field is hidden while IBKR is selected; its first field takes the focus then.
  ($('cfg-broker').value === 'dxtrade' ? $('cfg-url') : $('cfg-gateway')).focus();
}

function closeConfigModal(saved) {
  configModalToken++;
  configModalOpen = false;
  if (saved !== true && brokerBeforeDialog !== null) {
    $('cfg-broker').value = brokerBeforeDialog;
    updateBrokerFields();
  }
  brokerBeforeDialog = null;
  $('config-modal').classList.add('hidden');
  $('cfg-pass').value = '';
  $('cfg-pass').type = 'password';
  if (isTypingTarget(document.activeElement) && $('config-modal').contains(document.activeElement)) {
    document.activeElement.blur();
  }
}

function configPayload() {
  const clientText = $('cfg-client-id').value.trim();
  const clientId = clientText === '' ? null : parseInt(clientText, 10);
  return {
    broker_type: $('cfg-broker').value,
    base_url: $('cfg-url').value.trim(),
    username: $('cfg-user').value.trim(),
    password: $('cfg-pass').value,
    gateway_address: $('cfg-gateway').value.trim(),
    client_id: Number.isNaN(clientId) ? null : clientId,
    account_id: $('cfg-account').value.trim(),
    allow_live: $('cfg-allow-live').checked,
  };
}

async function onConfigSubmit(event) {
  event.preventDefault();
  try {
    await invoke('save_config', { config: configPayload() });
    setStatusText('Config saved');
    closeConfigModal(true);
  } catch (err) {
    setStatusText('Save failed: ' + errorText(err));
  }
}

// ---------------------------------------------------------------------------------------------
// Session controls
// ---------------------------------------------------------------------------------------------

async function handleConnect() {
  const button = $('connect-btn');
  button.disabled = true;
  try {
    const config = (await invoke('get_config')) || {};
    const brokerType = config.broker_type || 'dxtrade';
    $('cfg-broker').value = brokerType;
    currentBrokerLabel = brokerLabel(brokerType);
    setStatusText('Connecting to ' + currentBrokerLabel + ELLIPSIS);
    await invoke('connect');
    fetchLocateDestinations();
  } catch (err) {
    setStatusText('Error: ' + errorText(err));
    button.disabled = false;
  }
}

function fetchLocateDestinations() {
  invoke('get_short_locate_destinations')
    .then((codes) => {
      if (Array.isArray(codes) && codes.length > 0) updateLocateDestinations(codes);
    })
    .catch(() => {});
}

async function handleDisconnect() {
  const button = $('connect-btn');
  button.disabled = true;
  sessionOrders.clear();
  try {
    await invoke('disconnect');
  } catch (err) {
    setStatusText('Error: ' + errorText(err));
  }
  button.disabled = false;
}

async function handleRefresh() {
  setStatusText('Refreshing' + ELLIPSIS);
  try {
    await invoke('refresh');
    setStatusText('Refreshed');
  } catch (err) {
    setStatusText('Refresh error: ' + errorText(err));
  }
}

async function onAccountChange() {
  const accountId = $('account-select').value;
  if (!accountId) return;
  sessionOrders.clear();
  updateOrders([]); // the other account's orders must not stay on screen while the switch runs
  setStatusText('Switching' + ELLIPSIS);
  try {
    await invoke('switch_account', { accountId });
  } catch (err) {
    setStatusText('Switch failed: ' + errorText(err));
  }
}

function showConnected(isConnected) {
  connected = isConnected;
  $('status-dot').className = isConnected ? 'connected' : 'disconnected';
  if (isConnected) {
    currentBrokerLabel = brokerLabel($('cfg-broker').value);
    setStatusText(currentBrokerLabel);
  } else {
    setStatusText('Disconnected');
  }
  const button = $('connect-btn');
  button.textContent = isConnected ? 'Disconnect' : 'Connect';
  button.classList.toggle('connected', isConnected);
  $('order-bar').classList.toggle('hidden', !isConnected);
  $('account-select').classList.toggle('hidden', !isConnected);
}

function onConnectionStatus(payload) {
  const isConnected = !!(payload && payload.connected === true);
  showConnected(isConnected);
  $('connect-btn').disabled = false;
  if (isConnected) return;
  setObStatus('');
  const select = $('account-select');
  select.replaceChildren();
  delete select.dataset.ids;
  $('account-desc').textContent = '';
  updateMetrics(null);
  clearTables();
  resetLocate();
  cancelLastUpdate();
  $('last-update').textContent = '--';
}

function renderState(state) {
  updateMetrics(state.metrics);
  updatePositions(state.positions);
  updateOrders(state.orders);
  updateAccountInfo(state.current_account);
  updateAccountSelect(state.accounts, state.current_account);
}

function cachePositions(positions) {
  if (!Array.isArray(positions)) return;
  const cache = new Map();
  for (const position of positions) {
    if (position && present(position.symbol)) cache.set(position.symbol, numberOr(position.quantity, 0));
  }
  cachedPositions = cache;
}

function onStateUpdate(payload) {
  const state = payload && payload.state;
  if (!state || typeof state !== 'object') return;
  if (state.metrics) currentMetrics = state.metrics;
  cachePositions(state.positions);
  renderState(state);
  if (state.prices && typeof state.prices === 'object') {
    for (const [symbol, quote] of Object.entries(state.prices)) {
      if (quote) currentPrices.set(symbol, quote);
    }
    const symbol = symbolInput();
    if (symbol && currentPrices.has(symbol)) updateQuoteDisplay(symbol);
  }
  if (Array.isArray(state.instruments)) updateBorrowFromInstruments(state.instruments);
  mergeStateLocates(state.short_locate_requests);
  scheduleLastUpdate();
}

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

function wirePage() {
  $('connect-btn').addEventListener('click', () => (connected ? handleDisconnect() : handleConnect()));
  $('account-select').addEventListener('change', onAccountChange);
  $('locate-toggle').addEventListener('click', toggleLocatePane);
  $('locate-close').addEventListener('click', toggleLocatePane);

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
  updatePriceEnabled();

  $('loc-submit').addEventListener('click', requestLocate);
  $('loc-symbol').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    requestLocate();
  });
  $('lq-accept').addEventListener('click', () =>
    answerLocate('accept_short_locate', $('lq-accept'), 'Accepted ', 'Accept error: '));
  $('lq-decline').addEventListener('click', () =>
    answerLocate('decline_short_locate', $('lq-decline'), 'Declined ', 'Decline error: '));

  $('cfg-broker').addEventListener('change', updateBrokerFields);
  $('cfg-pass-toggle').addEventListener('click', () => {
    const field = $('cfg-pass');
    field.type = field.type === 'password' ? 'text' : 'password';
  });
  $('cfg-cancel').addEventListener('click', () => closeConfigModal(false));
  $('config-form').addEventListener('submit', onConfigSubmit);

  setupResizeHandle();
  document.addEventListener('keydown', onGlobalKeyDown);

  listen('connection-status', onConnectionStatus);
  listen('state-update', onStateUpdate);
  listen('hotkeys-updated', () => loadHotkeys());
  listen('short-locate-destinations', updateLocateDestinations);
  listen('short-locate-update', handleLocateUpdate);
}

async function init() {
  await loadHotkeys();
  try {
    const config = (await invoke('get_config')) || {};
    $('cfg-broker').value = config.broker_type || 'dxtrade';
    if (config.theme) applyTheme(config.theme);
  } catch (err) {
    console.error('Failed to load theme:', err);
  }
  showSplash();
  try {
    const result = await invoke('get_state');
    if (result && result.connected && result.state) {
      showConnected(true);
      const state = result.state;
      if (state.metrics) currentMetrics = state.metrics;
      cachePositions(state.positions);
      renderState(state);
      // After a reload while connected no destinations event is coming; ask for them.
      fetchLocateDestinations();
    }
  } catch (err) {
    console.error('init failed:', err);
  }
}

wirePage();
invoke('get_version')
  .then((version) => {
    $('version-badge').textContent = 'v' + version;
  })
  .catch((err) => console.error('get_version failed:', err));
init();
