// Session controls and settings: the settings payload and password handling, connect, disconnect,
// refresh and account switch with their status texts, the connection-status and state-update
// handlers, start-up, themes and the resize handle.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, emit, answer, release, stateWith, connectPage, settle } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

const CONFIG = {
  broker_type: 'dxtrade', base_url: 'https://trade.example.com', username: 'trader1', password: '',
  password_saved: true, gateway_address: '', client_id: null, account_id: '', allow_live: false, theme: null,
  broker_labels: { dxtrade: 'dxTrade', ibkr: 'IBKR', demo: 'Demo' },
};

// The risk fields of a configuration that has none: every limit off, the guards at their defaults.
const NO_RISK = {
  max_order_shares: null, max_order_value: null, price_band_percent: null, max_day_loss: null,
  max_quote_age_seconds: null, duplicate_window_seconds: null, allow_delayed_quotes: false,
  // The tape's sizes, empty: the back end's defaults.
  prints_min_size: null, prints_large_size: null,
};
// The alerts as the dialog shows them when the configuration has none: all on, volume 0.6.
const DEFAULT_ALERTS = { alerts: { fill: true, partial_fill: true, rejection: true, stream_lost: true, notify: true, volume: 0.6 } };

async function openDialog(page) {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('config-modal').classList.contains('hidden'));
}

const SAVE_CASES = [
  {
    name: 'fields are trimmed, the password is not, an empty client id is null',
    fill: { '#cfg-url': '  https://dx.example.com/ ', '#cfg-user': '  alice  ', '#cfg-pass': '  s3cret ', '#cfg-account': ' 1234 ' },
    expect: {
      broker_type: 'dxtrade', base_url: 'https://dx.example.com/', username: 'alice', password: '  s3cret ',
      gateway_address: '', client_id: null, account_id: '1234', allow_live: false, ...NO_RISK, ...DEFAULT_ALERTS,
    },
  },
  {
    name: 'IBKR with a client id as a number and live accounts allowed',
    broker: 'ibkr',
    fill: { '#cfg-gateway': ' 127.0.0.1:4002 ', '#cfg-client-id': '42' },
    check: true,
    expect: {
      broker_type: 'ibkr', base_url: 'https://trade.example.com', username: 'trader1', password: '',
      gateway_address: '127.0.0.1:4002', client_id: 42, account_id: '', allow_live: true, ...NO_RISK, ...DEFAULT_ALERTS,
    },
  },
];

test('saving the settings', async (t) => {
  const page = await browser.open({ answers: { get_config: { value: CONFIG } } });
  for (const c of SAVE_CASES) {
    await t.test(c.name, async () => {
      await page.evaluate(() => window.__bridge.calls.splice(0));
      await openDialog(page);
      if (c.broker) await page.selectOption('#cfg-broker', c.broker);
      for (const [selector, value] of Object.entries(c.fill)) await page.fill(selector, value);
      if (c.check) await page.check('#cfg-allow-live');
      await page.press('#cfg-broker', 'Enter').catch(() => {});
      await page.click('#cfg-save');
      await settle(page);
      assert.deepEqual((await calls(page, 'save_config')).map((x) => x.args), [{ config: c.expect }]);
      assert.equal(await page.textContent('#status-text'), 'Config saved');
      assert.equal(await page.isVisible('#config-modal'), false);
      assert.equal(await page.inputValue('#cfg-pass'), ''); // nothing typed lingers in the page
      assert.equal((await calls(page, 'connect')).length, 0); // saving does not connect
    });
  }
  await t.test('a failed save keeps the dialog open', async () => {
    await answer(page, 'save_config', { error: 'Failed to save config: Permission denied' });
    await openDialog(page);
    await page.click('#cfg-save');
    await settle(page);
    assert.equal(await page.textContent('#status-text'), 'Save failed: Failed to save config: Permission denied');
    assert.equal(await page.isVisible('#config-modal'), true);
  });
});

test('the dialog never holds the stored password', async (t) => {
  const CASES = [
    { name: 'a saved password', config: Object.assign({}, CONFIG, { password: 'leaked?', password_saved: true }), note: true },
    { name: 'no saved password', config: Object.assign({}, CONFIG, { password_saved: false }), note: false },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const page = await browser.open({ answers: { get_config: { value: c.config } } });
      await openDialog(page);
      assert.equal(await page.inputValue('#cfg-pass'), '');
      assert.equal(await page.isVisible('#cfg-pass-note'), c.note);
      if (c.note) assert.equal(await page.textContent('#cfg-pass-note'), 'A password is saved. Leave the field empty to keep it.');
      assert.equal(await page.getAttribute('#cfg-pass', 'type'), 'password');
      await page.fill('#cfg-pass', 'typed');
      await page.click('#cfg-pass-toggle');
      assert.equal(await page.getAttribute('#cfg-pass', 'type'), 'text');
      await page.click('#cfg-pass-toggle');
      assert.equal(await page.getAttribute('#cfg-pass', 'type'), 'password');
    });
  }
});

test('opening the dialog fills the form and shows one broker group', async () => {
  const config = Object.assign({}, CONFIG, { broker_type: 'ibkr', gateway_address: '10.0.0.5:4001', client_id: 7, allow_live: true, account_id: 'U1' });
  const page = await browser.open({ answers: { get_config: { value: config } } });
  await page.click('#ob-qty', { force: true }).catch(() => {}); // hidden field: focus stays where it was
  await openDialog(page);
  assert.deepEqual(
    await page.evaluate(() => ['cfg-broker', 'cfg-url', 'cfg-user', 'cfg-gateway', 'cfg-client-id', 'cfg-account'].map((id) => document.getElementById(id).value)),
    ['ibkr', 'https://trade.example.com', 'trader1', '10.0.0.5:4001', '7', 'U1']);
  assert.equal(await page.isChecked('#cfg-allow-live'), true);
  assert.deepEqual([await page.isVisible('#cfg-ibkr-fields'), await page.isVisible('#cfg-dxtrade-fields')], [true, false]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cfg-gateway'); // the URL field is hidden for IBKR
  await page.selectOption('#cfg-broker', 'dxtrade');
  assert.deepEqual([await page.isVisible('#cfg-ibkr-fields'), await page.isVisible('#cfg-dxtrade-fields')], [false, true]);
  await page.click('#cfg-cancel');
  await answer(page, 'get_config', { value: CONFIG });
  await openDialog(page);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cfg-url');
  await page.click('#cfg-cancel');
  assert.equal(await page.isVisible('#config-modal'), false);
  assert.equal((await calls(page, 'save_config')).length, 0);

  // A failing get_config still opens the dialog with what the form held.
  await answer(page, 'get_config', { error: 'boom' });
  await openDialog(page);
  assert.equal(await page.inputValue('#cfg-url'), 'https://trade.example.com');
  assert.ok(page.errors.some((e) => e.startsWith('Failed to load config:')));
});

// Connected events (an account switch sends one) label the session from the broker select.
const UNSAVED_BROKER_CASES = [
  { name: 'Escape', close: (page) => page.keyboard.press('Escape'), label: 'dxTrade' },
  { name: 'Cancel', close: (page) => page.click('#cfg-cancel'), label: 'dxTrade' },
  { name: 'Save', close: (page) => page.click('#cfg-save'), label: 'IBKR' },
];

test('a broker picked in the dialog labels the session only once saved', async (t) => {
  const page = await browser.open({ answers: { get_config: { value: CONFIG } } });
  await connectPage(page);
  for (const c of UNSAVED_BROKER_CASES) {
    await t.test(c.name, async () => {
      await openDialog(page);
      await page.selectOption('#cfg-broker', 'ibkr');
      await c.close(page);
      await settle(page);
      assert.equal(await page.isVisible('#config-modal'), false);
      await emit(page, 'connection-status', { connected: true, account: 'A2', status: 'Connected' });
      assert.equal(await page.textContent('#status-text'), c.label);
    });
  }
});

test('connect: status texts, button and locate destinations', async (t) => {
  await t.test('success', async () => {
    const page = await browser.open({
      answers: {
        get_config: { value: Object.assign({}, CONFIG, { broker_type: 'ibkr' }) },
        connect: { hold: true },
        get_short_locate_destinations: { value: ['ABC_SHORT_LOCATE'] },
      },
    });
    await page.click('#connect-btn');
    await page.waitForFunction(() => window.__bridge.held.length === 1);
    assert.equal(await page.textContent('#status-text'), 'Connecting to IBKR\u2026');
    assert.equal(await page.isDisabled('#connect-btn'), true);
    await page.keyboard.press('c'); // key c still asks while disconnected
    await settle(page);
    assert.equal((await calls(page, 'connect')).length, 2);
    await emit(page, 'connection-status', { connected: true, account: 'U1', status: 'Connected' });
    await release(page, 'connect', { value: null });
    await release(page, 'connect', { value: null });
    await settle(page);
    assert.equal(await page.textContent('#status-text'), 'IBKR');
    assert.deepEqual([await page.textContent('#connect-btn'), await page.getAttribute('#connect-btn', 'class')], ['Disconnect', 'connected']);
    assert.equal(await page.isDisabled('#connect-btn'), false);
    assert.equal(await page.getAttribute('#status-dot', 'class'), 'connected');
    assert.deepEqual([await page.isVisible('#order-bar'), await page.isVisible('#account-select')], [true, true]);
    assert.equal(await page.isVisible('#locate-toggle'), true);
  });
  await t.test('failure', async () => {
    const page = await browser.open({ answers: { connect: { error: 'No config loaded. Press Escape to configure.' } } });
    await page.click('#connect-btn');
    await settle(page);
    assert.equal(await page.textContent('#status-text'), 'Error: No config loaded. Press Escape to configure.');
    assert.equal(await page.isDisabled('#connect-btn'), false);
    assert.equal((await calls(page, 'get_short_locate_destinations')).length, 0);
  });
});

// The broker's name is its connector's label as the back end gives it, learnt at start-up and at
// every connect; a broker type without one is shown as it is.
test('the broker is named by the back end\'s labels', async (t) => {
  const labels = { dxtrade: 'dxTrade', ibkr: 'Interactive Brokers' };
  const cases = [
    { name: 'a label', labels, connecting: 'Connecting to Interactive Brokers\u2026', shown: 'Interactive Brokers' },
    { name: 'no label', labels: { dxtrade: 'dxTrade' }, connecting: 'Connecting to ibkr\u2026', shown: 'ibkr' },
  ];
  for (const c of cases) {
    await t.test(c.name + ', at connect', async () => {
      const config = Object.assign({}, CONFIG, { broker_type: 'ibkr', broker_labels: c.labels });
      const page = await browser.open({ answers: { get_config: { value: config }, connect: { hold: true } } });
      await page.click('#connect-btn');
      await page.waitForFunction(() => window.__bridge.held.length === 1);
      assert.equal(await page.textContent('#status-text'), c.connecting);
      await emit(page, 'connection-status', { connected: true, account: 'U1', status: 'Connected' });
      assert.equal(await page.textContent('#status-text'), c.shown);
    });
  }
  await t.test('at start-up while connected', async () => {
    const page = await browser.open({
      answers: {
        get_config: { value: Object.assign({}, CONFIG, { broker_type: 'ibkr', broker_labels: labels }) },
        get_state: { value: { connected: true, account: 'U1', state: stateWith() } },
      },
    });
    await settle(page);
    assert.equal(await page.textContent('#status-text'), 'Interactive Brokers');
  });
});

// One connect-progress report as the back end sends it.
const step = (name, phase, elapsed, stepMs = 0, error = null) => ({ step: name, phase, elapsed_ms: elapsed, step_ms: stepMs, error });
// The list under the toolbar as [state, label, time(, error)] rows.
const stepRows = (page) => page.$$eval('#connect-steps li', (rows) => rows.map((row) => [
  row.className.replace('connect-step ', ''), ...[...row.children].slice(1).map((cell) => cell.textContent),
]));

test('connect progress: each step with its time, the running one counting, a failure named', async (t) => {
  await t.test('the steps of a connect that succeeds, then the list goes', async () => {
    const page = await browser.open({ clock: true, answers: { connect: { hold: true } } });
    // An installed clock still flows with real time between the events below, which would put the
    // 100 ms ticker's last tick anywhere in the step's last tenth; paused, time moves only by runFor.
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
    const metricsBefore = await page.locator('#metrics-bar').boundingBox();
    await page.click('#connect-btn');
    await page.waitForFunction(() => window.__bridge.held.length === 1);
    await emit(page, 'connect-progress', step('page', 'started', 3));
    await emit(page, 'connect-progress', step('page', 'done', 420, 417));
    await emit(page, 'connect-progress', step('login', 'started', 421));
    assert.equal(await page.textContent('#status-text'), 'Connecting\u2026 Login (0.4 s)');
    await page.clock.runFor(1500);
    assert.deepEqual(await stepRows(page), [['done', 'Login page', '0.4 s'], ['running', 'Login', '1.5 s']]);
    // The list lies over the screen: nothing under the toolbar moves for it.
    assert.equal(await page.isVisible('#connect-steps'), true);
    assert.deepEqual(await page.locator('#metrics-bar').boundingBox(), metricsBefore);
    await emit(page, 'connect-progress', step('login', 'done', 1950, 1529));
    await emit(page, 'connect-progress', step('push_channel', 'started', 1951));
    await emit(page, 'connect-progress', step('push_channel', 'done', 2010, 59));
    assert.deepEqual(await stepRows(page), [
      ['done', 'Login page', '0.4 s'], ['done', 'Login', '1.5 s'], ['done', 'Push channel', '0.1 s'],
    ]);
    await emit(page, 'connection-status', { connected: true, account: 'A1', status: 'Connected' });
    await release(page, 'connect', { value: null });
    await settle(page);
    assert.equal(await page.isVisible('#connect-steps'), false);
    assert.deepEqual(page.errors, []);
  });

  await t.test('a failure names its step in the list and the status line; the next connect starts afresh', async () => {
    const page = await browser.open({ answers: { connect: { hold: true } } });
    await page.click('#connect-btn');
    await page.waitForFunction(() => window.__bridge.held.length === 1);
    await emit(page, 'connect-progress', step('socket', 'started', 1));
    await emit(page, 'connect-progress', step('socket', 'done', 40, 39));
    await emit(page, 'connect-progress', step('accounts', 'started', 41));
    const why = 'live account guard: account U123 is not a paper account (paperMoney=Some(false)). Set allow_live = true to trade on live accounts.';
    await emit(page, 'connect-progress', step('accounts', 'failed', 90, 49, why));
    await release(page, 'connect', { error: 'Connection failed: ' + why });
    await settle(page);
    assert.equal(await page.textContent('#status-text'), 'Error at Accounts: Connection failed: ' + why);
    assert.deepEqual(await stepRows(page), [['done', 'TWS connection', '0.0 s'], ['failed', 'Accounts', '0.0 s', why]]);
    assert.equal(await page.isDisabled('#connect-btn'), false);
    // A long error wraps inside the list, which stays inside the window.
    const box = await page.locator('#connect-steps').boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 1000 && box.y + box.height <= 620, JSON.stringify(box));
    const errorBox = await page.locator('#connect-steps .step-error').boundingBox();
    assert.ok(errorBox.x + errorBox.width <= box.x + box.width, JSON.stringify([errorBox, box]));

    await page.click('#connect-steps');
    assert.equal(await page.isVisible('#connect-steps'), false);
    // The next connect's list has only its own steps, and a failure before any step says no step.
    await answer(page, 'connect', { error: 'No config loaded. Press Escape to configure.' });
    await page.click('#connect-btn');
    await settle(page);
    assert.deepEqual(await stepRows(page), []);
    assert.equal(await page.textContent('#status-text'), 'Error: No config loaded. Press Escape to configure.');
  });

  await t.test('reports that make no sense are ignored, an unknown step shows by its name', async () => {
    const page = await browser.open({ answers: { connect: { hold: true } } });
    await page.click('#connect-btn');
    await page.waitForFunction(() => window.__bridge.held.length === 1);
    for (const bad of [null, {}, { step: '' }, { step: 42, phase: 'started' }]) await emit(page, 'connect-progress', bad);
    assert.deepEqual(await stepRows(page), []);
    await emit(page, 'connect-progress', step('warp_drive', 'done', 5, 5));
    assert.deepEqual(await stepRows(page), [['done', 'warp_drive', '0.0 s']]);
    assert.deepEqual(page.errors, []);
  });
});

test('connection-status false resets the screen but keeps the session history', async () => {
  const page = await browser.open();
  const accounts = [{ id: 'A1', accountCode: 'X', paperMoney: true }];
  const orders = [{ orderChainId: 'K1', instrument: 'AAPL', side: 'BUY', status: 'WORKING', transactionTime: '2026-12-15T14:00:00Z' }];
  await connectPage(page, stateWith({
    current_account: accounts[0], accounts, orders,
    metrics: { equity: 1, openPl: 2, dayClosedPl: -3 }, positions: [{ symbol: 'AAPL', quantity: 1 }],
  }));
  await page.evaluate(async () => (await import('/status.js')).setObStatus('Bought 1 AAPL'));
  await emit(page, 'connection-status', { connected: false, account: null, status: 'Disconnected' });
  const shown = await page.evaluate(() => ({
    status: document.getElementById('status-text').textContent,
    dot: document.getElementById('status-dot').className,
    button: [document.getElementById('connect-btn').textContent, document.getElementById('connect-btn').className],
    ob: document.getElementById('ob-status').textContent,
    options: document.querySelectorAll('#account-select option').length,
    ids: document.getElementById('account-select').dataset.ids,
    desc: document.getElementById('account-desc').textContent,
    metrics: ['m-equity', 'm-openpl', 'm-dayrpl'].map((id) => [document.getElementById(id).textContent, document.getElementById(id).className]),
    counts: [document.getElementById('pos-count').textContent, document.getElementById('ord-count').textContent],
    rows: document.querySelectorAll('tbody tr').length,
    stamp: document.getElementById('last-update').textContent,
  }));
  assert.deepEqual(shown, {
    status: 'Disconnected', dot: 'disconnected', button: ['Connect', ''], ob: '', options: 0, ids: undefined, desc: '',
    metrics: [['--', 'metric-value'], ['--', 'metric-value'], ['--', 'metric-value']], counts: ['0', '0'], rows: 0, stamp: '--',
  });
  assert.deepEqual([await page.isVisible('#order-bar'), await page.isVisible('#account-select')], [false, false]);
  assert.deepEqual([await page.isVisible('#positions-empty'), await page.isVisible('#orders-empty')], [true, true]);
  // A reconnect without an explicit disconnect brings the earlier orders back.
  await connectPage(page, stateWith({ orders: [] }));
  assert.equal(await page.textContent('#ord-count'), '1');
  // The page's own disconnect empties the history.
  await page.click('#connect-btn');
  await settle(page);
  assert.equal((await calls(page, 'disconnect')).length, 1);
  await emit(page, 'connection-status', { connected: false, account: null, status: 'Disconnected' });
  await connectPage(page, stateWith({ orders: [] }));
  assert.equal(await page.textContent('#ord-count'), '0');
});

test('disconnect, refresh and switch report failures with their prefixes', async () => {
  const page = await browser.open({
    answers: {
      disconnect: { error: 'socket closed' }, refresh: { hold: true },
      switch_account: { error: 'Blocked: B2 is a live account (enable Allow Live Accounts in config)' },
    },
  });
  const accounts = [{ id: 'A1', paperMoney: true }, { id: 'B2', paperMoney: false }];
  await connectPage(page, stateWith({
    current_account: accounts[0], accounts,
    orders: [{ orderChainId: 'K1', instrument: 'AAPL', status: 'WORKING', transactionTime: '2026-12-15T14:00:00Z' }],
  }));
  await page.keyboard.press('r');
  assert.equal(await page.textContent('#status-text'), 'Refreshing\u2026');
  await release(page, 'refresh', { value: null });
  await settle(page);
  assert.equal(await page.textContent('#status-text'), 'Refreshed');
  await answer(page, 'refresh', { error: 'Not connected' });
  await page.keyboard.press('r');
  await settle(page);
  assert.equal(await page.textContent('#status-text'), 'Refresh error: Not connected');

  await answer(page, 'switch_account', { hold: true });
  await page.selectOption('#account-select', 'B2');
  assert.equal(await page.textContent('#status-text'), 'Switching\u2026');
  assert.equal(await page.textContent('#ord-count'), '0'); // the other account's orders are gone
  assert.deepEqual((await calls(page, 'switch_account')).map((c) => c.args), [{ accountId: 'B2' }]);
  await release(page, 'switch_account', { error: 'Blocked: B2 is a live account (enable Allow Live Accounts in config)' });
  await settle(page);
  assert.equal(await page.textContent('#status-text'), 'Switch failed: Blocked: B2 is a live account (enable Allow Live Accounts in config)');

  await page.keyboard.press('d');
  await settle(page);
  assert.equal(await page.textContent('#status-text'), 'Error: socket closed');
  assert.equal(await page.isDisabled('#connect-btn'), false);
});

test('state-update handler', async () => {
  const page = await browser.open();
  await connectPage(page);
  await emit(page, 'state-update', null);
  await emit(page, 'state-update', {});
  await emit(page, 'state-update', { state: null });
  await emit(page, 'state-update', {
    state: {
      metrics: { stockBuyingPower: 5000 },
      positions: [{ symbol: 'AAPL', quantity: 10 }, { quantity: 5 }, { symbol: 'MSFT' }],
      prices: { AAPL: { symbol: 'AAPL', bid: 1, ask: 2, last: 1.5 } },
    },
  });
  await emit(page, 'state-update', { state: { prices: { MSFT: { symbol: 'MSFT', bid: 3, ask: 4, last: null } } } });
  const caches = await page.evaluate(async () => {
    const { cachedPositions, currentPrices, currentMetrics } = await import('/store.js');
    return {
      positions: Array.from(cachedPositions.entries()),
      prices: Array.from(currentPrices.keys()),
      bp: currentMetrics.stockBuyingPower,
    };
  });
  assert.deepEqual(caches, { positions: [['AAPL', 10], ['MSFT', 0]], prices: ['AAPL', 'MSFT'], bp: 5000 });
  // A state without metrics keeps the last figures for sizing (and shows --).
  assert.equal(await page.textContent('#m-bp'), '--');
  assert.deepEqual(page.errors, []);
});

test('start-up while the back end is connected', async () => {
  const state = stateWith({
    current_account: { id: 'U9', accountCode: 'DU9', paperMoney: true },
    accounts: [{ id: 'U9', accountCode: 'DU9', paperMoney: true }],
    metrics: { equity: 1000, stockBuyingPower: 4000 },
    positions: [{ symbol: 'AAPL', quantity: 3 }],
    prices: { AAPL: { symbol: 'AAPL', bid: 1, ask: 2 } },
  });
  const page = await browser.open({
    answers: {
      get_config: { value: Object.assign({}, CONFIG, { broker_type: 'ibkr', theme: 'blood' }) },
      get_state: { value: { connected: true, account: 'U9', state } },
      get_short_locate_destinations: { value: ['ABC_SHORT_LOCATE'] },
    },
  });
  assert.deepEqual(
    (await page.evaluate(() => window.__bridge.calls.map((c) => c.name))).slice(0, 5),
    ['get_version', 'get_hotkeys', 'get_config', 'get_state', 'get_short_locate_destinations']);
  assert.equal(await page.textContent('#version-badge'), 'v0.9.341 (17f9e1d6)');
  assert.equal(await page.textContent('#status-text'), 'IBKR');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'blood');
  assert.deepEqual([await page.textContent('#connect-btn'), await page.getAttribute('#connect-btn', 'class')], ['Disconnect', 'connected']);
  assert.deepEqual([await page.isVisible('#order-bar'), await page.isVisible('#account-select')], [true, true]);
  assert.deepEqual([await page.textContent('#m-equity'), await page.textContent('#pos-count'), await page.textContent('#account-desc')],
    ['1000.00', '1', 'DU9 \u00b7 Paper']);
  assert.equal(await page.evaluate(async () => (await import('/store.js')).currentPrices.size), 0); // prices come with the next update
  assert.equal(await page.isVisible('#locate-toggle'), true);
});

test('start-up failures reach only the console', async () => {
  const page = await browser.open({
    answers: { get_hotkeys: { error: 'x' }, get_config: { error: 'y' }, get_state: { error: 'z' } },
  });
  assert.equal(await page.textContent('#status-text'), 'Disconnected');
  for (const prefix of ['Failed to load hotkeys:', 'Failed to load theme:', 'init failed:']) {
    assert.ok(page.errors.some((e) => e.startsWith(prefix)), prefix);
  }
});

const PALETTE_BACKGROUNDS = {
  default: 'rgb(13, 13, 13)', terminal: 'rgb(0, 0, 0)', cyberpunk: 'rgb(10, 0, 20)', blood: 'rgb(13, 0, 0)', metal: 'rgb(26, 26, 26)',
};

test('t cycles the five themes and saves each', async () => {
  const page = await browser.open({ answers: { get_config: { value: Object.assign({}, CONFIG, { theme: 'neon-pink' }) } } });
  // An unknown theme shows the default palette and the next t goes to terminal.
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), PALETTE_BACKGROUNDS.default);
  const seen = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('t');
    seen.push([
      await page.getAttribute('html', 'data-theme'),
      await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      await page.textContent('#ob-status'),
    ]);
  }
  assert.deepEqual(seen, [
    ['terminal', PALETTE_BACKGROUNDS.terminal, 'Theme: Terminal Green'],
    ['cyberpunk', PALETTE_BACKGROUNDS.cyberpunk, 'Theme: Neon Cyberpunk'],
    ['blood', PALETTE_BACKGROUNDS.blood, 'Theme: Blood Red'],
    ['metal', PALETTE_BACKGROUNDS.metal, 'Theme: Metal'],
    [null, PALETTE_BACKGROUNDS.default, 'Theme: Default'],
  ]);
  await settle(page);
  assert.deepEqual((await calls(page, 'save_theme')).map((c) => c.args.theme), ['terminal', 'cyberpunk', 'blood', 'metal', 'default']);
  await answer(page, 'save_theme', { error: 'Failed to save config: disk full' });
  await page.keyboard.press('t');
  await settle(page);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'terminal'); // stays applied
  assert.ok(page.errors.some((e) => e.startsWith('Failed to save theme:')));
});

test('the resize handle keeps each section at 15 % or more, and the split is remembered', async () => {
  const page = await browser.open();
  const share = () => page.evaluate(() => {
    const usable = document.getElementById('main-area').clientHeight - document.getElementById('resize-handle').offsetHeight;
    return ['positions-section', 'orders-section'].map((id) => document.getElementById(id).offsetHeight / usable);
  });
  const start = await share();
  assert.ok(Math.abs(start[0] - start[1]) < 0.01, 'equal shares at start');
  const drag = async (toY) => {
    const box = await page.locator('#resize-handle').boundingBox();
    await page.mouse.move(box.x + 50, box.y + 2);
    await page.mouse.down();
    assert.match(await page.getAttribute('#resize-handle', 'class') || '', /dragging/);
    await page.mouse.move(box.x + 50, toY, { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.getAttribute('#resize-handle', 'class') || '', '');
  };
  await drag(0);
  let [positions, orders] = await share();
  assert.ok(Math.abs(positions - 0.15) < 0.01 && Math.abs(orders - 0.85) < 0.01, `top: ${positions} ${orders}`);
  await drag(620);
  [positions, orders] = await share();
  assert.ok(Math.abs(positions - 0.85) < 0.01 && Math.abs(orders - 0.15) < 0.01, `bottom: ${positions} ${orders}`);
  // Each release is remembered with the window's layout...
  const saved = (await calls(page, 'save_ui_state')).map((call) => call.args.state.table_split);
  assert.equal(saved.length, 2);
  assert.ok(Math.abs(saved[0] - 0.15) < 0.01 && Math.abs(saved[1] - 0.85) < 0.01, String(saved));
  // ...and the next start opens with it; a split out of range is held within the limits.
  for (const [stored, expected] of [[0.3, 0.3], [0.99, 0.85]]) {
    const next = await browser.open({ answers: { get_ui_state: { value: { state: { table_split: stored, other: 1 } } } } });
    const restored = await next.evaluate(() => {
      const usable = document.getElementById('main-area').clientHeight - document.getElementById('resize-handle').offsetHeight;
      return document.getElementById('positions-section').offsetHeight / usable;
    });
    assert.ok(Math.abs(restored - expected) < 0.01, `restored ${stored}: ${restored}`);
    await next.context().close();
  }
});

test('layout: fixed sizes, no page scrolling, sticky table heads', async () => {
  const page = await browser.open();
  const many = Array.from({ length: 80 }, (_, i) => ({
    orderChainId: 'K' + i, instrument: 'SYM' + i, side: 'BUY', status: 'WORKING', transactionTime: `2026-12-15T14:${String(i % 60).padStart(2, '0')}:00Z`,
  }));
  await connectPage(page, stateWith({ orders: many }));
  await page.$eval('#orders-section .table-scroll', (e) => { e.scrollTop = 400; });
  const geometry = await page.evaluate(() => {
    const head = document.querySelector('#orders-table th').getBoundingClientRect();
    const scroller = document.querySelector('#orders-section .table-scroll').getBoundingClientRect();
    const rect = (id) => document.getElementById(id).getBoundingClientRect();
    return {
      pageScrolls: document.documentElement.scrollHeight > window.innerHeight || document.body.scrollHeight > window.innerHeight,
      headAtTop: Math.round(head.top - scroller.top),
      metricsIndent: Math.round(rect('metrics-bar').left + 320) === Math.round(document.querySelector('.metric').getBoundingClientRect().left),
      handle: Math.round(rect('resize-handle').height),
      dot: [Math.round(rect('status-dot').width), Math.round(rect('status-dot').height)],
      action: Math.round(document.querySelector('#orders-table th:last-child').getBoundingClientRect().width),
      rowHeight: Math.round(document.querySelector('#orders-body tr').getBoundingClientRect().height),
      font: getComputedStyle(document.body).fontFamily,
      hint: document.getElementById('hotkeys').textContent,
    };
  });
  assert.deepEqual(geometry, {
    pageScrolls: false, headAtTop: 0, metricsIndent: true, handle: 5, dot: [9, 9], action: 80, rowHeight: 26,
    font: '"JetBrains Mono", "Fira Code", "SF Mono", "Cascadia Code", Consolas, monospace',
    hint: '?: hotkeys | esc: config | c/d: connect/disconnect | b/s: buy/sell | l: locate | m: market | r: refresh | t: theme',
  });
});
