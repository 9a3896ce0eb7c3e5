// Demo mode on the page: the first screen's offer when nothing is configured, the banner for as
// long as the demo is on (with what went wrong with the simulated market), and a window opened for
// the demo starting it by itself.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, emit, answer, text, settle } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

const BANNER = 'DEMO \u2014 simulated market, no real money';
const status = (parts) => ({ value: Object.assign({ active: false, autostart: false, banner: BANNER, problem: null, offer: false }, parts) });
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains('hidden'), id);

test('the first screen offers the demo only when nothing is configured', async (t) => {
  for (const c of [
    { name: 'no configuration', offer: true },
    { name: 'a configuration', offer: false },
  ]) {
    await t.test(c.name, async () => {
      const page = await browser.open({ answers: { get_demo_status: status({ offer: c.offer }) } });
      await settle(page);
      assert.equal(await hidden(page, 'demo-offer'), !c.offer);
      assert.equal(await hidden(page, 'demo-banner'), true);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

test('a connected session hides the offer; it comes back when the session ends', async () => {
  const page = await browser.open({ answers: { get_demo_status: status({ offer: true }) } });
  await settle(page);
  assert.equal(await hidden(page, 'demo-offer'), false);
  await emit(page, 'connection-status', { connected: true, account: 'A1', status: 'Connected' });
  assert.equal(await hidden(page, 'demo-offer'), true);
  // A status that arrives while connected does not bring it back either.
  await emit(page, 'demo-status', status({ offer: true }).value);
  assert.equal(await hidden(page, 'demo-offer'), true);
  await emit(page, 'connection-status', { connected: false, account: null, status: 'Disconnected' });
  assert.equal(await hidden(page, 'demo-offer'), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the offer starts the demo; a refusal shows in the status line and the button comes back', async () => {
  const page = await browser.open({
    answers: { get_demo_status: status({ offer: true }), start_demo: { error: 'The simulated market could not start: vantorel-sim was not found' } },
  });
  await page.click('#demo-start');
  await page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('Error: '));
  assert.equal(await text(page, '#status-text'), 'Error: The simulated market could not start: vantorel-sim was not found');
  assert.equal((await calls(page, 'start_demo')).length, 1);
  assert.equal(await hidden(page, 'demo-offer'), true);
  assert.equal(await page.isEnabled('#connect-btn'), true);

  // The demo comes on: the banner stays, the offer goes; trouble with the market is shown in it.
  await emit(page, 'demo-status', status({ active: true }).value);
  assert.equal(await hidden(page, 'demo-banner'), false);
  assert.equal(await text(page, '#demo-banner-text'), BANNER);
  assert.equal(await text(page, '#demo-problem'), '');
  const stopped = 'The simulated market stopped (vantorel-sim was killed by signal 9). Press Connect to start it again.';
  await emit(page, 'demo-status', status({ active: true, problem: stopped }).value);
  assert.equal(await text(page, '#demo-problem'), stopped);
  assert.equal(await page.evaluate(() => document.getElementById('demo-banner').classList.contains('demo-trouble')), true);
  await emit(page, 'demo-status', status({ active: true }).value);
  assert.equal(await text(page, '#demo-problem'), '');
  await page.close();
});

test('a window opened for the demo starts it by itself, once', async () => {
  const page = await browser.open({ answers: { get_demo_status: status({ active: true, autostart: true }) } });
  await page.waitForFunction(() => window.__bridge.callsOf('start_demo').length === 1);
  await settle(page);
  assert.equal(await hidden(page, 'demo-banner'), false);
  assert.equal(await text(page, '#demo-banner-text'), BANNER);
  // A saved configuration (hotkeys-updated) asks for the status again; it starts nothing.
  await answer(page, 'get_demo_status', status({ active: true }));
  await emit(page, 'hotkeys-updated', null);
  await settle(page);
  assert.equal((await calls(page, 'start_demo')).length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});
