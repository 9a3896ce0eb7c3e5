// Keeps a table body in step with a list of row views, touching only what changed: rows are
// matched by key, moved only when out of place, and within a row only cells whose text, class or
// tooltip differ are written. A view is
//   { key, className, cells: [{ text, cls, title }], action: { label, cls, run } or null }
// and its last cell holds the action button, if any. The button calls the view it was last
// drawn with, so a changed handler argument needs no new button. A row handed the very view object
// it was last drawn from is left alone without comparing its cells: a caller that keeps its views
// pays only for the rows it built anew.
import { el } from './format.js';

function writeCell(cell, before, after) {
  if (!before || before.text !== after.text) cell.textContent = after.text;
  if (!before || before.cls !== after.cls) {
    if (after.cls) cell.className = after.cls;
    else cell.removeAttribute('class');
  }
  if (!before || before.title !== after.title) {
    if (after.title !== undefined && after.title !== null) cell.title = after.title;
    else cell.removeAttribute('title');
  }
}

function sameAction(a, b) {
  return a === b || (!!a && !!b && a.label === b.label && a.cls === b.cls);
}

function writeAction(entry, cell, action) {
  if (!action) {
    cell.replaceChildren();
    return;
  }
  const button = el('button', action.cls, action.label);
  button.type = 'button';
  button.addEventListener('click', () => {
    if (entry.view.action) entry.view.action.run();
  });
  cell.replaceChildren(button);
}

function writeRow(entry, view) {
  const before = entry.view;
  const { row, cells } = entry;
  if (!before || before.className !== view.className) {
    if (view.className) row.className = view.className;
    else row.removeAttribute('class');
  }
  for (let i = 0; i < view.cells.length; i++) writeCell(cells[i], before && before.cells[i], view.cells[i]);
  entry.view = view;
  if (!before || !sameAction(before.action, view.action)) writeAction(entry, cells[cells.length - 1], view.action);
}

function createRow(view) {
  const row = document.createElement('tr');
  const cells = view.cells.map(() => row.appendChild(document.createElement('td')));
  const entry = { row, cells, view: null };
  writeRow(entry, view);
  return entry;
}

export class KeyedRows {
  constructor(body) {
    this.body = body;
    this.entries = new Map(); // key -> { row, cells, view }
  }

  clear() {
    this.entries = new Map();
    this.body.replaceChildren();
  }

  update(views) {
    const next = new Map();
    const seen = new Map(); // a key met again gets its own row: key, key#2, ...
    let cursor = this.body.firstChild;
    for (const view of views) {
      const count = (seen.get(view.key) || 0) + 1;
      seen.set(view.key, count);
      const key = count === 1 ? view.key : view.key + '#' + count;
      let entry = this.entries.get(key);
      if (!entry) entry = createRow(view);
      else if (entry.view !== view) writeRow(entry, view);
      next.set(key, entry);
      if (entry.row === cursor) cursor = cursor.nextSibling;
      else this.body.insertBefore(entry.row, cursor);
    }
    for (const [key, entry] of this.entries) {
      if (next.get(key) !== entry) entry.row.remove();
    }
    this.entries = next;
  }
}
