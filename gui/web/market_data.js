// The market view's arithmetic, free of the DOM: how a print is classed against the quote, how a
// broker's book is folded by price, where the trader's working orders sit in it, a bounded ring of
// prints, one-minute candles built from prints, and how old a panel's data is. Pure apart from the
// ring's and the candle series' own state; every panel module draws from these.
import { isNumber } from './format.js';

// Prices are compared in hundredths of a cent: feeds send 187.25 as 187.24999999 now and then.
const PRICE_SCALE = 10000;
export function priceKey(price) {
  return Math.round(price * PRICE_SCALE);
}

// The classes a print can have, in the order the time & sales legend lists them.
export const PRINT_CLASSES = ['above-ask', 'at-ask', 'between', 'at-bid', 'below-bid', 'unknown'];

// A print against the quote in force when it arrived. Without both sides of a quote, or with a
// crossed one (bid above ask), where it traded says nothing: "unknown". A locked quote (bid equal
// to ask) classes a print at that price as at the ask: someone paid the offer.
export function classifyPrint(price, bid, ask) {
  if (!isNumber(price) || !isNumber(bid) || !isNumber(ask) || bid <= 0 || ask <= 0) return 'unknown';
  const p = priceKey(price);
  const b = priceKey(bid);
  const a = priceKey(ask);
  if (b > a) return 'unknown';
  if (p > a) return 'above-ask';
  if (p === a) return 'at-ask';
  if (p < b) return 'below-bid';
  if (p === b) return 'at-bid';
  return 'between';
}

// One side of a book as the broker sent it ([{price, size, exchanges: [{exchange, size}]}], any
// order, several entries per price possible) -> the levels by price, best first:
// [{price, size, cumulative, venues: [{exchange, size}] (largest first), venueCount}].
// Entries with no usable price or size are left out; so are venues of no size.
export function aggregateSide(levels, side) {
  const byPrice = new Map();
  for (const level of Array.isArray(levels) ? levels : []) {
    if (!level || !isNumber(level.price) || !(level.price > 0) || !isNumber(level.size) || !(level.size > 0)) continue;
    const key = priceKey(level.price);
    let entry = byPrice.get(key);
    if (!entry) {
      entry = { key, price: level.price, size: 0, venueSizes: new Map() };
      byPrice.set(key, entry);
    }
    entry.size += level.size;
    const exchanges = Array.isArray(level.exchanges) ? level.exchanges : [];
    let named = 0;
    for (const venue of exchanges) {
      if (!venue || typeof venue.exchange !== 'string' || venue.exchange === '') continue;
      const size = isNumber(venue.size) && venue.size > 0 ? venue.size : 0;
      entry.venueSizes.set(venue.exchange, (entry.venueSizes.get(venue.exchange) || 0) + size);
      named++;
    }
    // A level without a venue list is still a venue of its own (a broker that sends one line per
    // venue with the name on the level).
    if (named === 0) {
      const name = typeof level.exchange === 'string' && level.exchange !== '' ? level.exchange : '?';
      entry.venueSizes.set(name, (entry.venueSizes.get(name) || 0) + level.size);
    }
  }
  const sorted = [...byPrice.values()].sort((x, y) => (side === 'ask' ? x.key - y.key : y.key - x.key));
  let cumulative = 0;
  return sorted.map((entry) => {
    cumulative += entry.size;
    const venues = [...entry.venueSizes].map(([exchange, size]) => ({ exchange, size }))
      .sort((x, y) => y.size - x.size || (x.exchange < y.exchange ? -1 : 1));
    return { key: entry.key, price: entry.price, size: entry.size, cumulative, venues, venueCount: venues.length };
  });
}

const FINAL_STATUSES = new Set(['FILLED', 'COMPLETED', 'CANCELLED', 'CANCELED', 'REJECTED', 'EXPIRED']);

// An order still working at a limit: not finished, priced, with shares left.
export function workingLimit(order) {
  if (!order || !isNumber(order.limitPrice) || !(order.limitPrice > 0)) return null;
  if (FINAL_STATUSES.has(order.status) || order.finalStatus === true) return null;
  const quantity = Math.abs(isNumber(order.quantity) ? order.quantity : 0);
  const filled = Math.abs(isNumber(order.filledQuantity) ? order.filledQuantity : 0);
  const remaining = isNumber(order.remainingQuantity) ? Math.abs(order.remainingQuantity) : quantity - filled;
  if (!(remaining > 0)) return null;
  return { side: order.side === 'SELL' ? 'SELL' : 'BUY', price: order.limitPrice, remaining };
}

// The trader's working limit orders of `symbol`, summed per side and price:
// {BUY: Map(priceKey -> shares), SELL: Map(priceKey -> shares)}.
export function ownOrderMarks(orders, symbol) {
  const marks = { BUY: new Map(), SELL: new Map() };
  for (const order of orders) {
    if (!order || order.instrument !== symbol) continue;
    const working = workingLimit(order);
    if (!working) continue;
    const key = priceKey(working.price);
    const side = marks[working.side];
    side.set(key, (side.get(key) || 0) + working.remaining);
  }
  return marks;
}

// A fixed-size log of items, newest kept: pushing past the capacity overwrites the oldest.
// at(0) is the newest.
export class Ring {
  constructor(capacity) {
    this.capacity = Math.max(1, Math.floor(capacity));
    this.items = new Array(this.capacity);
    this.next = 0; // where the next push goes
    this.size = 0;
  }

  push(item) {
    this.items[this.next] = item;
    this.next = (this.next + 1) % this.capacity;
    if (this.size < this.capacity) this.size++;
  }

  at(index) {
    if (index < 0 || index >= this.size) return undefined;
    return this.items[(this.next - 1 - index + this.capacity * 2) % this.capacity];
  }

  clear() {
    this.items = new Array(this.capacity);
    this.next = 0;
    this.size = 0;
  }
}

export const MINUTE_MS = 60000;

export function minuteOf(timeMs) {
  return Math.floor(timeMs / MINUTE_MS) * MINUTE_MS;
}

// One symbol's one-minute candles, built from its prints in whatever order they come: a print
// lands in the minute of its own time, and a print older than a candle's first one becomes its
// open, one newer than its last its close; high, low and volume take every print. Minutes without a
// print have no candle (a gap, not a flat candle). Candles restored from the store merge with those
// built since: the stored one came first, so it keeps its open and yields its close.
export class CandleSeries {
  constructor(maxCandles = 1440) {
    this.maxCandles = maxCandles;
    this.byMinute = new Map(); // t -> candle (with the first and last print times it has seen)
    this.sorted = null; // cache of candles in time order, null when changed
    this.latest = null; // the candle of the newest minute
  }

  // -> the candle the print changed, or null for a print that is not a trade.
  addPrint(timeMs, price, size) {
    if (!isNumber(timeMs) || !isNumber(price) || !(price > 0)) return null;
    const volume = isNumber(size) && size > 0 ? size : 0;
    const t = minuteOf(timeMs);
    let candle = this.byMinute.get(t);
    if (!candle) {
      candle = { t, o: price, h: price, l: price, c: price, v: volume, first: timeMs, last: timeMs };
      this.insert(candle);
      return candle;
    }
    if (price > candle.h) candle.h = price;
    if (price < candle.l) candle.l = price;
    candle.v += volume;
    if (timeMs < candle.first) {
      candle.first = timeMs;
      candle.o = price;
    }
    if (timeMs >= candle.last) {
      candle.last = timeMs;
      candle.c = price;
    }
    return candle;
  }

  // Stored candles [{t, o, h, l, c, v}]: kept as they are where nothing was built for the minute.
  restore(stored) {
    for (const item of Array.isArray(stored) ? stored : []) {
      if (!item || !isNumber(item.t) || ![item.o, item.h, item.l, item.c].every((x) => isNumber(x) && x > 0)) continue;
      const t = minuteOf(item.t);
      const volume = isNumber(item.v) && item.v > 0 ? item.v : 0;
      const built = this.byMinute.get(t);
      if (!built) {
        this.insert({ t, o: item.o, h: item.h, l: item.l, c: item.c, v: volume, first: t, last: t });
        continue;
      }
      built.o = item.o;
      built.h = Math.max(built.h, item.h);
      built.l = Math.min(built.l, item.l);
      built.v += volume;
      built.first = t;
    }
    this.sorted = null;
  }

  insert(candle) {
    this.byMinute.set(candle.t, candle);
    this.sorted = null;
    if (!this.latest || candle.t > this.latest.t) this.latest = candle;
    if (this.byMinute.size > this.maxCandles) {
      const oldest = Math.min(...this.byMinute.keys());
      this.byMinute.delete(oldest);
    }
  }

  // Time order, oldest first; the same array until a candle is added or dropped.
  candles() {
    if (!this.sorted) this.sorted = [...this.byMinute.values()].sort((a, b) => a.t - b.t);
    return this.sorted;
  }

  // As stored: {t, o, h, l, c, v}.
  stored() {
    return this.candles().map(({ t, o, h, l, c, v }) => ({ t, o, h, l, c, v }));
  }

  // The open of the day's first candle: where "change since the first print" counts from.
  firstPrice() {
    const all = this.candles();
    return all.length > 0 ? all[0].o : null;
  }
}

// How old a panel's data is and whether it is stale: "0.4 s" under ten seconds, whole seconds up
// to a minute, minutes above. `updatedAt` and `now` on one clock (ms); null: nothing yet.
export function freshness(updatedAt, now, staleAfterMs) {
  if (!isNumber(updatedAt)) return { text: '--', stale: false };
  const age = Math.max(0, now - updatedAt);
  const seconds = age / 1000;
  let text;
  if (seconds < 10) text = seconds.toFixed(1) + ' s';
  else if (seconds < 60) text = Math.floor(seconds) + ' s';
  else text = Math.floor(seconds / 60) + ' min';
  return { text, stale: age > staleAfterMs };
}

// Prints per second over the last second, in tenths of a second so that the figure moves
// smoothly: note(now, count) for each batch, rate(now) to read.
export class RateMeter {
  constructor() {
    this.buckets = new Array(10).fill(0);
    this.stamps = new Array(10).fill(-1);
  }

  note(now, count) {
    const tenth = Math.floor(now / 100);
    const index = tenth % 10;
    if (this.stamps[index] !== tenth) {
      this.stamps[index] = tenth;
      this.buckets[index] = 0;
    }
    this.buckets[index] += count;
  }

  rate(now) {
    const tenth = Math.floor(now / 100);
    let total = 0;
    for (let i = 0; i < 10; i++) if (this.stamps[i] > tenth - 10) total += this.buckets[i];
    return total;
  }
}
