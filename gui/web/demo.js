// Demo mode on the page: the banner that stays for as long as the window trades on the simulated
// market, and the first screen's offer to try it when no broker is configured yet. The back end
// says which through get_demo_status and the "demo-status" event.
import { invoke, listen } from './backend.js';
import { resetConnectProgress, showConnectFailure } from './connect_progress.js';
import { $, ELLIPSIS } from './format.js';
import { setStatusText } from './status.js';

// The last status the back end sent, and whether a broker session is up: the offer is for a
// window with nothing to trade on, so a connected session hides it whatever the status says.
let lastStatus = null;
let connected = false;

export function showDemoStatus(status) {
  if (!status || typeof status !== 'object') return;
  lastStatus = status;
  const active = status.active === true;
  const banner = $('demo-banner');
  banner.classList.toggle('hidden', !active);
  $('demo-banner-text').textContent = active ? String(status.banner || '') : '';
  const problem = active && typeof status.problem === 'string' ? status.problem : '';
  $('demo-problem').textContent = problem;
  banner.classList.toggle('demo-trouble', problem !== '');
  $('demo-offer').classList.toggle('hidden', active || connected || status.offer !== true);
}

function onConnectionStatus(payload) {
  connected = !!(payload && payload.connected === true);
  if (lastStatus) showDemoStatus(lastStatus);
}

export async function startDemo() {
  const button = $('connect-btn');
  button.disabled = true;
  $('demo-offer').classList.add('hidden');
  setStatusText('Starting the demo' + ELLIPSIS);
  resetConnectProgress();
  try {
    await invoke('start_demo');
  } catch (err) {
    showConnectFailure(err);
    button.disabled = false;
  }
}

async function refreshDemoStatus() {
  try {
    showDemoStatus(await invoke('get_demo_status'));
  } catch (err) {
    console.error('get_demo_status failed:', err);
  }
}

// Runs once the page has its state: a window opened for the demo starts it at once.
export async function initDemo() {
  let status = null;
  try {
    status = await invoke('get_demo_status');
  } catch (err) {
    console.error('get_demo_status failed:', err);
    return;
  }
  showDemoStatus(status);
  if (status && status.autostart === true) await startDemo();
}

export function wireDemo() {
  $('demo-start').addEventListener('click', () => startDemo());
  listen('demo-status', showDemoStatus);
  listen('connection-status', onConnectionStatus);
  // A saved configuration ends the offer.
  listen('hotkeys-updated', () => refreshDemoStatus());
}
