// The About view: the version and build (get_version: "0.9.341 (17f9e1d6)", the number and the
// build's commit), and the libraries shipped with their licences and required notices
// (about_libraries.js). Opened from the version in the footer; Escape or Close shuts it.
import { ABOUT_LIBRARIES } from './about_libraries.js';
import { $, el } from './format.js';

export let aboutOpen = false;

function fill() {
  const body = $('about-libraries');
  if (body.childElementCount > 0) return;
  for (const library of ABOUT_LIBRARIES) {
    const row = el('tr');
    row.appendChild(el('td', null, library.name));
    row.appendChild(el('td', 'num', library.version));
    row.appendChild(el('td', null, library.licence));
    const notice = el('td', 'about-notice', library.notice || '');
    notice.title = library.url;
    row.appendChild(notice);
    body.appendChild(row);
  }
}

export function openAbout() {
  fill();
  const version = $('version-badge').textContent.replace(/^v/, '');
  const match = /^(\S+)\s*\((\w+)\)$/.exec(version);
  $('about-version').textContent = match ? match[1] : version || '--';
  $('about-build').textContent = match ? match[2] : '--';
  $('about-modal').classList.remove('hidden');
  aboutOpen = true;
  $('about-close').focus();
}

export function closeAbout() {
  $('about-modal').classList.add('hidden');
  aboutOpen = false;
}

export function wireAbout() {
  $('version-badge').addEventListener('click', openAbout);
  $('about-close').addEventListener('click', closeAbout);
  // While it is open no key reaches the window's own keys or the hotkeys (no order goes out from
  // behind it); Escape closes it, Enter and Space press its button.
  document.addEventListener('keydown', (event) => {
    if (!aboutOpen) return;
    event.stopImmediatePropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      closeAbout();
    }
  }, true);
}
