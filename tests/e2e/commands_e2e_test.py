#!/usr/bin/env python3
"""The application's commands and events through the real window, starting without a
configuration file: what the page sees before anything is set up.

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both).
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, CommandError, SharedAppTest  # noqa: E402

NO_CONFIG = "No config loaded. Press Escape to configure."


class NoConfigurationTest(SharedAppTest):
    def test_connect_without_configuration(self):
        with self.assertRaises(CommandError) as caught:
            self.app.invoke("connect")
        self.assertEqual(str(caught.exception), NO_CONFIG)
        self.assertEqual(self.app.invoke("get_state"), {"connected": False, "account": None, "state": None})
        self.assertFalse(self.app.config_path.exists())

    def test_get_config_without_a_file(self):
        self.assertEqual(self.app.invoke("get_config"), {
            "broker_type": "dxtrade", "base_url": "", "username": "", "password": "", "gateway_address": "",
            "client_id": None, "account_id": "", "allow_live": False, "theme": None, "password_saved": False,
            # The risk settings: limits off, the two order guards at their defaults.
            "max_order_shares": None, "max_order_value": None, "price_band_percent": None, "max_day_loss": None,
            "max_quote_age_seconds": 5, "duplicate_window_seconds": 2,
            # Every alert on at the default volume.
            "alerts": {"fill": True, "partial_fill": True, "rejection": True, "stream_lost": True,
                       "volume": 0.6, "notify": True},
            # Delayed quotes are stale for quote-priced orders until the trader allows them.
            "allow_delayed_quotes": False,
            # The tape shows every print and marks blocks from 10,000 shares.
            "prints_min_size": 0, "prints_large_size": 10000,
            # The page's name of each connector.
            "broker_labels": {"dxtrade": "dxTrade", "ibkr": "IBKR", "demo": "Demo"},
        })
        self.assertEqual(self.app.invoke("get_hotkeys"), [])
        self.assertFalse(self.app.config_path.exists())

    def test_commands_that_need_a_connection(self):
        cases = [
            ("switch_account", {"accountId": "ACC-1"},
             "Blocked: ACC-1 is a live account (enable Allow Live Accounts in config)"),
            ("cancel_order", {"orderChainId": "1"}, "Not connected"),
            ("subscribe_quotes", {"symbols": ["AAPL"]}, "Not connected"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command):
                with self.assertRaises(CommandError) as caught:
                    self.app.invoke(command, args)
                self.assertEqual(str(caught.exception), text)

    def test_arguments_are_checked_before_a_command_runs(self):
        for command, args, key in [("save_theme", {}, "theme"), ("save_theme", {"theme": 3}, "theme"),
                                   ("switch_account", {"accountId": None}, "accountId"),
                                   ("save_config", {"config": {"base_url": ""}}, "config")]:
            with self.subTest(command=command, args=args):
                with self.assertRaises(CommandError) as caught:
                    self.app.invoke(command, args)
                self.assertTrue(str(caught.exception).startswith(f"invalid args `{key}` for command `{command}`"),
                                str(caught.exception))
        self.assertFalse(self.app.config_path.exists())

    def test_events_reach_listeners_until_they_unlisten(self):
        received = self.app.run("""
            const seen = [];
            const unlisten = window.vantorel.listen('connection-status', (payload, name) => seen.push([name, payload]));
            await window.vantorel.invoke('disconnect');
            const deadline = Date.now() + 10000;
            while (seen.length < 1 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
            unlisten();
            await window.vantorel.invoke('disconnect');
            await new Promise((r) => setTimeout(r, 300));
            return seen;""")
        self.assertEqual(received, [["connection-status", {"connected": False, "account": None, "status": "Disconnected"}]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
