// The hotkey splash: shown when the page opens and on `?`, listing the window's keys and the
// configured trading hotkeys; any key or four seconds close it.
import { $, el } from './format.js';
import { hotkeyMap } from './order_bar.js';

const SPLASH_GUARD_MS = 50;
const SPLASH_AUTO_DISMISS_MS = 4000;
const SPLASH_FADE_MS = 300;

const APP_KEY_HELP = [
  ['Esc', 'Config'],
  ['c', 'Connect'],
  ['d', 'Disconnect'],
  ['b', 'Buy mode'],
  ['s', 'Sell mode'],
  ['l', 'Locate pane'],
  ['m', 'Market view'],
  ['r', 'Refresh'],
  ['j', 'Journal'],
  ['t', 'Cycle theme'],
  ['?', 'This screen'],
];

const ACTION_LABELS = {
  limit_buy: 'Limit Buy',
  limit_sell: 'Limit Sell',
  market_buy: 'Market Buy',
  market_sell: 'Market Sell',
  close_position: 'Close Position',
  close_half: 'Close Half',
  fill_half_bp: '50% Buying Power',
  fill_full_bp: '100% Buying Power',
  limit_buy_at_pointer: 'Limit Buy at Pointer',
  limit_sell_at_pointer: 'Limit Sell at Pointer',
};

export let splashOpen = false;
let splashShownAt = 0;
let splashAutoTimer = null;
let splashHideTimer = null;

function actionLabel(action) {
  return Object.prototype.hasOwnProperty.call(ACTION_LABELS, action) ? ACTION_LABELS[action] : String(action);
}

function renderSplash() {
  const app = document.createDocumentFragment();
  for (const [key, text] of APP_KEY_HELP) {
    app.appendChild(el('span', 'splash-key', key));
    app.appendChild(el('span', 'splash-text', text));
  }
  $('splash-app-keys').replaceChildren(app);

  const trading = document.createDocumentFragment();
  if (hotkeyMap.size === 0) {
    trading.appendChild(el('span', 'splash-none', 'No hotkeys configured'));
  }
  for (const binding of hotkeyMap.values()) {
    let text = actionLabel(binding.action);
    if (binding.quantity !== null && binding.quantity !== undefined) text += ' (' + binding.quantity + ')';
    trading.appendChild(el('span', 'splash-key', binding.key));
    trading.appendChild(el('span', 'splash-text', text));
  }
  $('splash-trading-keys').replaceChildren(trading);
}

function onSplashKey(event) {
  if (performance.now() - splashShownAt < SPLASH_GUARD_MS) return;
  event.preventDefault();
  event.stopPropagation();
  dismissSplash();
}

export function showSplash() {
  renderSplash();
  const overlay = $('hotkey-splash');
  clearTimeout(splashHideTimer);
  overlay.classList.remove('closing', 'hidden');
  splashOpen = true;
  splashShownAt = performance.now();
  window.addEventListener('keydown', onSplashKey, true);
  clearTimeout(splashAutoTimer);
  splashAutoTimer = setTimeout(dismissSplash, SPLASH_AUTO_DISMISS_MS);
}

export function dismissSplash() {
  if (!splashOpen) return;
  splashOpen = false;
  window.removeEventListener('keydown', onSplashKey, true);
  clearTimeout(splashAutoTimer);
  splashAutoTimer = null;
  const overlay = $('hotkey-splash');
  overlay.classList.add('closing');
  splashHideTimer = setTimeout(() => {
    overlay.classList.add('hidden');
    overlay.classList.remove('closing');
  }, SPLASH_FADE_MS);
}
