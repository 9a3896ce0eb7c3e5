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
