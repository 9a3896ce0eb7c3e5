#!/usr/bin/env python3
"""The trading page in the real window: the start splash gives way to a key, Escape opens the
settings dialog even from a text field, saving the dialog writes config.toml and the secret store
(never the password into the page), `t` cycles and saves the theme, and screenshots of the five
themes and of a busy session rendered by WebKitGTK itself (tests/artifacts/window/).

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both).
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KEY_ESCAPE, App, CommandError  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
SHOTS = REPO / "tests" / "artifacts" / "window"
THEMES = ["default", "terminal", "cyberpunk", "blood", "metal"]


def splash_open(app):
    return app.run("return !document.getElementById('hotkey-splash').classList.contains('hidden')")


def dismiss_splash(app):
    app.wait_until("(await import('/splash.js')).splashOpen")
    time.sleep(0.1)  # the splash ignores keys in its first 50 ms
    app.keys("\ue008")  # Shift: consumed by the splash, does nothing else
    app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')")


def secret(name):
    """The entry as another program reads it from the secret store."""
    result = subprocess.run(["secret-tool", "lookup", "service", "vantorel", "username", name, "target", "default"],
                            capture_output=True, text=True, timeout=20)
    return result.stdout if result.returncode == 0 else None


def emit(app, event, payload):
    """Delivers a back-end event through the bridge's own receiving end, as the shell does."""
    app.run("window.__vantorelReceive(arguments[0]); return true;",
            json.dumps({"kind": "event", "event": event, "payload": payload}))


class PageTest(unittest.TestCase):
    def test_splash_shows_at_start_and_a_key_dismisses_it(self):
        with App() as app:
            app.wait_until("(await import('/splash.js')).splashOpen")
            self.assertTrue(splash_open(app))
            time.sleep(0.1)
            app.keys("t")
            app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')")
            # The dismissing key did nothing else: no theme change.
            self.assertIsNone(app.run("return document.documentElement.getAttribute('data-theme')"))
            app.keys("?")
            self.assertTrue(app.wait_until("(await import('/splash.js')).splashOpen"))

    def test_escape_opens_the_dialog_even_from_a_text_field(self):
        with App() as app:
            dismiss_splash(app)
            # The order bar is visible only while connected; show it to have its symbol field.
            app.run("document.getElementById('order-bar').classList.remove('hidden');"
                    "document.getElementById('ob-symbol').focus(); return true;")
            app.keys("a", "b")
            self.assertEqual(app.run("return document.getElementById('ob-symbol').value"), "ab")
            app.keys(KEY_ESCAPE)
            app.wait_until("!document.getElementById('config-modal').classList.contains('hidden')")
            self.assertEqual(app.run("return document.activeElement.id"), "cfg-url")
            app.keys(KEY_ESCAPE)
            app.wait_until("document.getElementById('config-modal').classList.contains('hidden')")
            self.assertFalse(app.config_path.exists(), "closing with Escape must not save")

    def test_saving_settings_and_cycling_themes(self):
        with App() as app:
            try:
                app.invoke("get_config")
            except CommandError as error:
                # Until the application's commands are wired into the window, there is nothing to save to.
                self.skipTest(f"the window does not offer the settings commands yet: {error}")
            dismiss_splash(app)
            app.keys(KEY_ESCAPE)
            app.wait_until("!document.getElementById('config-modal').classList.contains('hidden')")
            app.keys(*"  https://dx.example.com ")   # typed into the focused URL field
            app.run("document.getElementById('cfg-user').focus(); return true;")
            app.keys(*" trader1 ")
            app.run("document.getElementById('cfg-pass').focus(); return true;")
            app.keys(*" pa ss ")
            app.run("document.getElementById('cfg-account').focus(); return true;")
            app.keys(*"DX-1001", "\ue007")  # Enter submits the form
            app.wait_until("document.getElementById('status-text').textContent === 'Config saved'")
            self.assertTrue(app.run("return document.getElementById('config-modal').classList.contains('hidden')"))

            config = tomllib.loads(app.config_path.read_text())
            self.assertEqual(config["broker"]["base_url"], "https://dx.example.com")
            self.assertEqual(config["account"]["id"], "DX-1001")
            text = app.config_path.read_text()
            self.assertNotIn("trader1", text)
            self.assertNotIn("pa ss", text)
            self.assertEqual(secret("username"), "trader1")
            self.assertEqual(secret("password"), " pa ss ")  # the password is kept as typed

            # Reopened: the stored password never comes back into the page; empty keeps it.
            app.keys(KEY_ESCAPE)
            app.wait_until("!document.getElementById('config-modal').classList.contains('hidden')")
            self.assertEqual(app.run("return document.getElementById('cfg-pass').value"), "")
            self.assertTrue(app.run("return !document.getElementById('cfg-pass-note').classList.contains('hidden')"))
            SHOTS.mkdir(parents=True, exist_ok=True)
            app.screenshot(SHOTS / "settings.png")
            app.run("document.getElementById('cfg-save').click(); return true;")
            app.wait_until("document.getElementById('config-modal').classList.contains('hidden')")
            self.assertEqual(secret("password"), " pa ss ")

            # t cycles through the five themes and saves each; default removes the key.
            for name in THEMES[1:] + THEMES[:1]:
                app.keys("t")
                app.wait_until("(document.documentElement.getAttribute('data-theme') || 'default') === arguments[0]", name)
                deadline = time.monotonic() + 10
                while tomllib.loads(app.config_path.read_text()).get("theme", "default") != name:
                    self.assertLess(time.monotonic(), deadline, f"theme {name} not saved")
                    time.sleep(0.05)
            self.assertNotIn("theme", tomllib.loads(app.config_path.read_text()))
            self.assertEqual(app.invoke("get_config")["password"], "")


class HotkeyTest(unittest.TestCase):
    """WebKitGTK's own key values reach the default bindings of a configuration without hotkeys."""

    def test_default_bindings_are_reached_by_real_keys(self):
        home = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-e2e-keys."))
        try:
            config = home / ".config" / "vantorel" / "config.toml"
            config.parent.mkdir(parents=True)
            config.write_text('[broker]\nbroker_type = "dxtrade"\nbase_url = "https://dx.example.com"\n'
                              '[account]\nallow_live = false\n')
            with App(home=home) as app:
                self.assertEqual([b["key"] for b in app.invoke("get_hotkeys")],
                                 ["Shift+!", "Shift+@", "Alt+1", "Alt+2", "Shift+C", "Shift+X"])
                dismiss_splash(app)
                app.run("document.getElementById('order-bar').classList.remove('hidden');"
                        "document.getElementById('ob-symbol').value = 'AAPL'; return true;")
                # Disconnected, a binding answers "Not connected"; an unbound key leaves the line alone.
                for chord in [("\ue008", "!"), ("\ue00a", "1"), ("\ue008", "X")]:
                    app.run("(await import('/status.js')).setObStatus(''); return true;")
                    app.keys(chord)
                    app.wait_until("document.getElementById('ob-status').textContent === 'Not connected'")
                app.run("(await import('/status.js')).setObStatus(''); return true;")
                app.keys(("\ue008", "Z"))
                time.sleep(0.2)
                self.assertEqual(app.run("return document.getElementById('ob-status').textContent"), "")
        finally:
            shutil.rmtree(home, ignore_errors=True)


class WindowScreenshots(unittest.TestCase):
    """The real window's rendering of a working session in each theme and of a busy one."""

    def test_themes_and_busy_session(self):
        state = json.loads(subprocess.run(["node", str(REPO / "tests" / "web" / "busy_session.js"), "20", "60"],
                                          capture_output=True, text=True, check=True, timeout=30).stdout)
        small = json.loads(subprocess.run(["node", str(REPO / "tests" / "web" / "busy_session.js"), "6", "14"],
                                          capture_output=True, text=True, check=True, timeout=30).stdout)
        SHOTS.mkdir(parents=True, exist_ok=True)
        with App() as app:
            dismiss_splash(app)
            emit(app, "connection-status", {"connected": True, "account": "DX-1001", "status": "Connected"})
            emit(app, "state-update", {"state": small})
            app.run("document.getElementById('ob-symbol').value = 'AAPL';"
                    "(await import('/order_bar.js')).updateSymbolDisplay('AAPL', 'Apple Inc.', 'ETB'); return true;")
            for name in THEMES:
                app.run("(await import('/themes.js')).applyTheme(arguments[0]); return true;", name)
                time.sleep(0.1)
                shot = app.screenshot(SHOTS / f"theme-{name}.png")
                self.assertGreater(shot.stat().st_size, 10000)
            app.run("(await import('/themes.js')).applyTheme('default'); return true;")
            emit(app, "state-update", {"state": state})
            emit(app, "short-locate-destinations", ["ABC_SHORT_LOCATE", "WEDBUSH_SHORT_LOCATE"])
            expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 25))
            emit(app, "short-locate-update", {
                "id": "L4", "symbol": "SOFI", "requestedQuantity": 5000, "destination": "ABC_SHORT_LOCATE",
                "status": "QUOTED", "createdAt": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                "quote": {"availableQuantity": 5000, "ratePerShare": 0.0325, "totalCost": 162.5, "expiresAt": expires}})
            app.run("document.activeElement.blur(); return true;")
            self.assertTrue(app.run("return !document.getElementById('locate-quote').classList.contains('hidden')"))
            self.assertEqual(app.run("return document.getElementById('ord-count').textContent"), "60")
            self.assertFalse(app.run("return document.documentElement.scrollHeight > window.innerHeight"))
            shot = app.screenshot(SHOTS / "busy.png")
            self.assertGreater(shot.stat().st_size, 10000)


if __name__ == "__main__":
    unittest.main(verbosity=2)
