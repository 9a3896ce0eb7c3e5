// A measurement hook for the benchmarks: when a driver switches it on, every event that changed
// the screen is recorded with the time the frame that shows it began to be drawn. It exists only
// in a page driven by automation (WebDriver) and, switched off, costs one comparison per event.
let records = null;

// Wall-clock milliseconds, comparable with the send times the benchmark's broker stamps.
function now() {
  return Date.now();
}

// The time an event's handler began, when probing (else 0, and nothing is read from the clock).
export function probeStart() {
  return records === null ? 0 : now();
}

// Notes that `payload` of `event`, whose handler began at `started`, has been written into the
// page; the time of the next animation frame, which paints it, is taken then.
export function notePainted(event, payload, started) {
  if (records === null) return;
  const written = now();
  // `frame` (the animation frame's time, the same for every callback of one frame) groups the
  // work that frame shows.
  requestAnimationFrame((frame) => {
    if (records !== null) records.push({ event, payload, received: started, written, painted: now(), frame });
  });
}

// `handler` for `event`, its time and the frame that shows it recorded while probing.
export function probed(event, handler) {
  return (payload) => {
    const started = probeStart();
    handler(payload);
    notePainted(event, payload, started);
  };
}

// A panel drawing done in an animation frame (`frame`, its time), begun at `started`: the page's
// own work in that frame besides the handlers'.
export function noteDrawn(frame, started) {
  if (records === null) return;
  const done = now();
  records.push({ event: 'draw', payload: null, received: started, written: done, painted: done, frame });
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
