// Fields whose whole text is replaced rather than edited (a symbol): focusing one selects its
// text, so typing "AAPL" over "AAP" gives AAPL. A click would otherwise place the caret on the
// mouse button's release and undo the selection, so the release that focused the field keeps it.
export function selectOnFocus(input) {
  let focusedByPress = false;
  input.addEventListener('mousedown', () => {
    focusedByPress = document.activeElement !== input;
  });
  input.addEventListener('focus', () => input.select());
  input.addEventListener('mouseup', (event) => {
    if (!focusedByPress) return;
    focusedByPress = false;
    // Only when nothing was dragged out: a drag-selection is the trader's own.
    if (input.selectionStart === input.selectionEnd) {
      event.preventDefault();
      input.select();
    }
  });
}
