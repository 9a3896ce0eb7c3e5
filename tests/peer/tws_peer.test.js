// Runs the independent TWS API client @stoqey/ib against fake-tws-gateway at the current server
// version and at an old one, so that the fake's encoding is confirmed by code we did not write: its
// decoder reports every message with a field too many or too few. The field lists the fake decoded
// from @stoqey/ib's requests are saved (one JSON file per version) for the C++ tests that compare
// our own client's encodings with them.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { IBApi, EventName, SecType } = require("@stoqey/ib");

const GATEWAY =
  process.env.VANTOREL_FAKE_TWS_GATEWAY ||
  path.join(__dirname, "../../build/default/tests/peer/fake-tws-gateway");
const FIELDS_DIR = process.env.VANTOREL_TWS_PEER_FIELDS_DIR || "";
const WAIT_MS = 20000;

const SUMMARY_TAGS = [
  "AccountType", "NetLiquidation", "TotalCashValue", "SettledCash", "AccruedCash", "BuyingPower",
  "EquityWithLoanValue", "PreviousEquityWithLoanValue", "GrossPositionValue", "RegTEquity",
  "RegTMargin", "SMA", "InitMarginReq", "MaintMarginReq", "AvailableFunds", "ExcessLiquidity",
  "Cushion", "FullInitMarginReq", "FullMaintMarginReq", "FullAvailableFunds",
  "FullExcessLiquidity", "LookAheadNextChange", "LookAheadInitMarginReq",
  "LookAheadMaintMarginReq", "LookAheadAvailableFunds", "LookAheadExcessLiquidity",
  "HighestSeverity", "DayTradesRemaining", "Leverage", "$LEDGER:ALL",
].join(",");

// conId, strike and includeExpired as the reference clients write them when unset.
const STOCK = {
  conId: 0, symbol: "AAPL", secType: SecType.STK, strike: 0, exchange: "SMART", currency: "USD",
  includeExpired: false,
};

// @stoqey/ib writes an empty field for every order field left undefined, where the public
// reference clients write their defaults. Setting those defaults here makes its placeOrder the
// one a reference client sends, so the saved lists compare field by field with our client's.
function referenceOrderDefaults(version) {
  const defaults = { ...REFERENCE_ORDER_DEFAULTS };
  // @stoqey/ib refuses to send a field the server version does not have.
  if (version < 162) delete defaults.autoCancelParent;
  return defaults;
}

const REFERENCE_ORDER_DEFAULTS = {
  origin: 0, transmit: true, parentId: 0, blockOrder: false, sweepToFill: false, displaySize: 0,
  triggerMethod: 0, outsideRth: false, hidden: false, discretionaryAmt: 0, shortSaleSlot: 0,
  exemptCode: -1, ocaType: 0, auctionStrategy: 0, allOrNone: false, eTradeOnly: false, firmQuoteOnly: false,
  overridePercentageConstraints: false, continuousUpdate: false, optOutSmartRouting: false,
  notHeld: false, whatIf: false, solicited: false, randomizeSize: false, randomizePrice: false,
  adjustableTrailingUnit: 0, dontUseAutoPriceForHedge: false, isOmsContainer: false,
  discretionaryUpToLimitPrice: false, autoCancelParent: false,
};

class Gateway {
  constructor(version) {
    this.version = version;
    this.record = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "fake-tws-")), "requests.jsonl");
  }

  async start() {
    this.child = spawn(GATEWAY, ["--server-version", String(this.version), "--record", this.record], {
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.stderr = "";
    this.child.stderr.on("data", (d) => (this.stderr += d));
    const firstLine = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: this.child.stdout });
      lines.once("line", resolve);
      this.child.once("exit", (code) => reject(new Error(`fake-tws-gateway exited (${code}): ${this.stderr}`)));
    });
    this.port = Number(firstLine);
    assert.ok(this.port > 0, `port line: ${firstLine}`);
  }

  command(line) {
    this.child.stdin.write(line + "\n");
  }

  requests() {
    if (!fs.existsSync(this.record)) return [];
    return fs.readFileSync(this.record, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l));
  }

  lastRequest(messageId) {
    const found = this.requests().filter((r) => r.messageId === messageId);
    assert.ok(found.length > 0, `the fake recorded no request ${messageId}`);
    return found[found.length - 1];
  }

  // The last request with this id once the fake has recorded it (a request that has no answer
  // can only be waited for here).
  async waitForRequest(messageId) {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const found = this.requests().filter((r) => r.messageId === messageId);
      if (found.length > 0) return found[found.length - 1];
      if (Date.now() > deadline) throw new Error(`the fake recorded no request ${messageId}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.stdin.end("quit\n");
    await exited;
  }
}

// Waits for one event whose arguments satisfy `match`.
function next(ib, event, match = () => true, what = event) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      ib.off(event, listener);
      reject(new Error(`no ${what} within ${WAIT_MS} ms`));
    }, WAIT_MS);
    function listener(...args) {
      if (!match(...args)) return;
      clearTimeout(timer);
      ib.off(event, listener);
      resolve(args);
    }
    ib.on(event, listener);
  });
}

// Collects item events until the end event.
function collect(ib, itemEvent, endEvent, endMatch = () => true) {
  const items = [];
  const onItem = (...args) => items.push(args);
  ib.on(itemEvent, onItem);
  return next(ib, endEvent, endMatch, endEvent).then(
    () => {
      ib.off(itemEvent, onItem);
      return items;
    },
    (e) => {
      ib.off(itemEvent, onItem);
      throw e;
    },
  );
}

// Collects `count` events whose arguments satisfy `match`.
function collectN(ib, event, count, match = () => true) {
  return new Promise((resolve, reject) => {
    const items = [];
    const timer = setTimeout(() => {
      ib.off(event, listener);
      reject(new Error(`${items.length} of ${count} ${event} within ${WAIT_MS} ms`));
    }, WAIT_MS);
    function listener(...args) {
      if (!match(...args)) return;
      items.push(args);
      if (items.length < count) return;
      clearTimeout(timer);
      ib.off(event, listener);
      resolve(items);
    }
    ib.on(event, listener);
  });
}

async function connect(gateway, clientId) {
  const ib = new IBApi({ host: "127.0.0.1", port: gateway.port, clientId });
  const errors = [];
  const infos = [];
  ib.on(EventName.error, (err, code, reqId) => errors.push({ message: err.message, code, reqId }));
  ib.on(EventName.info, (message, code) => infos.push({ message, code }));
  const nextValidId = next(ib, EventName.nextValidId);
  const lastNotice = next(ib, EventName.info, (_m, code) => code === 2158, "notice 2158");
  ib.connect();
  const [orderId] = await nextValidId;
  return { ib, errors, infos, orderId, lastNotice };
}

// The decoder of @stoqey/ib reports a message it could not read field for field as an error (and
// its encoder a request the server version cannot carry).
function assertDecodedCleanly(session) {
  const decoding = session.errors.filter((e) =>
    /Decoding error|Underrun error|unprocessed data|No parser implementation|^Server Version/.test(e.message),
  );
  assert.deepEqual(decoding, [], "messages the independent decoder could not read exactly");
}

for (const version of [176, 127]) {
  describe(`@stoqey/ib against the fake gateway at server version ${version}`, () => {
    const gateway = new Gateway(version);
    let session;
    const saved = {};
    let decodedMarketData = null;
    // `ids`: indices of fields that hold a request or order id, which differ from client to client.
    const save = (name, request, ids) => (saved[name] = { fields: request.fields, ids });

    before(async () => {
      await gateway.start();
      session = await connect(gateway, 7);
    });

    after(async () => {
      if (session) session.ib.disconnect();
      if (FIELDS_DIR && Object.keys(saved).length > 0) {
        fs.mkdirSync(FIELDS_DIR, { recursive: true });
        fs.writeFileSync(
          path.join(FIELDS_DIR, `stoqey_ib_${version}.json`),
          JSON.stringify(
            { serverVersion: version, client: "@stoqey/ib", requests: saved, decoded: decodedMarketData },
            null, 1) + "\n",
        );
      }
      await gateway.stop();
    });

    it("negotiates the version and gets the farm notices after the next valid id", async () => {
      assert.equal(session.ib.serverVersion, version);
      assert.equal(session.orderId, 101);
      await session.lastNotice;
      const codes = session.infos.map((i) => i.code);
      for (const code of [2104, 2106, 2158]) assert.ok(codes.includes(code), `notice ${code} in ${codes}`);
      save("start_api", gateway.lastRequest(71), [2]);
    });

    it("reads the managed accounts", async () => {
      const answer = next(session.ib, EventName.managedAccounts);
      session.ib.reqManagedAccts();
      const [accounts] = await answer;
      assert.equal(accounts, "DU1234567,DU7654321");
      save("managed_accounts", gateway.lastRequest(17), []);
      assertDecodedCleanly(session);
    });

    it("reads every position row", async () => {
      const rows = collect(session.ib, EventName.position, EventName.positionEnd);
      session.ib.reqPositions();
      const positions = (await rows).map(([account, contract, pos, avgCost]) => [
        account, contract.conId, contract.symbol, pos, avgCost,
      ]);
      assert.deepEqual(positions, [
        ["DU1234567", 265598, "AAPL", 100, 150.25],
        ["DU1234567", 76792991, "TSLA", -100, 12.5],
        ["DU1234567", 272093, "MSFT", 0, 0],
        ["DU7654321", 756733, "SPY", 50, 420],
      ]);
      session.ib.cancelPositions();
      save("positions", gateway.lastRequest(61), []);
      assertDecodedCleanly(session);
    });

    it("reads every open order, walking the variable blocks of the combo order", async () => {
      const statuses = [];
      const onStatus = (id, status) => statuses.push([id, status]);
      session.ib.on(EventName.orderStatus, onStatus);
      const orders = collect(session.ib, EventName.openOrder, EventName.openOrderEnd);
      session.ib.reqAllOpenOrders();
      const received = await orders;
      session.ib.off(EventName.orderStatus, onStatus);
      assertDecodedCleanly(session);

      const summary = received.map(([id, contract, order, state]) => [
        id, contract.symbol, order.action, order.totalQuantity, order.orderType, order.lmtPrice ?? null,
        order.auxPrice ?? null, order.tif, order.account, state.status,
      ]);
      assert.deepEqual(summary, [
        [11, "AAPL", "BUY", 100, "LMT", 180.5, null, "DAY", "DU1234567", "Submitted"],
        [12, "TSLA", "SELL", 10, "STP LMT", 240, 241, "GTC", "DU1234567", "Submitted"],
        [13, "SPY", "BUY", 5, "MOC", null, null, "DAY", "DU1234567", "PreSubmitted"],
        [14, "MSFT", "BUY", 1, "LMT", 410, null, "FOK", "DU1234567", "Submitted"],
        [15, "SPY", "BUY", 2, "LMT", 1.25, null, "DAY", "DU1234567", "PreSubmitted"],
      ]);
      assert.deepEqual(statuses.map(([id]) => id), [11, 12, 13, 14, 15]);

      const [, combo, comboOrder] = received[4];
      assert.equal(combo.comboLegs.length, 2);
      assert.equal(comboOrder.orderComboLegs.length, 2);
      assert.deepEqual(comboOrder.smartComboRoutingParams, [{ tag: "NonGuaranteed", value: "1" }]);
      assert.equal(comboOrder.scalePriceIncrement, 0.05);
      assert.equal(comboOrder.hedgeParam, "0.5");
      assert.equal(combo.deltaNeutralContract.conId, 756733);
      assert.equal(comboOrder.algoStrategy, "Adaptive");
      assert.equal(comboOrder.algoParams.length, 2);
      assert.equal(comboOrder.conditions.length, 6);
      assert.equal(comboOrder.clientId, 0);
      save("all_open_orders", gateway.lastRequest(16), []);
    });

    it("reads the account summary with the ledger rows", async () => {
      const reqId = 9001;
      const rows = collect(session.ib, EventName.accountSummary, EventName.accountSummaryEnd, (id) => id === reqId);
      session.ib.reqAccountSummary(reqId, "All", SUMMARY_TAGS);
      const received = (await rows).map(([, account, tag, value, currency]) => [account, tag, value, currency]);
      assert.ok(received.some((r) => r[1] === "NetLiquidation" && r[2] === "100000.5"));
      const ledger = received.filter((r) => r[0] === "DU1234567" && r[1] === "UnrealizedPnL");
      assert.deepEqual(ledger.map((r) => r[3]), ["BASE", "USD"]);
      session.ib.cancelAccountSummary(reqId);
      save("account_summary", gateway.lastRequest(62), [2]);
      assertDecodedCleanly(session);
    });

    it("reads P&L with the fields of its version", async () => {
      const reqId = 9002;
      const update = next(session.ib, EventName.pnl, (id) => id === reqId);
      session.ib.reqPnL(reqId, "DU1234567", "");
      const [, daily, unrealized, realized] = await update;
      assert.equal(daily, 250.5);
      assert.equal(unrealized, version >= 129 ? 123.45 : undefined);
      assert.equal(realized, version >= 135 ? 67.8 : undefined);

      const pushed = next(session.ib, EventName.pnl, (id, d) => id === reqId && d === -10.25);
      gateway.command("pnl -10.25 5 1.5");
      await pushed;
      session.ib.cancelPnL(reqId);
      save("pnl", gateway.lastRequest(92), [1]);
      assertDecodedCleanly(session);
    });

    it("reads matching symbols", async () => {
      const reqId = 9003;
      const answer = next(session.ib, EventName.symbolSamples, (id) => id === reqId);
      session.ib.reqMatchingSymbols(reqId, "AA");
      const [, descriptions] = await answer;
      assert.deepEqual(descriptions.map((d) => d.contract.symbol), ["AAPL", "AAL"]);
      assert.equal(descriptions[0].contract.description, version >= 176 ? "APPLE INC" : undefined);
      assert.equal(descriptions[0].contract.primaryExch, "NASDAQ");
      save("matching_symbols", gateway.lastRequest(81), [1]);
      assertDecodedCleanly(session);
    });

    it("reads contract details, and an unknown contract gets error 200", async () => {
      const reqId = 9004;
      const details = collect(session.ib, EventName.contractDetails, EventName.contractDetailsEnd, (id) => id === reqId);
      session.ib.reqContractDetails(reqId, { ...STOCK });
      const [[, d]] = await details;
      assert.equal(d.contract.conId, 265598);
      assert.equal(d.longName, "APPLE INC");
      assert.equal(d.minTick, 0.01);
      assert.match(d.tradingHours, /^20261215:0400-20261215:2000;/);
      save("contract_details", gateway.lastRequest(9), [2]);

      const unknownId = 9005;
      const refused = next(session.ib, EventName.error, (_e, code, id) => id === unknownId);
      session.ib.reqContractDetails(unknownId, { ...STOCK, symbol: "ZZZZ" });
      const [, code] = await refused;
      assert.equal(code, 200);
      assertDecodedCleanly(session);
    });

    it("requests quotes, level 2 and prints, and decodes what the fake streams", async () => {
      const ib = session.ib;
      const decoded = { ticks: [], depth: [], prints: [], types: [] };
      const quoteId = 9010;
      const depthId = 9011;
      const printsId = 9012;
      const onPrice = (id, type, price) => id === quoteId && decoded.ticks.push(["price", type, price]);
      const onSize = (id, type, size) => id === quoteId && decoded.ticks.push(["size", type, size]);
      const onType = (id, type) => id === quoteId && decoded.types.push(type);
      const onDepth = (id, position, venue, operation, side, price, size, smart) =>
        id === depthId && decoded.depth.push([position, venue, operation, side, price, size, smart ?? false]);
      const onPrint = (id, type, time, price, size, attributes, exchange, conditions) =>
        id === printsId &&
        decoded.prints.push([type, Number(time), price, size,
          (attributes.pastLimit ? 1 : 0) | (attributes.unreported ? 2 : 0), exchange, conditions]);
      ib.on(EventName.tickPrice, onPrice);
      ib.on(EventName.tickSize, onSize);
      ib.on(EventName.marketDataType, onType);
      ib.on(EventName.updateMktDepthL2, onDepth);
      ib.on(EventName.tickByTickAllLast, onPrint);
      try {
        ib.reqMarketDataType(3);
        save("market_data_type", await gateway.waitForRequest(59), []);

        gateway.command("quote AAPL 187.25 187.27 187.26");
        const volume = next(ib, EventName.tickSize, (id, type) => id === quoteId && type === 8);
        ib.reqMktData(quoteId, { ...STOCK }, "", false, false);
        await volume;
        save("market_data", await gateway.waitForRequest(1), [2]);
        const moved = next(ib, EventName.tickPrice, (id, type, price) => id === quoteId && price === 187.3);
        gateway.command("quote AAPL 187.3 - -");
        await moved;
        assert.deepEqual(decoded.types, [1]);
        // The client derives a size tick from each price tick, but tests the size kind for truth, so
        // the bid's (kind 0) never comes; the bid size itself travels in the price message.
        assert.deepEqual(decoded.ticks, [
          ["price", 1, 187.25], ["price", 2, 187.27], ["size", 3, 200],
          ["price", 4, 187.26], ["size", 5, 100], ["size", 8, 125000], ["price", 1, 187.3],
        ]);
        ib.cancelMktData(quoteId);
        save("cancel_market_data", await gateway.waitForRequest(2), [2]);

        const smart = version >= 146;
        const rows = collectN(ib, EventName.updateMktDepthL2, 6, (id) => id === depthId);
        ib.reqMktDepth(depthId, { ...STOCK }, 10, smart, []);
        await rows;
        save("market_depth", await gateway.waitForRequest(10), [2]);
        const pushed = next(ib, EventName.updateMktDepthL2, (id, _p, venue) => id === depthId && venue === "EDGX");
        gateway.command("depth AAPL 0 EDGX 1 1 187.29 700");
        await pushed;
        assert.deepEqual(decoded.depth[0], [0, "NSDQ", 0, 1, 187.3, 100, smart]);
        assert.deepEqual(decoded.depth[6], [0, "EDGX", 1, 1, 187.29, 700, smart]);
        ib.cancelMktDepth(depthId, smart);
        save("cancel_market_depth", await gateway.waitForRequest(11), [2]);

        if (version >= 137) {
          const print = next(ib, EventName.tickByTickAllLast, (id) => id === printsId);
          ib.reqTickByTickData(printsId, { ...STOCK }, "AllLast", 0, false);
          // The fake reads one connection's requests in order: once the time has come back, the
          // tick-by-tick request before it is in place.
          const time = next(ib, EventName.currentTime);
          ib.reqCurrentTime();
          await time;
          save("tick_by_tick", await gateway.waitForRequest(97), [1]);
          gateway.command("print AAPL 187.31 200 ARCA");
          await print;
          assert.deepEqual(decoded.prints[0].slice(2), [187.31, 200, 0, "ARCA", ""]);
          ib.cancelTickByTickData(printsId);
          save("cancel_tick_by_tick", await gateway.waitForRequest(98), [1]);
        }
        assertDecodedCleanly(session);
        decodedMarketData = decoded;
      } finally {
        ib.off(EventName.tickPrice, onPrice);
        ib.off(EventName.tickSize, onSize);
        ib.off(EventName.marketDataType, onType);
        ib.off(EventName.updateMktDepthL2, onDepth);
        ib.off(EventName.tickByTickAllLast, onPrint);
      }
    });

    it("places a MKT and a LMT order the fake reads exactly, then cancels", async () => {
      const mktId = session.orderId;
      const mktOpen = next(session.ib, EventName.openOrder, (id) => id === mktId);
      const mktStatus = next(session.ib, EventName.orderStatus, (id) => id === mktId);
      session.ib.placeOrder(mktId, { ...STOCK }, {
        ...referenceOrderDefaults(version), action: "BUY", totalQuantity: 100, orderType: "MKT", tif: "DAY",
        account: "DU1234567",
      });
      const [, , , mktState] = await mktOpen;
      assert.equal(mktState.status, "Submitted");
      assert.equal((await mktStatus)[1], "Submitted");
      const mkt = gateway.lastRequest(3);
      assert.equal(mkt.placeOrder.layoutError, "");
      assert.deepEqual(
        [mkt.placeOrder.orderId, mkt.placeOrder.symbol, mkt.placeOrder.action, mkt.placeOrder.totalQuantity,
         mkt.placeOrder.orderType, mkt.placeOrder.lmtPrice, mkt.placeOrder.tif, mkt.placeOrder.account],
        [String(mktId), "AAPL", "BUY", "100", "MKT", "", "DAY", "DU1234567"],
      );
      if (version === 176) assert.equal(mkt.placeOrder.fieldCount, 115);
      save("place_order_mkt", mkt, [version < 145 ? 2 : 1]);

      const lmtId = mktId + 1;
      const lmtStatus = next(session.ib, EventName.orderStatus, (id, status) => id === lmtId && status === "Submitted");
      session.ib.placeOrder(lmtId, { ...STOCK }, {
        ...referenceOrderDefaults(version), action: "SELL", totalQuantity: 5, orderType: "LMT", lmtPrice: 187.25,
        tif: "GTC", account: "DU1234567",
      });
      await lmtStatus;
      const lmt = gateway.lastRequest(3);
      assert.equal(lmt.placeOrder.layoutError, "");
      assert.deepEqual(
        [lmt.placeOrder.action, lmt.placeOrder.totalQuantity, lmt.placeOrder.orderType, lmt.placeOrder.lmtPrice,
         lmt.placeOrder.tif],
        ["SELL", "5", "LMT", "187.25", "GTC"],
      );
      save("place_order_lmt", lmt, [version < 145 ? 2 : 1]);

      const cancelled = next(session.ib, EventName.orderStatus, (id, status) => id === lmtId && status === "Cancelled");
      const notice = next(session.ib, EventName.error, (_e, code, id) => id === lmtId && code === 202);
      session.ib.cancelOrder(lmtId);
      await cancelled;
      await notice;
      save("cancel_order", gateway.lastRequest(4), [version < 192 ? 2 : 1]);

      const again = next(session.ib, EventName.error, (_e, code, id) => id === lmtId && code !== 202);
      session.ib.cancelOrder(lmtId);
      assert.equal((await again)[1], 10148);
      const unknown = next(session.ib, EventName.error, (_e, _code, id) => id === 4242);
      session.ib.cancelOrder(4242);
      assert.equal((await unknown)[1], 10147);

      const filled = next(session.ib, EventName.orderStatus, (id, status) => id === mktId && status === "Filled");
      gateway.command(`fill ${mktId} 100 187.5`);
      const [, , filledQty, remaining, avgFillPrice] = await filled;
      assert.deepEqual([filledQty, remaining, avgFillPrice], [100, 0, 187.5]);
      assertDecodedCleanly(session);
    });

    it("a second connection with a client id already in use gets error 326 and is closed", async () => {
      const ib = new IBApi({ host: "127.0.0.1", port: gateway.port, clientId: 7 });
      const refused = next(ib, EventName.info, (_m, code) => code === 326);
      const closed = next(ib, EventName.disconnected);
      ib.on(EventName.error, () => {});
      ib.connect();
      await refused;
      await closed;
    });
  });
}
