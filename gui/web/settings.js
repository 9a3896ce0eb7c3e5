// The settings dialog (Escape): broker, address, credentials and account, the risk limits and
// order guards, saved through save_config, and the hotkey check (hotkey_check.js). The stored
// password never comes back into the page.
import { alertPayload, fillAlertFields, wireAlertFields } from './alerts.js';
import { invoke } from './backend.js';
import { $, errorText, isNumber } from './format.js';
import { showHotkeyCheck } from './hotkey_check.js';
import { setStatusText } from './status.js';

export let configModalOpen = false;
let configModalToken = 0;
// The status text's broker label is read from the broker select (Connected events), so a broker
// picked in the dialog and then cancelled must not stay in it.
let brokerBeforeDialog = null;

function updateBrokerFields() {
  const dxtrade = $('cfg-broker').value === 'dxtrade';
  $('cfg-dxtrade-fields').classList.toggle('hidden', !dxtrade);
  $('cfg-ibkr-fields').classList.toggle('hidden', dxtrade);
}

// The risk fields and their keys in get_config / save_config. A limit left empty is off; a guard
// left empty goes back to its default (get_config shows the value in force, default included).
const RISK_FIELDS = [
  { id: 'cfg-risk-shares', key: 'max_order_shares', label: 'Max shares per order', limit: true },
  { id: 'cfg-risk-value', key: 'max_order_value', label: 'Max order value', limit: true },
  { id: 'cfg-risk-band', key: 'price_band_percent', label: 'Price band %', limit: true },
  { id: 'cfg-risk-day-loss', key: 'max_day_loss', label: 'Max day loss', limit: true },
  { id: 'cfg-risk-quote-age', key: 'max_quote_age_seconds', label: 'Max quote age', limit: false },
  { id: 'cfg-risk-duplicate', key: 'duplicate_window_seconds', label: 'Duplicate window', limit: false },
];

// The tape's fields ([market_view]); read like the risk fields, empty meaning the default.
const TAPE_FIELDS = [
  { id: 'cfg-tape-min', key: 'prints_min_size', label: 'Minimum print size' },
  { id: 'cfg-tape-large', key: 'prints_large_size', label: 'Block print size' },
];

function showRiskSummary() {
  const set = RISK_FIELDS.filter((f) => f.limit && $(f.id).value.trim() !== '').length;
  $('cfg-risk-summary').textContent = set === 0 ? 'no limits set' : set + ' of 4 limits set';
}

// Plain text fields (not type=number): a number field the browser cannot read has the value ""
// like an empty one, and sending that as "no limit" would switch a limit off behind the trader's
// back. Ranges are the back end's to check; only what is no number at all stops here.
function numberFields(fields) {
  const out = {};
  for (const field of fields) {
    const text = $(field.id).value.trim();
    const value = text === '' ? null : Number(text);
    if (value !== null && !Number.isFinite(value)) throw new Error(field.label + ' is not a number: ' + text);
    out[field.key] = value;
  }
  return out;
}

function textOf(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The field only ever holds what the trader types now, and an empty field keeps the saved one.
function showPasswordSaved(saved) {
  const note = $('cfg-pass-note');
  $('cfg-pass').value = '';
  $('cfg-pass').placeholder = saved ? 'saved (unchanged)' : 'password';
  note.textContent = saved ? 'A password is saved. Leave the field empty to keep it.' : '';
  note.classList.toggle('hidden', !saved);
}

function fillConfigForm(config) {
  $('cfg-broker').value = config.broker_type || 'dxtrade';
  updateBrokerFields();
  $('cfg-url').value = textOf(config.base_url);
  $('cfg-user').value = textOf(config.username);
  showPasswordSaved(config.password_saved === true);
  $('cfg-gateway').value = textOf(config.gateway_address);
  $('cfg-account').value = textOf(config.account_id);
  $('cfg-client-id').value = isNumber(config.client_id) ? String(config.client_id) : '';
  $('cfg-allow-live').checked = config.allow_live === true;
  $('cfg-risk-allow-delayed').checked = config.allow_delayed_quotes === true;
  for (const field of [...RISK_FIELDS, ...TAPE_FIELDS]) {
    $(field.id).value = isNumber(config[field.key]) ? String(config[field.key]) : '';
  }
  showRiskSummary();
  fillAlertFields(config.alerts);
}

export function isTypingTarget(element) {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || element.isContentEditable === true;
}

export async function openConfigModal() {
  configModalOpen = true; // hotkeys are off from the first Escape, not once the answer is in
  const token = ++configModalToken;
  brokerBeforeDialog = $('cfg-broker').value;
  showHotkeyCheck();
  let config = {};
  let loaded = false;
  try {
    config = (await invoke('get_config')) || {};
    loaded = true;
  } catch (err) {
    console.error('Failed to load config:', err);
  }
  if (token !== configModalToken || !configModalOpen) return; // closed again while loading
  // A config.toml that exists but cannot be used is not shown as a blank form (a save would put
  // one over the trader's hotkeys and limits): the reason is shown instead, and once the file is
  // mended the next Escape opens the dialog on it.
  if (typeof config.config_problem === 'string' && config.config_problem !== '') {
    configModalOpen = false;
    brokerBeforeDialog = null;
    showConfigProblem(config.config_problem);
    return;
  }
  // A failed answer leaves the form as it was rather than blanking it.
  if (loaded) fillConfigForm(config);
  updateBrokerFields();
  $('config-modal').classList.remove('hidden');
  // The URL field is hidden while IBKR is selected; its first field takes the focus then.
  ($('cfg-broker').value === 'dxtrade' ? $('cfg-url') : $('cfg-gateway')).focus();
}

// The configuration file's problem in the toolbar's status line.
export function showConfigProblem(problem) {
  setStatusText(problem + ' \u2014 mend the file, then press Escape to open the settings.');
}

export function closeConfigModal(saved) {
  configModalToken++;
  configModalOpen = false;
  if (saved !== true && brokerBeforeDialog !== null) {
    $('cfg-broker').value = brokerBeforeDialog;
    updateBrokerFields();
  }
  brokerBeforeDialog = null;
  $('config-modal').classList.add('hidden');
  $('cfg-pass').value = '';
  $('cfg-pass').type = 'password';
  if (isTypingTarget(document.activeElement) && $('config-modal').contains(document.activeElement)) {
    document.activeElement.blur();
  }
}

function configPayload() {
  const clientText = $('cfg-client-id').value.trim();
  const clientId = clientText === '' ? null : parseInt(clientText, 10);
  return Object.assign({
    broker_type: $('cfg-broker').value,
    base_url: $('cfg-url').value.trim(),
    username: $('cfg-user').value.trim(),
    password: $('cfg-pass').value,
    gateway_address: $('cfg-gateway').value.trim(),
    client_id: Number.isNaN(clientId) ? null : clientId,
    account_id: $('cfg-account').value.trim(),
    allow_live: $('cfg-allow-live').checked,
    alerts: alertPayload(),
    allow_delayed_quotes: $('cfg-risk-allow-delayed').checked,
  }, numberFields(RISK_FIELDS), numberFields(TAPE_FIELDS));
}

async function onConfigSubmit(event) {
  event.preventDefault();
  try {
    await invoke('save_config', { config: configPayload() });
    setStatusText('Config saved');
    closeConfigModal(true);
  } catch (err) {
    setStatusText('Save failed: ' + errorText(err));
  }
}

export function wireSettings() {
  $('cfg-broker').addEventListener('change', updateBrokerFields);
  $('cfg-pass-toggle').addEventListener('click', () => {
    const field = $('cfg-pass');
    field.type = field.type === 'password' ? 'text' : 'password';
  });
  $('cfg-cancel').addEventListener('click', () => closeConfigModal(false));
  $('config-form').addEventListener('submit', onConfigSubmit);
  for (const field of RISK_FIELDS) $(field.id).addEventListener('input', showRiskSummary);
  wireAlertFields();
}
