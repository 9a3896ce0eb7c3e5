// The keys the window handles itself, in one place: the key handler (keys.js) decides with these
// tables, and the hotkey checker (hotkey_check.js) reads them to tell the trader which bindings
// collide with them. A "key event" here is anything with key, ctrlKey, altKey and shiftKey.

// Taken before the trading hotkeys, whatever has the focus: a binding on them never runs.
export const KEYS_BEFORE_HOTKEYS = [
  { id: 'settings', name: 'Escape', does: 'opens the settings', matches: (event) => event.key === 'Escape' },
  { id: 'close', name: 'Ctrl+W', does: 'closes the window', matches: (event) => event.ctrlKey && event.key === 'w' },
];

// Looked at after the trading hotkeys, by the key value alone (case-sensitive): a binding on the
// same key runs instead of them. `does` is what the splash's help says.
export const KEYS_AFTER_HOTKEYS = new Map([
  ['?', 'This screen'],
  ['t', 'Cycle theme'],
  ['c', 'Connect'],
  ['d', 'Disconnect'],
  ['b', 'Buy mode'],
  ['s', 'Sell mode'],
  ['l', 'Locate pane'],
  ['m', 'Market view'],
  ['r', 'Refresh'],
  ['j', 'Trade journal'],
]);

// Keys whose use the browser supplies; a binding on them suppresses it.
export const BROWSER_KEYS = new Map([
  ['Enter', 'presses the focused button'],
  [' ', 'presses the focused button'],
  ['Tab', 'moves the focus'],
]);

export function keyBeforeHotkeys(event) {
  return KEYS_BEFORE_HOTKEYS.find((entry) => entry.matches(event)) || null;
}

// The page's own key for this event after the hotkeys, or null.
export function keyAfterHotkeys(event) {
  return KEYS_AFTER_HOTKEYS.has(event.key) ? event.key : null;
}
