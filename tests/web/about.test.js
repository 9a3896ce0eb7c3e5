// The About view: version and build from the back end, every shipped library with its licence and
// notice, inside the window whatever its size; no key reaches the window while it is open.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, calls, connectPage } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

test('the About view lists version, build and every library with its licence', async () => {
  const page = await browser.open({ answers: { get_hotkeys: { value: [{ key: 'B', action: 'market_buy', quantity: 1 }] } } });
  await connectPage(page);
  // A symbol in the order bar: B would buy it, were the view not in front.
  await page.fill('#ob-symbol', 'AAPL');
  await page.evaluate(() => document.activeElement.blur());
  await page.click('#version-badge');
  assert.deepEqual([await page.textContent('#about-version'), await page.textContent('#about-build')], ['0.9.341', '17f9e1d6']);
  const { ABOUT_LIBRARIES } = await page.evaluate(async () => import('/about_libraries.js').then((m) => ({ ABOUT_LIBRARIES: m.ABOUT_LIBRARIES })));
  const rows = await page.$$eval('#about-libraries tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
  assert.deepEqual(rows, ABOUT_LIBRARIES.map((l) => [l.name, l.version, l.licence, l.notice]));
  for (const library of ABOUT_LIBRARIES) {
    assert.ok(library.name && library.version && library.licence && /^https:\/\//.test(library.url), JSON.stringify(library));
  }
  // A short window: the list scrolls inside the dialog, the dialog stays inside the window.
  await page.setViewportSize({ width: 900, height: 500 });
  const fits = await page.evaluate(() => {
    const panel = document.querySelector('.about-panel').getBoundingClientRect();
    const close = document.getElementById('about-close').getBoundingClientRect();
    return panel.bottom <= window.innerHeight && close.bottom <= panel.bottom;
  });
  assert.equal(fits, true);
  // A hotkey pressed behind it does nothing; Escape closes it and opens nothing else.
  await page.keyboard.press('b');
  assert.deepEqual(await calls(page, 'place_order'), []);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#about-modal'), false);
  assert.equal(await page.isVisible('#config-modal'), false);
  // Closed, the same key buys.
  await page.keyboard.press('b');
  await page.waitForFunction(() => window.__bridge.callsOf('place_order').length === 1);
  assert.deepEqual(page.errors, []);
});
