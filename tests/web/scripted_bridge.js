// Test-only stand-in for the desktop shell's bridge: defined before the page script runs (through
// Playwright's addInitScript). It records every invoke, answers from a table the test sets, can hold
// an answer until the test releases it, and lets the test fire back-end events.
// Installed as a function so Playwright can serialise it; `setup` carries the initial answers.
function installScriptedBridge(setup) {
  const answers = Object.assign(
    {
      get_hotkeys: { value: [] },
      get_order_guards: {
        value: { maxQuoteAgeSeconds: 5, duplicateWindowSeconds: 2, latency: { count: 0, medianMs: 0, p95Ms: 0 } },
      },
      get_config: {
        value: {
          broker_type: 'dxtrade', base_url: '', username: '', password: '', password_saved: false,
          gateway_address: '', client_id: null, account_id: '', allow_live: false, theme: null,
          broker_labels: { dxtrade: 'dxTrade', ibkr: 'IBKR', demo: 'Demo' },
        },
      },
      get_state: { value: { connected: false, account: null, state: null } },
      get_version: { value: '0.9.341 (17f9e1d6)' },
      get_short_locate_destinations: { value: [] },
      get_demo_status: {
        value: { active: false, autostart: false, banner: 'DEMO \u2014 simulated market, no real money', problem: null, offer: false },
      },
    },
    (setup && setup.answers) || {},
  );
  const listeners = new Map();
  const held = [];
  const control = {
    calls: [],
    answers,
    held,
    // answer: {value} resolves, {error} rejects with that text, {hold: true} waits for release().
    answer(name, answer) {
      answers[name] = answer;
    },
    emit(name, payload) {
      for (const callback of listeners.get(name) || []) callback(payload);
    },
    listenerCount(name) {
      return (listeners.get(name) || []).length;
    },
    release(name, answer) {
      const index = held.findIndex((entry) => entry.name === name);
      if (index < 0) throw new Error('nothing held for ' + name);
      const [entry] = held.splice(index, 1);
      if (answer && 'error' in answer) entry.reject(answer.error);
      else entry.resolve(answer ? answer.value : null);
    },
    callsOf(name) {
      return control.calls.filter((call) => call.name === name);
    },
    violations: [],
  };
  document.addEventListener('securitypolicyviolation', (event) => {
    control.violations.push(event.violatedDirective + ' ' + event.blockedURI);
  });
  Object.defineProperty(window, '__bridge', { value: control });
  Object.defineProperty(window, 'vantorel', {
    value: Object.freeze({
      invoke(name, args) {
        control.calls.push({ name, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
        const answer = answers[name];
        if (answer && answer.hold) {
          return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
        }
        if (answer && 'error' in answer) return Promise.reject(answer.error);
        return Promise.resolve(answer ? answer.value : null);
      },
      listen(name, callback) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(callback);
        return () => {
          const list = listeners.get(name);
          const index = list.indexOf(callback);
          if (index >= 0) list.splice(index, 1);
        };
      },
    }),
  });
}

module.exports = { installScriptedBridge };
