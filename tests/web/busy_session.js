// A realistic trading session for screenshots (page tests and the real window): an account with
// metrics, positions, a day of orders with fills, quotes and one instrument. Deterministic.
// `node busy_session.js 20 60` prints the state as JSON for the end-to-end tests.
const NOW = Date.UTC(2026, 11, 15, 15, 42, 10);
const SYMBOLS = ['AAPL', 'MSFT', 'NVDA', 'TSLA', 'AMZN', 'META', 'GOOGL', 'AMD', 'NFLX', 'INTC', 'JPM', 'BAC',
  'XOM', 'CVX', 'PLTR', 'SOFI', 'F', 'GME', 'SPY', 'QQQ'];
const PRICE = (i) => Math.round((12 + ((i * 37.3) % 420)) * 100) / 100;

function stateWith(parts) {
  return Object.assign({
    current_account: null, accounts: [], metrics: null, positions: [], orders: [], instruments: [],
    prices: {}, connected: true, status: 'Connected', short_locate_requests: [],
  }, parts);
}

function session(positionCount, orderCount) {
  const positions = SYMBOLS.slice(0, positionCount).map((symbol, i) => {
    const quantity = (i % 4 === 3 ? -1 : 1) * (100 + 50 * (i % 5));
    return {
      uid: 'u' + i, accountId: 'DX-1001', positionKey: { instrumentId: String(1000 + i), positionCode: 'PC' + i }, symbol,
      quantity, cost: quantity * PRICE(i), costBasis: PRICE(i), openCost: quantity * PRICE(i),
    };
  });
  const orders = [];
  for (let i = 0; i < orderCount; i++) {
    const s = i % positionCount;
    const symbol = SYMBOLS[s];
    const opening = i < positionCount || i % 3 !== 0;
    const side = (s % 4 === 3) === opening ? 'SELL' : 'BUY';
    const status = i >= orderCount - 4 ? 'WORKING' : i % 11 === 5 ? 'CANCELLED' : i % 13 === 7 ? 'REJECTED' : 'FILLED';
    const filled = status === 'FILLED' ? 100 : status === 'CANCELLED' ? 40 : 0;
    const move = ((i * 7) % 9 - 4) * 0.13;
    const average = filled ? Math.round((PRICE(s) + (opening ? 0 : move)) * 100) / 100 : null;
    const seconds = 9 * 3600 + 40 * 60 + i * 97;
    const time = new Date(Date.UTC(2026, 11, 15, 0, 0, 0) + (seconds + 5 * 3600) * 1000).toISOString();
    orders.push({
      account: 'DX-1001', orderId: String(500000 + i), orderCode: 'OC' + i, version: 1, orderChainId: String(900000 + i),
      type: i % 6 === 0 ? 'MARKET' : 'LIMIT', instrument: symbol, status, finalStatus: status !== 'WORKING', side,
      legs: [{ instrument: symbol, positionEffect: opening ? 'OPENING' : 'CLOSING', quantity: 100 }],
      issueTime: time, transactionTime: time, quantity: 100, limitPrice: i % 6 === 0 ? null : PRICE(s),
      averagePrice: average, filledQuantity: filled, remainingQuantity: 100 - filled,
      rejectReason: status === 'REJECTED' ? 'Insufficient buying power' : null,
    });
  }
  const prices = {};
  SYMBOLS.forEach((symbol, i) => {
    prices[symbol] = { symbol, bid: PRICE(i), ask: Math.round((PRICE(i) + 0.02) * 100) / 100, last: Math.round((PRICE(i) + 0.01) * 100) / 100, timestamp: NOW, volume: 1000 };
  });
  const accounts = [
    { id: 'DX-1001', accountCode: 'VT-1001', paperMoney: true, cashType: 'MARGIN', tradeAssetTypes: ['STOCK', 'ETF'], currency: 'USD' },
    { id: 'DX-2002', accountCode: 'VT-2002', paperMoney: false, cashType: 'MARGIN', tradeAssetTypes: ['STOCK'], currency: 'USD' },
  ];
  return stateWith({
    current_account: accounts[0], accounts,
    metrics: { equity: 148213.57, stockBuyingPower: 412890.12, openPl: 1834.22, dayClosedPl: -412.9, initialMargin: 36120.5 },
    positions, orders, prices,
    instruments: [{ id: '1000', symbol: 'AAPL', description: 'Apple Inc.', additionalFields: { VELOCITY_EASY_TO_BORROW: 'true' } }],
  });
}

module.exports = { NOW, session };

if (require.main === module) {
  process.stdout.write(JSON.stringify(session(Number(process.argv[2] || 20), Number(process.argv[3] || 60))));
}
