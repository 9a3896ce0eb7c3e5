// The session: connect, disconnect, refresh and account switch, and the back end's events that
// drive the screen. A "state-update" carries the whole state; a "state-part" only the members that
// changed (of orders, instruments and quotes only the records that changed, which the page merges
// as it merges every list of them); a "quote-update" only the quotes that moved since, and touches
// nothing but the quote cache and the quote line.
import { invoke, listen } from './backend.js';
import { $, ELLIPSIS, errorText } from './format.js';
import { noteConnectionForAlerts, noteOrders } from './alerts.js';
import { hideConnectProgress, resetConnectProgress, showConnectFailure } from './connect_progress.js';
import { noteConnection, noteQuotes } from './marks.js';
import { handleLocateUpdate, mergeStateLocates, resetLocate, updateLocateDestinations } from './locate.js';
import { loadHotkeys, symbolInput, updateBorrowFromInstruments } from './order_bar.js';
import { notePainted, probeStart } from './probe.js';
import { updateQuoteDisplay } from './quote_line.js';
import { setObStatus, setStatusText, showStreamLost } from './status.js';
import { cachePositions, connected, mergePrices, rememberMetrics, setConnected } from './store.js';
import {
  cancelLastUpdate, clearTables, forgetSessionOrders, scheduleLastUpdate, updateAccountInfo, updateAccountSelect,
  updateMetrics, updateOrders, updatePositions,
} from './tables.js';

// The page's name of each broker, by the word the broker select holds: the labels of the back
// end's connectors (get_config's broker_labels), kept from the latest answer that had them. A word
// without a label is shown as it is.
let brokerLabels = {};

export function noteBrokerLabels(config) {
  const labels = config && config.broker_labels;
  if (labels && typeof labels === 'object' && !Array.isArray(labels)) brokerLabels = labels;
}

function brokerLabel(brokerType) {
  const label = Object.prototype.hasOwnProperty.call(brokerLabels, brokerType) ? brokerLabels[brokerType] : null;
  return typeof label === 'string' && label !== '' ? label : brokerType;
}

export async function handleConnect() {
  const button = $('connect-btn');
  button.disabled = true;
  resetConnectProgress();
  try {
    const config = (await invoke('get_config')) || {};
    noteBrokerLabels(config);
    const brokerType = config.broker_type || 'dxtrade';
    $('cfg-broker').value = brokerType;
    setStatusText('Connecting to ' + brokerLabel(brokerType) + ELLIPSIS);
    await invoke('connect');
    fetchLocateDestinations();
  } catch (err) {
    showConnectFailure(err);
    button.disabled = false;
  }
}

export function fetchLocateDestinations() {
  invoke('get_short_locate_destinations')
    .then((codes) => {
      if (Array.isArray(codes) && codes.length > 0) updateLocateDestinations(codes);
    })
    .catch(() => {});
}

export async function handleDisconnect() {
  const button = $('connect-btn');
  button.disabled = true;
  forgetSessionOrders();
  try {
    await invoke('disconnect');
  } catch (err) {
    setStatusText('Error: ' + errorText(err));
  }
  button.disabled = false;
}

export async function handleRefresh() {
  setStatusText('Refreshing' + ELLIPSIS);
  try {
    await invoke('refresh');
    setStatusText('Refreshed');
  } catch (err) {
    setStatusText('Refresh error: ' + errorText(err));
  }
}

async function onAccountChange() {
  const accountId = $('account-select').value;
  if (!accountId) return;
  forgetSessionOrders();
  updateOrders([]); // the other account's orders must not stay on screen while the switch runs
  setStatusText('Switching' + ELLIPSIS);
  try {
    await invoke('switch_account', { accountId });
  } catch (err) {
    setStatusText('Switch failed: ' + errorText(err));
  }
}

export function showConnected(isConnected) {
  setConnected(isConnected);
  $('status-dot').className = isConnected ? 'connected' : 'disconnected';
  setStatusText(isConnected ? brokerLabel($('cfg-broker').value) : 'Disconnected');
  const button = $('connect-btn');
  button.textContent = isConnected ? 'Disconnect' : 'Connect';
  button.classList.toggle('connected', isConnected);
  $('order-bar').classList.toggle('hidden', !isConnected);
  $('account-select').classList.toggle('hidden', !isConnected);
}

function onConnectionStatus(payload) {
  const isConnected = !!(payload && payload.connected === true);
  showConnected(isConnected);
  // While connected, any status but "Connected" is the back end reporting a lost stream.
  const status = payload && typeof payload.status === 'string' ? payload.status : 'Connected';
  showStreamLost(isConnected && status !== 'Connected' ? status : null);
  noteConnection(isConnected, isConnected && status !== 'Connected');
  noteConnectionForAlerts(isConnected, isConnected && status !== 'Connected', status);
  $('connect-btn').disabled = false;
  if (isConnected) {
    hideConnectProgress();
    return;
  }
  setObStatus('');
  const select = $('account-select');
  select.replaceChildren();
  delete select.dataset.ids;
  $('account-desc').textContent = '';
  updateMetrics(null);
  clearTables();
  resetLocate();
  cancelLastUpdate();
  $('last-update').textContent = '--';
}

export function renderState(state) {
  rememberMetrics(state.metrics);
  cachePositions(state.positions);
  updateMetrics(state.metrics);
  updatePositions(state.positions);
  noteOrders(state.orders, true);
  updateOrders(state.orders);
  updateAccountInfo(state.current_account);
  updateAccountSelect(state.accounts, state.current_account);
}

// Quotes arrive with the whole state and, between states, alone; either way the order bar's
// quote line follows its symbol.
function showPrices(prices) {
  const symbol = symbolInput();
  if (mergePrices(prices, symbol)) updateQuoteDisplay(symbol);
  noteQuotes(prices);
}

function onStateUpdate(payload) {
  const started = probeStart();
  const state = payload && payload.state;
  if (!state || typeof state !== 'object') return;
  renderState(state);
  showPrices(state.prices);
  if (Array.isArray(state.instruments)) updateBorrowFromInstruments(state.instruments);
  mergeStateLocates(state.short_locate_requests);
  scheduleLastUpdate();
  notePainted('state-update', payload, started);
}

// The members a "state-part" carries, drawn as a whole state draws them; the rest stays as it is.
function renderPart(part) {
  const has = (key) => Object.prototype.hasOwnProperty.call(part, key);
  if (has('metrics')) {
    rememberMetrics(part.metrics);
    updateMetrics(part.metrics);
  }
  if (has('positions')) {
    cachePositions(part.positions);
    updatePositions(part.positions);
  }
  if (has('orders')) {
    noteOrders(part.orders, false);
    updateOrders(part.orders);
  }
  if (has('prices')) showPrices(part.prices);
  if (Array.isArray(part.instruments)) updateBorrowFromInstruments(part.instruments);
  if (has('short_locate_requests')) mergeStateLocates(part.short_locate_requests);
}

function onStatePart(payload) {
  const started = probeStart();
  const part = payload && payload.state;
  if (!part || typeof part !== 'object') return;
  renderPart(part);
  scheduleLastUpdate();
  notePainted('state-part', payload, started);
}

function onQuoteUpdate(payload) {
  const started = probeStart();
  if (!payload || !payload.prices || typeof payload.prices !== 'object') return;
  showPrices(payload.prices);
  scheduleLastUpdate();
  notePainted('quote-update', payload, started);
}

export function wireSession() {
  $('connect-btn').addEventListener('click', () => (connected ? handleDisconnect() : handleConnect()));
  $('account-select').addEventListener('change', onAccountChange);
  listen('connection-status', onConnectionStatus);
  listen('state-update', onStateUpdate);
  listen('state-part', onStatePart);
  listen('quote-update', onQuoteUpdate);
  listen('hotkeys-updated', () => loadHotkeys());
  listen('short-locate-destinations', updateLocateDestinations);
  listen('short-locate-update', handleLocateUpdate);
}
