// The five colour themes: the palette is chosen by the root element's data-theme attribute
// (styles.css); `t` cycles through them and the choice is saved in the configuration.
import { invoke } from './backend.js';
import { setObStatus } from './status.js';

export const THEMES = ['default', 'terminal', 'cyberpunk', 'blood', 'metal'];
export const THEME_LABELS = ['Default', 'Terminal Green', 'Neon Cyberpunk', 'Blood Red', 'Metal'];

export let currentThemeIndex = 0;

export function applyTheme(name) {
  const root = document.documentElement;
  if (!name || name === 'default') {
    root.removeAttribute('data-theme');
  } else {
    root.setAttribute('data-theme', name);
  }
  const index = THEMES.indexOf(name);
  currentThemeIndex = index < 0 ? 0 : index;
}

export function cycleTheme() {
  const index = (currentThemeIndex + 1) % THEMES.length;
  const name = THEMES[index];
  applyTheme(name);
  invoke('save_theme', { theme: name }).catch((err) => console.error('Failed to save theme:', err));
  setObStatus('Theme: ' + THEME_LABELS[index]);
}
