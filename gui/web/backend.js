// The page's way to the back end: commands through invoke, events through listen, over the bridge
// the desktop shell injects as window.vantorel. Without the shell (a page opened on its own) every
// command fails and no event comes.

const bridge = window.vantorel || {
  invoke: () => Promise.reject(new Error('No back end')),
  listen: () => () => {},
};

export function invoke(name, args) {
  try {
    return Promise.resolve(bridge.invoke(name, args === undefined ? {} : args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// A failing handler is written to the console and does not stop the other listeners.
export function listen(name, callback) {
  return bridge.listen(name, (payload) => {
    try {
      callback(payload);
    } catch (err) {
      console.error('Handler of ' + name + ' failed:', err);
    }
  });
}
