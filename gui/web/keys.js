// The window's keyboard: Escape for the settings, Ctrl+W to close, the configured trading
// hotkeys, then the single-letter keys. Keys typed into a field are the field's.
import { invoke } from './backend.js';
import { $ } from './format.js';
import { toggleLocatePane } from './locate.js';
import { autoFillPrice, dispatchHotkey, hotkeyMap, normalizeKeyEvent, setOrderSide } from './order_bar.js';
import { handleConnect, handleDisconnect, handleRefresh } from './session.js';
import { closeConfigModal, configModalOpen, isTypingTarget, openConfigModal } from './settings.js';
import { showSplash, splashOpen } from './splash.js';
import { connected } from './store.js';
import { cycleTheme } from './themes.js';

function onGlobalKeyDown(event) {
  if (splashOpen) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    if (configModalOpen) closeConfigModal();
    else openConfigModal();
    return;
  }
  if (event.ctrlKey && event.key === 'w') {
    event.preventDefault();
    invoke('close_window').catch((err) => console.error('close_window failed:', err));
    return;
  }
  if (configModalOpen) return;
  if (isTypingTarget(document.activeElement)) return;

  const normalized = normalizeKeyEvent(event);
  if (normalized !== null && hotkeyMap.has(normalized)) {
    event.preventDefault();
    // A held key repeats its key-down many times a second; one press is one order.
    if (!event.repeat) dispatchHotkey(hotkeyMap.get(normalized));
    return;
  }

  switch (event.key) {
    case '?':
      event.preventDefault();
      showSplash();
      break;
    case 't':
      event.preventDefault();
      cycleTheme();
      break;
    case 'c':
      if (!connected) handleConnect();
      break;
    case 'd':
      if (connected) handleDisconnect();
      break;
    case 'b':
    case 's':
      if (connected) {
        event.preventDefault();
        const side = event.key === 'b' ? 'BUY' : 'SELL';
        setOrderSide(side);
        autoFillPrice(side);
        $('ob-symbol').focus();
      }
      break;
    case 'l':
      if (connected) {
        event.preventDefault();
        toggleLocatePane();
      }
      break;
    case 'r':
      if (connected) {
        event.preventDefault();
        handleRefresh();
      }
      break;
    default:
      break;
  }
}

export function wireKeys() {
  document.addEventListener('keydown', onGlobalKeyDown);
}
