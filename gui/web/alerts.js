// Alerts: a short sound for a fill, a partial fill, a rejection and a lost stream, each once per
// event, and while the window is not focused a desktop notification for the same. Which events
// sound, the volume and the notifications come from [alerts] in the configuration (get_config,
// changed in the settings dialog).
//
// What counts as an event: an order first seen filled, partly filled or rejected, or an order
// seen before whose status turned to filled or rejected, or whose filled quantity grew while it
// stays open (a partial fill). The first whole state after a connect is the starting point: the
// orders it lists happened before and make no sound; so do orders first listed by a later whole
// state (a refresh lists the day's orders), while their changes do sound. A lost stream sounds when
// the connection goes from streaming to lost, not again while it stays lost.
//
// The sounds are made here (Web Audio tones), so nothing is fetched and the page's CSP holds.
import { invoke } from './backend.js';
import { isNumber, numberOr, present } from './format.js';
import { orderKey } from './pnl.js';

export const alertSettings = {
  fill: true, partial_fill: true, rejection: true, stream_lost: true, volume: 0.6, notify: true,
};

const FILLED = new Set(['FILLED', 'COMPLETED']);

// Each kind: its notification title and its tones [frequency Hz, start s, length s, wave].
const SOUNDS = {
  fill: { title: 'Order filled', tones: [[660, 0, 0.09, 'sine'], [990, 0.1, 0.14, 'sine']] },
  partial_fill: { title: 'Order partly filled', tones: [[660, 0, 0.09, 'sine']] },
  rejection: { title: 'Order rejected', tones: [[220, 0, 0.12, 'square'], [196, 0.14, 0.18, 'square']] },
  stream_lost: { title: 'Stream lost', tones: [[880, 0, 0.1, 'triangle'], [660, 0.11, 0.1, 'triangle'], [440, 0.22, 0.16, 'triangle']] },
};

const seen = new Map(); // order key -> { status, filled }
let baselineTaken = false;
let streamWasLost = false;
let audio = null;
let suspendTimer = null;

export async function loadAlertSettings() {
  try {
    const config = (await invoke('get_config')) || {};
    applyAlertSettings(config.alerts);
  } catch (err) {
    console.error('Failed to load the alert settings:', err);
  }
}

export function applyAlertSettings(alerts) {
  if (!alerts || typeof alerts !== 'object') return;
  for (const key of ['fill', 'partial_fill', 'rejection', 'stream_lost', 'notify']) {
    if (typeof alerts[key] === 'boolean') alertSettings[key] = alerts[key];
  }
  if (isNumber(alerts.volume) && alerts.volume >= 0 && alerts.volume <= 1) alertSettings.volume = alerts.volume;
}

function context() {
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return null;
  if (audio === null) audio = new Context();
  // A context made before the trader's first key press may start suspended.
  if (audio.state === 'suspended') audio.resume().catch(() => {});
  return audio;
}

// A running context renders silence all the time (the audio threads cost the web process CPU every
// second of the session), so it is suspended once the last tone has played and resumed by the next.
function suspendAfter(output, seconds) {
  if (suspendTimer !== null) clearTimeout(suspendTimer);
  suspendTimer = setTimeout(() => {
    suspendTimer = null;
    if (output.state === 'running') output.suspend().catch(() => {});
  }, Math.ceil(seconds * 1000) + 250);
}

function playTones(tones, volume) {
  const output = context();
  if (output === null || volume <= 0) return;
  const start = output.currentTime + 0.01;
  let end = 0;
  for (const [frequency, at, length, wave] of tones) {
    end = Math.max(end, at + length + 0.02);
    const oscillator = output.createOscillator();
    const gain = output.createGain();
    oscillator.type = wave;
    oscillator.frequency.value = frequency;
    // A short fade in and out: no click at either end.
    gain.gain.setValueAtTime(0, start + at);
    gain.gain.linearRampToValueAtTime(volume * 0.5, start + at + 0.01);
    gain.gain.linearRampToValueAtTime(0, start + at + length);
    oscillator.connect(gain).connect(output.destination);
    oscillator.start(start + at);
    oscillator.stop(start + at + length + 0.02);
  }
  suspendAfter(output, 0.01 + end);
}

function notify(title, body) {
  if (!alertSettings.notify || document.hasFocus() || typeof Notification !== 'function') return;
  const show = () => {
    try {
      new Notification(title, { body, tag: 'vantorel-' + title });
    } catch (err) {
      console.error('Notification failed:', err);
    }
  };
  if (Notification.permission === 'granted') show();
  else if (Notification.permission === 'default') Notification.requestPermission().then((p) => p === 'granted' && show()).catch(() => {});
}

// One event of `kind`: its sound (when switched on), its notification, and a DOM event the tests
// and the probe can watch ("vantorel-alert", detail {kind, body}).
function alert(kind, body) {
  if (!alertSettings[kind]) return;
  const sound = SOUNDS[kind];
  try {
    playTones(sound.tones, alertSettings.volume);
  } catch (err) {
    console.error('Alert sound failed:', err);
  }
  notify(sound.title, body);
  window.dispatchEvent(new CustomEvent('vantorel-alert', { detail: { kind, body } }));
}

function describe(order, filled) {
  const quantity = Math.abs(numberOr(order.quantity, 0));
  const parts = [order.side || '', quantity ? String(quantity) : '', order.instrument || ''].filter((p) => p !== '');
  let text = parts.join(' ');
  if (filled !== undefined) text += ` (${filled} filled)`;
  if (present(order.rejectReason)) text += ': ' + String(order.rejectReason);
  return text;
}

function eventOf(order, before) {
  const status = order.status;
  const filled = Math.abs(numberOr(order.filledQuantity, 0));
  if (before && before.status === status && before.filled === filled) return null;
  if (FILLED.has(status)) return before && FILLED.has(before.status) ? null : ['fill', describe(order)];
  if (status === 'REJECTED') return before && before.status === 'REJECTED' ? null : ['rejection', describe(order)];
  if (filled > (before ? before.filled : 0) && status !== 'CANCELLED' && status !== 'CANCELED' && status !== 'EXPIRED') {
    return ['partial_fill', describe(order, filled)];
  }
  return null;
}

// Orders from a whole state (`whole`) or a part.
export function noteOrders(orders, whole) {
  if (!Array.isArray(orders)) return;
  const quiet = !baselineTaken;
  if (whole) baselineTaken = true;
  for (const order of orders) {
    if (!order) continue;
    const key = orderKey(order);
    if (key === null) continue;
    const before = seen.get(key);
    seen.set(key, { status: order.status, filled: Math.abs(numberOr(order.filledQuantity, 0)) });
    if (quiet || (!before && whole)) continue;
    const event = eventOf(order, before);
    if (event) alert(event[0], event[1]);
  }
}

// connection-status: a new connection starts again from its first whole state.
export function noteConnectionForAlerts(isConnected, lost, text) {
  if (!isConnected) {
    seen.clear();
    baselineTaken = false;
    streamWasLost = false;
    return;
  }
  if (lost && !streamWasLost) alert('stream_lost', text || 'Reconnecting');
  streamWasLost = lost;
}

// The trader's first key press or click lets the audio start (autoplay rules).
export function wireAlerts() {
  const unlock = () => {
    if (audio !== null && audio.state === 'suspended') audio.resume().catch(() => {});
  };
  document.addEventListener('keydown', unlock, true);
  document.addEventListener('mousedown', unlock, true);
}

// The settings dialog's [alerts] fields.
const ALERT_FIELDS = [
  ['cfg-alert-fill', 'fill'], ['cfg-alert-partial', 'partial_fill'], ['cfg-alert-rejection', 'rejection'],
  ['cfg-alert-stream', 'stream_lost'], ['cfg-alert-notify', 'notify'],
];

export function fillAlertFields(alerts) {
  const values = Object.assign({}, alertSettings);
  if (alerts && typeof alerts === 'object') Object.assign(values, alerts);
  for (const [id, key] of ALERT_FIELDS) document.getElementById(id).checked = values[key] !== false;
  document.getElementById('cfg-alert-volume').value = String(Math.round(numberOr(values.volume, 0.6) * 100));
}

export function alertPayload() {
  const out = {};
  for (const [id, key] of ALERT_FIELDS) out[key] = document.getElementById(id).checked;
  out.volume = Math.min(100, Math.max(0, numberOr(Number(document.getElementById('cfg-alert-volume').value), 60))) / 100;
  return out;
}

// The dialog's "Test" button plays the fill sound at the volume on the slider.
export function wireAlertFields() {
  document.getElementById('cfg-alert-test').addEventListener('click', () => {
    playTones(SOUNDS.fill.tones, alertPayload().volume);
  });
}
