#!/usr/bin/env python3
"""One window per configuration, and a window that opens where it was left.

A second start on the same configuration (the same HOME) hands over to the running app, whose
window comes to the front, and ends at once; a start on another configuration is an app of its
own. The window's size and position and the tables' split are restored from ui_state.json beside
the configuration and written back as they change.

Run inside tests/support/with-keyring (a private D-Bus session, which the single-instance check
uses) with VANTOREL_GUI naming the executable (CTest does both).
"""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, _Display  # noqa: E402


def wait_for(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def geometry(window_id):
    """(x, y, width, height) of an X window, from xwininfo."""
    info = subprocess.run(["xwininfo", "-id", window_id], env={**os.environ, "DISPLAY": _Display.name},
                          capture_output=True, text=True, timeout=10).stdout
    value = lambda label: int(re.search(label + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))


def app_env(home):
    env = dict(os.environ)
    env.update({"DISPLAY": _Display.name, "HOME": str(home), "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"})
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("VANTOREL_AUTOMATION", None)
    return env


class SingleInstanceTest(unittest.TestCase):
    def test_a_second_start_on_the_same_configuration_brings_the_first_to_the_front(self):
        with App() as app:
            second = subprocess.run([app.binary], env=app_env(app.home), capture_output=True, text=True, timeout=60)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIn("already running on this configuration", second.stderr)
            self.assertTrue(wait_for(lambda: "bringing the window to the front" in app.driver_log()), app.driver_log())
            # The first app goes on as it was.
            self.assertEqual(app.run("return 1 + 1"), 2)

            # Another configuration is another app: it stays up.
            other = tempfile.mkdtemp(prefix="vantorel-other-")
            try:
                third = subprocess.Popen([app.binary], env=app_env(other), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, start_new_session=True)
                try:
                    self.assertFalse(wait_for(lambda: third.poll() is not None, 5), third.stderr.read() if third.poll() is not None else "")
                finally:
                    third.terminate()
                    third.wait(15)
            finally:
                shutil.rmtree(other, ignore_errors=True)


class RememberedWindowTest(unittest.TestCase):
    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-layout-"))
        self.layout = self.home / ".config" / "vantorel" / "ui_state.json"
        self.layout.parent.mkdir(parents=True)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def saved(self):
        try:
            return json.loads(self.layout.read_text())
        except (OSError, ValueError):
            return {}

    def test_size_position_and_split_come_back_and_follow_changes(self):
        self.layout.write_text(json.dumps({"window": {"width": 1111, "height": 666, "x": 40, "y": 30, "maximized": False},
                                           "table_split": 0.3, "kept": {"by": "another part"}}))
        with App(home=str(self.home)) as app:
            window = app.window()
            self.assertEqual(geometry(window["id"]), (40, 30, 1111, 666))
            # The page restores it at the end of its start-up.
            app.wait_until("document.getElementById('positions-section').style.flex !== ''")
            share = app.run("""
                const usable = document.getElementById('main-area').clientHeight - document.getElementById('resize-handle').offsetHeight;
                return document.getElementById('positions-section').offsetHeight / usable;""")
            self.assertAlmostEqual(share, 0.3, delta=0.01)

            # Moved and resized (WebDriver's window rect moves the real window): written back
            # once it settles, beside the page's keys.
            app._request("POST", f"/session/{app.session}/window/rect", {"x": 70, "y": 50, "width": 1180, "height": 700})
            self.assertTrue(wait_for(lambda: geometry(window["id"]) == (70, 50, 1180, 700)), geometry(window["id"]))
            self.assertTrue(wait_for(lambda: self.saved().get("window", {}).get("width") == 1180), self.saved())
            self.assertEqual(self.saved()["window"], {"width": 1180, "height": 700, "x": 70, "y": 50, "maximized": False})
            app.invoke("save_ui_state", {"state": {"table_split": 0.45}})
            self.assertEqual(self.saved()["table_split"], 0.45)
            self.assertEqual(self.saved()["kept"], {"by": "another part"})
            self.assertEqual(self.saved()["window"]["width"], 1180)

        with App(home=str(self.home)) as app:
            self.assertEqual(geometry(app.window()["id"]), (70, 50, 1180, 700))
            self.assertEqual(app.invoke("get_ui_state")["state"]["table_split"], 0.45)

    def test_an_implausible_saved_size_opens_the_default_window(self):
        self.layout.write_text(json.dumps({"window": {"width": 10, "height": "big", "x": 0, "y": 0}}))
        with App(home=str(self.home)) as app:
            window = app.window()
            self.assertEqual((window["width"], window["height"]), (1000, 620))


if __name__ == "__main__":
    unittest.main()
