#!/usr/bin/env python3
"""The real vantorel-gui window: title and geometry, the bridge from the page's side, the page's
origin and its content security policy, and the end of the process when the window closes.

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both).
"""
import http.server
import os
import pathlib
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, CommandError, SharedAppTest  # noqa: E402

VERSION = "0.9.341 (17f9e1d6)"
CSP = "default-src 'self'; style-src 'self' 'unsafe-inline';"
ARTIFACTS = pathlib.Path(os.environ.get("VANTOREL_E2E_ARTIFACTS", pathlib.Path.cwd() / "e2e-artifacts"))


class LoopbackServer:
    """A plain HTTP server on 127.0.0.1 that records every request it gets."""

    def __init__(self):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = b"<html><body>outside</body></html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ShellTest(SharedAppTest):
    def test_window_title_size_and_minimum(self):
        window = self.app.window()
        self.assertEqual(window["title"], "vantorel v" + VERSION)
        self.assertEqual((window["width"], window["height"]), (1000, 620))
        self.assertEqual((window["min_width"], window["min_height"]), (900, 500))
        self.assertEqual(self.app.run("return document.title"), "vantorel")
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        shot = self.app.screenshot(ARTIFACTS / "window.png")
        self.assertEqual(shot.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")

    def test_get_version_through_the_bridge(self):
        self.assertEqual(self.app.invoke("get_version"), VERSION)
        self.assertEqual(self.app.invoke("get_version", {}), VERSION)
        self.assertEqual(self.app.invoke("get_version", None), VERSION)

    def test_bridge_object_is_frozen_and_global(self):
        facts = self.app.run("""
            const before = window.vantorel;
            try { window.vantorel = {invoke: () => 'fake'}; } catch (e) {}
            try { window.vantorel.invoke = () => 'fake'; } catch (e) {}
            return {
              same: window.vantorel === before,
              frozen: Object.isFrozen(window.vantorel),
              keys: Object.keys(window.vantorel).sort(),
              version: await window.vantorel.invoke('get_version'),
            };""")
        self.assertEqual(facts, {"same": True, "frozen": True, "keys": ["invoke", "listen"], "version": VERSION})

    def test_bridge_rejects_what_it_cannot_run(self):
        cases = [
            ("no_such_command", None, "command no_such_command not found"),
            ("get_version", "not an object", "invalid args for command get_version: expected an object"),
            ("get_version", [1, 2], "invalid args for command get_version: expected an object"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command, args=args):
                with self.assertRaises(CommandError) as caught:
                    self.app.invoke(command, args)
                self.assertEqual(str(caught.exception), text)

    def test_many_calls_in_flight_are_matched_by_id(self):
        results = self.app.run("""
            const calls = [];
            for (let i = 0; i < 50; ++i) {
              calls.push(window.vantorel.invoke(i % 2 ? 'get_version' : 'no_such_command')
                .then((v) => 'ok:' + v, (e) => 'err:' + e));
            }
            return await Promise.all(calls);""")
        for i, result in enumerate(results):
            self.assertEqual(result, "ok:" + VERSION if i % 2 else "err:command no_such_command not found")

    def test_listen_returns_an_unlisten_function(self):
        kind = self.app.run("""
            const unlisten = window.vantorel.listen('connection-status', () => {});
            const kind = typeof unlisten;
            unlisten();
            unlisten();
            return kind;""")
        self.assertEqual(kind, "function")

    def test_assets_carry_the_policy_and_no_caching(self):
        responses = self.app.run("""
            const out = {};
            for (const path of ['/', '/index.html', '/main.js', '/styles.css', '/missing.js', '/../index.html']) {
              const r = await fetch(path);
              out[path] = {status: r.status, type: r.headers.get('content-type'),
                           csp: r.headers.get('content-security-policy'), cache: r.headers.get('cache-control')};
            }
            return out;""")
        expected_types = {"/": "text/html; charset=utf-8", "/index.html": "text/html; charset=utf-8",
                          "/main.js": "text/javascript; charset=utf-8", "/styles.css": "text/css; charset=utf-8"}
        for path, response in responses.items():
            with self.subTest(path=path):
                self.assertEqual(response["csp"], CSP)
                self.assertEqual(response["cache"], "no-store")
                if path in expected_types:
                    self.assertEqual(response["status"], 200)
                    self.assertEqual(response["type"], expected_types[path])
        self.assertEqual(responses["/missing.js"]["status"], 404)

    def test_page_cannot_reach_or_navigate_to_other_origins(self):
        server = LoopbackServer()
        try:
            outcome = self.app.run("""
                const url = arguments[0];
                const attempts = {};
                try { await fetch(url + '/fetch'); attempts.fetch = 'allowed'; }
                catch (e) { attempts.fetch = 'blocked'; }
                const image = new Image();
                attempts.image = await new Promise((resolve) => {
                  image.onload = () => resolve('allowed');
                  image.onerror = () => resolve('blocked');
                  image.src = url + '/image.png';
                });
                window.location.href = url + '/navigate';
                await new Promise((resolve) => setTimeout(resolve, 500));
                attempts.location = window.location.href;
                return attempts;""", server.url)
            self.assertEqual(outcome, {"fetch": "blocked", "image": "blocked",
                                       "location": "app://localhost/index.html"})
            self.assertEqual(server.requests, [])
            self.assertEqual(self.app.invoke("get_version"), VERSION)
        finally:
            server.close()

    def test_replies_survive_a_reload_and_the_bridge_comes_back(self):
        self.app.reload()
        # The reloaded page gets a fresh bridge whose ids start again at 1.
        for _ in range(3):
            self.assertEqual(self.app.invoke("get_version"), VERSION)
        self.assertTrue(self.app.run("return Object.isFrozen(window.vantorel)"))


class ReloadTest(unittest.TestCase):
    def test_replies_for_a_reloaded_page_are_dropped(self):
        # The old page leaves 100 get_config calls behind; each holds the configuration lock while it
        # reads the secret store, so their replies trickle in for a while after the reload. The new
        # page's ids start at 1 again: its save_theme calls queue behind the same lock, and a stale
        # reply with the same id would settle them with a configuration instead of null. Two hundred
        # keyring round trips in a row can outlast the usual script limit on a busy machine.
        with App() as app:
            app.reload("for (let i = 0; i < 100; ++i) window.vantorel.invoke('get_config');")
            outcome = app.run("""
                const calls = [];
                for (let i = 0; i < 100; ++i) {
                  calls.push(window.vantorel.invoke('save_theme', {theme: ''}).catch((e) => 'error:' + e));
                }
                const results = await Promise.all(calls);
                return {wrong: results.filter((v) => v !== null),
                        badge: document.getElementById('version-badge').textContent};""", timeout=90)
            self.assertEqual(outcome, {"wrong": [], "badge": "v" + VERSION})
            self.assertFalse(app.config_path.exists())


class WebProcessTest(unittest.TestCase):
    def test_page_is_reloaded_after_its_web_process_dies(self):
        with App(env={"VANTOREL_DEBUG": "1"}) as app:
            web = [pid for pid, name in app.processes().items() if name.startswith("WebKitWebProces")]
            self.assertEqual(len(web), 1, app.processes())
            os.kill(web[0], signal.SIGKILL)
            # WebDriver ends its session when the page crashes, so the app's own lines tell.
            deadline = time.monotonic() + 30
            while "[shell] page loaded again" not in app.driver_log() and time.monotonic() < deadline:
                time.sleep(0.1)
            log = app.driver_log()
            self.assertIn("[shell] the page's web process crashed; reloading the page", log)
            self.assertIn("[shell] page loaded again", log)
            processes = app.processes()
            self.assertIn("vantorel-gui", processes.values())
            self.assertEqual(sum(name.startswith("WebKitWebProces") for name in processes.values()), 1, processes)
            self.assertNotIn(web[0], processes)


class CloseTest(unittest.TestCase):
    def test_close_window_ends_the_process(self):
        with App() as app:
            self.assertEqual(app.invoke("get_version"), VERSION)
            # The page goes away with the window, so the call is sent after the script has answered.
            app.run("setTimeout(() => window.vantorel.invoke('close_window'), 100); return true;")
            self.assertTrue(app.wait_for_exit(), "vantorel-gui still runs after close_window")

    def test_page_window_close_ends_the_process(self):
        with App() as app:
            app.run("setTimeout(() => window.close(), 100); return true;")
            self.assertTrue(app.wait_for_exit(), "vantorel-gui still runs after window.close()")


if __name__ == "__main__":
    unittest.main(verbosity=2)
