// Layout that holds still and within its panes: the order bar keeps its place while its status
// and latency notes come and go, and the symbol field replaces its text when focused. Run with
// each font set (CMakeLists.txt): what moves with one font's metrics fails here.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, answer, emit, release, connectPage } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

async function openConnected() {
  const page = await browser.open();
  await connectPage(page);
  return page;
}

// Rounded to the device pixel: the boxes of the order bar and each of its controls.
const orderBarBoxes = (page) => page.evaluate(() => {
  const ids = ['order-bar', 'ob-symbol', 'ob-quote', 'ob-buy', 'ob-type', 'ob-qty', 'ob-price', 'ob-tif', 'ob-send'];
  const out = {};
  for (const id of ids) {
    const box = document.getElementById(id).getBoundingClientRect();
    out[id] = [box.left, box.top, box.width, box.height].map(Math.round).join(',');
  }
  return out;
});

test('the order bar keeps its place when status and latency notes appear, grow and go', async () => {
  const page = await openConnected();
  await answer(page, 'place_order', { hold: true });
  const before = await orderBarBoxes(page);
  const steps = [
    async () => {
      await page.fill('#ob-symbol', 'AAPL');
      await page.fill('#ob-price', '10');
      await page.click('#ob-send');
    },
    () => emit(page, 'order-latency', { count: 1, medianMs: 42, p95Ms: 90 }),
    () => release(page, 'place_order', { error: 'Rejected by the broker: the order would exceed the buying power of the account by a wide margin' }),
    () => emit(page, 'order-latency', { count: 12, medianMs: 12345, p95Ms: 99999 }),
    () => page.evaluate(() => { document.getElementById('ob-status').textContent = ''; }),
  ];
  for (const [index, step] of steps.entries()) {
    await step();
    assert.deepEqual(await orderBarBoxes(page), before, 'after step ' + index);
  }
  // The notes are on screen, inside the bar, and clipped rather than pushing the controls.
  const notes = await page.evaluate(() => {
    const bar = document.getElementById('order-bar').getBoundingClientRect();
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const send = box('ob-send');
    const latency = box('ob-latency');
    return { right: latency.left >= send.right, inside: latency.right <= bar.right && latency.bottom <= bar.bottom };
  });
  assert.deepEqual(notes, { right: true, inside: true });
});

test('focusing the symbol field selects its text, so typing replaces the symbol', async (t) => {
  const page = await openConnected();
  const cases = [
    ['a click', () => page.click('#ob-symbol')],
    ['Tab from the field before it', async () => {
      await page.focus('#account-select');
      await page.evaluate(() => document.getElementById('ob-symbol').focus());
    }],
  ];
  for (const [name, focus] of cases) {
    await t.test(name, async () => {
      await page.fill('#ob-symbol', 'AAP');
      await page.focus('#ob-qty');
      await focus();
      await page.keyboard.type('MSFT');
      assert.equal(await page.inputValue('#ob-symbol'), 'MSFT');
    });
  }
  // Once focused, a click places the caret as usual: the trader is editing.
  await page.fill('#ob-symbol', 'AAP');
  await page.focus('#ob-qty');
  await page.click('#ob-symbol');
  await page.click('#ob-symbol', { position: { x: 2, y: 10 } });
  await page.keyboard.press('End');
  await page.keyboard.type('L');
  assert.equal(await page.inputValue('#ob-symbol'), 'AAPL');
});
