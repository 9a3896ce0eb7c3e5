// The time & sales panel: the watched symbol's prints, newest on top, each row coloured by where it
// traded against the quote (market_data.classifyPrint) and marked when it is a large print; prints
// under the minimum size are left out. The history is a ring (market_view keeps one per watched
// symbol); the panel keeps the ring of prints that pass the filter and draws only the rows that
// are on screen, from a small pool of row elements placed over a spacer as tall as the whole list.
import { el } from './format.js';
import { Ring } from './market_data.js';

export const ROW_HEIGHT = 18;
export const HISTORY = 5000;

function pad(value, width) {
  return String(value).padStart(width, '0');
}

// Local time of day with milliseconds: "09:31:02.417".
export function printTime(timeMs) {
  const date = new Date(timeMs);
  return pad(date.getHours(), 2) + ':' + pad(date.getMinutes(), 2) + ':' + pad(date.getSeconds(), 2) + '.' +
    pad(date.getMilliseconds(), 3);
}

export class PrintsPanel {
  constructor(body) {
    this.scroll = el('div', 'tns-scroll');
    this.spacer = el('div', 'tns-spacer');
    this.scroll.appendChild(this.spacer);
    const head = el('div', 'tns-row tns-head');
    for (const name of ['Time', 'Price', 'Size', 'Venue']) head.appendChild(el('span', 'tns-cell', name));
    body.replaceChildren(head, this.scroll);
    this.pool = [];
    this.shown = new Ring(HISTORY);
    this.source = null;
    this.minSize = 0;
    this.largeSize = 0;
    this.viewHeight = 0;
    this.spacerHeight = -1;
    this.scroll.addEventListener('scroll', () => this.draw());
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        this.viewHeight = this.scroll.clientHeight;
        this.draw();
      }).observe(this.scroll);
    }
  }

  passes(print) {
    return !(this.minSize > 0) || print.size >= this.minSize;
  }

  // The symbol's history (a Ring of prints, oldest pushed first) becomes the list; null empties it.
  show(source) {
    this.source = source;
    this.refilter();
  }

  setFilter(minSize, largeSize) {
    const changed = minSize !== this.minSize || largeSize !== this.largeSize;
    this.minSize = minSize;
    this.largeSize = largeSize;
    if (changed) {
      for (const slot of this.pool) slot.print = null; // the large mark may change
      this.refilter();
    }
  }

  refilter() {
    this.shown.clear();
    if (this.source) {
      for (let i = this.source.size - 1; i >= 0; i--) {
        const print = this.source.at(i);
        if (this.passes(print)) this.shown.push(print);
      }
    }
    this.scroll.scrollTop = 0;
    this.draw();
  }

  // Prints just pushed onto the shown symbol's history, oldest first.
  add(prints) {
    let added = 0;
    for (const print of prints) {
      if (!this.passes(print)) continue;
      this.shown.push(print);
      added++;
    }
    if (added === 0) return;
    // A trader reading further down keeps the rows he is reading; at the top the newest show.
    if (this.scroll.scrollTop > 0) this.scroll.scrollTop += added * ROW_HEIGHT;
    this.draw();
  }

  draw() {
    const total = this.shown.size;
    const height = total * ROW_HEIGHT;
    if (height !== this.spacerHeight) {
      this.spacer.style.height = height + 'px';
      this.spacerHeight = height;
    }
    if (this.viewHeight === 0) this.viewHeight = this.scroll.clientHeight;
    const first = Math.floor(this.scroll.scrollTop / ROW_HEIGHT);
    const count = Math.min(total - first, Math.ceil(this.viewHeight / ROW_HEIGHT) + 1);
    while (this.pool.length < count) {
      const row = el('div', 'tns-row tns-print');
      const cells = ['time', 'price', 'size', 'venue'].map((name) => row.appendChild(el('span', 'tns-cell tns-' + name, '')));
      this.scroll.appendChild(row);
      this.pool.push({ row, cells, print: null, index: -1, hidden: false });
    }
    for (let i = 0; i < this.pool.length; i++) {
      const slot = this.pool[i];
      if (i >= count) {
        if (!slot.hidden) {
          slot.row.classList.add('hidden');
          slot.hidden = true;
        }
        continue;
      }
      if (slot.hidden) {
        slot.row.classList.remove('hidden');
        slot.hidden = false;
      }
      const index = first + i;
      if (slot.index !== index) {
        slot.row.style.transform = 'translateY(' + index * ROW_HEIGHT + 'px)';
        slot.index = index;
      }
      const print = this.shown.at(index);
      if (slot.print === print) continue;
      slot.print = print;
      const large = this.largeSize > 0 && print.size >= this.largeSize;
      slot.row.className = 'tns-row tns-print pc-' + print.cls + (large ? ' large' : '');
      slot.cells[0].textContent = printTime(print.time_ms);
      slot.cells[1].textContent = print.price.toFixed(2);
      slot.cells[2].textContent = String(print.size);
      slot.cells[3].textContent = print.exchange || '';
    }
  }

  // The rows on screen, for tests and the benchmark: [{time, price, size, venue, cls, large}].
  visibleRows() {
    return this.pool.filter((slot) => !slot.hidden && slot.print).sort((a, b) => a.index - b.index).map((slot) => ({
      time: slot.cells[0].textContent, price: slot.cells[1].textContent, size: slot.cells[2].textContent,
      venue: slot.cells[3].textContent, cls: slot.print.cls, large: slot.row.classList.contains('large'),
    }));
  }
}
