// The short-locate pane: request a locate, see the quote with its expiry countdown, accept or
// decline it, and the history of the connection's locates.
import { invoke } from './backend.js';
import { $, el, errorText, formatTime, grouped, isNumber, present, td } from './format.js';

const FINAL_LOCATE_STATUSES = new Set(['ACCEPTED', 'DECLINED', 'EXPIRED', 'FAILED']);

export let locatePaneOpen = false;
export let activeLocate = null;
export let locateHistory = [];
export let locateCountdownTimer = null;
// Locates the trader (or the expiry) already answered: the state keeps listing them as quoted
// until the broker confirms, and they must not come back on screen in the meantime.
const answeredLocateIds = new Set();

export function toggleLocatePane() {
  locatePaneOpen = !locatePaneOpen;
  $('locate-pane').classList.toggle('hidden', !locatePaneOpen);
  $('locate-toggle').classList.toggle('active', locatePaneOpen);
  if (locatePaneOpen) $('loc-symbol').focus();
}

function destinationLabel(code) {
  const label = String(code).replace(/_/g, ' ').replace(/SHORT LOCATE\s*$/, '').trim();
  return label || String(code);
}

export function updateLocateDestinations(codes) {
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

export function handleLocateUpdate(request) {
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

function sameQuote(a, b) {
  return !!a && !!b && a.expiresAt === b.expiresAt && a.ratePerShare === b.ratePerShare &&
    a.availableQuantity === b.availableQuantity && a.totalCost === b.totalCost;
}

// The state lists every locate of the connection; it fills the history (the first snapshot after
// connect included) and brings up a quote the page has not answered yet.
export function mergeStateLocates(requests) {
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

export function resetLocate() {
  activeLocate = null;
  locateHistory = [];
  answeredLocateIds.clear();
  stopCountdown();
  hideLocateQuote();
  renderLocateHistory();
  $('locate-toggle').classList.add('hidden');
  if (locatePaneOpen) toggleLocatePane();
}

export function wireLocate() {
  $('locate-toggle').addEventListener('click', toggleLocatePane);
  $('locate-close').addEventListener('click', toggleLocatePane);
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
}
