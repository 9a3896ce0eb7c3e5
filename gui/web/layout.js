// The resize handle between the positions and orders sections: dragging it shares the main
// area's height between them, each keeping at least 15 %. The split is remembered with the
// window's layout (get_ui_state / save_ui_state, key "table_split": the positions' share) and
// restored at the next start.
import { invoke } from './backend.js';
import { $, isNumber } from './format.js';

const MIN_SECTION_SHARE = 0.15;
const SPLIT_KEY = 'table_split';

function applySplit(positionsShare) {
  const share = Math.min(1 - MIN_SECTION_SHARE, Math.max(MIN_SECTION_SHARE, positionsShare));
  $('positions-section').style.flex = share + ' 1 0px';
  $('orders-section').style.flex = (1 - share) + ' 1 0px';
}

export async function restoreLayout() {
  try {
    const answer = await invoke('get_ui_state');
    const share = answer && answer.state ? answer.state[SPLIT_KEY] : undefined;
    if (isNumber(share)) applySplit(share);
  } catch (err) {
    console.error('Failed to load the window layout:', err);
  }
}

export function setupResizeHandle() {
  const handle = $('resize-handle');
  const positions = $('positions-section');
  const orders = $('orders-section');
  let drag = null;

  handle.addEventListener('mousedown', (event) => {
    event.preventDefault();
    const usable = $('main-area').clientHeight - handle.offsetHeight;
    if (usable <= 0) return;
    drag = {
      startY: event.clientY,
      usable,
      positionsShare: positions.offsetHeight / usable,
      ordersShare: orders.offsetHeight / usable,
    };
    handle.classList.add('dragging');
    document.body.style.cursor = 'row-resize';
    document.body.style.userSelect = 'none';
  });

  document.addEventListener('mousemove', (event) => {
    if (!drag) return;
    const delta = (event.clientY - drag.startY) / drag.usable;
    let positionsShare = drag.positionsShare + delta;
    let ordersShare = drag.ordersShare - delta;
    if (positionsShare < MIN_SECTION_SHARE) {
      positionsShare = MIN_SECTION_SHARE;
      ordersShare = 1 - MIN_SECTION_SHARE;
    }
    if (ordersShare < MIN_SECTION_SHARE) {
      ordersShare = MIN_SECTION_SHARE;
      positionsShare = 1 - MIN_SECTION_SHARE;
    }
    positions.style.flex = positionsShare + ' 1 0px';
    orders.style.flex = ordersShare + ' 1 0px';
  });

  document.addEventListener('mouseup', () => {
    if (!drag) return;
    const shares = [positions.offsetHeight, orders.offsetHeight];
    if (shares[0] + shares[1] > 0) {
      const share = Math.round((shares[0] / (shares[0] + shares[1])) * 1000) / 1000;
      invoke('save_ui_state', { state: { [SPLIT_KEY]: share } }).catch((err) => console.error('Failed to save the window layout:', err));
    }
    drag = null;
    handle.classList.remove('dragging');
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
  });
}
