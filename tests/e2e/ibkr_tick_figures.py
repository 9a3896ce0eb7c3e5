#!/usr/bin/env python3
"""IBKR quote to screen in the real window: prints figures, asserts nothing.

    tests/support/with-keyring tests/e2e/ibkr_tick_figures.py [VANTOREL_GUI] [--gateway FAKE]
        [--symbols 50] [--rate 4] [--seconds 20]

Starts the loopback fake TWS gateway (tests/peer/fake-tws-gateway) and vantorel-gui connected to
it over the TWS API, under Xvfb and WebDriver with the page's measurement hook switched on. The
window subscribes to the quotes of N symbols; the gateway then moves every subscribed symbol's bid
and ask by a cent R times a second each and writes down when it sent each tick (its walk log,
epoch microseconds). The page records when the frame showing each quote began. A quote is matched
to the latest tick of its symbol with the same bid and ask sent before that frame; a quote the pump
folded into a later one of its symbol is not shown and not counted: the figure is the age of what
the screen shows. Also from our connector's receipt of the tick (the quote's timestamp) to the
screen, so the socket and TWS decoding can be told from the pump and the page.

CPU is the app's and its web and network processes' user+system time over the wall time, in % of
one core (the gateway's own CPU apart), with the busiest threads. Runs without the GPU compositor
(as a trader's window paints) and with it, as the DXtrade figures do.
"""
import argparse
import bisect
import os
import pathlib
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_gateway import FakeGateway, write_ibkr_config  # noqa: E402
from harness import App  # noqa: E402
from tick_figures import cpu_by_thread, cpu_seconds, percentile, thread_cpu  # noqa: E402

# What the page recorded for one event: the frame's time and each quote it showed.
PICK_QUOTES = """(r) => {
  const prices = r.event === 'quote-update' ? r.payload.prices
      : r.event === 'state-part' && r.payload.state ? r.payload.state.prices : null;
  if (!prices) return null;
  return [r.painted, r.received, Object.values(prices).map((q) => [q.symbol, q.bid, q.ask, q.timestamp])];
}"""


def wait(predicate, what, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError(f"timed out waiting for {what}")


def run_mode(binary, gateway_binary, options, env):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-ibkr-tick."))
    gateway = FakeGateway(folder, binary=gateway_binary, record=False, walk_log=True)
    try:
        home = folder / "home"
        write_ibkr_config(home, gateway.port, 4300)
        with App(binary=binary, home=home, env=env) as app:
            app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')", timeout=30)
            app.invoke("connect")
            app.wait_until("document.getElementById('pos-count').textContent === '2'", timeout=60)
            symbols = [f"Q{i:03}" for i in range(options.symbols)]
            app.invoke("subscribe_quotes", {"symbols": symbols})
            # The requests are paced (40 market-data messages a second): every line has its first quote.
            wait(lambda: app.run("const p = (await import('/store.js')).currentPrices;"
                                 " return arguments[0].every((s) => p.has(s));", symbols), "every symbol's first quote")
            # The order bar watches one of them, so the quote line moves with the walk.
            app.run("document.getElementById('ob-symbol').value = arguments[0]; return true;", symbols[7])
            processes = {pid: "app" if pid == app.pid else name for pid, name in app.processes().items()}
            profiled = {**processes, gateway.process.pid: "gateway"}
            app.run("window.__vantorelProbe.start(); return true;")
            threads_before = thread_cpu(profiled)
            cpu_before, wall_before = cpu_seconds(processes), time.monotonic()
            gateway_cpu_before = cpu_seconds([gateway.process.pid])
            gateway.command(f"walk {options.rate}")
            records = []
            while time.monotonic() - wall_before < options.seconds:
                time.sleep(1)
                records += app.run(f"return window.__vantorelProbe.take({PICK_QUOTES}).filter((r) => r !== null);", timeout=60)
            gateway.command("walk 0")
            time.sleep(0.5)  # the last frame's publication and paint
            records += app.run(f"return window.__vantorelProbe.take({PICK_QUOTES}).filter((r) => r !== null);", timeout=60)
            app.run("window.__vantorelProbe.stop(); return true;")
            wall = time.monotonic() - wall_before
            cpu = cpu_seconds(processes) - cpu_before
            gateway_cpu = cpu_seconds([gateway.process.pid]) - gateway_cpu_before
            threads = cpu_by_thread(threads_before, thread_cpu(profiled), wall, "a second")
        ticks = gateway.ticks()
        sent = sum(len(times) for key, times in ticks.items() if key[0] in set(symbols))
        to_screen, from_receipt, unmatched = [], [], 0
        for painted, _received, quotes in records:
            for symbol, bid, ask, stamp in quotes:
                if symbol not in symbols or bid is None or ask is None:
                    continue
                times = ticks.get((symbol, round(bid, 2), round(ask, 2)), [])
                at = bisect.bisect_right(times, painted) - 1
                if at < 0:
                    unmatched += 1  # the first quote, from before the walk
                    continue
                to_screen.append(painted - times[at])
                if stamp is not None:
                    from_receipt.append(painted - stamp)
        print(f"quote to screen at {options.symbols} symbols x {options.rate} ticks/s ({sent} ticks sent in "
              f"{options.seconds:.0f} s, {len(to_screen)} quotes shown, {unmatched} unmatched): "
              f"p50 {percentile(to_screen, 0.5):.1f} ms, p99 {percentile(to_screen, 0.99):.1f} ms, "
              f"max {max(to_screen, default=float('nan')):.1f} ms; from our receipt p50 "
              f"{percentile(from_receipt, 0.5):.1f} ms, p99 {percentile(from_receipt, 0.99):.1f} ms; "
              f"CPU of {len(processes)} processes {100 * cpu / wall:.0f} % of one core, the gateway's "
              f"{100 * gateway_cpu / wall:.0f} %", flush=True)
        print(f"  {threads}", flush=True)
    finally:
        gateway.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default="build/release/gui/vantorel-gui")
    parser.add_argument("--gateway", default=None, help="fake-tws-gateway (default: in the build's tests/peer)")
    parser.add_argument("--symbols", type=int, default=50)
    parser.add_argument("--rate", type=int, default=4, help="ticks a second per symbol")
    parser.add_argument("--seconds", type=float, default=20.0)
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    gateway = os.path.abspath(options.gateway or os.path.join(os.path.dirname(binary), "..", "tests", "peer",
                                                              "fake-tws-gateway"))
    for label, env in (("compositing off, as a trader's window", {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
                       ("compositing on", {})):
        print(f"-- {label}", flush=True)
        with open("/proc/loadavg") as load:
            print(f"   machine load (1, 5, 15 min): {' '.join(load.read().split()[:3])}", flush=True)
        run_mode(binary, gateway, options, env)


if __name__ == "__main__":
    main()
