#!/usr/bin/env python3
"""A trading day in one run: the real window on the simulated platform for a compressed session.

    tests/soak/soak.py [TICK_WINDOW] [--sim VANTOREL_SIM] [--minutes 15] [--orders 2000]

Starts vantorel-sim (the simulated DXtrade platform over HTTPS and WSS: 2,000 instruments, 200 of
them moving, 50 positions, 300 working orders) and vantorel-tick-window (the real window, page,
event pump, journal and DXtrade connector) under Xvfb and WebDriver, and plays a 6.5-hour session
compressed into --minutes of wall-clock time: the quote walk all day with a quote storm every
simulated half hour, --orders orders through the window's place_order command (marketable ones that
fill at once, passive ones that work, some cancelled, others filled later by moving their quote
through the limit), short locates requested and accepted, three push-stream drops and one platform
restart (the app reconnects by itself each time).

It prints, and asserts nothing:
  - memory (RSS) of the app's processes at the start and after every simulated hour;
  - the journal (orders.db) against the platform's order versions: every version the platform made
    of every order (1 up to its current version, over both platform lifetimes), and how many are
    missing from the journal, the latest versions and the intermediate ones apart (an intermediate
    version made while the stream was down never reached the app);
  - the command failures by text, and every line of the app's standard error that reads as an
    error or a failure.
Not part of the test command: it takes --minutes, and its figures depend on the machine.
"""
import argparse
import collections
import os
import pathlib
import re
import secrets
import shutil
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from harness import App, CommandError, HarnessError, SimPlatform, _free_port  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
LOAD = ["--instruments", "2000", "--walk-symbols", "200", "--positions", "50", "--orders", "300", "--seed", "1"]
SESSION_HOURS = 6.5


class Platform(SimPlatform):
    """SimPlatform on a fixed port, able to start again on the same port and certificates (a
    platform restart: the app's trust store and address stay valid)."""

    def __init__(self, binary, folder, port, args, env, make_ca=True):
        if make_ca:
            subprocess.run([str(REPO / "tests" / "support" / "make-test-ca"), str(folder)], check=True, timeout=60)
        self.ca = folder / "ca.crt"
        self.process = subprocess.Popen(
            [binary, "--tls-cert", str(folder / "localhost.crt"), "--tls-key", str(folder / "localhost.key"),
             "--control", "--exit-with-stdin", "--port", str(port), *args],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.base_url = self.process.stdout.readline().strip()
        if not self.base_url.startswith("https://127.0.0.1:"):
            raise RuntimeError(f"vantorel-sim did not start: {self.base_url!r}")
        self.context = ssl.create_default_context(cafile=str(self.ca))


def rss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if predicate():
                return True
        except Exception:  # the platform restarting, a request timing out: ask again
            pass
        time.sleep(0.25)
    print(f"  !! timed out after {timeout:.0f} s waiting for {what}", flush=True)
    return False


class Session:
    def __init__(self, options):
        self.options = options
        self.failures = collections.Counter()
        self.placed = 0
        self.working = []  # (symbol, side, limit) of passive orders still working
        self.lifetimes = []  # the platform's order versions at each platform's end
        self.memory = []

    # -- the run --------------------------------------------------------------------------

    def run(self, binary, sim):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-soak."))
        user, password = "soak", secrets.token_urlsafe(24)
        self.sim_env = {**os.environ, "VANTOREL_SIM_PASSWORD": password}
        self.sim_args = ["--user", user, "--password-env", "VANTOREL_SIM_PASSWORD", "--quote-rate", "0", *LOAD]
        self.sim, self.folder, self.port = sim, folder / "ca", _free_port()
        self.platform = Platform(sim, self.folder, self.port, self.sim_args, self.sim_env)
        try:
            env = {"SSL_CERT_FILE": str(self.platform.ca), "VANTOREL_SIM_USER": user, "VANTOREL_SIM_PASSWORD": password,
                   "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
            with App(binary=binary, env=env, args=[self.platform.base_url + "/"]) as app:
                self.app = app
                self.day(app)
                self.report(app)
        finally:
            try:
                self.platform.stop()
            except Exception:
                pass
            shutil.rmtree(folder, ignore_errors=True)

    def day(self, app):
        app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')", timeout=60)
        app.invoke("connect")
        app.wait_until("document.getElementById('ord-count').textContent === '300'", timeout=120)
        self.moving = self.platform.call("POST", "/__sim/walk", {"rate": 0})["symbols"]
        app.invoke("subscribe_quotes", {"symbols": self.moving})
        instruments = (app.invoke("get_state").get("state") or {}).get("instruments") or []
        still = [i["symbol"] for i in instruments if i.get("symbol") and i["symbol"] not in set(self.moving)]
        self.symbols = still[:120]
        self.destinations = app.invoke("get_short_locate_destinations") or []
        self.processes = {pid: ("app" if pid == app.pid else name) for pid, name in app.processes().items()}
        self.sample_memory(0.0)

        total = self.options.minutes * 60.0
        hour = total / SESSION_HOURS
        events = []
        orders = self.options.orders
        for i in range(orders):
            events.append((0.02 * total + i * 0.93 * total / orders, "order", i))
        for k in range(int(SESSION_HOURS * 2)):
            events.append(((k + 0.5) * hour / 2, "storm", k))
        for k in range(40):
            events.append(((k + 0.7) * total / 40, "fill", k))
        for k in range(20):
            events.append(((k + 0.3) * total / 20, "locate", k))
        for k, at in enumerate((1.5, 3.0, 4.5)):
            events.append((at * hour, "drop", k))
        events.append((5.25 * hour, "restart", 0))
        for h in range(1, 7):
            events.append((h * hour, "hour", h))
        events.sort(key=lambda e: (e[0], e[1]))

        self.platform.call("POST", "/__sim/walk", {"rate": 50})  # the market moves all day
        start = time.monotonic()
        for at, kind, k in events:
            delay = start + at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            getattr(self, "do_" + kind)(k)
        self.platform.call("POST", "/__sim/walk", {"rate": 0})
        time.sleep(2)  # the last changes reach the journal
        self.sample_memory(SESSION_HOURS)
        print(f"session played in {(time.monotonic() - start) / 60:.1f} min of wall-clock time", flush=True)

    # -- what happens during the day -----------------------------------------------------

    def invoke(self, command, args=None):
        try:
            return self.app.invoke(command, args or {})
        except CommandError as error:
            self.failures[f"{command}: {re.sub(r'[0-9]+', 'N', str(error))[:160]}"] += 1
        except HarnessError as error:
            self.failures[f"{command}: harness: {str(error)[:160]}"] += 1
        return None

    def do_order(self, i):
        symbol = self.symbols[i % len(self.symbols)]
        price = 20 + (i % 40)
        self.platform.call("POST", "/__sim/quote", {"symbol": symbol, "bid": price - 0.01, "ask": price, "last": price})
        side = "BUY" if (i // len(self.symbols)) % 2 == 0 else "SELL"
        kind = i % 10
        quantity = 1 + i % 5
        if kind < 5:  # marketable: fills at once
            limit = price + 0.05 if side == "BUY" else price - 0.06
        else:  # passive: works below the bid / above the ask
            limit = price - 0.5 if side == "BUY" else price + 0.5
        answer = self.invoke("place_order", {"symbol": symbol, "side": side, "orderType": "LIMIT", "quantity": quantity,
                                             "price": round(limit, 2), "tif": "DAY"})
        if answer is None:
            return
        self.placed += 1
        if kind >= 8:
            self.cancel_latest(symbol)
        elif kind >= 5:
            self.working.append((symbol, side, round(limit, 2)))

    def cancel_latest(self, symbol):
        state = (self.invoke("get_state") or {}).get("state") or {}
        for order in state.get("orders") or []:
            if order.get("instrument") == symbol and order.get("finalStatus") is not True and order.get("orderChainId"):
                self.invoke("cancel_order", {"orderChainId": str(order["orderChainId"])})
                return

    def do_fill(self, k):
        """Moves the quotes of the passive orders placed so far through their limits."""
        working, self.working = self.working, []
        for symbol, side, limit in working[:40]:
            if side == "BUY":
                self.platform.call("POST", "/__sim/quote", {"symbol": symbol, "bid": round(limit - 0.02, 2), "ask": limit})
            else:
                self.platform.call("POST", "/__sim/quote", {"symbol": symbol, "bid": limit, "ask": round(limit + 0.02, 2)})
        self.working.extend(working[40:])

    def do_storm(self, k):
        self.platform.call("POST", "/__sim/walk", {"rate": 2000})
        time.sleep(5)
        self.platform.call("POST", "/__sim/walk", {"rate": 50})

    def do_locate(self, k):
        if not self.destinations:
            self.failures["locate: no destinations"] += 1
            return
        symbol = self.symbols[(7 * k) % len(self.symbols)]
        locate = self.invoke("request_short_locate",
                             {"symbol": symbol, "quantity": 100, "destination": self.destinations[k % len(self.destinations)]})
        if locate is None:
            return
        time.sleep(1.5)  # the desk's quote
        self.invoke("accept_short_locate", {"locateId": str(locate)})

    def connections(self):
        return self.platform.call("GET", "/__sim/connections")["count"]

    def do_drop(self, k):
        print(f"stream drop {k + 1}", flush=True)
        self.platform.call("POST", "/__sim/push/drop")
        began = time.monotonic()
        wait_for(lambda: self.connections() == 0, 10, "the dropped stream to go")
        if wait_for(lambda: self.connections() >= 1, 120, "the app to reconnect"):
            print(f"  reconnected after {time.monotonic() - began:.1f} s", flush=True)

    def do_restart(self, k):
        print("platform restart", flush=True)
        self.platform.call("POST", "/__sim/walk", {"rate": 0})
        self.lifetimes.append(self.platform.call("GET", "/__sim/orders"))
        self.platform.stop()
        time.sleep(2)
        began = time.monotonic()
        self.platform = Platform(self.sim, self.folder, self.port, self.sim_args, self.sim_env, make_ca=False)
        if wait_for(lambda: self.connections() >= 1, 180, "the app to reconnect to the new platform"):
            print(f"  reconnected after {time.monotonic() - began:.1f} s", flush=True)
        self.working = []
        self.moving = self.platform.call("POST", "/__sim/walk", {"rate": 50})["symbols"]
        self.invoke("subscribe_quotes", {"symbols": self.moving})

    def do_hour(self, h):
        self.sample_memory(float(h))

    def sample_memory(self, hour):
        for pid in list(self.app.processes()):
            self.processes.setdefault(pid, "app" if pid == self.app.pid else self.app.processes().get(pid, "?"))
        by_name = collections.Counter()
        for pid, name in self.processes.items():
            by_name[name] += rss_kib(pid)
        self.memory.append((hour, dict(by_name)))
        parts = ", ".join(f"{name} {kib / 1024:.0f}" for name, kib in sorted(by_name.items()))
        print(f"hour {hour:.1f}: RSS MiB {parts}; total {sum(by_name.values()) / 1024:.0f}", flush=True)

    # -- the figures ---------------------------------------------------------------------

    def report(self, app):
        self.lifetimes.append(self.platform.call("GET", "/__sim/orders"))
        journal = app.home / ".config" / "vantorel" / "orders.db"
        with sqlite3.connect(f"file:{journal}?mode=ro", uri=True) as db:
            rows = db.execute("SELECT order_id, version FROM orders").fetchall()
            integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
        stored = {(str(order_id), int(version)) for order_id, version in rows if order_id is not None and version is not None}
        latest, intermediate = set(), set()
        for lifetime in self.lifetimes:
            for order in lifetime:
                latest.add((str(order["orderId"]), int(order["version"])))
                for version in range(1, int(order["version"])):
                    intermediate.add((str(order["orderId"]), version))
        intermediate -= latest
        missing_latest = sorted(latest - stored)
        missing_intermediate = sorted(intermediate - stored)
        print(f"orders placed through the window: {self.placed} of {self.options.orders}", flush=True)
        print(f"journal: {len(rows)} rows, integrity {integrity}; platform order versions: {len(latest | intermediate)} "
              f"({len(latest)} latest, {len(intermediate)} intermediate, over {len(self.lifetimes)} platform lifetimes)",
              flush=True)
        print(f"missing from the journal: {len(missing_latest)} latest versions {missing_latest[:10]}, "
              f"{len(missing_intermediate)} intermediate versions {missing_intermediate[:10]}", flush=True)
        first = self.memory[1][1] if len(self.memory) > 1 else self.memory[0][1]
        last = self.memory[-1][1]
        print("memory after the first hour to the end, MiB: " + ", ".join(
            f"{name} {first.get(name, 0) / 1024:.0f} -> {last.get(name, 0) / 1024:.0f}" for name in sorted(last)), flush=True)
        if self.failures:
            print("command failures:", flush=True)
            for text, count in self.failures.most_common():
                print(f"  {count} x {text}", flush=True)
        else:
            print("command failures: none", flush=True)
        lines = collections.Counter()
        pattern = re.compile(r"error|fail|abort|sanitizer|assert|exception", re.I)
        try:
            text = pathlib.Path(app.stderr_path).read_text(errors="replace")
        except OSError:
            text = ""
        for line in text.splitlines():
            if pattern.search(line):
                lines[re.sub(r"[0-9]+", "N", line)[:200]] += 1
        if lines:
            print(f"error lines in the app's standard error ({sum(lines.values())}):", flush=True)
            for line, count in lines.most_common(30):
                print(f"  {count} x {line}", flush=True)
        else:
            print("error lines in the app's standard error: none", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default="build/release/bench/vantorel-tick-window")
    parser.add_argument("--sim", default=None, help="vantorel-sim (default: beside the build's bench folder)")
    parser.add_argument("--minutes", type=float, default=15.0, help="wall-clock length of the 6.5-hour session")
    parser.add_argument("--orders", type=int, default=2000)
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    sim = os.path.abspath(options.sim or os.path.join(os.path.dirname(binary), "..", "sim", "vantorel-sim"))
    Session(options).run(binary, sim)


if __name__ == "__main__":
    main()
