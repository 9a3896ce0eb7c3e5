// The hotkey checker: looks at the trading bindings as config.toml gives them and flags those
// that cannot do what the trader expects: a key written in a way no key press produces, an action
// the page does not know, two bindings on one key (the later one replaces the earlier), a binding on a key the page or the
// browser uses itself, and a key the keyboard layout cannot type (the back end reads the layout,
// check_hotkeys). The settings dialog lists every binding with its flags; at start the problems
// go to the diagnostic log (report_hotkey_problems).
import { invoke } from './backend.js';
import { $, el, errorText, isNumber } from './format.js';
import { HOTKEY_ACTIONS } from './order_bar.js';
import { BROWSER_KEYS, KEYS_AFTER_HOTKEYS, keyAfterHotkeys, keyBeforeHotkeys } from './page_keys.js';

const MODIFIER_ORDER = ['Ctrl', 'Alt', 'Shift'];
// Spellings a trader may write for a modifier; Meta is listed so that it can be named as the
// reason a binding never runs (the page does not count it as a modifier).
const MODIFIER_NAMES = new Map([
  ['ctrl', 'Ctrl'], ['control', 'Ctrl'], ['alt', 'Alt'], ['shift', 'Shift'],
  ['meta', 'Meta'], ['super', 'Meta'], ['win', 'Meta'], ['cmd', 'Meta'],
]);

const isLetter = (key) => /^\p{L}$/u.test(key);
const isSingleCharacter = (key) => [...key].length === 1;
const keyName = (key) => (key === ' ' ? 'Space' : key);

// A binding's key text -> { ctrl, alt, shift, key, canonical } as the page's key notation would
// write that key press, or { problem } when no key press can ever produce it.
export function parseBindingKey(text) {
  if (typeof text !== 'string' || text === '') return { problem: 'Never runs: no key given' };
  const held = new Set();
  let rest = text;
  for (;;) {
    const plus = rest.indexOf('+');
    // A "+" at the start or the end is the key itself ("+", "Shift++").
    if (plus <= 0 || plus === rest.length - 1) break;
    const modifier = MODIFIER_NAMES.get(rest.slice(0, plus).toLowerCase());
    if (!modifier) break;
    held.add(modifier);
    rest = rest.slice(plus + 1);
  }
  if (MODIFIER_NAMES.has(rest.toLowerCase())) return { problem: 'Never runs: a modifier alone is not a hotkey' };
  if (held.has('Meta')) return { problem: 'Never runs: Meta is not a hotkey modifier' };
  const key = isLetter(rest) ? rest.toUpperCase() : rest;
  const canonical = MODIFIER_ORDER.filter((m) => held.has(m)).concat([key]).join('+');
  if (canonical !== text) return { problem: 'Never runs: the page writes this key "' + canonical + '"' };
  return { ctrl: held.has('Ctrl'), alt: held.has('Alt'), shift: held.has('Shift'), key, canonical };
}

// The key event a parsed binding stands for: a letter comes as the browser reports it, small
// without Shift.
function asKeyEvent(parsed) {
  const key = isLetter(parsed.key) ? (parsed.shift ? parsed.key : parsed.key.toLowerCase()) : parsed.key;
  return { key, ctrlKey: parsed.ctrl, altKey: parsed.alt, shiftKey: parsed.shift };
}

// The name the back end is asked about: a letter in small, as the unshifted key types it.
function layoutName(parsed) {
  return isLetter(parsed.key) ? parsed.key.toLowerCase() : parsed.key;
}

function withShift(parsed, shift) {
  return MODIFIER_ORDER.filter((m) => (m === 'Shift' ? shift : parsed[m.toLowerCase()])).concat([parsed.key]).join('+');
}

function shadowFlag(parsed) {
  const event = asKeyEvent(parsed);
  const first = keyBeforeHotkeys(event);
  if (first) return 'Never runs: ' + first.name + ' ' + first.does + ' first';
  // With Ctrl or Alt held the page's single keys are not what the trader pressed them for.
  if (parsed.ctrl || parsed.alt) return null;
  const own = keyAfterHotkeys(event);
  if (own !== null) return 'Replaces the page\'s key "' + own + '" (' + KEYS_AFTER_HOTKEYS.get(own) + ')';
  if (BROWSER_KEYS.has(parsed.key)) {
    return 'Replaces ' + keyName(parsed.key) + ', which ' + BROWSER_KEYS.get(parsed.key);
  }
  return null;
}

function layoutFlag(parsed, info) {
  if (!info) return null;
  if (!info.known) return 'Cannot be typed: no key is called "' + parsed.key + '"';
  if (!info.plain && !info.shift) return 'Cannot be typed on this keyboard layout';
  // A letter is one key with or without Shift, and a named key stays itself with Shift; only a
  // character decides by Shift which key types it ("!" is Shift+1 on one layout, a key of its own
  // on another).
  if (isLetter(parsed.key) || !isSingleCharacter(parsed.key)) return null;
  const shown = keyName(parsed.key);
  if (parsed.shift && !info.shift) {
    return 'Cannot be typed as written: ' + shown + ' comes without Shift on this layout (bind "' + withShift(parsed, false) + '")';
  }
  if (!parsed.shift && !info.plain) {
    return 'Cannot be typed as written: ' + shown + ' needs Shift on this layout (bind "' + withShift(parsed, true) + '")';
  }
  return null;
}

// bindings: the list get_hotkeys gives; layout: Map of key name -> { known, plain, shift } from
// check_hotkeys, or null when the layout is unknown (no layout flags then).
// -> [{ binding, flags: [{ kind, reason }] }] in binding order.
export function checkBindings(bindings, layout) {
  const rows = bindings.map((binding) => ({ binding, parsed: parseBindingKey(binding.key), flags: [] }));
  const rowsOfKey = new Map();
  rows.forEach((row, index) => {
    if (!rowsOfKey.has(row.binding.key)) rowsOfKey.set(row.binding.key, []);
    rowsOfKey.get(row.binding.key).push(index);
  });
  rows.forEach((row, index) => {
    if (row.parsed.problem) {
      row.flags.push({ kind: 'notation', reason: row.parsed.problem });
      return;
    }
    // The page keeps the last binding of a key (loadHotkeys), so the earlier ones never run.
    const same = rowsOfKey.get(row.binding.key);
    if (same.length > 1) {
      const last = same[same.length - 1];
      const others = same.filter((i) => i !== index).map((i) => i + 1).join(', ');
      row.flags.push({
        kind: 'duplicate',
        reason: index === last ? 'Same key as row ' + others + '; this binding wins' : 'Never runs: row ' + (last + 1) + ' has the same key',
      });
    }
    if (!HOTKEY_ACTIONS.includes(row.binding.action)) {
      row.flags.push({ kind: 'action', reason: 'Does nothing: no action called "' + String(row.binding.action) + '"' });
    }
    const shadow = shadowFlag(row.parsed);
    if (shadow) row.flags.push({ kind: 'shadow', reason: shadow });
    const typing = layout ? layoutFlag(row.parsed, layout.get(layoutName(row.parsed))) : null;
    if (typing) row.flags.push({ kind: 'layout', reason: typing });
  });
  return rows.map(({ binding, flags }) => ({ binding, flags }));
}

// The key names of the bindings that can be asked about, each once.
export function layoutQuestions(bindings) {
  const names = new Set();
  for (const binding of bindings) {
    const parsed = parseBindingKey(binding.key);
    if (!parsed.problem) names.add(layoutName(parsed));
  }
  return [...names];
}

// get_hotkeys, then check_hotkeys -> { bindings, layout, layoutError }.
async function gatherHotkeys() {
  const answer = await invoke('get_hotkeys');
  const bindings = (Array.isArray(answer) ? answer : []).filter((b) => b && typeof b.key === 'string');
  const names = layoutQuestions(bindings);
  let layout = null;
  let layoutError = null;
  if (names.length > 0) {
    try {
      const keys = await invoke('check_hotkeys', { keys: names });
      if (Array.isArray(keys)) layout = new Map(keys.filter((k) => k && typeof k.key === 'string').map((k) => [k.key, k]));
    } catch (err) {
      layoutError = errorText(err);
    }
  }
  return { bindings, layout, layoutError };
}

function numberText(value) {
  return isNumber(value) ? String(value) : '--';
}

function render({ bindings, layout, layoutError }) {
  const rows = checkBindings(bindings, layout);
  const body = document.createDocumentFragment();
  let problems = 0;
  for (const { binding, flags } of rows) {
    problems += flags.length;
    const row = el('tr', flags.length > 0 ? 'flagged' : '');
    row.appendChild(el('td', 'hk-key', binding.key));
    row.appendChild(el('td', 'hk-action', String(binding.action)));
    row.appendChild(el('td', 'num', numberText(binding.quantity)));
    row.appendChild(el('td', 'num', numberText(binding.price_offset)));
    const check = el('td', 'hk-check');
    if (flags.length === 0) check.appendChild(el('span', 'hk-ok', 'OK'));
    for (const flag of flags) check.appendChild(el('div', 'hk-flag hk-' + flag.kind, flag.reason));
    row.appendChild(check);
    body.appendChild(row);
  }
  $('cfg-hotkeys-body').replaceChildren(body);
  $('cfg-hotkeys-empty').classList.toggle('hidden', rows.length > 0);
  const count = rows.length === 1 ? '1 binding' : rows.length + ' bindings';
  $('cfg-hotkeys-summary').textContent = problems === 0 ? count : count + ', ' + (problems === 1 ? '1 problem' : problems + ' problems');
  $('cfg-hotkeys-summary').classList.toggle('has-problems', problems > 0);
  const note = $('cfg-hotkeys-layout');
  note.textContent = layoutError ? layoutError + ' (keys not checked against the layout)' : '';
  note.classList.toggle('hidden', !layoutError);
  return rows;
}

let checkToken = 0;

// Fills the settings dialog's hotkey list. A failure shows in its place; the dialog works on.
export async function showHotkeyCheck() {
  const token = ++checkToken;
  try {
    const gathered = await gatherHotkeys();
    if (token === checkToken) render(gathered);
  } catch (err) {
    if (token !== checkToken) return;
    $('cfg-hotkeys-body').replaceChildren();
    $('cfg-hotkeys-summary').textContent = 'Could not load the hotkeys: ' + errorText(err);
  }
}

// At start: one diagnostic line per problem, nothing when all is well.
export async function reportHotkeyProblems() {
  try {
    const gathered = await gatherHotkeys();
    const lines = [];
    if (gathered.layoutError) lines.push('keys not checked against the keyboard layout: ' + gathered.layoutError);
    for (const { binding, flags } of checkBindings(gathered.bindings, gathered.layout)) {
      for (const flag of flags) lines.push(binding.key + ' (' + binding.action + '): ' + flag.reason);
    }
    // The back end takes at most 256 lines in one report.
    if (lines.length > 0) await invoke('report_hotkey_problems', { problems: lines.slice(0, 256) });
  } catch (err) {
    console.error('Hotkey check failed:', err);
  }
}
