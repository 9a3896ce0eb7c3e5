// Number and time formatting and the small DOM helpers every part of the page uses. Pure apart
// from the element look-ups; text always goes in through textContent, never as markup.

export const MIDDLE_DOT = ' \u00b7 ';
export const ELLIPSIS = '\u2026';

export const $ = (id) => document.getElementById(id);

export function present(value) {
  return value !== null && value !== undefined && value !== '';
}

export function isNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

export function numberOr(value, fallback) {
  return isNumber(value) ? value : fallback;
}

export function fmt(value) {
  return isNumber(value) ? value.toFixed(2) : '--';
}

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

export function timeOfDay(date) {
  return pad2(date.getHours()) + ':' + pad2(date.getMinutes()) + ':' + pad2(date.getSeconds());
}

// ISO-8601 text -> local time of day, "--" when missing or not a date.
export function formatTime(text) {
  if (!present(text)) return '--';
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? '--' : timeOfDay(date);
}

export function grouped(value) {
  return numberOr(value, 0).toLocaleString();
}

export function td(row, text, cls) {
  const cell = document.createElement('td');
  cell.textContent = text;
  if (cls) cell.className = cls;
  row.appendChild(cell);
  return cell;
}

export function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function setSigned(element, value) {
  element.textContent = value.toFixed(2);
  element.classList.toggle('positive', value >= 0);
  element.classList.toggle('negative', value < 0);
}

// The back end rejects with a text; a bridge failure may reject with an Error.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}
