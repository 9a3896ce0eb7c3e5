// The resize handle between the positions and orders sections: dragging it shares the main
// area's height between them, each keeping at least 15 %. The split is not saved.
import { $ } from './format.js';

const MIN_SECTION_SHARE = 0.15;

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
    drag = null;
    handle.classList.remove('dragging');
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
  });
}
