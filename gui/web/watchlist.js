// The watchlist: up to eight pinned symbols, each with bid, ask, last and the change since the
// day's first print; clicking one makes it the order bar's symbol. The pins are the back end's to
// remember (get_watchlist / save_watchlist); market_view.js sends the watched set on every change.
import { invoke } from './backend.js';
import { $, el, errorText, isNumber } from './format.js';
import { setObStatus } from './status.js';

export const MAX_PINS = 8;

// A symbol as the order bar and the back end write it; '' for no symbol.
export function normalSymbol(text) {
  return typeof text === 'string' ? text.trim().toUpperCase() : '';
}

// The pins after adding `symbol`: unchanged when it is empty or already pinned; refused (null)
// past the limit.
export function withPin(pins, symbol) {
  const name = normalSymbol(symbol);
  if (!name || pins.includes(name)) return pins;
  if (pins.length >= MAX_PINS) return null;
  return pins.concat([name]);
}

// "+1.25 (+0.67%)"; '' without both figures.
export function changeText(last, first) {
  if (!isNumber(last) || !isNumber(first) || !(first > 0)) return '';
  const change = last - first;
  const sign = change >= 0 ? '+' : '';
  return sign + change.toFixed(2) + ' (' + sign + ((change / first) * 100).toFixed(2) + '%)';
}

// Makes `symbol` the order bar's symbol and looks it up at once, as Enter in the field does. The
// key event does not bubble: the window's hotkeys never see it.
export function selectSymbol(symbol) {
  const field = $('ob-symbol');
  field.value = symbol;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: false, cancelable: true }));
}

export class Watchlist {
  // onChange(pins) runs after every change of the pins.
  constructor(root, onChange) {
    this.root = root;
    this.pins = [];
    this.onChange = onChange;
    this.chips = new Map(); // symbol -> { chip, parts, texts }
    this.list = el('div', 'wl-list');
    this.pinButton = el('button', 'wl-pin toolbar-btn', '+ Pin');
    this.pinButton.type = 'button';
    this.pinButton.title = 'Pin the order bar\'s symbol to the watchlist';
    root.replaceChildren(el('span', 'section-title wl-title', 'Watch'), this.list, this.pinButton);
    this.list.addEventListener('click', (event) => {
      const chip = event.target.closest ? event.target.closest('.wl-chip') : null;
      if (!chip) return;
      if (event.target.classList.contains('wl-remove')) this.unpin(chip.dataset.symbol);
      else selectSymbol(chip.dataset.symbol);
    });
  }

  async load() {
    try {
      const answer = await invoke('get_watchlist');
      const symbols = answer && Array.isArray(answer.symbols) ? answer.symbols : [];
      this.setPins(symbols.map(normalSymbol).filter((s, i, all) => s && all.indexOf(s) === i).slice(0, MAX_PINS), false);
    } catch (err) {
      console.warn('get_watchlist failed:', errorText(err));
    }
  }

  pin(symbol) {
    const next = withPin(this.pins, symbol);
    if (next === null) {
      setObStatus('Watchlist full (' + MAX_PINS + ' symbols)');
      return;
    }
    if (next !== this.pins) this.setPins(next, true);
  }

  unpin(symbol) {
    this.setPins(this.pins.filter((s) => s !== symbol), true);
  }

  setPins(pins, save) {
    this.pins = pins;
    for (const [symbol, entry] of this.chips) {
      if (!pins.includes(symbol)) {
        entry.chip.remove();
        this.chips.delete(symbol);
      }
    }
    for (const symbol of pins) {
      if (this.chips.has(symbol)) continue;
      const chip = el('div', 'wl-chip');
      chip.dataset.symbol = symbol;
      chip.title = 'Trade ' + symbol;
      const parts = {
        symbol: chip.appendChild(el('span', 'wl-symbol', symbol)),
        quote: chip.appendChild(el('span', 'wl-quote', '')),
        last: chip.appendChild(el('span', 'wl-last', '')),
        change: chip.appendChild(el('span', 'wl-change', '')),
      };
      const remove = chip.appendChild(el('span', 'wl-remove', '\u00d7'));
      remove.title = 'Unpin ' + symbol;
      this.list.appendChild(chip);
      this.chips.set(symbol, { chip, parts, texts: {} });
    }
    this.pinButton.disabled = pins.length >= MAX_PINS;
    if (save) {
      invoke('save_watchlist', { symbols: pins }).catch((err) => setObStatus('Watchlist not saved: ' + errorText(err)));
    }
    this.onChange(pins);
  }

  // figures(symbol) -> { bid, ask, last, first }.
  render(figures, current) {
    for (const [symbol, entry] of this.chips) {
      const { bid, ask, last, first } = figures(symbol);
      const texts = {
        quote: (isNumber(bid) ? bid.toFixed(2) : '--') + ' / ' + (isNumber(ask) ? ask.toFixed(2) : '--'),
        last: isNumber(last) ? last.toFixed(2) : '--',
        change: changeText(last, first),
      };
      for (const part of ['quote', 'last', 'change']) {
        if (entry.texts[part] !== texts[part]) {
          entry.parts[part].textContent = texts[part];
          entry.texts[part] = texts[part];
        }
      }
      const direction = isNumber(last) && isNumber(first) ? (last >= first ? 'up' : 'down') : '';
      if (entry.texts.direction !== direction) {
        entry.parts.change.className = 'wl-change ' + direction;
        entry.texts.direction = direction;
      }
      entry.chip.classList.toggle('current', symbol === current);
    }
  }
}
