"""End-to-end harness: the real vantorel-gui in a virtual X server, driven through WebKitWebDriver.

Python 3 standard library only. Every request and every wait has a time limit, so a test fails
instead of hanging when the app never comes up.

    from harness import App, CommandError

    with App() as app:                        # Xvfb + WebKitWebDriver + vantorel-gui, page loaded
        app.run("return document.title")      # JavaScript in the page; `await` allowed; returns JSON
        app.run("return arguments[0] * 2", 21)
        app.invoke("get_version")             # window.vantorel.invoke; raises CommandError(text)
        app.screenshot("shot.png")            # PNG of the window's page (1000x620 by default)
        app.keys("t", KEY_ESCAPE)             # real key presses through WebDriver's keyboard
        app.wait_until("document.title !== ''")  # a page expression, polled until truthy
        app.window()                          # X window facts: title, width, height, min_width, ...
        app.home                              # the app's HOME (a fresh temporary folder)
        app.config_path                       # HOME/.config/vantorel/config.toml
        app.wait_for_exit()                   # after close_window: True once the process has ended
        app.reload()                          # reloads and waits for the page and its bridge
        app.processes()                       # {pid: name} of the app and its web/network processes

App(binary=None, home=None, env=None, args=()): binary defaults to $VANTOREL_GUI; home to a new
temporary folder (removed on stop unless given); env adds variables for the app (for example
{"VANTOREL_DEBUG": "1"}; None removes one); args are the app's command-line arguments. The app's
standard error (with the driver's) is kept in app.stderr_path; app.driver_log() reads it.

The secret store: run the tests inside tests/support/with-keyring, which gives them a private
D-Bus session with an unlocked gnome-keyring; the app inherits it.

One Xvfb serves every App of a process (started on first use, stopped at exit); each App has its
own WebKitWebDriver, because the driver hands its own environment (HOME, VANTOREL_AUTOMATION) to
the app it launches.
"""

import atexit
import base64
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

REPO = pathlib.Path(__file__).resolve().parents[2]

REQUEST_TIMEOUT = 30      # seconds for one WebDriver request
SCRIPT_TIMEOUT_MS = 15000  # a script in the page (an invoke waits for its command)
START_TIMEOUT = 30        # seconds for the driver, the session and the page to come up


class HarnessError(Exception):
    pass


class CommandError(Exception):
    """A command's promise was rejected; str(error) is the rejection text."""


KEY_ESCAPE = "\ue00c"
KEY_ENTER = "\ue007"
KEY_SHIFT = "\ue008"
KEY_CONTROL = "\ue009"


def _wait(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class _Display:
    """One Xvfb for the whole test process; it picks a free display number itself."""

    process = None
    name = None

    @classmethod
    def get(cls):
        if cls.process is None or cls.process.poll() is not None:
            read_end, write_end = os.pipe()
            cls.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            number = b""
            deadline = time.monotonic() + START_TIMEOUT
            os.set_blocking(read_end, False)
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or cls.process.poll() is not None:
                    os.close(read_end)
                    raise HarnessError("Xvfb did not start")
                try:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
                except BlockingIOError:
                    time.sleep(0.02)
            os.close(read_end)
            cls.name = ":" + number.decode().strip()
            atexit.register(cls.stop)
        return cls.name

    @classmethod
    def stop(cls):
        if cls.process is not None and cls.process.poll() is None:
            cls.process.terminate()
            try:
                cls.process.wait(5)
            except subprocess.TimeoutExpired:
                cls.process.kill()
        cls.process = None


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _process_report(root):
    """One line per process under `root` (itself included): pid, name, state, and where each of its
    threads waits in the kernel."""
    lines, todo = [], [root]
    while todo:
        pid = todo.pop()
        try:
            stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        name, state = stat[stat.find("(") + 1:stat.rfind(")")], stat[stat.rfind(")") + 2]
        waits = []
        for task in sorted(pathlib.Path(f"/proc/{pid}/task").glob("*")):
            try:
                waits.append(f"{(task / 'comm').read_text().strip()}:{(task / 'wchan').read_text().strip() or '-'}")
            except OSError:
                continue
        lines.append(f"  {pid} {name} {state} threads={len(waits)} {' '.join(waits[:12])}\n")
        todo.extend(_children(pid))
    return "".join(lines)


def _children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces; ppid follows the state.
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def _alive(pid):
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] != "Z"


class App:
    def __init__(self, binary=None, home=None, env=None, args=()):
        self.binary = str(binary or os.environ.get("VANTOREL_GUI", ""))
        if not self.binary or not os.access(self.binary, os.X_OK):
            raise HarnessError(f"no vantorel-gui executable at {self.binary!r} (set VANTOREL_GUI)")
        self._own_home = home is None
        self.home = pathlib.Path(home or tempfile.mkdtemp(prefix="vantorel-e2e-home."))
        self.config_path = self.home / ".config" / "vantorel" / "config.toml"
        self.extra_env = dict(env or {})
        self.args = list(args)
        self.driver = None
        self.session = None
        self.port = None
        self.pid = None
        self.stderr_path = self.home.parent / (self.home.name + ".driver.log")

    # -- life cycle -------------------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        display = _Display.get()
        env = dict(os.environ)
        # No accessibility bus: nothing in the tests reads it, and starting it costs time.
        env.update({"DISPLAY": display, "HOME": str(self.home), "VANTOREL_AUTOMATION": "1",
                    "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"})
        env.pop("WAYLAND_DISPLAY", None)
        for name, value in self.extra_env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self.args}}}}
        for attempt in (1, 2):
            self.port = _free_port()
            self._log = open(self.stderr_path, "wb")
            self.driver = subprocess.Popen(
                ["WebKitWebDriver", f"--port={self.port}", "--replace-on-new-session"],
                env=env, stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)
            try:
                _wait(self._driver_ready, START_TIMEOUT, "WebKitWebDriver to listen")
                # The driver answers once it has started the app and attached to it, which on a
                # machine busy with other browser tests has taken longer than an ordinary request.
                reply = self._request("POST", "/session", capabilities, timeout=2 * START_TIMEOUT)
                break
            except HarnessError as error:
                # Now and then (about one start in a hundred or two at load 15-20) the driver never
                # answers. What the processes were doing is written down, and the start is tried
                # once more: the tests are about the app, not about the driver's start-up.
                if attempt == 2 or "timed out" not in str(error):
                    self.stop()
                    raise
                sys.stderr.write(f"harness: {error}; the processes then:\n{_process_report(self.driver.pid)}"
                                 f"driver log: {self.driver_log()!r}\nharness: starting again\n")
                self._end_processes()  # the home stays: the test may have written to it
            except BaseException:
                self.stop()
                raise
        try:
            self.session = reply["sessionId"]
            self._request("POST", f"/session/{self.session}/timeouts",
                          {"script": SCRIPT_TIMEOUT_MS, "pageLoad": START_TIMEOUT * 1000, "implicit": 0})
            self.pid = _wait(self._app_pid, START_TIMEOUT, "the vantorel-gui process")
            _wait(self._page_ready, START_TIMEOUT, "the page to load")
        except BaseException:
            self.stop()
            raise

    def stop(self):
        self._end_processes()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def _end_processes(self):
        if self.session is not None and self.pid is not None and _alive(self.pid):
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=10)
            except (HarnessError, OSError):
                pass
        self.session = None
        if self.pid is not None and _alive(self.pid):
            try:
                os.kill(self.pid, signal.SIGTERM)
                _wait(lambda: not _alive(self.pid), 10, "vantorel-gui to end")
            except (OSError, HarnessError):
                pass
        if self.driver is not None:
            if self.driver.poll() is None:
                os.killpg(self.driver.pid, signal.SIGTERM)
                try:
                    self.driver.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(self.driver.pid, signal.SIGKILL)
                    self.driver.wait(10)
            self.driver = None
            self._log.close()

    def wait_for_exit(self, timeout=15):
        """True once the app's process has ended (within `timeout` seconds)."""
        try:
            _wait(lambda: not _alive(self.pid), timeout, "vantorel-gui to end")
            return True
        except HarnessError:
            return False

    def processes(self):
        """{pid: command name} of the app and every process it started (web, network)."""
        found, todo = {}, [self.pid]
        while todo:
            pid = todo.pop()
            try:
                found[pid] = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
            except OSError:
                continue
            todo.extend(_children(pid))
        return found

    def wait_for_page(self, timeout=START_TIMEOUT):
        """Waits until the page (again) shows app://localhost/ with its bridge, e.g. after a reload."""
        _wait(self._page_ready, timeout, "the page to load")

    def reload(self, before="", timeout=START_TIMEOUT):
        """Runs the script `before` in the page, then reloads it and waits for the new page and its
        bridge. The old page is marked first: until the reload has really begun it still looks ready,
        and a script sent to it then dies with its unload."""
        self.run("window.__oldPage = true;" + before + "\nsetTimeout(() => window.location.reload(), 0); return true;")
        _wait(lambda: self._page_ready(new_page=True), timeout, "the page to load again")

    def driver_log(self):
        try:
            return pathlib.Path(self.stderr_path).read_text(errors="replace")
        except OSError:
            return ""

    # -- the page -----------------------------------------------------------------------------

    def run(self, body, *args, timeout=None):
        """Runs `body` as an async function in the page with `args` as arguments[...]; returns its
        JSON result. An exception thrown in the page raises HarnessError with its text. `timeout`
        (seconds) replaces the usual script time limit for a script known to run long."""
        if timeout is None:
            return self._run(body, args)
        self._request("POST", f"/session/{self.session}/timeouts", {"script": int(timeout * 1000)})
        try:
            return self._run(body, args, request_timeout=max(REQUEST_TIMEOUT, timeout + 15))
        finally:
            self._request("POST", f"/session/{self.session}/timeouts", {"script": SCRIPT_TIMEOUT_MS})

    def _run(self, body, args, request_timeout=REQUEST_TIMEOUT):
        wrapper = (
            "const done = arguments[arguments.length - 1];"
            "const args = Array.prototype.slice.call(arguments, 0, -1);"
            "(async function () {" + body + "}).apply(null, args).then("
            "  (value) => done({ok: true, value: value === undefined ? null : value}),"
            "  (error) => done({ok: false, error: typeof error === 'string' ? error : String(error && error.stack || error)}));")
        reply = self._request("POST", f"/session/{self.session}/execute/async",
                              {"script": wrapper, "args": list(args)}, timeout=request_timeout)
        if not reply["ok"]:
            raise HarnessError(f"page script failed: {reply['error']}")
        return reply["value"]

    def invoke(self, command, args=None):
        """window.vantorel.invoke(command, args): the result, or CommandError with the rejection text."""
        reply = self.run(
            "try { return {ok: true, value: await window.vantorel.invoke(arguments[0], arguments[1])}; }"
            " catch (error) { return {ok: false, error: error}; }", command, args)
        if not reply["ok"]:
            raise CommandError(reply["error"])
        return reply["value"]

    def keys(self, *keys):
        """Presses and releases each key in turn through WebDriver's keyboard, so the page gets real
        key events wherever its focus is. A key is one character or a WebDriver key code (KEY_ESCAPE).
        A tuple is a chord: its keys go down in order and come up in reverse (("\ue008", "!"))."""
        actions = []
        for key in keys:
            chord = key if isinstance(key, tuple) else (key,)
            actions += [{"type": "keyDown", "value": k} for k in chord]
            actions += [{"type": "keyUp", "value": k} for k in reversed(chord)]
        self._request("POST", f"/session/{self.session}/actions",
                      {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self._request("DELETE", f"/session/{self.session}/actions")

    def wait_until(self, condition, *args, timeout=10):
        """Waits until the page expression `condition` (a function body's return value) is truthy."""
        return _wait(lambda: self.run("return " + condition, *args), timeout, condition)

    def screenshot(self, path):
        data = self._request("GET", f"/session/{self.session}/screenshot")
        pathlib.Path(path).write_bytes(base64.b64decode(data))
        return pathlib.Path(path)

    def window(self):
        """The app's top-level X window: title, width, height, min_width, min_height, wm_class."""
        tree = subprocess.run(["xwininfo", "-root", "-children"], env={**os.environ, "DISPLAY": _Display.name},
                              capture_output=True, text=True, timeout=10).stdout
        for line in tree.splitlines():
            match = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)', line)
            if match and match.group(3) == "com.quillmere.vantorel":
                window_id = match.group(1)
                hints = subprocess.run(["xprop", "-id", window_id, "WM_NORMAL_HINTS", "_NET_WM_NAME"],
                                       env={**os.environ, "DISPLAY": _Display.name},
                                       capture_output=True, text=True, timeout=10).stdout
                minimum = re.search(r"minimum size: (\d+) by (\d+)", hints)
                title = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', hints)
                return {
                    "id": window_id,
                    "title": title.group(1) if title else match.group(2),
                    "wm_class": match.group(3),
                    "width": int(match.group(5)),
                    "height": int(match.group(6)),
                    "min_width": int(minimum.group(1)) if minimum else None,
                    "min_height": int(minimum.group(2)) if minimum else None,
                }
        raise HarnessError("no vantorel window on the display:\n" + tree)

    # -- plumbing -----------------------------------------------------------------------------

    def _driver_ready(self):
        if self.driver.poll() is not None:
            raise HarnessError("WebKitWebDriver exited:\n" + self.driver_log())
        try:
            self._request("GET", "/status", timeout=2)
            return True
        except (HarnessError, OSError):
            return False

    def _app_pid(self):
        for child in _children(self.driver.pid):
            try:
                if os.readlink(f"/proc/{child}/exe") == os.path.realpath(self.binary) and _alive(child):
                    return child
            except OSError:
                continue
        return None

    def _page_ready(self, new_page=False):
        try:
            return self.run("return document.readyState === 'complete' && location.href.startsWith('app://localhost/')"
                            " && typeof window.vantorel === 'object'" + (" && !window.__oldPage" if new_page else ""))
        except HarnessError:
            return False

    def _request(self, method, path, body=None, timeout=REQUEST_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            try:
                detail = json.loads(error.read()).get("value", {})
            except ValueError:
                detail = {}
            raise HarnessError(f"{method} {path}: {error.code} {detail.get('error', '')}: {detail.get('message', '')}")
        except (urllib.error.URLError, socket.timeout, ConnectionError) as error:
            raise HarnessError(f"{method} {path}: {error}")
        return payload.get("value")


class SimPlatform:
    """vantorel-sim as a process over HTTPS and WSS, with a certificate authority made for the run in
    `folder` (`ca` is its certificate), driven through its scripting endpoints. `args` are added to
    the command line; the scripting endpoints and the end with standard input are always on."""

    def __init__(self, binary, folder, args=(), env=None):
        subprocess.run([str(REPO / "tests" / "support" / "make-test-ca"), str(folder)], check=True, timeout=60)
        self.ca = folder / "ca.crt"
        self.process = subprocess.Popen(
            [binary, "--tls-cert", str(folder / "localhost.crt"), "--tls-key", str(folder / "localhost.key"),
             "--control", "--exit-with-stdin", *args],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.base_url = self.process.stdout.readline().strip()
        if not self.base_url.startswith("https://127.0.0.1:"):
            raise RuntimeError(f"vantorel-sim did not start: {self.base_url!r}")
        self.context = ssl.create_default_context(cafile=str(self.ca))

    def call(self, method, path, body=None):
        data = None if body is None else (body if isinstance(body, str) else json.dumps(body)).encode()
        request = urllib.request.Request(self.base_url + path, data=data, method=method)
        with urllib.request.urlopen(request, context=self.context, timeout=30) as answer:
            text = answer.read().decode()
        return json.loads(text) if text else None

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class SharedAppTest(unittest.TestCase):
    """A test class whose tests share one running app, started before the first and stopped after
    the last; each test leaves the app as it found it."""

    @classmethod
    def setUpClass(cls):
        cls.app = App()
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
