// The two status lines: the toolbar's connection text and the order bar's line, where every
// action says what it did or why it could not.
import { $ } from './format.js';

export function setStatusText(text) {
  $('status-text').textContent = text;
}

export function setObStatus(text) {
  $('ob-status').textContent = text;
  $('ob-status').title = text;
}

// A connection whose push stream was lost stays connected (the last known account stays on screen
// and Disconnect stays at hand) but says so in the error colour, with the back end's text, and the
// quote line is marked stale: its figures have stopped moving. `text` null: the stream is fine.
export function showStreamLost(text) {
  const lost = typeof text === 'string' && text !== '';
  const status = $('status-text');
  if (lost) status.textContent = text;
  status.classList.toggle('error', lost);
  if (lost) $('status-dot').className = 'disconnected';
  const quote = $('ob-quote');
  quote.classList.toggle('stream-lost', lost);
  if (lost) {
    quote.title = 'Stream lost: these quotes are not updating';
  } else {
    quote.removeAttribute('title');
  }
}
