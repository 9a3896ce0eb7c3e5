// The settings dialog's risk limits and order guards (through get_config and save_config), and the
// hotkey checker: which bindings it flags and why, the list in the dialog, the start-up report.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, answer, settle } = require('./harness');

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
  max_order_shares: 500, max_order_value: 25000.5, price_band_percent: null, max_day_loss: 1000,
  max_quote_age_seconds: 5, duplicate_window_seconds: 0,
};
const RISK_KEYS = [
  'max_order_shares', 'max_order_value', 'price_band_percent', 'max_day_loss', 'max_quote_age_seconds', 'duplicate_window_seconds',
];
const RISK_INPUTS = ['#cfg-risk-shares', '#cfg-risk-value', '#cfg-risk-band', '#cfg-risk-day-loss', '#cfg-risk-quote-age', '#cfg-risk-duplicate'];

async function openDialog(page) {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('config-modal').classList.contains('hidden'));
}

const risk = (config) => Object.fromEntries(RISK_KEYS.map((key) => [key, config[key]]));
const savedConfigs = async (page) => (await calls(page, 'save_config')).map((call) => call.args.config);

test('the risk fields show what get_config gives and save it back unchanged', async () => {
  const page = await browser.open({ answers: { get_config: { value: CONFIG } } });
  await openDialog(page);
  const shown = [];
  for (const selector of RISK_INPUTS) shown.push(await page.inputValue(selector));
  assert.deepEqual(shown, ['500', '25000.5', '', '1000', '5', '0']);
  assert.equal(await page.textContent('#cfg-risk-summary'), '3 of 4 limits set');

  await page.click('#cfg-risk summary'); // unfolds the section
  await page.click('#cfg-save');
  await settle(page);
  const [saved] = await savedConfigs(page);
  assert.deepEqual(risk(saved), risk(CONFIG));
  assert.equal(await page.textContent('#status-text'), 'Config saved');

  // What was saved comes back the same way the next time the dialog opens.
  await answer(page, 'get_config', { value: Object.assign({}, CONFIG, saved, { password_saved: true }) });
  await openDialog(page);
  await page.click('#cfg-save');
  await settle(page);
  assert.deepEqual(risk((await savedConfigs(page))[1]), risk(CONFIG));
});

// A config.toml that exists but cannot be used: the reason shows from the start, and Escape shows
// it again instead of a blank dialog that could be saved over the trader's file.
test('an unusable configuration file is named with its reason and opens no blank dialog', async () => {
  const problem = 'Failed to parse /home/t/.config/vantorel/config.toml: `risk.max_order_shares` must be a number '
    + 'greater than 0, found -5.0 (line 5, column 20)';
  const unusable = Object.assign({}, CONFIG, { base_url: '', username: '', config_problem: problem });
  const page = await browser.open({ answers: { get_config: { value: unusable } } });
  const shown = problem + ' \u2014 mend the file, then press Escape to open the settings.';
  await page.waitForFunction((text) => document.getElementById('status-text').textContent === text, shown);

  await page.keyboard.press('Escape');
  await settle(page);
  assert.equal(await page.isHidden('#config-modal'), true);
  assert.equal(await page.textContent('#status-text'), shown);
  assert.equal((await calls(page, 'save_config')).length, 0);

  // Mended on disk: the next Escape opens the dialog on the file's values.
  await answer(page, 'get_config', { value: CONFIG });
  await openDialog(page);
  assert.equal(await page.inputValue('#cfg-url'), CONFIG.base_url);
});

const EDIT_CASES = [
  {
    name: 'an emptied limit is off and an emptied guard goes back to its default',
    fill: { '#cfg-risk-shares': '', '#cfg-risk-quote-age': '  ' },
    sent: { max_order_shares: null, max_quote_age_seconds: null },
    summary: '2 of 4 limits set',
  },
  {
    name: 'numbers are sent as numbers, trimmed, exponents included',
    fill: { '#cfg-risk-band': ' 2.5 ', '#cfg-risk-value': '1e4', '#cfg-risk-duplicate': '3' },
    sent: { price_band_percent: 2.5, max_order_value: 10000, duplicate_window_seconds: 3 },
    summary: '4 of 4 limits set',
  },
  {
    // Ranges are the back end's: the page sends them and shows its refusal.
    name: 'a negative value goes to the back end, whose refusal is shown',
    fill: { '#cfg-risk-day-loss': '-50' },
    sent: { max_day_loss: -50 },
    refusal: 'Max day loss must be a number greater than 0 (empty: no limit)',
  },
];

test('editing the risk fields', async (t) => {
  for (const c of EDIT_CASES) {
    await t.test(c.name, async () => {
      const page = await browser.open({ answers: { get_config: { value: CONFIG } } });
      if (c.refusal) await answer(page, 'save_config', { error: c.refusal });
      await openDialog(page);
      await page.click('#cfg-risk summary');
      for (const [selector, value] of Object.entries(c.fill)) await page.fill(selector, value);
      if (c.summary) assert.equal(await page.textContent('#cfg-risk-summary'), c.summary);
      await page.click('#cfg-save');
      await settle(page);
      const [saved] = await savedConfigs(page);
      assert.deepEqual(risk(saved), Object.assign(risk(CONFIG), c.sent));
      if (c.refusal) {
        assert.equal(await page.textContent('#status-text'), 'Save failed: ' + c.refusal);
        assert.equal(await page.isVisible('#config-modal'), true);
      } else {
        assert.equal(await page.isVisible('#config-modal'), false);
      }
    });
  }
});

// Text that is no number must never reach the back end as "no limit".
test('a risk field that is not a number stops the save in the page', async (t) => {
  for (const typed of ['abc', '12x', 'Infinity', '1,5']) {
    await t.test(typed, async () => {
      const page = await browser.open({ answers: { get_config: { value: CONFIG } } });
      await openDialog(page);
      await page.click('#cfg-risk summary');
      await page.fill('#cfg-risk-value', typed);
      await page.click('#cfg-save');
      await settle(page);
      assert.equal((await calls(page, 'save_config')).length, 0);
      assert.equal(await page.textContent('#status-text'), 'Save failed: Max order value is not a number: ' + typed);
      assert.equal(await page.isVisible('#config-modal'), true);
    });
  }
});

// ---- the hotkey checker ----

// A U.S. keyboard as check_hotkeys describes it: letters and digits unshifted, the signs above the
// digits shifted, no euro sign, F-keys and Enter plain.
const US_LAYOUT = {
  a: [true, true], c: [true, true], k: [true, true], t: [true, true], w: [true, true], x: [true, true],
  1: [true, false], 2: [true, false], '!': [false, true], '@': [false, true], '?': [false, true], '+': [true, true],
  '/': [true, false], ' ': [true, true], '€': [false, false], F5: [true, true], Enter: [true, true], Tab: [true, true],
  Escape: [true, true], Foo: null,
};
function usLayout(keys) {
  return keys.map((key) => {
    const entry = US_LAYOUT[key];
    return entry ? { key, known: true, plain: entry[0], shift: entry[1] } : { key, known: false, plain: false, shift: false };
  });
}

const DEFAULT_BINDINGS = [
  { key: 'Shift+!', action: 'limit_buy', quantity: 1, price_offset: null },
  { key: 'Shift+@', action: 'limit_buy', quantity: 2, price_offset: null },
  { key: 'Alt+1', action: 'limit_sell', quantity: 1, price_offset: 0.05 },
  { key: 'Alt+2', action: 'limit_sell', quantity: 2, price_offset: 0.05 },
  { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null },
  { key: 'Shift+X', action: 'close_position', quantity: null, price_offset: null },
];

const bind = (key, action = 'market_buy') => ({ key, action, quantity: null, price_offset: null });

// Each case: the bindings and, per binding, its flags as [kind, reason] (none: []).
const FLAG_CASES = [
  { name: 'the default bindings on a U.S. layout', bindings: DEFAULT_BINDINGS, flags: DEFAULT_BINDINGS.map(() => []) },
  {
    name: 'two bindings on one key: the later one wins',
    bindings: [bind('Shift+!', 'limit_buy'), bind('Alt+1'), bind('Shift+!', 'market_buy')],
    flags: [
      [['duplicate', 'Never runs: row 3 has the same key']],
      [],
      [['duplicate', 'Same key as row 1; this binding wins']],
    ],
  },
  {
    name: 'an action the page does not know does nothing; the pointer actions are known',
    bindings: [bind('F5', 'limit_buy_at_pointer'), bind('Shift+F5', 'limit_sell_at_pointer'), bind('Alt+K', 'buy_everything'), bind('Ctrl+K', 'Limit_Buy')],
    flags: [
      [],
      [],
      [['action', 'Does nothing: no action called "buy_everything"']],
      [['action', 'Does nothing: no action called "Limit_Buy"']],
    ],
  },
  {
    name: 'keys the page takes before the hotkeys',
    bindings: [bind('Escape'), bind('Shift+Escape'), bind('Ctrl+W'), bind('Ctrl+Alt+W'), bind('Ctrl+Shift+W')],
    flags: [
      [['shadow', 'Never runs: Escape opens the settings first']],
      [['shadow', 'Never runs: Escape opens the settings first']],
      [['shadow', 'Never runs: Ctrl+W closes the window first']],
      [['shadow', 'Never runs: Ctrl+W closes the window first']],
      [],
    ],
  },
  {
    name: 'page and browser keys a binding takes over',
    bindings: [bind('T'), bind('Shift+?'), bind('Shift+T'), bind('Ctrl+T'), bind('Enter'), bind(' '), bind('Shift+Tab'), bind('Ctrl+Enter')],
    flags: [
      [['shadow', 'Replaces the page\'s key "t" (Cycle theme)']],
      [['shadow', 'Replaces the page\'s key "?" (This screen)']],
      [],
      [],
      [['shadow', 'Replaces Enter, which presses the focused button']],
      [['shadow', 'Replaces Space, which presses the focused button']],
      [['shadow', 'Replaces Tab, which moves the focus']],
      [],
    ],
  },
  {
    name: 'keys the layout cannot type as written',
    bindings: [bind('!'), bind('Shift+1'), bind('Ctrl++'), bind('€'), bind('Foo'), bind('F5'), bind('Shift+F5'), bind('Alt+K'), bind('/')],
    flags: [
      [['layout', 'Cannot be typed as written: ! needs Shift on this layout (bind "Shift+!")']],
      [['layout', 'Cannot be typed as written: 1 comes without Shift on this layout (bind "1")']],
      [],
      [['layout', 'Cannot be typed on this keyboard layout']],
      [['layout', 'Cannot be typed: no key is called "Foo"']],
      [], [], [], [],
    ],
  },
  {
    name: 'keys written so that no key press matches them',
    bindings: [bind('shift+a'), bind('Shift+Ctrl+X'), bind('Meta+K'), bind('Shift'), bind(''), bind('Ctrl+Ctrl+A')],
    flags: [
      [['notation', 'Never runs: the page writes this key "Shift+A"']],
      [['notation', 'Never runs: the page writes this key "Ctrl+Shift+X"']],
      [['notation', 'Never runs: Meta is not a hotkey modifier']],
      [['notation', 'Never runs: a modifier alone is not a hotkey']],
      [['notation', 'Never runs: no key given']],
      [['notation', 'Never runs: the page writes this key "Ctrl+A"']],
    ],
  },
  {
    name: 'several flags on one binding',
    bindings: [bind('!'), bind('!')],
    flags: [
      [['duplicate', 'Never runs: row 2 has the same key'], ['layout', 'Cannot be typed as written: ! needs Shift on this layout (bind "Shift+!")']],
      [['duplicate', 'Same key as row 1; this binding wins'], ['layout', 'Cannot be typed as written: ! needs Shift on this layout (bind "Shift+!")']],
    ],
  },
];

test('the checker flags each kind of problem', async (t) => {
  const page = await browser.open();
  for (const c of FLAG_CASES) {
    await t.test(c.name, async () => {
      const flags = await page.evaluate(async ([bindings, layoutTable]) => {
        const check = await import('/hotkey_check.js');
        const names = check.layoutQuestions(bindings);
        const layout = new Map(names.map((key) => {
          const entry = layoutTable[key];
          return [key, entry ? { key, known: true, plain: entry[0], shift: entry[1] } : { key, known: false, plain: false, shift: false }];
        }));
        return check.checkBindings(bindings, layout).map((row) => row.flags.map((f) => [f.kind, f.reason]));
      }, [c.bindings, US_LAYOUT]);
      assert.deepEqual(flags, c.flags);
    });
  }
  await t.test('an unknown layout flags nothing for typing', async () => {
    const flags = await page.evaluate(async () => {
      const check = await import('/hotkey_check.js');
      return check.checkBindings([{ key: '€', action: 'market_buy' }, { key: 'Foo', action: 'market_buy' }], null).map((row) => row.flags);
    });
    assert.deepEqual(flags, [[], []]);
  });
});

const PROBLEM_BINDINGS = [
  bind('Shift+!', 'limit_buy'), bind('Shift+!', 'market_buy'), bind('€', 'market_sell'), bind('Escape', 'close_position'),
  { key: 'Alt+1', action: 'limit_sell', quantity: 100, price_offset: 0.05 },
];

test('the dialog lists every binding with its flags', async () => {
  const page = await browser.open({
    answers: {
      get_config: { value: CONFIG },
      get_hotkeys: { value: PROBLEM_BINDINGS },
      check_hotkeys: { value: usLayout(['!', '€', 'Escape', '1']) },
    },
  });
  await page.evaluate(() => window.__bridge.calls.splice(0));
  await openDialog(page);
  await page.waitForFunction(() => document.getElementById('cfg-hotkeys-body').rows.length === 5);
  // Each key is asked once, by the name the layout types it with.
  assert.deepEqual((await calls(page, 'check_hotkeys')).map((c) => c.args), [{ keys: ['!', '€', 'Escape', '1'] }]);
  const rows = await page.$$eval('#cfg-hotkeys-body tr', (trs) => trs.map((tr) => ({
    cells: [...tr.cells].slice(0, 4).map((td) => td.textContent),
    check: [...tr.cells[4].children].map((node) => node.textContent),
    flagged: tr.classList.contains('flagged'),
  })));
  assert.deepEqual(rows, [
    { cells: ['Shift+!', 'limit_buy', '--', '--'], check: ['Never runs: row 2 has the same key'], flagged: true },
    { cells: ['Shift+!', 'market_buy', '--', '--'], check: ['Same key as row 1; this binding wins'], flagged: true },
    { cells: ['€', 'market_sell', '--', '--'], check: ['Cannot be typed on this keyboard layout'], flagged: true },
    { cells: ['Escape', 'close_position', '--', '--'], check: ['Never runs: Escape opens the settings first'], flagged: true },
    { cells: ['Alt+1', 'limit_sell', '100', '0.05'], check: ['OK'], flagged: false },
  ]);
  assert.equal(await page.textContent('#cfg-hotkeys-summary'), '5 bindings, 4 problems');
  assert.equal(await page.isVisible('#cfg-hotkeys-layout'), false);
});

test('the dialog says when the layout could not be read, and still flags the rest', async () => {
  const page = await browser.open({
    answers: {
      get_config: { value: CONFIG },
      get_hotkeys: { value: [bind('€'), bind('T')] },
      check_hotkeys: { error: 'Keyboard layout unknown: No display: the keyboard layout cannot be read' },
    },
  });
  await openDialog(page);
  await page.click('#cfg-hotkeys summary');
  await page.waitForFunction(() => document.getElementById('cfg-hotkeys-body').rows.length === 2);
  assert.equal(await page.textContent('#cfg-hotkeys-layout'),
    'Keyboard layout unknown: No display: the keyboard layout cannot be read (keys not checked against the layout)');
  assert.equal(await page.isVisible('#cfg-hotkeys-layout'), true);
  assert.deepEqual(await page.$$eval('#cfg-hotkeys-body td.hk-check', (tds) => tds.map((td) => td.textContent)),
    ['OK', 'Replaces the page\'s key "t" (Cycle theme)']);

  // No bindings at all.
  await answer(page, 'get_hotkeys', { value: [] });
  await page.keyboard.press('Escape');
  await openDialog(page);
  await page.waitForFunction(() => document.getElementById('cfg-hotkeys-body').rows.length === 0);
  assert.equal(await page.isVisible('#cfg-hotkeys-empty'), true);
  assert.equal(await page.textContent('#cfg-hotkeys-summary'), '0 bindings');
});

test('at start the problems go to the diagnostic log, one line each', async (t) => {
  await t.test('bindings with problems', async () => {
    const page = await browser.open({
      answers: { get_hotkeys: { value: PROBLEM_BINDINGS }, check_hotkeys: { value: usLayout(['!', '€', 'Escape', '1']) } },
    });
    await page.waitForFunction(() => window.__bridge.callsOf('report_hotkey_problems').length === 1);
    assert.deepEqual((await calls(page, 'report_hotkey_problems'))[0].args, {
      problems: [
        'Shift+! (limit_buy): Never runs: row 2 has the same key',
        'Shift+! (market_buy): Same key as row 1; this binding wins',
        '€ (market_sell): Cannot be typed on this keyboard layout',
        'Escape (close_position): Never runs: Escape opens the settings first',
      ],
    });
    assert.deepEqual(page.errors, []);
  });
  await t.test('the default bindings report nothing', async () => {
    const page = await browser.open({
      answers: { get_hotkeys: { value: DEFAULT_BINDINGS }, check_hotkeys: { value: usLayout(['!', '@', '1', '2', 'c', 'x']) } },
    });
    await page.waitForFunction(() => window.__bridge.callsOf('check_hotkeys').length === 1);
    await settle(page);
    assert.equal((await calls(page, 'report_hotkey_problems')).length, 0);
  });
  await t.test('a layout that cannot be read is reported once', async () => {
    const page = await browser.open({
      answers: { get_hotkeys: { value: DEFAULT_BINDINGS }, check_hotkeys: { error: 'Keyboard layout unknown: no window' } },
    });
    await page.waitForFunction(() => window.__bridge.callsOf('report_hotkey_problems').length === 1);
    assert.deepEqual((await calls(page, 'report_hotkey_problems'))[0].args,
      { problems: ['keys not checked against the keyboard layout: Keyboard layout unknown: no window'] });
  });
});

// The checker reads the same table the key handler decides with: what it calls taken is taken.
test('a binding the checker calls shadowed behaves so in the window', async () => {
  const page = await browser.open({
    answers: { get_hotkeys: { value: [bind('T', 'fill_full_bp'), bind('Escape', 'fill_full_bp')] } },
  });
  await page.keyboard.press('t');
  assert.equal(await page.getAttribute('html', 'data-theme'), null); // the binding ran, not the theme key
  assert.equal(await page.textContent('#ob-status'), 'Enter symbol first');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('config-modal').classList.contains('hidden'));
});
