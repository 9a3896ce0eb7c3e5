#!/usr/bin/env python3
"""Settings through the real window and the real secret store: saving the configuration and the
theme, what the next start reads back, and the start-up move of file credentials into the store.

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both).
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, KEY_ESCAPE  # noqa: E402

NO_CONFIG = "No config loaded. Press Escape to configure."


def stored_secret(entry):
    """The secret-store entry ("username" or "password") of service vantorel, or None."""
    found = subprocess.run(["secret-tool", "lookup", "service", "vantorel", "username", entry],
                           capture_output=True, text=True, timeout=20)
    return found.stdout if found.returncode == 0 else None


def _wait_for_lines(app, marker, count, timeout=20):
    """The app's diagnostic lines holding `marker` (time stamps cut off), once there are `count`."""
    deadline = time.monotonic() + timeout
    while True:
        lines = [line[line.index(marker):] for line in app.driver_log().splitlines() if marker in line]
        if len(lines) >= count or time.monotonic() > deadline:
            return lines
        time.sleep(0.1)


class SettingsTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="vantorel-e2e-settings.")
        self.addCleanup(self.home.cleanup)

    def test_save_config_then_save_theme_write_the_file(self):
        dialog = {"broker_type": "ibkr", "base_url": "", "username": "trader", "password": "s3cret pass",
                  "gateway_address": "127.0.0.1:4002", "client_id": 7, "account_id": "DU123", "allow_live": False}
        with App(home=self.home.name) as app:
            self.assertIsNone(app.invoke("save_config", {"config": dialog}))
            written = app.config_path.read_text()
            self.assertIn('broker_type = "ibkr"', written)
            self.assertIn('id = "DU123"', written)
            self.assertNotIn("s3cret", written)
            self.assertNotIn("theme", written)

            self.assertIsNone(app.invoke("save_theme", {"theme": "metal"}))
            themed = app.config_path.read_text()
            self.assertIn('theme = "metal"', themed)
            self.assertEqual(themed.replace('theme = "metal"\n', "").strip(), written.strip())
        self.assertEqual(stored_secret("username"), "trader")
        self.assertEqual(stored_secret("password"), "s3cret pass")

        # The next start reads what was saved; the page never gets the password back.
        with App(home=self.home.name) as app:
            self.assertEqual(app.invoke("get_config"), {
                "broker_type": "ibkr", "base_url": "", "username": "trader", "password": "",
                "gateway_address": "127.0.0.1:4002", "client_id": 7, "account_id": "DU123", "allow_live": False,
                "theme": "metal", "password_saved": True,
                "max_order_shares": None, "max_order_value": None, "price_band_percent": None,
                "max_day_loss": None, "max_quote_age_seconds": 5.0, "duplicate_window_seconds": 2.0,
                "alerts": {"fill": True, "partial_fill": True, "rejection": True, "stream_lost": True,
                           "volume": 0.6, "notify": True},
                "allow_delayed_quotes": False,
                "prints_min_size": 0, "prints_large_size": 10000,
                "broker_labels": {"dxtrade": "dxTrade", "ibkr": "IBKR", "demo": "Demo"},
            })
            self.assertIsNone(app.invoke("save_theme", {"theme": "default"}))
            self.assertNotIn("theme", app.config_path.read_text())

    def test_start_moves_file_credentials_into_the_secret_store(self):
        path = os.path.join(self.home.name, ".config", "vantorel", "config.toml")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as config:
            config.write('[broker]\nbase_url = "https://dx.example.test"\nusername = "moved-user"\n'
                         'password = "moved-pass"\n')
        with App(home=self.home.name) as app:
            rewritten = app.config_path.read_text()
            self.assertIn('base_url = "https://dx.example.test"', rewritten)
            self.assertNotIn("moved-", rewritten)
            config = app.invoke("get_config")
            self.assertEqual((config["base_url"], config["username"], config["password_saved"]),
                             ("https://dx.example.test", "moved-user", True))
        self.assertEqual(stored_secret("username"), "moved-user")
        self.assertEqual(stored_secret("password"), "moved-pass")

    def test_a_broken_file_is_named_and_kept(self):
        path = os.path.join(self.home.name, ".config", "vantorel", "config.toml")
        os.makedirs(os.path.dirname(path))
        broken = '[broker\nbase_url = "https://dx.example.test"\npassword = "kept"\n'
        with open(path, "w") as config:
            config.write(broken)
        with App(home=self.home.name) as app:
            config = app.invoke("get_config")
            self.assertEqual((config["base_url"], config["theme"]), ("", None))
            # Connect names the file, the line and the reason instead of reading as no file at all.
            with self.assertRaisesRegex(Exception, r"config\.toml.*line 1"):
                app.invoke("connect")
            self.assertEqual(app.config_path.read_text(), broken)


    def test_hotkey_check_reads_the_display_keyboard_layout(self):
        """check_hotkeys asks GDK's keymap of the running display (Xvfb's U.S. layout); the page's
        start-up check writes one diagnostic line per binding problem it finds with it."""
        path = os.path.join(self.home.name, ".config", "vantorel", "config.toml")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as config:
            config.write('[broker]\nbase_url = ""\n\n'
                         '[[hotkeys]]\nkey = "Shift+!"\naction = "limit_buy"\n\n'
                         '[[hotkeys]]\nkey = "!"\naction = "market_buy"\n\n'
                         '[[hotkeys]]\nkey = "\u20ac"\naction = "market_sell"\n\n'
                         '[[hotkeys]]\nkey = "Alt+1"\naction = "limit_sell"\n')
        with App(home=self.home.name) as app:
            answer = app.invoke("check_hotkeys", {"keys": ["!", "1", "a", "F5", "Enter", "ArrowUp", "\u20ac", "Foo", "+"]})
            self.assertEqual({entry["key"]: (entry["known"], entry["plain"], entry["shift"]) for entry in answer}, {
                "!": (True, False, True),       # Shift+1
                "1": (True, True, False),       # the digit row, and the keypad with Num Lock
                "a": (True, True, True),        # a letter is one key with or without Shift
                "F5": (True, True, True),       # its levels all hold F5
                "Enter": (True, True, False),
                "ArrowUp": (True, True, False),
                "\u20ac": (True, False, False),  # no euro sign on a U.S. keyboard
                "Foo": (False, False, False),
                "+": (True, True, True),        # Shift+= and the keypad's plus
            })
            lines = _wait_for_lines(app, "[hotkeys]", 2)
            self.assertEqual(lines, [
                "[hotkeys] ! (market_buy): Cannot be typed as written: ! needs Shift on this layout (bind \"Shift+!\")",
                "[hotkeys] \u20ac (market_sell): Cannot be typed on this keyboard layout",
            ])
            # The dialog lists the same flags next to the bindings (once the start splash has gone
            # by itself: it takes the first key).
            app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')")
            app.keys(KEY_ESCAPE)
            app.wait_until("document.getElementById('cfg-hotkeys-body').rows.length === 4")
            self.assertEqual(app.run("return document.getElementById('cfg-hotkeys-summary').textContent"),
                             "4 bindings, 2 problems")


if __name__ == "__main__":
    unittest.main(verbosity=2)
