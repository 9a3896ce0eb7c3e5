// The market view: the watchlist over three panels (level 2, time & sales, chart) between the order
// bar and the tables. It keeps the market data of the watched symbols (the order bar's symbol and
// the pins): the latest book of each, a ring of prints and the day's one-minute candles; it tells
// the back end which symbols to watch (watch_symbols) on every change and after every connect, and
// draws once per display frame whatever the number of events. Each panel shows how old its data is
// and greys out when stale, or says the stream is lost. Panel sizes and whether the view is shown
// are remembered through get_ui_state / save_ui_state under "market_view". What the broker says
// about a panel's data for the symbol (a refused depth book, tick-by-tick over its limit) shows at
// the top of that panel.
import { invoke, listen } from './backend.js';
import { $, el, errorText, isNumber } from './format.js';
import { Level2Panel } from './level2.js';
import {
  CandleSeries, RateMeter, Ring, aggregateSide, classifyPrint, freshness, ownOrderMarks, workingLimit,
} from './market_data.js';
import { clearMarketNotices, marketNotice, onMarketNotice } from './market_notices.js';
import { orderKey } from './pnl.js';
import { noteDrawn, probeStart, probed } from './probe.js';
import { HISTORY, PrintsPanel } from './prints.js';
import { currentPrices } from './store.js';
import { Watchlist, normalSymbol } from './watchlist.js';

// Past these ages (ms) a panel's figures are shown as stale: a book that has not moved for ten
// seconds, a tape or chart without a print for a minute.
export const STALE_AFTER_MS = { level2: 10000, prints: 60000, chart: 60000 };
const HEALTH_TICK_MS = 250;
const SYMBOL_SETTLE_MS = 350; // as the order bar's lookup: a symbol being typed is not watched yet
const STORE_EVERY_MS = 60000;
const UI_STATE_KEY = 'market_view';
const LIMITS = { level2: [300, 700], prints: [220, 520], share: [0.25, 0.8] };
const DEFAULT_SIZES = { level2: 440, prints: 280, share: 0.56 };

// Prints-panel settings from the configuration (get_config: prints_min_size, prints_large_size).
export const printSettings = { minSize: 0, largeSize: 10000 };

const market = {
  connected: false,
  streamLost: null, // text while the stream is lost, null when it is fine
  watched: '',
  pins: [],
  books: new Map(), // symbol -> {bids, asks}
  history: new Map(), // symbol -> Ring of prints
  candles: new Map(), // symbol -> CandleSeries
  lastPrint: new Map(), // symbol -> price
  rates: new Map(), // symbol -> RateMeter
  updatedAt: new Map(), // `${panel}:${symbol}` -> performance.now() of its last data
  orders: new Map(), // order key -> order record
  positions: [],
  candlesAsked: new Set(), // symbols whose stored candles were asked for
  unstored: new Map(), // symbol -> Set of minutes (t) changed since they were last stored
};

let panels = null; // { level2, prints, chart, watchlist, roots }
let frameRequested = false;
const dirty = { level2: false, prints: false, chart: false, lines: false, quote: false, watchlist: false };
let freshPrints = []; // prints of the watched symbol since the last frame
let sizes = { ...DEFAULT_SIZES };
let visible = true;

export function marketState() {
  return market;
}

function symbolsToWatch() {
  const symbols = [];
  for (const symbol of [market.watched, ...market.pins]) if (symbol && !symbols.includes(symbol)) symbols.push(symbol);
  return symbols;
}

let watchSequence = 0;
let watchedAtBackEnd = new Set(); // what the last watch_symbols asked for (this connection)
async function sendWatch() {
  if (!market.connected) return;
  const sequence = ++watchSequence;
  const symbols = symbolsToWatch();
  // The back end asks anew for the symbols coming into the set: their old refusals no longer hold.
  const coming = symbols.filter((symbol) => !watchedAtBackEnd.has(symbol));
  watchedAtBackEnd = new Set(symbols);
  clearMarketNotices(['depth', 'prints'], coming);
  // A book stops updating once its symbol is no longer watched: it is dropped, not kept stale.
  for (const symbol of [...market.books.keys()]) if (!symbols.includes(symbol)) market.books.delete(symbol);
  try {
    await invoke('watch_symbols', { symbols });
  } catch (err) {
    if (sequence === watchSequence) showNote('Not watching: ' + errorText(err));
  }
  for (const symbol of symbols) loadCandles(symbol);
}

function showNote(text) {
  if (panels) panels.note.textContent = text;
}

function seriesOf(symbol) {
  let series = market.candles.get(symbol);
  if (!series) {
    series = new CandleSeries();
    market.candles.set(symbol, series);
  }
  return series;
}

async function loadCandles(symbol) {
  if (market.candlesAsked.has(symbol)) return;
  market.candlesAsked.add(symbol);
  try {
    const answer = await invoke('get_candles', { symbol });
    if (answer && Array.isArray(answer.candles) && answer.candles.length > 0) {
      seriesOf(symbol).restore(answer.candles);
      if (symbol === market.watched) {
        dirty.chart = 'whole';
      }
      dirty.watchlist = true;
      requestFrame();
    }
  } catch (err) {
    market.candlesAsked.delete(symbol); // asked again on the next watch
    console.warn('get_candles failed:', errorText(err));
  }
}

// Sends the candles changed since they were last stored (store_candles upserts by minute); what a
// failed call carried is sent again next time.
function storeCandles() {
  for (const [symbol, minutes] of market.unstored) {
    const series = market.candles.get(symbol);
    market.unstored.delete(symbol);
    if (!series || minutes.size === 0) continue;
    const candles = series.stored().filter((candle) => minutes.has(candle.t));
    invoke('store_candles', { symbol, candles }).catch((err) => {
      for (const t of minutes) noteUnstored(symbol, t);
      console.warn('store_candles failed:', errorText(err));
    });
  }
}

function noteUnstored(symbol, t) {
  let minutes = market.unstored.get(symbol);
  if (!minutes) {
    minutes = new Set();
    market.unstored.set(symbol, minutes);
  }
  minutes.add(t);
}

function touch(panel, symbol) {
  market.updatedAt.set(panel + ':' + symbol, performance.now());
}

function onDepthUpdate(payload) {
  const books = payload && payload.books;
  if (!books || typeof books !== 'object') return;
  for (const symbol in books) {
    const book = books[symbol];
    if (!book || typeof book !== 'object') continue;
    market.books.set(symbol, { bids: aggregateSide(book.bids, 'bid'), asks: aggregateSide(book.asks, 'ask') });
    touch('level2', symbol);
    if (symbol === market.watched) dirty.level2 = true;
  }
  market.streamLost = null;
  requestFrame();
}

// A print as the back end sends it -> the record the panels keep, or null when it is no trade.
export function printRecord(raw) {
  if (!raw || typeof raw.symbol !== 'string' || !isNumber(raw.price) || !(raw.price > 0) || !isNumber(raw.time_ms)) {
    return null;
  }
  return {
    seq: raw.seq,
    symbol: raw.symbol,
    time_ms: raw.time_ms,
    price: raw.price,
    size: isNumber(raw.size) && raw.size > 0 ? raw.size : 0,
    exchange: typeof raw.exchange === 'string' ? raw.exchange : '',
    cls: classifyPrint(raw.price, raw.bid, raw.ask),
  };
}

// The symbol's print history, made on first use. The tape shows this ring itself, so it must exist
// from the moment a symbol is watched: a tape refiltered later (new print settings) rebuilds from it.
function historyOf(symbol) {
  let ring = market.history.get(symbol);
  if (!ring) {
    ring = new Ring(HISTORY);
    market.history.set(symbol, ring);
  }
  return ring;
}

function onPrints(payload) {
  const list = payload && Array.isArray(payload.prints) ? payload.prints : [];
  const now = performance.now();
  for (const raw of list) {
    const print = printRecord(raw);
    if (!print) continue;
    const symbol = print.symbol;
    historyOf(symbol).push(print);
    const candle = seriesOf(symbol).addPrint(print.time_ms, print.price, print.size);
    if (candle) noteUnstored(symbol, candle.t);
    market.lastPrint.set(symbol, print.price);
    let meter = market.rates.get(symbol);
    if (!meter) {
      meter = new RateMeter();
      market.rates.set(symbol, meter);
    }
    meter.note(now, 1);
    touch('prints', symbol);
    touch('chart', symbol);
    if (symbol === market.watched) {
      freshPrints.push(print);
      dirty.prints = true;
      if (dirty.chart !== 'whole') dirty.chart = true;
    }
  }
  market.streamLost = null;
  dirty.watchlist = true;
  requestFrame();
}

function onMarketReset(payload) {
  market.books.clear();
  market.streamLost = payload && payload.reason === 'disconnect' ? 'Stream lost' : 'Stream lost \u2014 reconnecting';
  dirty.level2 = true;
  requestFrame();
  refreshHealth();
}

function onConnectionStatus(payload) {
  const wasConnected = market.connected;
  market.connected = !!(payload && payload.connected === true);
  const status = payload && typeof payload.status === 'string' ? payload.status : 'Connected';
  if (!market.connected) {
    watchedAtBackEnd = new Set();
    market.books.clear();
    market.orders.clear();
    market.positions = [];
    market.streamLost = 'Disconnected';
  } else if (status !== 'Connected') {
    market.streamLost = status;
  } else if (!wasConnected || market.streamLost !== null) {
    market.streamLost = null;
    sendWatch();
  }
  showView();
  dirty.level2 = dirty.lines = true;
  requestFrame();
  refreshHealth();
}

function mergeOrders(orders, replace) {
  if (!Array.isArray(orders)) return;
  if (replace) market.orders.clear();
  for (const order of orders) {
    const key = order ? orderKey(order) : null;
    if (key !== null) market.orders.set(key, order);
  }
  dirty.level2 = dirty.lines = true;
}

function onState(payload, whole) {
  const state = payload && payload.state;
  if (!state || typeof state !== 'object') return;
  if (Object.prototype.hasOwnProperty.call(state, 'orders')) mergeOrders(state.orders, whole);
  if (Array.isArray(state.positions)) {
    market.positions = state.positions;
    dirty.lines = true;
  }
  if (state.prices) dirty.quote = true;
  requestFrame();
}

function requestFrame() {
  if (frameRequested || !panels) return;
  frameRequested = true;
  requestAnimationFrame(drawFrame);
}

// The trader's working orders and the position's average price as chart lines; fills as markers.
function orderFigures(symbol) {
  const lines = [];
  const fills = [];
  const orders = [...market.orders.values()].filter((order) => order && order.instrument === symbol);
  for (const order of orders) {
    const working = workingLimit(order);
    if (working) {
      lines.push({
        key: orderKey(order) + ':' + working.price + ':' + working.remaining,
        price: working.price,
        kind: working.side,
        title: (working.side === 'BUY' ? 'BUY ' : 'SELL ') + working.remaining,
      });
    }
    const filled = Math.abs(isNumber(order.filledQuantity) ? order.filledQuantity : 0);
    const at = Date.parse(order.transactionTime || order.issueTime || '');
    if (filled > 0 && isNumber(order.averagePrice) && isNumber(at)) {
      fills.push({ timeMs: at, side: order.side === 'SELL' ? 'SELL' : 'BUY', price: order.averagePrice, quantity: filled });
    }
  }
  const position = market.positions.find((p) => p && (p.symbol === symbol ||
    (p.positionKey && p.positionKey.positionCode === symbol)));
  if (position && isNumber(position.quantity) && position.quantity !== 0 && isNumber(position.costBasis) && position.costBasis > 0) {
    lines.push({ key: 'avg:' + position.costBasis + ':' + position.quantity, price: position.costBasis, kind: 'avg', title: 'AVG ' + position.quantity });
  }
  lines.sort((a, b) => (a.key < b.key ? -1 : 1));
  return { lines, fills };
}

function drawFrame(frame) {
  const started = probeStart();
  frameRequested = false;
  const symbol = market.watched;
  if (dirty.level2) {
    dirty.level2 = false;
    panels.level2.render(symbol, market.books.get(symbol) || null, ownOrderMarks(market.orders.values(), symbol));
  }
  if (dirty.prints) {
    dirty.prints = false;
    panels.prints.add(freshPrints);
    freshPrints = [];
  }
  if (dirty.chart && panels.chart) {
    if (dirty.chart === 'whole') panels.chart.show(symbol, seriesOf(symbol));
    else panels.chart.refresh();
    dirty.chart = false;
  }
  if (dirty.lines && panels.chart) {
    dirty.lines = false;
    const { lines, fills } = orderFigures(symbol);
    panels.chart.setLines(lines);
    panels.chart.setFills(fills);
  }
  if (dirty.quote) {
    dirty.quote = false;
    dirty.watchlist = true;
    const quote = currentPrices.get(symbol);
    if (panels.chart) panels.chart.setQuote(quote ? quote.bid : null, quote ? quote.ask : null);
  }
  if (dirty.watchlist) {
    dirty.watchlist = false;
    panels.watchlist.render(watchlistFigures, symbol);
  }
  noteDrawn(frame, started);
}

function watchlistFigures(symbol) {
  const quote = currentPrices.get(symbol);
  const series = market.candles.get(symbol);
  const last = market.lastPrint.has(symbol) ? market.lastPrint.get(symbol) : quote && isNumber(quote.last) ? quote.last : null;
  return { bid: quote ? quote.bid : null, ask: quote ? quote.ask : null, last, first: series ? series.firstPrice() : null };
}

// The watched symbol changes: every panel starts on the new symbol's data.
export function watchSymbol(text) {
  const symbol = normalSymbol(text);
  if (symbol === market.watched) return;
  market.watched = symbol;
  freshPrints = [];
  if (panels) {
    for (const id of ['level2', 'prints', 'chart']) panels.symbols[id].textContent = symbol;
    panels.prints.show(symbol ? historyOf(symbol) : null);
  }
  dirty.level2 = dirty.lines = dirty.quote = dirty.watchlist = true;
  dirty.chart = 'whole';
  requestFrame();
  refreshHealth();
  sendWatch();
  showNotices();
}

// The watched symbol's depth and tick-by-tick notices in their panels.
function showNotices() {
  if (!panels) return;
  for (const [id, scope] of [['level2', 'depth'], ['prints', 'prints']]) {
    const text = marketNotice(scope, market.watched) || '';
    const node = panels.notices[id];
    if (node.textContent !== text) node.textContent = text;
    if (node.title !== text) node.title = text;
  }
}

// Each panel's age and stale mark, or the lost-stream text; the prints-per-second figure.
function refreshHealth() {
  if (!panels) return;
  const now = performance.now();
  const symbol = market.watched;
  for (const id of ['level2', 'prints', 'chart']) {
    const root = panels.roots[id];
    const updatedAt = symbol ? market.updatedAt.get(id + ':' + symbol) : undefined;
    const fresh = freshness(updatedAt === undefined ? null : updatedAt, now, STALE_AFTER_MS[id]);
    const lost = market.streamLost !== null && market.connected;
    const text = !symbol ? 'no symbol' : lost ? market.streamLost : fresh.text;
    const age = panels.ages[id];
    if (age.textContent !== text) age.textContent = text;
    const stale = !!symbol && (lost || !market.connected || fresh.stale);
    if (root.classList.contains('stale') !== stale) root.classList.toggle('stale', stale);
    if (root.classList.contains('lost') !== lost) root.classList.toggle('lost', lost);
  }
  const meter = market.rates.get(symbol);
  const rate = meter ? meter.rate(now) : 0;
  const rateText = rate + '/s';
  if (panels.rate.textContent !== rateText) panels.rate.textContent = rateText;
}

// --- layout ---

function panel(id, title, extra) {
  const root = el('section', 'mv-panel', undefined);
  root.id = 'mv-' + id;
  const header = el('div', 'section-header mv-header');
  header.appendChild(el('span', 'section-title', title));
  const symbol = header.appendChild(el('span', 'mv-symbol', ''));
  for (const node of extra) header.appendChild(node);
  header.appendChild(el('span', 'spacer'));
  const age = header.appendChild(el('span', 'mv-age', '--'));
  age.title = 'Age of the last update';
  const notice = el('div', 'mv-notice', '');
  notice.id = 'mv-' + id + '-notice';
  const body = el('div', 'mv-body');
  body.id = 'mv-' + id + '-body';
  root.append(header, notice, body);
  return { root, body, symbol, age, notice };
}

function clamp(value, [low, high]) {
  return Math.min(high, Math.max(low, value));
}

function applySizes() {
  const view = $('market-view');
  panels.roots.level2.style.flexBasis = sizes.level2 + 'px';
  panels.roots.prints.style.flexBasis = sizes.prints + 'px';
  view.style.flex = sizes.share + ' 1 0px';
  $('content-area').style.flex = (1 - sizes.share) + ' 1 0px';
}

function saveUiState() {
  const state = { [UI_STATE_KEY]: { visible, level2_width: sizes.level2, prints_width: sizes.prints, height_share: sizes.share } };
  invoke('save_ui_state', { state }).catch(() => {}); // not every back end remembers the layout
}

// A drag handle: onMove(dx, dy, start) while dragging, then the sizes are saved.
function dragHandle(handle, onMove) {
  handle.addEventListener('mousedown', (event) => {
    event.preventDefault();
    const start = { x: event.clientX, y: event.clientY, sizes: { ...sizes } };
    handle.classList.add('dragging');
    const move = (e) => {
      onMove(e.clientX - start.x, e.clientY - start.y, start);
      applySizes();
    };
    const up = () => {
      handle.classList.remove('dragging');
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      saveUiState();
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });
}

// The chart and its library (200 kB) are loaded the first time the view is shown: a window that
// never connects never pays for them, and a library that fails to load costs the chart alone.
let chartLoading = null;
function ensureChart() {
  if (chartLoading || !panels) return;
  chartLoading = import('./chart.js').then(({ ChartPanel }) => {
    panels.chart = new ChartPanel(panels.chartBody);
    dirty.chart = 'whole';
    dirty.lines = dirty.quote = true;
    requestFrame();
  }).catch((err) => {
    panels.chartBody.textContent = 'Chart unavailable: ' + errorText(err);
  });
}

function showView() {
  const shown = visible && market.connected;
  $('market-view').classList.toggle('hidden', !shown);
  $('market-resize').classList.toggle('hidden', !shown);
  if (!shown) {
    $('content-area').style.flex = '';
  } else if (panels) {
    applySizes();
    ensureChart();
  }
}

// The chart panel, null until it is loaded: for tests and benchmarks.
export function chartPanel() {
  return panels ? panels.chart : null;
}

// Resolves once the chart panel exists (or could not be made): for tests and benchmarks.
export function chartReady() {
  return chartLoading || Promise.resolve();
}

// A page opened while the back end is already connected gets no connection event: main.js hands
// over the state it loaded.
export function noteConnected(state) {
  onState({ state }, true);
  onConnectionStatus({ connected: true, status: 'Connected' });
}

export function toggleMarketView() {
  visible = !visible;
  showView();
  saveUiState();
  if (visible) {
    dirty.level2 = dirty.watchlist = true;
    dirty.chart = 'whole';
    requestFrame();
  }
}

export function marketViewShown() {
  return visible && market.connected;
}

async function loadUiState() {
  try {
    const answer = await invoke('get_ui_state');
    const saved = answer && answer.state && answer.state[UI_STATE_KEY];
    if (saved && typeof saved === 'object') {
      if (isNumber(saved.level2_width)) sizes.level2 = clamp(saved.level2_width, LIMITS.level2);
      if (isNumber(saved.prints_width)) sizes.prints = clamp(saved.prints_width, LIMITS.prints);
      if (isNumber(saved.height_share)) sizes.share = clamp(saved.height_share, LIMITS.share);
      if (typeof saved.visible === 'boolean') visible = saved.visible;
    }
  } catch (err) {
    // An older back end without the command: the defaults stay.
  }
  showView();
}

async function loadPrintSettings() {
  try {
    const config = (await invoke('get_config')) || {};
    setPrintSettings(config.prints_min_size, config.prints_large_size);
  } catch (err) {
    console.warn('get_config failed:', errorText(err));
  }
}

export function setPrintSettings(minSize, largeSize) {
  printSettings.minSize = isNumber(minSize) && minSize >= 0 ? minSize : 0;
  printSettings.largeSize = isNumber(largeSize) && largeSize >= 0 ? largeSize : printSettings.largeSize;
  if (panels) panels.prints.setFilter(printSettings.minSize, printSettings.largeSize);
}

function build() {
  const view = $('market-view');
  const watchRoot = el('div', 'wl-strip');
  watchRoot.id = 'watchlist';
  const venuesToggle = el('button', 'toolbar-btn mv-toggle', 'Venues');
  venuesToggle.type = 'button';
  venuesToggle.title = 'Show the venues at each level';
  const rate = el('span', 'mv-rate', '0/s');
  rate.title = 'Prints per second';
  const level2 = panel('level2', 'Level 2', [venuesToggle]);
  const prints = panel('prints', 'Time & Sales', [rate]);
  const chart = panel('chart', 'Chart 1m', []);
  const handleA = el('div', 'mv-handle');
  const handleB = el('div', 'mv-handle');
  const row = el('div', 'mv-panels');
  row.append(level2.root, handleA, prints.root, handleB, chart.root);
  const note = el('div', 'mv-note', '');
  view.replaceChildren(watchRoot, row, note);

  panels = {
    roots: { level2: level2.root, prints: prints.root, chart: chart.root },
    ages: { level2: level2.age, prints: prints.age, chart: chart.age },
    symbols: { level2: level2.symbol, prints: prints.symbol, chart: chart.symbol },
    notices: { level2: level2.notice, prints: prints.notice },
    rate,
    note,
    level2: new Level2Panel(level2.body),
    prints: new PrintsPanel(prints.body),
    chart: null,
    watchlist: null,
  };
  panels.chartBody = chart.body;
  panels.watchlist = new Watchlist(watchRoot, (pins) => {
    market.pins = pins;
    dirty.watchlist = true;
    requestFrame();
    sendWatch();
  });
  panels.watchlist.pinButton.addEventListener('click', () => panels.watchlist.pin(market.watched));
  venuesToggle.addEventListener('click', () => {
    const on = !venuesToggle.classList.contains('active');
    venuesToggle.classList.toggle('active', on);
    panels.level2.setShowVenues(on);
    dirty.level2 = true;
    requestFrame();
  });
  dragHandle(handleA, (dx, dy, start) => {
    sizes.level2 = clamp(start.sizes.level2 + dx, LIMITS.level2);
  });
  dragHandle(handleB, (dx, dy, start) => {
    sizes.prints = clamp(start.sizes.prints + dx, LIMITS.prints);
  });
  dragHandle($('market-resize'), (dx, dy, start) => {
    const usable = view.offsetHeight + $('content-area').offsetHeight;
    if (usable > 0) sizes.share = clamp(start.sizes.share + dy / usable, LIMITS.share);
  });
  panels.prints.setFilter(printSettings.minSize, printSettings.largeSize);
  // The chart follows the theme: its colours are drawn, not styled.
  new MutationObserver(() => {
    if (panels.chart) panels.chart.applyTheme();
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  applySizes();
}

let symbolTimer = null;

export function wireMarketView() {
  build();
  listen('depth-update', probed('depth-update', onDepthUpdate));
  listen('prints', probed('prints', onPrints));
  listen('market-reset', onMarketReset);
  listen('connection-status', onConnectionStatus);
  listen('state-update', (payload) => onState(payload, true));
  listen('state-part', (payload) => onState(payload, false));
  listen('quote-update', () => {
    dirty.quote = true;
    requestFrame();
  });
  listen('hotkeys-updated', () => loadPrintSettings()); // saved settings may have changed them
  onMarketNotice(showNotices);
  const field = $('ob-symbol');
  field.addEventListener('input', () => {
    clearTimeout(symbolTimer);
    symbolTimer = setTimeout(() => watchSymbol(field.value), SYMBOL_SETTLE_MS);
  });
  field.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    clearTimeout(symbolTimer);
    watchSymbol(field.value);
  });
  setInterval(refreshHealth, HEALTH_TICK_MS);
  setInterval(storeCandles, STORE_EVERY_MS);
  window.addEventListener('pagehide', storeCandles);
  market.streamLost = 'Disconnected';
  refreshHealth();
}

// At start, once the page has its state: the layout, the pins and the prints settings.
export async function initMarketView() {
  await Promise.all([loadUiState(), panels.watchlist.load(), loadPrintSettings()]);
}
