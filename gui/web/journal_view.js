// The trade journal view: a day (or a range of days, New York trading days) of one account or all,
// read back from the order journal by the back end — executions, FIFO round trips, the summary,
// the P&L curve and the month's daily P&L — and the CSV export through the desktop's save dialog
// (the back end writes the file; the page never names one). Opened with "j" or the toolbar's
// Journal button, closed with Escape or its own button. Built on first open.
import { invoke } from './backend.js';
import { $, el, errorText, isNumber, td } from './format.js';
import { drawCurve, drawMonth, signed } from './journal_chart.js';

export const JOURNAL_ZONE = 'America/New_York';

let view = null;
let isOpen = false;
let selection = { from: '', to: '', account: null };
let generation = 0; // answers of an older selection are dropped

export function journalOpen() {
  return isOpen;
}

// Today in New York, "YYYY-MM-DD".
export function tradingToday(now = new Date()) {
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone: JOURNAL_ZONE, year: 'numeric', month: '2-digit', day: '2-digit',
  }).formatToParts(now);
  const part = (type) => parts.find((p) => p.type === type).value;
  return `${part('year')}-${part('month')}-${part('day')}`;
}

// "YYYY-MM-DD" moved by whole days (calendar arithmetic in UTC, no zone involved).
export function shiftDay(text, days) {
  const [year, month, day] = text.split('-').map(Number);
  return new Date(Date.UTC(year, month - 1, day + days)).toISOString().slice(0, 10);
}

function number(value, decimals) {
  if (!isNumber(value)) return '--';
  return decimals === undefined ? String(Math.round(value * 1e6) / 1e6) : value.toFixed(decimals);
}

function money(value) {
  return isNumber(value) ? signed(value) : '--';
}

function holdText(seconds) {
  if (!isNumber(seconds)) return '--';
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  return (h ? h + 'h ' : '') + (h || m ? m + 'm ' : '') + s + 's';
}

function table(headers) {
  const element = el('table', 'journal-table');
  const head = el('thead');
  const row = el('tr');
  for (const [text, cls] of headers) row.appendChild(el('th', cls, text));
  head.appendChild(row);
  const body = el('tbody');
  element.append(head, body);
  return { element, body };
}

function button(id, text, title) {
  const node = el('button', 'toolbar-btn', text);
  node.type = 'button';
  node.id = id;
  if (title) node.title = title;
  return node;
}

function labelled(text, control) {
  const label = el('label', 'journal-field');
  label.append(el('span', 'journal-field-label', text), control);
  return label;
}

function build() {
  const overlay = el('div', 'journal-overlay hidden');
  overlay.id = 'journal-view';
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-label', 'Trade journal');
  const panel = el('div', 'journal-panel');
  overlay.appendChild(panel);

  const header = el('div', 'journal-header');
  const from = el('input');
  from.type = 'date';
  from.id = 'journal-from';
  const to = el('input');
  to.type = 'date';
  to.id = 'journal-to';
  const account = el('select');
  account.id = 'journal-account';
  const zone = el('span', 'journal-zone', 'Times: New York (' + JOURNAL_ZONE + ')');
  header.append(
    el('span', 'section-title', 'Trade journal'),
    button('journal-prev', '\u25c0', 'Day before'),
    labelled('From', from), labelled('To', to),
    button('journal-next', '\u25b6', 'Day after'),
    button('journal-today', 'Today'),
    labelled('Account', account),
    zone,
    el('span', 'spacer'),
    button('journal-export-executions', 'Export executions', 'Save the executions as CSV'),
    button('journal-export-trips', 'Export round trips', 'Save the round trips as CSV'),
    button('journal-close', 'X', 'Close (Esc)'),
  );

  const status = el('div', 'journal-status');
  status.id = 'journal-status';
  const notes = el('ul', 'journal-notes');
  notes.id = 'journal-notes';

  const summary = el('div', 'journal-summary');
  summary.id = 'journal-summary';
  const curve = el('div', 'journal-curve-box');
  curve.id = 'journal-curve';
  const month = el('div', 'journal-month');
  month.id = 'journal-month';
  const top = el('div', 'journal-top');
  top.append(summary, curve, month);

  const executions = table([['Date'], ['Time'], ['Symbol'], ['Side'], ['Qty', 'num'], ['Price', 'num'],
    ['Type'], ['Order ID'], ['P&L', 'num']]);
  executions.element.id = 'journal-executions';
  const trips = table([['Symbol'], ['L/S'], ['Open'], ['Close'], ['Qty', 'num'], ['Entry', 'num'],
    ['Exit', 'num'], ['P&L', 'num'], ['Hold', 'num']]);
  trips.element.id = 'journal-trips';
  const executionsTitle = el('div', 'journal-section-title', 'Executions');
  executionsTitle.id = 'journal-executions-title';
  const tripsTitle = el('div', 'journal-section-title', 'Round trips (FIFO)');
  tripsTitle.id = 'journal-trips-title';
  const lists = el('div', 'journal-lists');
  const left = el('div', 'journal-list');
  left.append(tripsTitle, trips.element);
  const right = el('div', 'journal-list');
  right.append(executionsTitle, executions.element);
  lists.append(left, right);

  panel.append(header, status, notes, top, lists);
  document.body.appendChild(overlay);

  from.addEventListener('change', () => select({ from: from.value, to: to.value < from.value ? from.value : to.value }));
  to.addEventListener('change', () => select({ to: to.value, from: from.value > to.value ? to.value : from.value }));
  account.addEventListener('change', () => select({ account: account.value }));
  $('journal-prev').addEventListener('click', () => step(-1));
  $('journal-next').addEventListener('click', () => step(1));
  $('journal-today').addEventListener('click', () => select({ from: tradingToday(), to: tradingToday() }));
  $('journal-close').addEventListener('click', closeJournal);
  $('journal-export-executions').addEventListener('click', () => exportCsv('executions'));
  $('journal-export-trips').addEventListener('click', () => exportCsv('roundTrips'));
  return {
    overlay, from, to, account, status, notes, summary, curve, month,
    executions: executions.body, trips: trips.body, executionsTitle, tripsTitle,
  };
}

function step(days) {
  // A range moves by its own length; a day by a day.
  const length = Math.round((Date.parse(selection.to) - Date.parse(selection.from)) / 86400000) + 1;
  const by = days * (length > 1 ? length : 1);
  select({ from: shiftDay(selection.from, by), to: shiftDay(selection.to, by) });
}

function select(change) {
  selection = Object.assign({}, selection, change);
  load();
}

function setStatus(text, isError) {
  view.status.textContent = text;
  view.status.classList.toggle('error', Boolean(isError));
}

function arguments_() {
  return { from: selection.from, to: selection.to, account: selection.account || '' };
}

async function load() {
  const mine = ++generation;
  view.from.value = selection.from;
  view.to.value = selection.to;
  setStatus('Loading\u2026');
  const month = selection.to.slice(0, 7);
  // A whole month's view brings its calendar along from the same read of the journal; any other
  // selection asks for the calendar beside it, so a day's view shows before its month does.
  const wholeMonth = selection.from === month + '-01' && shiftDay(selection.to, 1).slice(0, 7) !== month;
  const report = invoke('get_journal', wholeMonth ? Object.assign(arguments_(), { calendar: month }) : arguments_());
  const days = wholeMonth
    ? report.then((answer) => answer.calendar)
    : invoke('get_journal_month', { month, account: selection.account || '' });
  try {
    const answer = await report;
    if (mine !== generation) return;
    renderReport(answer);
    setStatus('');
  } catch (err) {
    if (mine !== generation) return;
    setStatus(errorText(err), true);
  }
  try {
    const answer = await days;
    if (mine !== generation) return;
    drawMonth(view.month, answer.month, answer.days || [], selection.from === selection.to ? selection.from : null,
      (date) => select({ from: date, to: date }));
  } catch (err) {
    if (mine !== generation) return;
    view.month.replaceChildren(el('div', 'journal-month-title', errorText(err)));
  }
}

function renderAccounts(accounts) {
  const list = view.account;
  const wanted = selection.account || '';
  const names = accounts.slice();
  if (wanted && !names.includes(wanted)) names.push(wanted);
  list.replaceChildren();
  const all = el('option', null, 'All accounts');
  all.value = '';
  list.appendChild(all);
  for (const name of names) {
    const option = el('option', null, name);
    option.value = name;
    list.appendChild(option);
  }
  list.value = wanted;
}

function renderSummary(summary) {
  const latency = summary.latency || {};
  const items = [
    ['Net P&L', money(summary.netPnl), summary.netPnl],
    ['Round trips', String(summary.roundTrips)],
    ['Win rate', isNumber(summary.winRate) ? (summary.winRate * 100).toFixed(1) + '%' : '--'],
    ['Avg win', money(summary.averageWin), summary.averageWin],
    ['Avg loss', money(summary.averageLoss), summary.averageLoss],
    ['Largest win', money(summary.largestWin), summary.largestWin],
    ['Largest loss', money(summary.largestLoss), summary.largestLoss],
    ['Profit factor', number(summary.profitFactor, 2)],
    ['Key\u2192ack median', isNumber(latency.medianMs) ? Math.round(latency.medianMs) + ' ms' : '--'],
    ['Key\u2192ack p95', isNumber(latency.p95Ms) ? Math.round(latency.p95Ms) + ' ms' : '--'],
  ];
  view.summary.replaceChildren();
  for (const [label, text, value] of items) {
    const cell = el('div', 'journal-figure');
    const figure = el('div', 'journal-figure-value', text);
    if (isNumber(value)) figure.classList.add(value >= 0 ? 'positive' : 'negative');
    figure.dataset.label = label;
    cell.append(el('div', 'journal-figure-label', label), figure);
    view.summary.appendChild(cell);
  }
}

function renderReport(report) {
  renderAccounts(report.accounts || []);
  renderSummary(report.summary || {});
  drawCurve(view.curve, report.curve || []);
  view.notes.replaceChildren(...(report.notes || []).map((note) => el('li', null, note)));

  const executions = report.executions || [];
  view.executions.replaceChildren();
  for (const execution of executions) {
    const row = el('tr');
    td(row, execution.date);
    td(row, execution.clock);
    td(row, execution.symbol);
    td(row, execution.side, execution.side === 'BUY' ? 'side-buy' : 'side-sell');
    td(row, number(execution.quantity), 'num');
    td(row, number(execution.price), 'num');
    td(row, execution.orderType || '--');
    td(row, execution.orderId);
    const pnl = td(row, money(execution.pnl), 'num');
    if (isNumber(execution.pnl)) pnl.classList.add(execution.pnl >= 0 ? 'positive' : 'negative');
    view.executions.appendChild(row);
  }
  view.executionsTitle.textContent = 'Executions ' + countText(executions.length, report.executionsTotal);

  const trips = report.roundTrips || [];
  view.trips.replaceChildren();
  for (const trip of trips) {
    const row = el('tr');
    if (trip.closeTime === null) row.classList.add('open');
    td(row, trip.symbol);
    td(row, trip.direction === 'LONG' ? 'L' : 'S');
    td(row, trip.openClock);
    td(row, trip.closeClock || 'open');
    td(row, number(trip.quantity), 'num');
    td(row, number(trip.entryPrice), 'num');
    td(row, number(trip.exitPrice), 'num');
    const pnl = td(row, money(trip.pnl), 'num ' + (trip.pnl >= 0 ? 'positive' : 'negative'));
    pnl.title = trip.direction === 'LONG' ? 'Long' : 'Short';
    td(row, holdText(trip.holdSeconds), 'num');
    view.trips.appendChild(row);
  }
  view.tripsTitle.textContent = 'Round trips (FIFO) ' + countText(trips.length, report.roundTripsTotal);
}

function countText(shown, total) {
  return isNumber(total) && total > shown ? `${shown} of ${total} (export for all)` : String(shown);
}

async function exportCsv(layout) {
  setStatus('Choose where to save\u2026');
  try {
    const answer = await invoke('export_journal', Object.assign(arguments_(), { layout }));
    if (answer && answer.cancelled) setStatus('Export cancelled');
    else setStatus(`Saved ${answer.rows} row${answer.rows === 1 ? '' : 's'} to ${answer.path}`);
  } catch (err) {
    setStatus(errorText(err), true);
  }
}

// The account the window shows, or every account when there is none.
function currentAccount() {
  const list = $('account-select');
  return list && list.value ? list.value : '';
}

export function openJournal() {
  if (!view) view = build();
  if (!selection.from) {
    const today = tradingToday();
    selection = { from: today, to: today, account: currentAccount() };
  }
  isOpen = true;
  view.overlay.classList.remove('hidden');
  $('journal-toggle').classList.add('active');
  load();
}

export function closeJournal() {
  if (!view) return;
  isOpen = false;
  view.overlay.classList.add('hidden');
  $('journal-toggle').classList.remove('active');
}

export function toggleJournal() {
  if (isOpen) closeJournal();
  else openJournal();
}

export function wireJournal() {
  $('journal-toggle').addEventListener('click', toggleJournal);
}
