#!/usr/bin/env python3
"""IBKR market data in the real window, through the loopback fake gateway (tests/peer/
fake-tws-gateway) run as its own process: the order bar's symbol fills the quote line, and a limit
hotkey priced off the IBKR bid reaches the gateway at that bid; the level 2 and time & sales panels
fill from the gateway's depth rows and tick-by-tick prints; a symbol whose data the account has
only delayed carries the "delayed" badge; refused subscriptions show their notice in the quote
line and the panel they concern, and a data-farm notice beside the connection status.

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both);
VANTOREL_FAKE_TWS_GATEWAY names the fake (default: next to the executable's build tree).
"""
import os
import pathlib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_gateway import GatewaySessionTest  # noqa: E402
from harness import KEY_ENTER, KEY_SHIFT, App  # noqa: E402
from ibkr_e2e_test import dismiss_splash, wait  # noqa: E402

# What the trader sees: the quote line, the two panels (their notices and rows), the status line.
SCREEN = """
const side = (name) => Array.from(document.querySelectorAll('.l2-' + name + ' .l2-level:not(.empty)'))
  .map((row) => [row.querySelector('.l2-price').textContent, row.querySelector('.l2-size').textContent]);
return {
  bid: document.querySelector('#ob-quote .q-bid')?.textContent ?? null,
  ask: document.querySelector('#ob-quote .q-ask')?.textContent ?? null,
  badge: document.querySelector('#ob-quote .q-badge')?.textContent ?? null,
  quoteNotice: document.querySelector('#ob-quote .q-notice')?.textContent ?? null,
  level2Symbol: document.querySelector('#mv-level2 .mv-symbol').textContent,
  bids: side('bid'), asks: side('ask'),
  tape: Array.from(document.querySelectorAll('.tns-print:not(.hidden)')).map((row) => Array.from(row.children).slice(1).map((c) => c.textContent)),
  level2Notice: document.getElementById('mv-level2-notice').textContent,
  printsNotice: document.getElementById('mv-prints-notice').textContent,
  connectionNotice: document.getElementById('market-notice').textContent,
};
"""


def enter_symbol(app, symbol):
    """Types the symbol into the order bar as a trader does and presses Enter (lookup and watch)."""
    app.run("const input = document.getElementById('ob-symbol'); input.focus(); input.select(); return true;")
    app.keys(*symbol, KEY_ENTER)
    app.run("document.activeElement.blur(); return true;")


class IbkrMarketDataTest(GatewaySessionTest):
    home_prefix = "vantorel-e2e-ibkr-market."
    client_id = 4200
    config_extra = (
        # Generous, so that a loaded machine never makes the pushed quote too old for the hotkey.
        '[risk]\nmax_quote_age_seconds = 60\n'
        '[[hotkeys]]\nkey = "Shift+B"\naction = "limit_buy"\nquantity = 5.0\n')

    def screen(self, app):
        return app.run(SCREEN)

    def wait_screen(self, app, predicate, what, timeout=20):
        return wait(lambda: (lambda s: s if predicate(s) else None)(self.screen(app)), what, timeout)

    def test_quotes_hotkey_panels_badge_and_notices(self):
        # AAL's account has none of its data: each request is refused with the code TWS sends.
        self.gateway.command("refuse-market AAL quote 354")
        self.gateway.command("refuse-market AAL depth 10092")
        self.gateway.command("refuse-market AAL prints 10190")
        with App(home=self.home) as app:
            dismiss_splash(app)
            app.run("document.getElementById('connect-btn').click(); return true;")
            app.wait_until("document.getElementById('pos-count').textContent === '2'", timeout=30)

            # The quote line fills from the gateway's first ticks; then a quote the test chooses.
            enter_symbol(app, "AAPL")
            self.wait_screen(app, lambda s: s["bid"] is not None, "the AAPL quote line")
            self.gateway.command("quote AAPL 187.25 187.27 187.26")
            self.wait_screen(app, lambda s: (s["bid"], s["ask"]) == ("187.25", "187.27"), "the pushed AAPL quote")

            # A limit buy from the hotkey goes to the gateway at the IBKR bid.
            app.keys((KEY_SHIFT, "B"))
            placed = wait(lambda: self.gateway.requests(3), "the hotkey order at the gateway")[0]["placeOrder"]
            self.assertEqual(placed["layoutError"], "")
            self.assertEqual((placed["symbol"], placed["action"], placed["orderType"], placed["totalQuantity"],
                              placed["lmtPrice"]), ("AAPL", "BUY", "LMT", "5", "187.25"))

            # Level 2: the book the gateway starts with (three venues a side), then a row it changes.
            book = self.wait_screen(app, lambda s: s["level2Symbol"] == "AAPL" and len(s["bids"]) >= 3 and len(s["asks"]) >= 3,
                                    "the AAPL book")
            bids = [float(price) for price, _ in book["bids"]]
            asks = [float(price) for price, _ in book["asks"]]
            self.assertEqual(bids, sorted(bids, reverse=True))
            self.assertEqual(asks, sorted(asks))
            self.assertLess(bids[0], asks[0])
            top_bid = book["bids"][0][0]
            self.gateway.command(f"depth AAPL 0 NSDQ 1 1 {top_bid} 4321")
            self.wait_screen(app, lambda s: [top_bid, "4321"] in s["bids"], "the changed top bid")

            # Time & sales: a tick-by-tick print. The request's subscriber is filed as the gateway reads
            # it, which the window does not see: the print is pushed until it shows.
            wait(lambda: any(r["fields"][3] == "AAPL" for r in self.gateway.requests(97)), "the tick-by-tick request")

            def print_shown():
                self.gateway.command("print AAPL 187.26 200 NSDQ")
                return any(row[:3] == ["187.26", "200", "NSDQ"] for row in self.screen(app)["tape"])
            wait(print_shown, "the print in time & sales", timeout=30)
            self.assertEqual(self.screen(app)["printsNotice"], "")

            # A data-farm notice shows beside the connection status, and the connection stays.
            self.gateway.command("error -1 2103 Market data farm connection is broken:usfarm")
            shown = self.wait_screen(app, lambda s: s["connectionNotice"] != "", "the farm notice")
            self.assertEqual(shown["connectionNotice"], "Market data farm disconnected (usfarm) \u2014 quotes may pause")
            self.assertTrue(app.invoke("get_state")["connected"])

            # No subscription for AAL: each refusal shows where the trader looks for that data.
            enter_symbol(app, "AAL")
            refused = self.wait_screen(app, lambda s: s["level2Symbol"] == "AAL" and s["quoteNotice"] and s["level2Notice"]
                                       and s["printsNotice"] and not s["bids"], "the AAL notices")
            self.assertEqual(refused["quoteNotice"], "AAL: no market data subscription at IBKR for quotes")
            self.assertEqual(refused["level2Notice"], "AAL: level 2 is not offered for this symbol")
            self.assertIn("AAL: time & sales refused", refused["printsNotice"])
            self.assertIsNone(refused["bid"])
            artifacts = pathlib.Path(os.environ.get("VANTOREL_E2E_ARTIFACTS", self.home))
            artifacts.mkdir(parents=True, exist_ok=True)
            app.screenshot(artifacts / "ibkr-market-refused.png")

            # Delayed data only (from now on at the gateway): the quote line carries the badge.
            self.gateway.command("data-type 3")
            enter_symbol(app, "MSFT")
            delayed = self.wait_screen(app, lambda s: s["bid"] is not None, "the MSFT quote line")
            self.assertEqual(delayed["badge"], "delayed")
            self.assertIsNone(delayed["quoteNotice"])
            self.assertTrue(app.run("return document.getElementById('ob-quote').classList.contains('stale')"))

            app.screenshot(artifacts / "ibkr-market.png")
            self.assertEqual(self.gateway.protocol_errors(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
