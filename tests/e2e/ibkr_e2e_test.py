#!/usr/bin/env python3
"""The real window connected to Interactive Brokers through the loopback fake gateway
(tests/peer/fake-tws-gateway) run as its own process: Connect shows the account's metrics,
positions and open orders; an order-bar limit order and a hotkey market order reach the gateway
with the right fields; the gateway's status updates for them show in the window.

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both);
VANTOREL_FAKE_TWS_GATEWAY names the fake (default: next to the executable's build tree).
"""
import os
import pathlib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_gateway import GatewaySessionTest  # noqa: E402
from harness import App  # noqa: E402

KEY_SHIFT = "\ue008"


def wait(predicate, what, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def dismiss_splash(app):
    app.wait_until("(await import('/splash.js')).splashOpen")
    time.sleep(0.1)  # the splash ignores keys in its first 50 ms
    app.keys(KEY_SHIFT)
    app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')")


def text(app, element_id):
    return app.run("return document.getElementById(arguments[0]).textContent", element_id)


class IbkrSessionTest(GatewaySessionTest):
    home_prefix = "vantorel-e2e-ibkr."
    client_id = 4100
    config_extra = (
        # The fake gateway's quote never moves; this test is about the order's way to the gateway.
        '[risk]\nmax_quote_age_seconds = 0\n'
        '[[hotkeys]]\nkey = "Shift+B"\naction = "market_buy"\nquantity = 3.0\n')

    def test_connect_orders_and_their_status_updates(self):
        with App(home=self.home) as app:
            dismiss_splash(app)
            app.run("document.getElementById('connect-btn').click(); return true;")
            app.wait_until("document.getElementById('pos-count').textContent === '2'", timeout=20)
            app.wait_until("document.getElementById('ord-count').textContent === '5'")
            shown = app.invoke("get_state")
            self.assertTrue(shown["connected"])
            self.assertEqual(shown["account"], "DU1234567")
            metrics = shown["state"]["metrics"]
            self.assertEqual(metrics["netLiquidation"], 100000.5)
            self.assertIn("99", text(app, "m-equity"))
            self.assertIn("TSLA", text(app, "positions-body"))
            self.assertIn("MSFT", text(app, "orders-body"))
            # Exactly one API connection, with the configured client id.
            self.assertEqual({r["clientId"] for r in self.gateway.requests(17)}, {4100})
            # Its steps reached the page in order, each done.
            steps = app.run("""return [...document.querySelectorAll('#connect-steps li')]
                .map((row) => [row.dataset.step, row.className]);""")
            self.assertEqual(steps, [[name, "connect-step done"]
                                     for name in ("socket", "accounts", "snapshot", "streams")])

            # A limit order from the order bar.
            app.run("""
                document.getElementById('ob-symbol').value = 'AAPL';
                document.getElementById('ob-buy').click();
                document.getElementById('ob-type').value = 'LIMIT';
                document.getElementById('ob-type').dispatchEvent(new Event('change'));
                document.getElementById('ob-qty').value = '10';
                document.getElementById('ob-price').value = '150.25';
                document.getElementById('ob-tif').value = 'GTC';
                document.getElementById('ob-send').click();
                return true;""")
            app.wait_until("document.getElementById('ob-status').textContent === 'Order sent'")
            placed = wait(lambda: self.gateway.requests(3), "the limit order at the gateway")
            lmt = placed[0]["placeOrder"]
            self.assertEqual(lmt["layoutError"], "")
            self.assertEqual(lmt["fieldCount"], 115)
            for key, value in {"symbol": "AAPL", "secType": "STK", "exchange": "SMART", "currency": "USD",
                               "action": "BUY", "totalQuantity": "10", "orderType": "LMT",
                               "lmtPrice": "150.25", "auxPrice": "", "tif": "GTC",
                               "account": "DU1234567", "transmit": "1"}.items():
                self.assertEqual(lmt[key], value, key)

            # The gateway's status updates for the limit order reach the window.
            order_id = lmt["orderId"]

            def status_of(wanted=None):
                orders = app.invoke("get_state")["state"]["orders"]
                return {o["orderId"]: o["status"] for o in orders}.get(wanted or order_id)

            self.assertEqual(wait(status_of, "the limit order in the window"), "WORKING")
            self.gateway.command(f"fill {order_id} 4 150.2")
            wait(lambda: status_of() == "WORKING" and
                 any(o["orderId"] == order_id and o.get("filledQuantity") == 4
                     for o in app.invoke("get_state")["state"]["orders"]), "the partial fill")
            self.gateway.command(f"fill {order_id} 6 150.25")
            wait(lambda: status_of() == "FILLED", "the fill")
            app.wait_until("document.getElementById('orders-body').textContent.includes('FILLED')")
            # A market order from a hotkey.
            app.run("document.activeElement.blur(); return true;")
            app.keys((KEY_SHIFT, "B"))
            placed = wait(lambda: self.gateway.requests(3)[1:], "the hotkey order at the gateway")
            mkt = placed[0]["placeOrder"]
            self.assertEqual(mkt["layoutError"], "")
            self.assertEqual((mkt["orderType"], mkt["action"], mkt["totalQuantity"], mkt["lmtPrice"]),
                             ("MKT", "BUY", "3", ""))
            self.assertEqual(int(mkt["orderId"]), int(lmt["orderId"]) + 1)
            # Order updates keep the rest of the book on screen: the limit order is still there.
            self.assertEqual(wait(lambda: status_of(mkt["orderId"]), "the hotkey order in the window"), "WORKING")
            self.assertEqual(status_of(), "FILLED")

            app.run("document.activeElement.blur(); return true;")
            artifacts = pathlib.Path(os.environ.get("VANTOREL_E2E_ARTIFACTS", self.home))
            artifacts.mkdir(parents=True, exist_ok=True)
            app.screenshot(artifacts / "ibkr-session.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
