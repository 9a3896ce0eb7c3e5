// The window's keyboard: Escape for the settings, Ctrl+W to close, the configured trading
// hotkeys, then the single-letter keys. Keys typed into a field are the field's.
import { invoke } from './backend.js';
import { $ } from './format.js';
import { closeJournal, journalOpen, toggleJournal } from './journal_view.js';
import { toggleLocatePane } from './locate.js';
import { toggleMarketView } from './market_view.js';
import { autoFillPrice, dispatchHotkey, hotkeyMap, normalizeKeyEvent, setOrderSide } from './order_bar.js';
import { keyAfterHotkeys, keyBeforeHotkeys } from './page_keys.js';
import { handleConnect, handleDisconnect, handleRefresh } from './session.js';
import { closeConfigModal, configModalOpen, isTypingTarget, openConfigModal } from './settings.js';
import { showSplash, splashOpen } from './splash.js';
import { connected } from './store.js';
import { cycleTheme } from './themes.js';

// What the page's own keys do once no trading hotkey took the key (page_keys.js lists them).
// "c" and "d" keep the browser's default action.
const OWN_KEYS = {
  '?': (event) => {
    event.preventDefault();
    showSplash();
  },
  t: (event) => {
    event.preventDefault();
    cycleTheme();
  },
  c: () => {
    if (!connected) handleConnect();
  },
  d: () => {
    if (connected) handleDisconnect();
  },
  b: (event) => sideKey(event, 'BUY'),
  s: (event) => sideKey(event, 'SELL'),
  l: (event) => {
    if (connected) {
      event.preventDefault();
      toggleLocatePane();
    }
  },
  m: (event) => {
    if (connected) {
      event.preventDefault();
      toggleMarketView();
    }
  },
  r: (event) => {
    if (connected) {
      event.preventDefault();
      handleRefresh();
    }
  },
  j: (event) => {
    event.preventDefault();
    toggleJournal();
  },
};

function sideKey(event, side) {
  if (!connected) return;
  event.preventDefault();
  setOrderSide(side);
  autoFillPrice(side);
  $('ob-symbol').focus();
}

function onGlobalKeyDown(event) {
  if (splashOpen) return;
  const first = keyBeforeHotkeys(event);
  if (first) {
    event.preventDefault();
    if (first.id === 'settings') {
      if (journalOpen()) closeJournal();
      else if (configModalOpen) closeConfigModal();
      else openConfigModal();
    } else {
      invoke('close_window').catch((err) => console.error('close_window failed:', err));
    }
    return;
  }
  // The journal covers the trading screen: no order goes out from a key pressed in it.
  if (configModalOpen || journalOpen()) return;
  if (isTypingTarget(document.activeElement)) return;

  const normalized = normalizeKeyEvent(event);
  if (normalized !== null && hotkeyMap.has(normalized)) {
    event.preventDefault();
    // A held key repeats its key-down many times a second; one press is one order.
    if (!event.repeat) dispatchHotkey(hotkeyMap.get(normalized), event.timeStamp);
    return;
  }

  const own = keyAfterHotkeys(event);
  if (own !== null) OWN_KEYS[own](event);
}

export function wireKeys() {
  document.addEventListener('keydown', onGlobalKeyDown);
}
