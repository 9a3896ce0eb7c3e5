// The trading window's entry: wires every part of the page, then loads hotkeys, theme and the
// back end's state. The page reaches the back end only through the bridge the desktop shell
// injects as window.vantorel (backend.js). Everything shown is written with textContent: broker
// texts (descriptions, reject reasons, symbols) are never parsed as markup.
//
//   backend.js     commands and events        format.js    numbers, times, DOM helpers
//   session.js     connect, events -> screen  store.js     quotes, positions, metrics cache
//   tables.js      metrics, positions, orders keyed_rows.js row-by-row table updates
//   pnl.js         FIFO realised P&L          quote_line.js the order bar's quote line
//   order_bar.js   order entry, hotkeys       keys.js      the window's keyboard
//   locate.js      short-locate pane          settings.js  settings dialog
//   page_keys.js   the page's own keys        hotkey_check.js the settings' hotkey checker
//   themes.js      colour themes              splash.js    hotkey splash
//   status.js      status lines               layout.js    resize handle
//   probe.js       measurement hook for the benchmarks (automation only)
//   demo.js        demo banner and the first screen's offer of the demo
//   about.js       the About view (about_libraries.js: licences)
//   alerts.js      sounds and notifications for fills, rejections, a lost stream
//   marks.js       positions marked to market from their quotes
//   guards.js      quote-age limit and order latency figures
//   market_view.js the market view: watchlist, level 2 (level2.js), time & sales (prints.js) and
//                  chart (chart.js) over market_data.js; pointer_price.js the price under the pointer
//   journal_view.js the trade journal view   journal_chart.js its P&L curve and month
//   connect_progress.js the steps of a connect as they happen
//   market_notices.js the broker's market-data notices, for the panel or line they concern
import { wireAbout } from './about.js';
import { loadAlertSettings, wireAlerts } from './alerts.js';
import { invoke, listen } from './backend.js';
import { wireConnectProgress } from './connect_progress.js';
import { initDemo, wireDemo } from './demo.js';
import { $ } from './format.js';
import { reportHotkeyProblems } from './hotkey_check.js';
import { loadOrderGuards, wireGuards } from './guards.js';
import { wireJournal } from './journal_view.js';
import { wireKeys } from './keys.js';
import { restoreLayout, setupResizeHandle } from './layout.js';
import { wireLocate } from './locate.js';
import { wireMarketNotices } from './market_notices.js';
import { initMarketView, noteConnected, wireMarketView } from './market_view.js';
import { loadHotkeys, wireOrderBar } from './order_bar.js';
import { fetchLocateDestinations, noteBrokerLabels, renderState, showConnected, wireSession } from './session.js';
import { showConfigProblem, wireSettings } from './settings.js';
import { showSplash } from './splash.js';
import { applyTheme } from './themes.js';

async function init() {
  await loadHotkeys();
  try {
    const config = (await invoke('get_config')) || {};
    noteBrokerLabels(config);
    $('cfg-broker').value = config.broker_type || 'dxtrade';
    if (config.theme) applyTheme(config.theme);
    if (typeof config.config_problem === 'string' && config.config_problem !== '') {
      showConfigProblem(config.config_problem);
    }
  } catch (err) {
    console.error('Failed to load theme:', err);
  }
  showSplash();
  try {
    const result = await invoke('get_state');
    if (result && result.connected && result.state) {
      showConnected(true);
      renderState(result.state);
      // After a reload while connected no destinations event is coming; ask for them.
      fetchLocateDestinations();
      noteConnected(result.state);
    }
  } catch (err) {
    console.error('init failed:', err);
  }
  // The tables' split as it was left (not waited for: nothing below depends on it).
  restoreLayout();
  await initMarketView();
  await initDemo();
  // A binding that cannot work is in the diagnostic log from the start, dialog opened or not.
  await reportHotkeyProblems();
  // The quote line marks staleness against the default limit until the back end's arrives.
  await loadOrderGuards();
  await loadAlertSettings();
}

wireSession();
wireConnectProgress();
wireOrderBar();
wireGuards();
wireLocate();
wireMarketNotices();
wireMarketView();
wireSettings();
wireDemo();
wireJournal();
setupResizeHandle();
wireKeys();
wireAlerts();
wireAbout();
// Saved settings may have changed the alerts.
listen('hotkeys-updated', () => loadAlertSettings());
invoke('get_version')
  .then((version) => {
    $('version-badge').textContent = 'v' + version;
  })
  .catch((err) => console.error('get_version failed:', err));
init();
