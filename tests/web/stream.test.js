// A lost push stream as the trader sees it: the back end's "Stream lost" texts in the error colour
// while the account stays on screen, the quote line marked stale, and all back to normal once the
// back end reports "Connected" again.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, emit, stateWith, connectPage } = require('./harness');

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
});

function shown(page) {
  return page.evaluate(() => {
    const status = document.getElementById('status-text');
    const quote = document.getElementById('ob-quote');
    const negative = getComputedStyle(document.documentElement).getPropertyValue('--negative').trim();
    // The colour the theme's --negative resolves to, as computed styles give colours.
    const probe = document.createElement('span');
    probe.style.color = negative;
    document.body.appendChild(probe);
    const errorColour = getComputedStyle(probe).color;
    probe.remove();
    return {
      status: status.textContent,
      errorColour: getComputedStyle(status).color === errorColour,
      dot: document.getElementById('status-dot').className,
      button: document.getElementById('connect-btn').textContent,
      stale: quote.classList.contains('stream-lost'),
      // Every part of the quote line (bid, separator, ask, last and the quote's age) is struck or none is.
      struck: Array.from(new Set(Array.from(quote.children).map((part) => getComputedStyle(part).textDecorationLine))),
      parts: quote.children.length,
      // The figures without the age, which moves with the clock.
      quote: Array.from(quote.children).filter((part) => !part.classList.contains('q-age')).map((part) => part.textContent),
      orderBar: !document.getElementById('order-bar').classList.contains('hidden'),
      positions: document.getElementById('pos-count').textContent,
    };
  });
}

test('a lost stream is shown at once and cleared when the back end is connected again', async () => {
  const page = await browser.open();
  const accounts = [{ id: 'A1', paperMoney: true }];
  await connectPage(page, stateWith({ current_account: accounts[0], accounts, positions: [{ symbol: 'AAPL', quantity: 5 }] }));
  await page.fill('#ob-symbol', 'AAPL');
  await emit(page, 'state-update', { state: stateWith({
    current_account: accounts[0], accounts, positions: [{ symbol: 'AAPL', quantity: 5 }],
    prices: { AAPL: { symbol: 'AAPL', bid: 190.1, ask: 190.12, last: 190.11 } },
  }) });

  const normal = await shown(page);
  assert.deepEqual(
    [normal.status, normal.errorColour, normal.dot, normal.stale, normal.struck, normal.parts],
    ['dxTrade', false, 'connected', false, ['none'], 5],
  );

  const steps = ['Stream lost', 'Stream lost \u2014 reconnecting (attempt 1)', 'Stream lost \u2014 reconnecting (attempt 2)'];
  for (const status of steps) {
    await emit(page, 'connection-status', { connected: true, account: 'A1', status });
    const lost = await shown(page);
    assert.deepEqual(lost, {
      status, errorColour: true, dot: 'disconnected', button: 'Disconnect', stale: true,
      struck: ['line-through'], parts: 5,
      // The last known figures and the account stay on screen.
      quote: ['190.10', ' / ', '190.12', 'Last: 190.11'], orderBar: true, positions: '1',
    }, status);
  }

  await emit(page, 'connection-status', { connected: true, account: 'A1', status: 'Connected' });
  const back = await shown(page);
  assert.deepEqual(
    [back.status, back.errorColour, back.dot, back.stale, back.struck, back.orderBar],
    ['dxTrade', false, 'connected', false, ['none'], true],
  );
});

test('a disconnect while the stream is lost leaves no trace of it', async () => {
  const page = await browser.open();
  await connectPage(page, stateWith());
  await emit(page, 'connection-status', { connected: true, account: 'A1', status: 'Stream lost' });
  await emit(page, 'connection-status', { connected: false, account: null, status: 'Disconnected' });
  const after = await shown(page);
  assert.deepEqual(
    [after.status, after.errorColour, after.dot, after.stale, after.button, after.orderBar],
    ['Disconnected', false, 'disconnected', false, 'Connect', false],
  );
});
