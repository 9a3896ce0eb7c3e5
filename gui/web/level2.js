// The level 2 panel: the watched symbol's book by price, bids and asks side by side, each level
// with its size, the size down to it and its number of venues; the same colour band for the same
// price tier on both sides; the trader's own working orders marked at their price. A level's
// venues show on hover (its title) or, with the Venues toggle, in place of the count. Clicking a
// level puts its price into the order bar; the price under the pointer is what the pointer
// hotkeys trade at. The rows are made once and only cells whose text changed are written.
import { el } from './format.js';
import { clearPointerPrice, setPointerPrice, usePrice } from './pointer_price.js';

export const LEVELS_SHOWN = 12;
// Tiers cycle through this many colour bands (styles.css: .tier-0 ... .tier-5).
const TIER_BANDS = 6;

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function sizeText(size) {
  return size >= 100000 ? Math.round(size / 1000) + 'k' : String(Math.round(size));
}

export function venueTitle(level) {
  return level.venues.map((venue) => venue.exchange + ' ' + Math.round(venue.size)).join(' \u00b7 ');
}

// The own-order text of a level: "B 300" / "S 100", '' when none.
function ownText(marks, side, level) {
  const shares = marks ? marks[side === 'bid' ? 'BUY' : 'SELL'].get(level.key) : undefined;
  return shares ? (side === 'bid' ? 'B ' : 'S ') + sizeText(shares) : '';
}

export class Level2Panel {
  constructor(body) {
    this.body = body;
    this.showVenues = false;
    this.symbol = '';
    this.rows = { bid: [], ask: [] };
    this.levels = { bid: [], ask: [] };
    const sides = el('div', 'l2-sides');
    for (const side of ['bid', 'ask']) {
      const column = el('div', 'l2-side l2-' + side);
      const head = el('div', 'l2-row l2-head');
      const names = side === 'bid' ? ['Own', 'Ven', 'Cum', 'Size', 'Bid'] : ['Ask', 'Size', 'Cum', 'Ven', 'Own'];
      for (const name of names) head.appendChild(el('span', 'l2-cell', name));
      column.appendChild(head);
      for (let i = 0; i < LEVELS_SHOWN; i++) {
        const row = el('div', 'l2-row l2-level empty');
        const cells = {};
        const order = side === 'bid' ? ['own', 'venues', 'cumulative', 'size', 'price'] : ['price', 'size', 'cumulative', 'venues', 'own'];
        for (const name of order) cells[name] = row.appendChild(el('span', 'l2-cell l2-' + name, ''));
        row.dataset.side = side;
        row.dataset.index = String(i);
        column.appendChild(row);
        this.rows[side].push({ row, cells, tier: '', title: '', own: false });
      }
      sides.appendChild(column);
    }
    this.offBook = el('div', 'l2-offbook', '');
    body.replaceChildren(sides, this.offBook);
    body.addEventListener('click', (event) => {
      const level = this.levelAt(event.target);
      if (level) usePrice(level.price);
    });
    body.addEventListener('mouseover', (event) => {
      const level = this.levelAt(event.target);
      if (level) setPointerPrice(this.symbol, level.price, 'level2');
      else clearPointerPrice('level2');
    });
    body.addEventListener('mouseleave', () => clearPointerPrice('level2'));
  }

  levelAt(target) {
    const row = target && target.closest ? target.closest('.l2-level') : null;
    if (!row) return null;
    return this.levels[row.dataset.side][Number(row.dataset.index)] || null;
  }

  setShowVenues(show) {
    this.showVenues = show;
  }

  // book: {bids, asks} aggregated (market_data.aggregateSide), or null for none; marks: the
  // trader's working orders (ownOrderMarks).
  render(symbol, book, marks) {
    this.symbol = symbol;
    for (const side of ['bid', 'ask']) {
      const levels = book ? (side === 'bid' ? book.bids : book.asks) : [];
      this.levels[side] = levels;
      const rows = this.rows[side];
      for (let i = 0; i < LEVELS_SHOWN; i++) this.paintRow(rows[i], levels[i], side, i, marks);
    }
    this.paintOffBook(book, marks);
  }

  paintRow(slot, level, side, index, marks) {
    const { row, cells } = slot;
    if (!level) {
      if (slot.tier !== 'empty') {
        row.className = 'l2-row l2-level empty';
        for (const name in cells) setText(cells[name], '');
        row.removeAttribute('title');
        slot.tier = 'empty';
        slot.title = '';
      }
      return;
    }
    const tier = 'tier-' + (index % TIER_BANDS);
    const own = ownText(marks, side, level);
    const className = 'l2-row l2-level ' + tier + (own ? ' own' : '');
    if (slot.tier !== className) {
      row.className = className;
      slot.tier = className;
    }
    setText(cells.price, level.price.toFixed(2));
    setText(cells.size, sizeText(level.size));
    setText(cells.cumulative, sizeText(level.cumulative));
    setText(cells.venues, this.showVenues ? level.venues.map((v) => v.exchange).join(' ') : String(level.venueCount));
    setText(cells.own, own);
    const title = venueTitle(level);
    if (slot.title !== title) {
      row.title = title;
      slot.title = title;
    }
  }

  // Working orders at prices the shown levels do not hold (deeper, or inside the spread).
  paintOffBook(book, marks) {
    const parts = [];
    if (marks) {
      for (const [side, bookSide, letter] of [['BUY', 'bid', 'B'], ['SELL', 'ask', 'S']]) {
        const shown = new Set(this.levels[bookSide].slice(0, LEVELS_SHOWN).map((level) => level.key));
        for (const [key, shares] of marks[side]) {
          if (!shown.has(key)) parts.push(letter + ' ' + sizeText(shares) + ' @ ' + (key / 10000).toFixed(2));
        }
      }
    }
    setText(this.offBook, parts.length > 0 ? 'Own off the book: ' + parts.join(', ') : '');
  }
}
