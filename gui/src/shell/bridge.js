// The page's side of the command bridge, injected at document start into the top frame before any
// page script runs. It defines one frozen global, window.vantorel:
//
//   vantorel.invoke(name, args) -> Promise
//       Runs the back-end command `name` with the argument object `args` (omitted or null: {}).
//       Resolves with the command's JSON result (null for commands that answer nothing); rejects
//       with the error text (a string), e.g. "Not connected", or the bridge's own text for an
//       unknown command or a missing or mistyped argument.
//   vantorel.listen(name, callback) -> unlisten()
//       Calls callback(payload, name) for every event `name` the back end emits ("state-update",
//       "connection-status", ...). Calling the returned function removes this listener.
//
// Requests go to the shell as JSON text {id, cmd, args} through the "bridge" message handler; the
// shell answers by calling the receiver below with one JSON document as a string literal.
(() => {
  'use strict';
  if (window.vantorel) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bridge;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      if (typeof name !== 'string') {
        reject('command name must be a text');
        return;
      }
      if (!channel) {
        reject('the command bridge is not available');
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ id, cmd: name, args: args === undefined ? null : args }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function listen(name, callback) {
    if (typeof name !== 'string' || typeof callback !== 'function') {
      throw new TypeError('listen(name, callback) needs an event name and a function');
    }
    const entry = { callback };
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  }

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (error) {
      console.error('vantorel bridge: unreadable message', error);
      return;
    }
    if (message.kind === 'reply') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
    } else if (message.kind === 'event') {
      const set = listeners.get(message.event);
      if (!set) return;
      // A copy, so a listener that unlistens (or adds one) during delivery changes the next round.
      for (const entry of Array.from(set)) {
        try {
          entry.callback(message.payload, message.event);
        } catch (error) {
          console.error('vantorel bridge: listener for ' + message.event + ' failed', error);
        }
      }
    }
  }

  Object.defineProperty(window, 'vantorel', {
    value: Object.freeze({ invoke, listen }),
    writable: false, configurable: false, enumerable: true,
  });
  Object.defineProperty(window, '__vantorelReceive', {
    value: receive, writable: false, configurable: false, enumerable: false,
  });
})();
