// The order guards as the page shows them: the quote-age limit the quote line marks stale
// against, and the session's key-to-acknowledgement figures in the order bar. The back end does
// the guarding; the page only shows what it will find.
import { invoke, listen } from './backend.js';
import { $, isNumber } from './format.js';

// Seconds; 0 means the stale-quote guard is off. allowDelayedQuotes: whether a quote the broker
// marks delayed may price an order. The back end's defaults until it answers.
export const guardSettings = { maxQuoteAgeSeconds: 5, allowDelayedQuotes: false };

const settingsListeners = [];

export function onGuardSettings(callback) {
  settingsListeners.push(callback);
}

export async function loadOrderGuards() {
  try {
    const guards = await invoke('get_order_guards');
    if (guards && isNumber(guards.maxQuoteAgeSeconds) && guards.maxQuoteAgeSeconds >= 0) {
      guardSettings.maxQuoteAgeSeconds = guards.maxQuoteAgeSeconds;
    }
    if (guards && typeof guards.allowDelayedQuotes === 'boolean') {
      guardSettings.allowDelayedQuotes = guards.allowDelayedQuotes;
    }
    if (guards && guards.latency) showLatency(guards.latency);
    for (const callback of settingsListeners) callback();
  } catch (err) {
    console.error('Failed to load order guards:', err);
  }
}

// { count, medianMs, p95Ms } of the session; nothing shown before the first order.
export function showLatency(figures) {
  const line = $('ob-latency');
  if (!figures || !(figures.count > 0) || !isNumber(figures.medianMs) || !isNumber(figures.p95Ms)) {
    line.textContent = '';
    line.removeAttribute('title');
    return;
  }
  const median = Math.round(figures.medianMs);
  const p95 = Math.round(figures.p95Ms);
  line.textContent = `ack ${median} / ${p95} ms`;
  line.title = `Key press to broker acknowledgement this session (${figures.count} ` +
    `${figures.count === 1 ? 'order' : 'orders'}): median ${median} ms, 95th percentile ${p95} ms`;
}

export function wireGuards() {
  listen('order-latency', showLatency);
  // Saved settings may have changed the limit.
  listen('hotkeys-updated', () => loadOrderGuards());
}
