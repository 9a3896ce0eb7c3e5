#!/usr/bin/env python3
"""The demo in the real window: VANTOREL_DEMO=1 starts vantorel-sim as a child, the window logs into
it through the DXtrade connector, and the trader can trade with the keyboard, while the trader's own
configuration file, secret store and order journal stay exactly as they were.

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both).
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KEY_SHIFT, App  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
SHOTS = REPO / "tests" / "artifacts" / "window"
BANNER = "DEMO \u2014 simulated market, no real money"
TRADER_CONFIG = '[broker]\nbroker_type = "dxtrade"\nbase_url = "https://dx.example.com"\n# my notes\n'


def keyring_items():
    """Every vantorel item in the secret store, as another program sees them."""
    found = subprocess.run(["secret-tool", "search", "--all", "--unlock", "service", "vantorel"],
                           capture_output=True, text=True, timeout=20)
    return sorted(line for line in (found.stdout + found.stderr).splitlines()
                  if not line.startswith(("created", "modified")))


def store_secret(entry, value):
    subprocess.run(["secret-tool", "store", "--label", f"{entry}@vantorel", "service", "vantorel",
                    "username", entry, "target", "default"], input=value, text=True, check=True, timeout=20)


def text_of(app, element_id):
    return app.run("return document.getElementById(arguments[0]).textContent", element_id)


def type_symbol(app, symbol):
    app.run("const input = document.getElementById('ob-symbol'); input.focus(); input.select(); return true;")
    app.keys(*symbol)
    app.run("document.activeElement.blur(); return true;")


def position_quantity(app, symbol):
    return app.run("""
        for (const row of document.querySelectorAll('#positions-body tr')) {
          if (row.cells[0] && row.cells[0].textContent === arguments[0]) return row.cells[1].textContent;
        }
        return null;""", symbol)


def rejection(app, symbol):
    """[status, reason] of the symbol's rejected order in the orders table, or None."""
    return app.run("""
        for (const row of document.querySelectorAll('#orders-body tr')) {
          if (!row.cells[0] || row.cells[0].textContent !== arguments[0]) continue;
          for (const cell of row.cells) {
            if (cell.textContent === 'REJECTED') return [cell.textContent, cell.title];
          }
        }
        return null;""", symbol)


class DemoSessionTest(unittest.TestCase):
    def test_trading_on_the_simulated_market_leaves_the_traders_files_alone(self):
        home = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-e2e-demo."))
        config = home / ".config" / "vantorel" / "config.toml"
        config.parent.mkdir(parents=True)
        config.write_text(TRADER_CONFIG)
        store_secret("username", "real-trader")
        store_secret("password", "real password")
        keyring_before = keyring_items()
        config_before = (config.read_bytes(), config.stat().st_mtime_ns)

        with App(home=home, env={"VANTOREL_DEMO": "1"}) as app:
            self.assertIn("DEMO", app.window()["title"])
            app.wait_until("document.getElementById('status-dot').className === 'connected'", timeout=90)
            self.assertEqual(text_of(app, "demo-banner-text"), BANNER)
            # Every step of the connect reached the page through the real bridge, in order, each
            # done; the list went away with the connection.
            steps = app.run("""return [...document.querySelectorAll('#connect-steps li')]
                .map((row) => [row.dataset.step, row.className]);""")
            self.assertEqual(steps, [[name, "connect-step done"] for name in (
                "simulator", "page", "login", "push_channel", "snapshot", "account", "routes")])
            self.assertFalse(app.run("return document.getElementById('connect-steps').checkVisibility()"))
            self.assertTrue(app.run("return !document.getElementById('demo-banner').classList.contains('hidden')"))
            simulators = [pid for pid, name in app.processes().items() if name == "vantorel-sim"]
            self.assertEqual(len(simulators), 1, app.processes())
            # Nothing of the trader's settings is shown or used.
            self.assertNotEqual(app.invoke("get_config")["username"], "real-trader")

            if app.run("return (await import('/splash.js')).splashOpen"):
                time.sleep(0.1)  # the splash ignores keys in its first 50 ms
                app.keys(KEY_SHIFT)
            app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')")

            type_symbol(app, "AAPL")
            app.wait_until("/[0-9]/.test(document.getElementById('ob-quote').textContent)", timeout=30)
            # The simulated market moves by itself: the quote on screen changes without any action.
            first_quote = text_of(app, "ob-quote")
            self.assertTrue(_wait(lambda: text_of(app, "ob-quote") not in (first_quote, ""), 30),
                            f"the AAPL quote stayed at {first_quote!r}")

            app.keys((KEY_SHIFT, "B"))  # the demo's market buy, the bar's quantity (1)
            self.assertTrue(_wait(lambda: text_of(app, "ob-status").startswith("Bought"), 30), text_of(app, "ob-status"))
            self.assertTrue(_wait(lambda: position_quantity(app, "AAPL") == "1.0", 30), text_of(app, "ob-status"))
            app.wait_until("document.getElementById('m-openpl').textContent !== '--'", timeout=30)

            # Shorting the hard-to-borrow stock without a locate is refused with the platform's reason.
            type_symbol(app, "GME")
            app.wait_until("document.getElementById('ob-borrow').textContent === 'HTB'", timeout=30)
            app.keys((KEY_SHIFT, "S"))
            # The platform takes the order and rejects it; the orders table carries its reason.
            self.assertTrue(_wait(lambda: rejection(app, "GME") is not None, 30), text_of(app, "ob-status"))
            self.assertEqual(rejection(app, "GME"), ["REJECTED", "Short sale not allowed: no locate for GME 1 shares"])
            self.assertIsNone(position_quantity(app, "GME"))

            SHOTS.mkdir(parents=True, exist_ok=True)
            shot = app.screenshot(SHOTS / "demo.png")
            self.assertGreater(shot.stat().st_size, 10000)

            type_symbol(app, "AAPL")
            app.keys((KEY_SHIFT, "S"))  # the demo's market sell: the position goes flat
            self.assertTrue(_wait(lambda: position_quantity(app, "AAPL") in (None, "0.0"), 30),
                            text_of(app, "ob-status"))

            # Settings and theme stay in memory.
            with self.assertRaisesRegex(Exception, "not saved in the demo"):
                app.invoke("save_config", {"config": {
                    "base_url": "https://elsewhere.example", "username": "x", "password": "y",
                    "account_id": "", "allow_live": False}})
            self.assertIsNone(app.invoke("save_theme", {"theme": "metal"}))

            app.run("setTimeout(() => window.vantorel.invoke('close_window'), 100); return true;")
            self.assertTrue(app.wait_for_exit())
        for pid in simulators:
            self.assertTrue(_wait(lambda: not os.path.exists(f"/proc/{pid}"), 10), f"vantorel-sim {pid} outlived the app")

        self.assertEqual((config.read_bytes(), config.stat().st_mtime_ns), config_before)
        self.assertEqual(sorted(p.name for p in config.parent.iterdir()), ["config.toml"])
        self.assertEqual(keyring_items(), keyring_before)


class DemoOfferTest(unittest.TestCase):
    def test_without_a_configuration_the_first_screen_offers_the_demo(self):
        with App() as app:
            app.wait_until("!document.getElementById('demo-offer').classList.contains('hidden')")
            self.assertNotIn("DEMO", app.window()["title"])
            app.run("document.getElementById('demo-start').click(); return true;")
            app.wait_until("document.getElementById('status-dot').className === 'connected'", timeout=90)
            self.assertIn("DEMO", app.window()["title"])
            self.assertEqual(text_of(app, "demo-banner-text"), BANNER)
            self.assertTrue(app.run("return document.getElementById('demo-offer').classList.contains('hidden')"))
            self.assertFalse((app.home / ".config").exists())


def _wait(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
