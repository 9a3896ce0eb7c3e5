#!/usr/bin/env python3
"""A trading session in the real window against vantorel-sim, the loopback DXtrade platform, over
HTTPS and WSS with a certificate authority made for the test: Connect fills the page, a hotkey order
reaches the platform with its exact body and its fill shows in the orders table and in orders.db,
then cancel, close of the position, account switch and a short locate issued, quoted and accepted in the
locate pane.

Run inside tests/support/with-keyring with VANTOREL_GUI and VANTOREL_SIM naming the executables
(CTest does all three).
"""
import os
import pathlib
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, SimPlatform  # noqa: E402

SIM = os.environ.get("VANTOREL_SIM", "")


def dismiss_splash(app):
    app.wait_until("(await import('/splash.js')).splashOpen")
    time.sleep(0.1)  # the splash ignores keys in its first 50 ms
    app.keys("\ue008")
    app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')")


def text_of(element_id):
    return f"document.getElementById('{element_id}').textContent"


class Platform(SimPlatform):
    """The session's platform: quotes still, locates quoted after 200 ms."""

    def __init__(self, folder):
        super().__init__(SIM, folder, ["--locate-quote-delay-ms", "200", "--quote-rate", "0"])

    def requests(self, method, path):
        return [r for r in self.call("GET", "/__sim/requests")
                if r["method"] == method and r["target"].split("?")[0] == path]


def store_secret(entry, value):
    subprocess.run(["secret-tool", "store", f"--label={entry}@vantorel:default", "service", "vantorel",
                    "username", entry, "target", "default"], input=value, text=True, check=True, timeout=30)


class DxTradeSessionTest(unittest.TestCase):
    # The rest of config.toml after [broker] and [account]. The session below places its hotkey
    # order off a quote the simulator sent once; on a loaded machine that can take longer than the
    # stale-quote limit, and this test is about the order's way to the platform.
    EXTRA_CONFIG = "[risk]\nmax_quote_age_seconds = 0\n"

    def setUp(self):
        if not SIM or not os.access(SIM, os.X_OK):
            self.fail(f"no vantorel-sim executable at {SIM!r} (set VANTOREL_SIM)")
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-e2e-dxtrade."))
        self.platform = Platform(self.folder / "ca")
        self.home = self.folder / "home"
        config = self.home / ".config" / "vantorel" / "config.toml"
        config.parent.mkdir(parents=True)
        config.write_text(f'[broker]\nbroker_type = "dxtrade"\nbase_url = "{self.platform.base_url}/"\n'
                          '[account]\nallow_live = false\n' + self.EXTRA_CONFIG)
        store_secret("username", "trader")
        store_secret("password", "secret")
        self.app = App(home=self.home, env={"SSL_CERT_FILE": str(self.platform.ca)})
        self.app.start()

    def tearDown(self):
        self.app.stop()
        self.platform.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_trading_session(self):
        app, platform = self.app, self.platform
        dismiss_splash(app)

        # Connect: the account's metrics, and its route installed on the push channel.
        app.run("document.getElementById('connect-btn').click(); return true")
        app.wait_until("(await import('/store.js')).connected", timeout=30)
        app.wait_until(f"/\\d/.test({text_of('m-equity')})")
        self.assertEqual(app.run("return document.getElementById('account-select').value"), "1001")
        messages = platform.call("GET", "/__sim/messages")
        self.assertIn('"DEFAULT_ORDER_ROUTE_1001 STOCK":"SMART"', messages[0]["text"])

        # A hotkey order: the symbol, its quote, Shift+! buys one at the bid.
        app.run("document.getElementById('ob-symbol').focus(); return true")
        app.keys(*"AAPL")
        app.wait_until("(await import('/store.js')).currentPrices.has('AAPL')", timeout=15)
        app.run("document.activeElement.blur(); return true")
        app.keys(("\ue008", "!"))
        app.wait_until(f"{text_of('ob-status')}.startsWith('Bought 1 AAPL @ ')", timeout=15)
        bid = float(app.run(f"return {text_of('ob-status')}").split("@ ")[1])
        orders = platform.requests("POST", "/api/orders/single")
        self.assertEqual(len(orders), 1)
        self.assertRegex(orders[0]["body"], re.compile(
            r'^\{"accountId":"1001","additionalParameters":\{"DXBRO_ROUTING":"SMART"\},"legs":\[\{"instrumentId":\d+,'
            r'"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"\}\],"limitPrice":' + re.escape(repr(bid)) +
            r',"orderSide":"BUY","orderType":"LIMIT","quantity":1,"requestId":"gwt-uid-\d{4}-[0-9a-f-]{36}",'
            r'"timeInForce":"DAY"\}$'))
        self.assertEqual(len(platform.requests("POST", "/api/prospectiveMetrics/orders/single")), 1)
        app.wait_until(f"{text_of('orders-body')}.includes('AAPL')")

        # The market comes down to the order: it fills, in the table and in the journal.
        platform.call("POST", "/__sim/quote", {"symbol": "AAPL", "bid": bid - 0.02, "ask": bid - 0.01})
        app.wait_until(f"{text_of('orders-body')}.includes('COMPLETED')", timeout=15)
        app.wait_until(f"{text_of('positions-body')}.includes('AAPL')", timeout=15)
        journal = self.home / ".config" / "vantorel" / "orders.db"
        deadline = time.monotonic() + 15
        statuses = []
        while time.monotonic() < deadline and "COMPLETED" not in statuses:
            time.sleep(0.2)
            if journal.exists():
                with sqlite3.connect(journal) as db:
                    statuses = [row[0] for row in db.execute("SELECT status FROM orders WHERE instrument = 'AAPL'")]
        self.assertIn("COMPLETED", statuses)

        # A working order cancelled from its row.
        app.invoke("place_order", {"symbol": "MSFT", "side": "BUY", "orderType": "LIMIT", "quantity": 2,
                                   "price": 1.0, "tif": "DAY"})
        app.wait_until("document.querySelector('#orders-body .btn-cancel') !== null", timeout=15)
        app.run("document.querySelector('#orders-body .btn-cancel').click(); return true")
        app.wait_until(f"{text_of('orders-body')}.includes('CANCELED') || {text_of('orders-body')}.includes('CANCELLED')",
                       timeout=15)
        self.assertEqual(len(platform.requests("DELETE", "/api/orders/cancel")), 1)

        # The position closed from its row: a closing order for what is held.
        app.run("document.querySelector('#positions-body .btn-close').click(); return true")
        closing = []
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not closing:
            time.sleep(0.2)
            closing = [r for r in platform.requests("POST", "/api/orders/single")
                       if '"positionEffect":"CLOSING"' in r["body"]]
        self.assertEqual(len(closing), 1)
        self.assertRegex(closing[0]["body"], r'"legs":\[\{"instrumentId":\d+,"positionEffect":"CLOSING",'
                         r'"ratioQuantity":1,"symbol":"AAPL"\}\],"limitPrice":[0-9.]+,"orderSide":"SELL",'
                         r'"orderType":"LIMIT","quantity":-1,')
        app.wait_until(f"{text_of('ob-status')} === 'Closed AAPL'", timeout=15)

        # A short locate: issued in the pane, quoted by push, accepted.
        app.run("document.getElementById('locate-toggle').click(); return true")
        app.wait_until("document.getElementById('loc-dest').options.length > 0")
        app.run("document.getElementById('loc-symbol').value = 'GME';"
                "document.getElementById('loc-qty').value = '300';"
                "document.getElementById('loc-submit').click(); return true")
        app.wait_until("!document.getElementById('locate-quote').classList.contains('hidden')", timeout=15)
        self.assertEqual(app.run(f"return {text_of('lq-symbol')}").strip(), "GME")
        issues = platform.requests("POST", "/api/shortlocate/issue")
        self.assertEqual([r["target"] for r in issues], ["/api/shortlocate/issue?accountId=1001&symbol=GME&quantity=300"])
        app.run("document.getElementById('lq-accept').click(); return true")
        app.wait_until(f"{text_of('locate-body')}.includes('ACCEPTED')", timeout=15)
        self.assertEqual(len(platform.requests("POST", "/api/shortlocate/accept")), 1)

        # The account switch from the toolbar.
        app.run("const s = document.getElementById('account-select'); s.value = '1002';"
                "s.dispatchEvent(new Event('change')); return true")
        app.wait_until("(await window.vantorel.invoke('get_state')).state.current_account.id === '1002'", timeout=15)
        switches = platform.requests("POST", "/api/accounts/switch")
        self.assertEqual(switches[-1]["target"], "/api/accounts/switch?accountId=1002")


class RefusedHotkeyTest(DxTradeSessionTest):
    """Hotkey orders the back end refuses never reach the platform: one over the share limit, one
    priced off a quote older than the limit (the simulator's quote stands still once sent)."""

    EXTRA_CONFIG = ('[risk]\nmax_order_shares = 5\nmax_quote_age_seconds = 1\n'
                    '[[hotkeys]]\nkey = "Shift+B"\naction = "limit_buy"\nquantity = 50.0\n'
                    '[[hotkeys]]\nkey = "Shift+N"\naction = "limit_buy"\nquantity = 1.0\n')

    def test_trading_session(self):
        pass  # the session of the base class, with these settings, is not this test's business

    def test_refused_hotkey_orders_never_reach_the_platform(self):
        app, platform = self.app, self.platform
        dismiss_splash(app)
        app.run("document.getElementById('connect-btn').click(); return true")
        app.wait_until("(await import('/store.js')).connected", timeout=30)
        app.run("document.getElementById('ob-symbol').focus(); return true")
        app.keys(*"AAPL")
        app.wait_until("(await import('/store.js')).currentPrices.has('AAPL')", timeout=15)
        app.run("document.activeElement.blur(); return true")

        # Fifty shares against a limit of five.
        app.keys(("\ue008", "B"))
        app.wait_until(f"{text_of('ob-status')}.startsWith('Error: Order refused: 50 shares exceeds')", timeout=15)
        self.assertEqual(app.run(f"return {text_of('ob-status')}"),
                         "Error: Order refused: 50 shares exceeds the 5-share limit per order")

        # One share at the bid once the quote has gone quiet past the one-second limit; the quote
        # line says so first.
        app.wait_until("document.getElementById('ob-quote').classList.contains('stale')", timeout=15)
        app.keys(("\ue008", "N"))
        app.wait_until(f"{text_of('ob-status')}.startsWith('Error: Order refused: the AAPL quote is')", timeout=15)
        self.assertRegex(app.run(f"return {text_of('ob-status')}"),
                         r"^Error: Order refused: the AAPL quote is \d+\.\d s old \(limit 1 s\)$")

        self.assertEqual(platform.requests("POST", "/api/orders/single"), [])
        self.assertEqual(platform.requests("POST", "/api/prospectiveMetrics/orders/single"), [])

        # A fresh quote: the same key now sends its order.
        platform.call("POST", "/__sim/quote", {"symbol": "AAPL", "bid": 150.0, "ask": 150.05})
        app.wait_until("(await import('/store.js')).currentPrices.get('AAPL').bid === 150", timeout=15)
        app.keys(("\ue008", "N"))
        app.wait_until(f"{text_of('ob-status')} === 'Bought 1 AAPL @ 150'", timeout=15)
        self.assertEqual(len(platform.requests("POST", "/api/orders/single")), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
