// A measurement hook for the benchmarks: when a driver switches it on, every event that changed
// the screen is recorded with the time the frame that shows it began to be drawn. It exists only
// in a page driven by automation (WebDriver) and, switched off, costs one comparison per event.
let records = null;

function now() {
  return performance.timeOrigin + performance.now();
}

// Notes that `payload` of `event` has been written into the page; its time is taken in the next
// animation frame, which paints it.
export function notePainted(event, payload) {
  if (records === null) return;
  const received = now();
  requestAnimationFrame(() => {
    if (records !== null) records.push({ event, payload, received, painted: now() });
  });
}

if (navigator.webdriver === true) {
  Object.defineProperty(window, '__vantorelProbe', {
    value: Object.freeze({
      start() {
        records = [];
      },
      // The records so far, handed over and forgotten; `pick` maps each one to what is wanted.
      take(pick) {
        const out = records || [];
        if (records !== null) records = [];
        return pick ? out.map(pick) : out;
      },
      stop() {
        records = null;
      },
    }),
  });
}
