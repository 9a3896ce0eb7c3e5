// The short-locate pane: destinations, request checks, the quote with its expiry countdown and
// automatic decline, accept/decline, the history, and locates carried by the trading state.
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

// Every test runs on a page clock set to this time: quotes expire relative to it, not to today.
const NOW = Date.UTC(2026, 11, 15, 15, 0);

function locate(id, status, extra = {}) {
  return Object.assign(
    { id, symbol: 'GME', requestedQuantity: 12500, destination: 'ABC_SHORT_LOCATE', status, quote: null, createdAt: '2026-12-15T14:59:30Z' },
    extra,
  );
}

function quote(expiresInSeconds, extra = {}) {
  return Object.assign(
    { availableQuantity: 12500, ratePerShare: 0.0125, totalCost: 156.25, expiresAt: new Date(NOW + expiresInSeconds * 1000).toISOString() },
    extra,
  );
}

async function openWithPane(options = {}) {
  const page = await browser.open(options);
  await connectPage(page);
  await emit(page, 'short-locate-destinations', ['ABC_SHORT_LOCATE', 'XYZ']);
  return page;
}

const historyRows = (page) => page.$$eval('#locate-body tr', (rows) => rows.map((row) => ({
  cells: Array.from(row.cells).map((cell) => cell.textContent),
  statusClass: row.cells[3].className,
  final: row.classList.contains('final'),
})));

test('destinations fill the select and show the toolbar toggle', async () => {
  const page = await browser.open();
  await connectPage(page);
  assert.equal(await page.isVisible('#locate-toggle'), false);
  await emit(page, 'short-locate-destinations', ['ABC_SHORT_LOCATE', 'XYZ', 'DESK_TWO_SHORT_LOCATE', 'SHORT_LOCATE']);
  assert.deepEqual(await page.$$eval('#loc-dest option', (os) => os.map((o) => [o.value, o.textContent])), [
    ['ABC_SHORT_LOCATE', 'ABC'], ['XYZ', 'XYZ'], ['DESK_TWO_SHORT_LOCATE', 'DESK TWO'], ['SHORT_LOCATE', 'SHORT_LOCATE'],
  ]);
  assert.equal(await page.isVisible('#locate-toggle'), true);
  assert.equal(await page.getAttribute('#locate-toggle', 'title'), 'Short Locator (L)');

  await page.click('#locate-toggle');
  assert.equal(await page.isVisible('#locate-pane'), true);
  assert.match(await page.getAttribute('#locate-toggle', 'class'), /active/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'loc-symbol');
  const width = await page.$eval('#locate-pane', (e) => e.getBoundingClientRect().width);
  assert.equal(width, 340);

  // An empty list hides the toggle; the open pane stays open.
  await emit(page, 'short-locate-destinations', []);
  assert.equal(await page.isVisible('#locate-toggle'), false);
  assert.equal(await page.isVisible('#locate-pane'), true);
  await page.click('#locate-close');
  assert.equal(await page.isVisible('#locate-pane'), false);
  await page.keyboard.press('l');
  assert.equal(await page.isVisible('#locate-pane'), true);
});

const REQUEST_CASES = [
  { name: 'no symbol', symbol: ' ', qty: '100', status: 'Enter symbol' },
  { name: 'no quantity', symbol: 'gme', qty: '', status: 'Enter quantity' },
  { name: 'zero shares', symbol: 'gme', qty: '0', status: 'Enter quantity' },
  { name: 'no destination', symbol: 'gme', qty: '100', noDestination: true, status: 'No destination' },
  { name: 'fractional shares are cut to whole ones', symbol: ' gme ', qty: '2.7', args: { symbol: 'GME', quantity: 2, destination: 'XYZ' }, status: 'Locate requested for GME' },
  { name: 'a broker failure', symbol: 'amc', qty: '500', error: 'Not connected', args: { symbol: 'AMC', quantity: 500, destination: 'XYZ' }, status: 'Error: Not connected' },
];

test('requesting a locate', async (t) => {
  const page = await openWithPane();
  await page.click('#locate-toggle');
  await page.selectOption('#loc-dest', 'XYZ');
  await answer(page, 'request_short_locate', { hold: true });
  for (const c of REQUEST_CASES) {
    await t.test(c.name, async () => {
      await page.evaluate(() => window.__bridge.calls.splice(0));
      if (c.noDestination) await emit(page, 'short-locate-destinations', []);
      await page.fill('#loc-symbol', c.symbol);
      await page.fill('#loc-qty', c.qty);
      await page.click('#loc-submit');
      if (!c.args) {
        assert.equal(await page.textContent('#loc-status'), c.status);
        assert.equal((await calls(page, 'request_short_locate')).length, 0);
        if (c.noDestination) {
          await emit(page, 'short-locate-destinations', ['ABC_SHORT_LOCATE', 'XYZ']);
          await page.selectOption('#loc-dest', 'XYZ');
        }
        return;
      }
      await page.waitForFunction(() => window.__bridge.held.length === 1);
      assert.equal(await page.textContent('#loc-status'), 'Requesting...');
      assert.equal(await page.isDisabled('#loc-submit'), true);
      assert.deepEqual((await calls(page, 'request_short_locate')).map((x) => x.args), [c.args]);
      await release(page, 'request_short_locate', c.error ? { error: c.error } : { value: null });
      await settle(page);
      assert.equal(await page.textContent('#loc-status'), c.status);
      assert.equal(await page.isDisabled('#loc-submit'), false);
    });
  }
  await t.test('Enter in the symbol field requests too', async () => {
    await answer(page, 'request_short_locate', { value: null });
    await page.fill('#loc-qty', '300');
    await page.fill('#loc-symbol', 'bbby');
    await page.press('#loc-symbol', 'Enter');
    await settle(page);
    assert.deepEqual((await calls(page, 'request_short_locate')).at(-1).args, { symbol: 'BBBY', quantity: 300, destination: 'XYZ' });
  });
});

test('countdown: plain, amber from 30 s, red from 10 s, declined once at 0', async () => {
  const page = await openWithPane({ clock: NOW - 10000 });
  await page.clock.pauseAt(NOW);
  assert.equal(await page.isVisible('#locate-pane'), false);
  await emit(page, 'short-locate-update', locate('L1', 'QUOTED', { quote: quote(45) }));
  assert.equal(await page.isVisible('#locate-pane'), true); // an update opens the pane
  assert.equal(await page.isVisible('#locate-quote'), true);
  assert.deepEqual(
    await page.evaluate(() => ['lq-symbol', 'lq-avail', 'lq-rate', 'lq-total'].map((id) => document.getElementById(id).textContent)),
    ['GME', '12,500', '$0.0125', '$156.25']);

  const STEPS = [
    [0, '45s', ''], [14000, '31s', ''], [1000, '30s', 'warning'], [19000, '11s', 'warning'],
    [1000, '10s', 'urgent'], [9000, '1s', 'urgent'],
  ];
  for (const [advance, text, cls] of STEPS) {
    await page.clock.runFor(advance);
    const shown = await page.$eval('#lq-countdown', (e) => [e.textContent, e.className]);
    assert.deepEqual(shown, [text, cls], `after ${advance} ms`);
  }
  const colours = await page.$eval('#lq-countdown', (e) => getComputedStyle(e).color);
  assert.equal(colours, 'rgb(255, 68, 85)');
  assert.equal((await calls(page, 'decline_short_locate')).length, 0);
  await page.clock.runFor(1000);
  assert.deepEqual((await calls(page, 'decline_short_locate')).map((c) => c.args), [{ locateId: 'L1' }]);
  assert.equal(await page.isVisible('#locate-quote'), false);
  assert.equal(await page.evaluate(async () => (await import('/locate.js')).activeLocate), null);
  await page.clock.runFor(5000);
  assert.equal((await calls(page, 'decline_short_locate')).length, 1);

  // The state still lists the locate as quoted until the broker confirms: it must not come back.
  await emit(page, 'state-update', { state: stateWith({ short_locate_requests: [locate('L1', 'QUOTED', { quote: quote(45) })] }) });
  await page.clock.runFor(2000);
  assert.equal(await page.isVisible('#locate-quote'), false);
  assert.equal((await calls(page, 'decline_short_locate')).length, 1);
});

// The trader answers with 2 s left and the broker's confirmation is still on its way at expiry:
// the countdown must not decline what was accepted (or decline it a second time).
const ANSWERED_AT_EXPIRY = [
  { name: 'accepted', button: '#lq-accept', command: 'accept_short_locate', declines: [] },
  { name: 'declined', button: '#lq-decline', command: 'decline_short_locate', declines: ['E-declined'] },
  { name: 'accept refused', button: '#lq-accept', command: 'accept_short_locate', error: 'Locate expired', declines: ['E-accept refused'] },
];

test('expiry does not decline a locate the trader answered', async (t) => {
  for (const c of ANSWERED_AT_EXPIRY) {
    await t.test(c.name, async () => {
      const page = await openWithPane({ clock: NOW - 10000 });
      await page.clock.pauseAt(NOW);
      const id = 'E-' + c.name;
      await emit(page, 'short-locate-update', locate(id, 'QUOTED', { quote: quote(3) }));
      await page.clock.runFor(1000);
      await answer(page, c.command, c.error ? { error: c.error } : { value: null });
      await page.click(c.button);
      await settle(page);
      await page.clock.runFor(3000);
      assert.equal(await page.textContent('#lq-countdown'), 'Expired');
      assert.equal(await page.isVisible('#locate-quote'), false);
      assert.deepEqual((await calls(page, 'decline_short_locate')).map((x) => x.args.locateId), c.declines);
    });
  }
});

test('a quote with an unreadable expiry shows no countdown and is never auto-declined', async () => {
  const page = await openWithPane({ clock: NOW });
  await emit(page, 'short-locate-update', locate('L2', 'QUOTED', { quote: quote(0, { expiresAt: 'soon' }) }));
  await page.clock.runFor(5000);
  assert.equal(await page.textContent('#lq-countdown'), '');
  assert.equal(await page.isVisible('#locate-quote'), true);
  assert.equal((await calls(page, 'decline_short_locate')).length, 0);
});

test('accept and decline act on the locate on display', async (t) => {
  const page = await openWithPane({ clock: NOW });
  await t.test('without an active locate nothing is sent', async () => {
    await page.evaluate(() => {
      document.getElementById('lq-accept').click();
      document.getElementById('lq-decline').click();
    });
    assert.equal((await page.evaluate(() => window.__bridge.calls.filter((c) => /_short_locate$/.test(c.name)))).length, 0);
  });
  const CASES = [
    { button: '#lq-accept', command: 'accept_short_locate', ok: 'Accepted GME', error: 'Accept error: Locate expired' },
    { button: '#lq-decline', command: 'decline_short_locate', ok: 'Declined GME', error: 'Decline error: Locate expired' },
  ];
  for (const c of CASES) {
    await t.test(c.command, async () => {
      await emit(page, 'short-locate-update', locate('A-' + c.command, 'QUOTED', { quote: quote(600) }));
      await answer(page, c.command, { hold: true });
      await page.click(c.button);
      await page.waitForFunction(() => window.__bridge.held.length === 1);
      assert.equal(await page.isDisabled(c.button), true);
      // A newer quote arrives while deciding: the answer still names the locate that was pressed.
      await emit(page, 'short-locate-update', locate('NEWER', 'QUOTED', { symbol: 'AMC', quote: quote(600) }));
      await release(page, c.command, { value: null });
      await settle(page);
      assert.equal(await page.textContent('#loc-status'), c.ok);
      assert.equal(await page.isDisabled(c.button), false);
      assert.deepEqual((await calls(page, c.command)).map((x) => x.args), [{ locateId: 'A-' + c.command }]);
      await answer(page, c.command, { error: 'Locate expired' });
      await page.click(c.button);
      await settle(page);
      assert.equal(await page.textContent('#loc-status'), c.error);
    });
  }
});

test('locate updates build the history', async () => {
  const page = await openWithPane({ clock: NOW });
  await emit(page, 'short-locate-update', locate('H1', 'PENDING', { requestedQuantity: 1000 }));
  await emit(page, 'short-locate-update', locate('H2', 'QUOTED', { symbol: 'AMC' })); // quoted but no quote
  assert.equal(await page.isVisible('#locate-quote'), false);
  await emit(page, 'short-locate-update', locate('H1', 'QUOTED', { requestedQuantity: 1000, quote: quote(600, { ratePerShare: 0.05 }) }));
  assert.equal(await page.isVisible('#locate-quote'), true);
  await emit(page, 'short-locate-update', { symbol: 'NOID', status: 'PENDING' }); // ignored
  await emit(page, 'short-locate-update', locate('H3', 'FAILED', { symbol: null, requestedQuantity: null, createdAt: null }));
  let rows = await historyRows(page);
  assert.deepEqual(rows.map((r) => r.cells), [
    ['?', '0', '--', 'FAILED', '--'],
    ['AMC', '12,500', '--', 'QUOTED', '14:59:30'],
    ['GME', '1,000', '$0.0500', 'QUOTED', '14:59:30'],
  ]);
  assert.deepEqual(rows.map((r) => [r.statusClass, r.final]), [['negative', true], ['quoted', false], ['quoted', false]]);

  // The active locate is accepted: the panel goes, the row dims in the positive colour.
  await emit(page, 'short-locate-update', locate('H1', 'ACCEPTED', { requestedQuantity: 1000, quote: quote(600, { ratePerShare: 0.05 }) }));
  assert.equal(await page.isVisible('#locate-quote'), false);
  rows = await historyRows(page);
  assert.deepEqual([rows[2].cells[3], rows[2].statusClass, rows[2].final], ['ACCEPTED', 'positive', true]);
  assert.equal(await page.isVisible('#locate-empty'), false);
});

// Beside the market view too: the page tests' window is as short as a laptop's unmaximised one.
test('a long history scrolls inside the pane with its head kept in view', async () => {
  const page = await openWithPane({ clock: NOW });
  for (let i = 0; i < 30; i++) await emit(page, 'short-locate-update', locate('M' + i, 'DECLINED'));
  await emit(page, 'short-locate-update', locate('Q', 'QUOTED', { quote: quote(600) }));
  await page.$eval('#locate-history', (e) => { e.scrollTop = 300; });
  const geometry = await page.evaluate(() => {
    const history = document.getElementById('locate-history');
    const pane = document.getElementById('locate-pane').getBoundingClientRect();
    const box = history.getBoundingClientRect();
    return {
      historyScrolls: history.scrollHeight > history.clientHeight && history.scrollTop === 300,
      headAtTop: Math.round(document.querySelector('#locate-table th').getBoundingClientRect().top - box.top - history.clientTop),
      insidePane: box.bottom <= pane.bottom + 0.5,
      pageScrolls: document.documentElement.scrollHeight > window.innerHeight,
    };
  });
  assert.deepEqual(geometry, { historyScrolls: true, headAtTop: 0, insidePane: true, pageScrolls: false });
});

test('an update does not open the pane while the toggle is hidden', async () => {
  const page = await browser.open();
  await connectPage(page);
  await emit(page, 'short-locate-update', locate('P1', 'PENDING'));
  assert.equal(await page.isVisible('#locate-pane'), false);
  assert.equal((await historyRows(page)).length, 1);
});

test('locates in the state fill the history and show an open quote', async () => {
  const page = await browser.open({ clock: NOW - 10000 });
  await page.clock.pauseAt(NOW);
  await connectPage(page, stateWith({
    short_locate_requests: [
      locate('S1', 'ACCEPTED', { quote: quote(-100) }),
      locate('S2', 'QUOTED', { symbol: 'AMC', quote: quote(-5) }), // already expired: history only
      locate('S3', 'QUOTED', { symbol: 'BB', quote: quote(120) }),
    ],
  }));
  assert.deepEqual((await historyRows(page)).map((r) => r.cells[0]), ['BB', 'AMC', 'GME']);
  assert.equal(await page.textContent('#lq-symbol'), 'BB');
  assert.equal(await page.textContent('#lq-countdown'), '120s');
  // The same quote again (every state update carries the list) keeps the countdown running.
  await page.clock.runFor(3000);
  await emit(page, 'state-update', { state: stateWith({ short_locate_requests: [locate('S3', 'QUOTED', { symbol: 'BB', quote: quote(120) })] }) });
  assert.equal(await page.textContent('#lq-countdown'), '117s');
  assert.equal((await historyRows(page)).length, 3);
});

test('a back-end disconnection resets the locate state', async () => {
  const page = await openWithPane({ clock: NOW });
  await emit(page, 'short-locate-update', locate('R1', 'QUOTED', { quote: quote(600) }));
  assert.equal(await page.isVisible('#locate-pane'), true);
  await emit(page, 'connection-status', { connected: false, account: null, status: 'Disconnected' });
  assert.deepEqual(
    await page.evaluate(async () => {
      const { activeLocate, locateHistory, locateCountdownTimer, locatePaneOpen } = await import('/locate.js');
      return [activeLocate, locateHistory.length, locateCountdownTimer, locatePaneOpen];
    }),
    [null, 0, null, false]);
  assert.equal(await page.isVisible('#locate-quote'), false);
  assert.equal(await page.isVisible('#locate-toggle'), false);
  assert.equal(await page.isVisible('#locate-empty'), false); // inside the closed pane
  assert.equal(await page.$$eval('#locate-body tr', (r) => r.length), 0);
});
