// The steps of a connect as the back end reports them ("connect-progress"): a list under the
// toolbar shows each step with its time, the running one with its time counting, and a failed one
// with the error; the status line says which step is running or which one failed. A real
// platform's connect takes seconds (fixed waits for the account switch and its drain), and one
// "Connecting…" line for all of it hides where it stands or where it stopped.
import { listen } from './backend.js';
import { $, ELLIPSIS, el, errorText } from './format.js';
import { setStatusText } from './status.js';

const LABELS = {
  simulator: 'Simulated market',
  page: 'Login page',
  login: 'Login',
  push_channel: 'Push channel',
  snapshot: 'Account snapshot',
  account: 'Account',
  routes: 'Order route',
  socket: 'TWS connection',
  accounts: 'Accounts',
  streams: 'Data streams',
};

// The open list's steps by name: {row, time, startedAt (page clock when it started), state}.
let steps = new Map();
let failed = null; // {label, error} of the step that failed in this connect
let ticker = null;

export function stepLabel(step) {
  return Object.prototype.hasOwnProperty.call(LABELS, step) ? LABELS[step] : String(step);
}

export function seconds(ms) {
  return (Math.max(0, ms) / 1000).toFixed(1) + ' s';
}

function stopTicker() {
  if (ticker !== null) clearInterval(ticker);
  ticker = null;
}

// The running step's time moves with the page's clock between the back end's reports.
function tick() {
  for (const entry of steps.values()) {
    if (entry.state === 'running') entry.time.textContent = seconds(performance.now() - entry.startedAt);
  }
}

// A new connect starts from an empty list.
export function resetConnectProgress() {
  stopTicker();
  steps = new Map();
  failed = null;
  const list = $('connect-steps');
  list.replaceChildren();
  list.classList.add('hidden');
}

export function hideConnectProgress() {
  stopTicker();
  $('connect-steps').classList.add('hidden');
}

// The step that failed in the connect under way or just ended, or null.
export function failedStep() {
  return failed;
}

// The connect's answer was an error: the status line names the step it stopped at.
export function showConnectFailure(err) {
  const text = errorText(err);
  setStatusText(failed ? 'Error at ' + failed.label + ': ' + text : 'Error: ' + text);
}

function onConnectProgress(payload) {
  if (!payload || typeof payload.step !== 'string' || payload.step === '') return;
  const list = $('connect-steps');
  const label = stepLabel(payload.step);
  let entry = steps.get(payload.step);
  if (!entry || payload.phase === 'started') {
    if (entry) entry.row.remove();
    const row = el('li', 'connect-step');
    row.dataset.step = payload.step;
    const time = el('span', 'step-time', '');
    row.append(el('span', 'step-mark', ''), el('span', 'step-label', label), time);
    list.append(row);
    entry = { row, time, startedAt: performance.now(), state: 'running' };
    steps.set(payload.step, entry);
  }
  list.classList.remove('hidden');
  const stepMs = Number.isFinite(payload.step_ms) ? payload.step_ms : 0;
  if (payload.phase === 'done') {
    entry.state = 'done';
    entry.time.textContent = seconds(stepMs);
  } else if (payload.phase === 'failed') {
    entry.state = 'failed';
    entry.time.textContent = seconds(stepMs);
    const error = typeof payload.error === 'string' ? payload.error : '';
    entry.row.append(el('span', 'step-error', error));
    entry.row.title = error;
    failed = { label, error };
    stopTicker();
  } else {
    entry.state = 'running';
    entry.startedAt = performance.now();
    entry.time.textContent = seconds(0);
    const total = Number.isFinite(payload.elapsed_ms) ? ' (' + seconds(payload.elapsed_ms) + ')' : '';
    setStatusText('Connecting' + ELLIPSIS + ' ' + label + total);
    if (ticker === null) ticker = setInterval(tick, 100);
  }
  entry.row.className = 'connect-step ' + entry.state;
}

export function wireConnectProgress() {
  listen('connect-progress', onConnectProgress);
  // The list stays after a failure until it is clicked away or the next connect starts.
  $('connect-steps').addEventListener('click', hideConnectProgress);
}
