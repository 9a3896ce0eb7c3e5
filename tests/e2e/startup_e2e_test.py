#!/usr/bin/env python3
"""The command line and start-up of vantorel-gui: help, usage errors, no display, and the debug
switch (the flag, or VANTOREL_DEBUG with any value, even empty).

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both).
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App  # noqa: E402

BINARY = os.environ.get("VANTOREL_GUI", "")
DEBUG_LINE = "[shell] page loaded"


def run_binary(*args, env=None):
    return subprocess.run([BINARY, *args], capture_output=True, text=True, timeout=60,
                          env=env if env is not None else dict(os.environ))


class CommandLineTest(unittest.TestCase):
    def test_help(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                result = run_binary(flag)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith("Quillmere Trader GUI\nUsage: vantorel-gui [OPTIONS]"),
                                result.stdout)
                self.assertRegex(result.stdout, r"--debug +Enable debug logging to stderr")
                self.assertNotIn("--version", result.stdout)

    def test_usage_errors_exit_with_the_parsers_status(self):
        # CLI11's statuses: 109 for arguments it does not expect, 104 for a value it cannot read.
        for args, status, text in [(("--bogus",), 109, "--bogus"), (("extra",), 109, "extra"),
                                   (("--debug=maybe",), 104, "maybe")]:
            with self.subTest(args=args):
                result = run_binary(*args)
                self.assertEqual(result.returncode, status)
                self.assertIn(text, result.stderr)
                self.assertIn("Run with --help for more information.", result.stderr)

    def test_no_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = run_binary(env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Failed to run the application: cannot open the display", result.stderr)


class DebugSwitchTest(unittest.TestCase):
    def debug_lines_shown(self, args=(), env=None):
        with App(args=args, env=env) as app:
            self.assertEqual(app.invoke("get_version"), "0.9.341 (17f9e1d6)")
            return DEBUG_LINE in app.driver_log()

    def test_debug_flag_and_variable(self):
        without = {"VANTOREL_DEBUG": None}
        self.assertTrue(self.debug_lines_shown(args=["--debug"], env=without))
        self.assertTrue(self.debug_lines_shown(env={"VANTOREL_DEBUG": ""}))
        self.assertTrue(self.debug_lines_shown(env={"VANTOREL_DEBUG": "0"}))
        self.assertFalse(self.debug_lines_shown(env=without))


if __name__ == "__main__":
    unittest.main(verbosity=2)
