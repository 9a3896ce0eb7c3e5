// Alerts: which events sound, each exactly once; the switches and the volume from the
// configuration; a desktop notification only while the window is not focused.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, emit, connectPage, stateWith, calls } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

const order = (id, status, extra = {}) => Object.assign({
  orderChainId: id, orderId: 'O' + id, instrument: 'AAPL', side: 'BUY', type: 'LIMIT', quantity: 100,
  filledQuantity: 0, status, limitPrice: 10, transactionTime: '2026-12-15T14:00:00Z',
}, extra);

// Records the alerts the page raises and the tones it makes; `focused` is what hasFocus answers.
async function openWatched(options = {}) {
  const page = await browser.open(options);
  await page.evaluate(() => {
    window.__alerts = [];
    window.__tones = 0;
    window.__notes = [];
    window.addEventListener('vantorel-alert', (event) => window.__alerts.push(event.detail.kind));
    const create = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function createOscillator() {
      window.__tones++;
      return create.call(this);
    };
    window.__focused = true;
    document.hasFocus = () => window.__focused;
    window.Notification = class {
      constructor(title, options) {
        window.__notes.push([title, options.body]);
      }
    };
    window.Notification.permission = 'granted';
  });
  return page;
}
const alerts = (page) => page.evaluate(() => window.__alerts.splice(0));

const STEPS = [
  ['an order seen working fills', { orders: [order('1', 'FILLED', { filledQuantity: 100 })] }, ['fill']],
  ['the same fill again', { orders: [order('1', 'FILLED', { filledQuantity: 100 })] }, []],
  ['part of an order fills', { orders: [order('3', 'PARTIALLY_FILLED', { filledQuantity: 40 })] }, ['partial_fill']],
  ['the same part again', { orders: [order('3', 'PARTIALLY_FILLED', { filledQuantity: 40 })] }, []],
  ['more of it fills', { orders: [order('3', 'WORKING', { filledQuantity: 70 })] }, ['partial_fill']],
  ['a new order is rejected', { orders: [order('4', 'REJECTED', { rejectReason: 'No buying power' })] }, ['rejection']],
  ['a new order comes filled (the platform\'s word)', { orders: [order('5', 'COMPLETED', { filledQuantity: 100 })] }, ['fill']],
  ['an order is cancelled', { orders: [order('6', 'CANCELLED')] }, []],
  ['a position and money figures change', { positions: [{ symbol: 'AAPL', quantity: 100 }], metrics: { equity: 5 } }, []],
];

test('each order event sounds once; the orders a connection starts with make none', async (t) => {
  const page = await openWatched();
  // Filled and rejected before this connection: the starting point, silent.
  await connectPage(page, stateWith({ orders: [order('1', 'WORKING'), order('2', 'FILLED'), order('3', 'WORKING'), order('9', 'REJECTED')] }));
  assert.deepEqual(await alerts(page), []);
  for (const [name, part, expected] of STEPS) {
    await t.test(name, async () => {
      await emit(page, 'state-part', { state: part });
      assert.deepEqual(await alerts(page), expected);
    });
  }
  // A later whole state (a refresh): a change of a known order sounds, an order first listed there does not.
  await emit(page, 'state-update', { state: stateWith({ orders: [order('3', 'FILLED', { filledQuantity: 100 }), order('7', 'FILLED')] }) });
  assert.deepEqual(await alerts(page), ['fill']);
  assert.ok(await page.evaluate(() => window.__tones) > 0, 'the alerts made sounds');
  // Focused: no desktop notification.
  assert.deepEqual(await page.evaluate(() => window.__notes), []);
  assert.deepEqual(page.errors, []);
});

test('a lost stream sounds when it is lost, not while it stays lost; a new connection starts quiet again', async () => {
  const page = await openWatched();
  await connectPage(page, stateWith({ orders: [order('1', 'WORKING')] }));
  const status = (text, connected = true) => emit(page, 'connection-status', { connected, account: 'A1', status: text });
  await status('Stream lost, reconnecting');
  await status('Stream lost, reconnecting (attempt 2)');
  assert.deepEqual(await alerts(page), ['stream_lost']);
  await status('Connected');
  await status('Stream lost, reconnecting');
  assert.deepEqual(await alerts(page), ['stream_lost']);
  // Disconnected and connected again: the new connection's orders are its starting point.
  await status('Disconnected', false);
  await connectPage(page, stateWith({ orders: [order('1', 'FILLED'), order('2', 'REJECTED')] }));
  assert.deepEqual(await alerts(page), []);
});

test('switched-off alerts stay silent, the volume is the configured one, and a background window gets notifications', async () => {
  const page = await openWatched({ answers: { get_config: { value: { broker_type: 'dxtrade', alerts: { fill: false, volume: 0.25 } } } } });
  await connectPage(page, stateWith({ orders: [order('1', 'WORKING'), order('2', 'WORKING')] }));
  await page.evaluate(() => {
    window.__focused = false;
    window.__gains = [];
    const ramp = AudioParam.prototype.linearRampToValueAtTime;
    AudioParam.prototype.linearRampToValueAtTime = function linearRampToValueAtTime(value, time) {
      window.__gains.push(value);
      return ramp.call(this, value, time);
    };
  });
  await emit(page, 'state-part', { state: { orders: [order('1', 'FILLED', { filledQuantity: 100 })] } });
  assert.deepEqual(await alerts(page), []);
  assert.equal(await page.evaluate(() => window.__tones), 0);
  await emit(page, 'state-part', { state: { orders: [order('2', 'REJECTED', { rejectReason: 'Halted' })] } });
  assert.deepEqual(await alerts(page), ['rejection']);
  assert.equal(Math.max(...await page.evaluate(() => window.__gains)), 0.125); // half of 0.25 at the peak
  assert.deepEqual(await page.evaluate(() => window.__notes), [['Order rejected', 'BUY 100 AAPL: Halted']]);
});

test('the dialog shows and saves the alert settings', async () => {
  const page = await openWatched({ answers: { get_config: { value: { broker_type: 'dxtrade', base_url: 'https://b', alerts: { fill: true, partial_fill: false, rejection: true, stream_lost: true, volume: 0.4, notify: false } } } } });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('config-modal').classList.contains('hidden'));
  await page.click('#cfg-alerts summary');
  const shown = await page.evaluate(() => ['fill', 'partial', 'rejection', 'stream', 'notify'].map((id) => document.getElementById('cfg-alert-' + id).checked)
    .concat(document.getElementById('cfg-alert-volume').value));
  assert.deepEqual(shown, [true, false, true, true, false, '40']);
  await page.click('#cfg-alert-stream');
  await page.$eval('#cfg-alert-volume', (input) => { input.value = '85'; });
  await page.click('#cfg-save');
  const saved = (await calls(page, 'save_config')).map((call) => call.args.config.alerts);
  assert.deepEqual(saved, [{ fill: true, partial_fill: false, rejection: true, stream_lost: false, notify: false, volume: 0.85 }]);
});

test('the sound output is suspended once the tones have played, and the next alert resumes it', async () => {
  const page = await openWatched();
  await page.evaluate(() => {
    window.__audioCalls = [];
    for (const name of ['suspend', 'resume']) {
      const original = AudioContext.prototype[name];
      AudioContext.prototype[name] = function patched() {
        window.__audioCalls.push(name);
        return original.call(this);
      };
    }
  });
  await connectPage(page, stateWith({ orders: [order('1', 'WORKING'), order('2', 'WORKING')] }));
  await emit(page, 'state-part', { state: { orders: [order('1', 'FILLED', { filledQuantity: 100 })] } });
  assert.deepEqual(await alerts(page), ['fill']);
  // The fill's two tones last a quarter of a second; a running context would keep rendering silence.
  await page.waitForFunction(() => window.__audioCalls.includes('suspend'), null, { timeout: 10000 });
  await emit(page, 'state-part', { state: { orders: [order('2', 'REJECTED')] } });
  assert.deepEqual(await alerts(page), ['rejection']);
  await page.waitForFunction(() => window.__audioCalls.lastIndexOf('resume') > window.__audioCalls.indexOf('suspend'), null, { timeout: 10000 });
  assert.deepEqual(page.errors, []);
});
