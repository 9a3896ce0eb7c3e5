// The chart panel: the watched symbol's one-minute candles with their volume, built from its prints
// (market_data.CandleSeries), the forming candle moving with every print; the trader's fills as buy
// and sell markers, working orders and the position's average price as labelled lines, bid and ask
// as lines; a crosshair with price and time. Clicking puts the price under the pointer into the
// order bar; hovering makes it the pointer hotkeys' price. Drawn by the vendored charting library
// (vendor/lightweight-charts.js, Apache-2.0; ARCHITECTURE.md says why this one) with every text
// formatted here, so the library never reaches for the browser's locale, and without its
// attribution logo (a link out of the window; the attribution is in the About view).
import {
  CandlestickSeries, CrosshairMode, HistogramSeries, LineStyle, createChart, createSeriesMarkers,
} from './vendor/lightweight-charts.js';
import { isNumber } from './format.js';
import { clearPointerPrice, setPointerPrice, usePrice } from './pointer_price.js';

function pad2(value) {
  return value < 10 ? '0' + value : String(value);
}

// The library draws times as UTC; handing it local time shifted into UTC shows the trader's clock.
export function chartTime(timeMs) {
  return Math.floor((timeMs - new Date(timeMs).getTimezoneOffset() * 60000) / 1000);
}

function clockText(seconds) {
  const date = new Date(seconds * 1000);
  return pad2(date.getUTCHours()) + ':' + pad2(date.getUTCMinutes());
}

function themeColour(name, fallback) {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

// A theme colour at 40 % opacity (the volume bars), when it is written #rrggbb.
function faint(colour) {
  return /^#[0-9a-f]{6}$/i.test(colour) ? colour + '66' : colour;
}

function sameLines(a, b) {
  return a.length === b.length && a.every((line, i) => line.key === b[i].key && line.title === b[i].title);
}

export class ChartPanel {
  constructor(body) {
    this.body = body;
    this.symbol = '';
    this.series = null; // the CandleSeries on screen
    this.shownLength = 0;
    this.shownLatest = null; // the forming candle as last drawn: {t, o, h, l, c, v}
    this.lines = []; // [{key, title, handle}] orders and average price
    this.quoteLines = { bid: null, ask: null };
    this.quoteShown = { bid: null, ask: null };
    this.markersKey = '';
    this.chart = createChart(body, {
      autoSize: true,
      // The canvas font must be one CSS font name list the canvas accepts as is.
      layout: { attributionLogo: false, fontSize: 11, fontFamily: 'monospace' },
      localization: {
        locale: 'en-US',
        priceFormatter: (price) => price.toFixed(2),
        timeFormatter: (time) => clockText(time),
      },
      crosshair: { mode: CrosshairMode.Normal },
      timeScale: {
        timeVisible: true, secondsVisible: false, rightOffset: 4, tickMarkFormatter: (time) => clockText(time),
      },
      rightPriceScale: { scaleMargins: { top: 0.08, bottom: 0.25 }, minimumWidth: 64 },
    });
    this.candles = this.chart.addSeries(CandlestickSeries, { priceLineVisible: false, lastValueVisible: true });
    this.volume = this.chart.addSeries(HistogramSeries, {
      priceFormat: { type: 'volume' }, priceScaleId: '', lastValueVisible: false, priceLineVisible: false,
    });
    this.volume.priceScale().applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
    this.markers = createSeriesMarkers(this.candles, []);
    this.applyTheme();
    this.chart.subscribeCrosshairMove((param) => {
      const price = param && param.point ? this.candles.coordinateToPrice(param.point.y) : null;
      if (isNumber(price) && price > 0) setPointerPrice(this.symbol, price, 'chart');
      else clearPointerPrice('chart');
    });
    this.chart.subscribeClick((param) => {
      const price = param && param.point ? this.candles.coordinateToPrice(param.point.y) : null;
      if (isNumber(price)) usePrice(price);
    });
    body.addEventListener('mouseleave', () => clearPointerPrice('chart'));
  }

  applyTheme() {
    const text = themeColour('--text-muted', '#999');
    const border = themeColour('--border-color', '#2a2a2a');
    this.colours = {
      up: themeColour('--positive', '#33ff77'),
      down: themeColour('--negative', '#ff4455'),
      accent: themeColour('--accent', '#5599ff'),
      text,
    };
    this.chart.applyOptions({
      layout: { background: { color: themeColour('--bg-primary', '#0d0d0d') }, textColor: text },
      grid: { vertLines: { color: border }, horzLines: { color: border } },
      rightPriceScale: { borderColor: border },
      timeScale: { borderColor: border },
    });
    this.candles.applyOptions({
      upColor: this.colours.up, downColor: this.colours.down, borderUpColor: this.colours.up,
      borderDownColor: this.colours.down, wickUpColor: this.colours.up, wickDownColor: this.colours.down,
    });
    for (const side of ['bid', 'ask']) {
      if (this.quoteLines[side]) this.quoteLines[side].applyOptions({ color: side === 'bid' ? this.colours.up : this.colours.down });
    }
    // Lines and markers take the new colours when next drawn.
    this.lines.forEach((line) => this.candles.removePriceLine(line.handle));
    this.lines = [];
    this.markersKey = '';
    if (this.series) this.drawAll();
  }

  volumeBar(candle) {
    const up = candle.c >= candle.o;
    return { time: chartTime(candle.t), value: candle.v, color: faint(up ? this.colours.up : this.colours.down) };
  }

  bar(candle) {
    return { time: chartTime(candle.t), open: candle.o, high: candle.h, low: candle.l, close: candle.c };
  }

  drawAll() {
    const list = this.series ? this.series.candles() : [];
    const first = this.shownLength === 0 && list.length > 0;
    this.candles.setData(list.map((candle) => this.bar(candle)));
    this.volume.setData(list.map((candle) => this.volumeBar(candle)));
    this.shownLength = list.length;
    const latest = list.length > 0 ? list[list.length - 1] : null;
    this.shownLatest = latest ? { ...latest } : null;
    if (first) this.chart.timeScale().fitContent();
  }

  // A new symbol (or the same one after its stored candles came back): drawn whole.
  show(symbol, series) {
    const changed = symbol !== this.symbol;
    this.symbol = symbol;
    this.series = series;
    if (changed) this.shownLength = 0; // the new symbol's candles are fitted to the panel
    this.drawAll();
    if (changed) this.markersKey = '';
  }

  // After prints: the forming candle alone is updated when it is the only change; a new minute is
  // appended; a print for an older minute (out of order) redraws the series.
  refresh() {
    if (!this.series) return;
    const list = this.series.candles();
    const latest = list.length > 0 ? list[list.length - 1] : null;
    if (!latest) return;
    const shown = this.shownLatest;
    const appended = list.length === this.shownLength + 1 && shown && list[list.length - 2].t === shown.t;
    const sameMinute = list.length === this.shownLength && shown && shown.t === latest.t;
    if (!(appended || sameMinute) || (appended && !sameCandle(list[list.length - 2], shown))) {
      this.drawAll();
      return;
    }
    if (appended || !sameCandle(latest, shown)) {
      this.candles.update(this.bar(latest));
      this.volume.update(this.volumeBar(latest));
    }
    this.shownLength = list.length;
    this.shownLatest = { ...latest };
  }

  // bid/ask: numbers or null.
  setQuote(bid, ask) {
    for (const [side, price] of [['bid', bid], ['ask', ask]]) {
      const value = isNumber(price) && price > 0 ? price : null;
      if (value === this.quoteShown[side]) continue;
      this.quoteShown[side] = value;
      if (value === null) {
        if (this.quoteLines[side]) this.candles.removePriceLine(this.quoteLines[side]);
        this.quoteLines[side] = null;
      } else if (this.quoteLines[side]) {
        this.quoteLines[side].applyOptions({ price: value });
      } else {
        this.quoteLines[side] = this.candles.createPriceLine({
          price: value, color: side === 'bid' ? this.colours.up : this.colours.down, lineWidth: 1,
          lineStyle: LineStyle.Dotted, axisLabelVisible: true, title: side,
        });
      }
    }
  }

  // lines: [{key, price, title, kind: 'BUY' | 'SELL' | 'avg'}], redrawn only when they change.
  setLines(lines) {
    if (sameLines(this.lines, lines)) return;
    for (const line of this.lines) this.candles.removePriceLine(line.handle);
    this.lines = lines.map((line) => ({
      key: line.key,
      title: line.title,
      handle: this.candles.createPriceLine({
        price: line.price,
        color: line.kind === 'avg' ? this.colours.accent : line.kind === 'BUY' ? this.colours.up : this.colours.down,
        lineWidth: line.kind === 'avg' ? 2 : 1,
        lineStyle: line.kind === 'avg' ? LineStyle.Solid : LineStyle.Dashed,
        axisLabelVisible: true,
        title: line.title,
      }),
    }));
  }

  // fills: [{timeMs, side, price, quantity}] of the symbol.
  setFills(fills) {
    const key = fills.map((f) => f.timeMs + f.side + f.price + '/' + f.quantity).join(',');
    if (key === this.markersKey) return;
    this.markersKey = key;
    const markers = fills.filter((fill) => isNumber(fill.timeMs)).sort((a, b) => a.timeMs - b.timeMs).map((fill) => ({
      time: chartTime(Math.floor(fill.timeMs / 60000) * 60000),
      position: fill.side === 'BUY' ? 'belowBar' : 'aboveBar',
      shape: fill.side === 'BUY' ? 'arrowUp' : 'arrowDown',
      color: fill.side === 'BUY' ? this.colours.up : this.colours.down,
      text: (fill.side === 'BUY' ? 'B ' : 'S ') + fill.quantity + ' @ ' + fill.price.toFixed(2),
    }));
    this.markers.setMarkers(markers);
  }
}

function sameCandle(a, b) {
  return !!a && !!b && a.t === b.t && a.o === b.o && a.h === b.h && a.l === b.l && a.c === b.c && a.v === b.v;
}
