// Interim page: shows that the bridge works until the trading screen replaces this file.
'use strict';

window.addEventListener('DOMContentLoaded', () => {
  window.vantorel.invoke('get_version').then(
    (version) => { document.getElementById('version-badge').textContent = 'v' + version; },
    (error) => { console.error('Failed to get version:', error); });
  window.vantorel.listen('connection-status', (payload) => {
    document.getElementById('status-text').textContent = payload.status;
  });
});
