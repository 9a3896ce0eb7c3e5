#!/usr/bin/env python3
"""Tick to screen in the real window: prints figures, asserts nothing.

    tests/e2e/tick_figures.py [TICK_WINDOW] [--seconds S] [--rates 100,500,2000] [--fills N]

Runs vantorel-tick-window (the real window, page and event pump on a scripted broker holding the
realistic account: 50 positions, 300 orders, 2,000 instruments, 200 quoted symbols) under Xvfb and
WebDriver, with the page's measurement hook switched on. For each rate the broker sends quotes
over the 200 symbols for S seconds, each stamped with its send time; the page records when the
frame showing each quote ran. A quote the pump folded into a later one of its symbol is not shown
and not counted: the figure is the age of what the screen shows. Then N fills, each of one order
among the 300, from the broker's send to the frame that shows the orders table with it. CPU is the
app's and its web and network processes' user+system time over the wall time, in % of one core.
Everything runs twice: without the GPU compositor (as a trader's window paints) and with it.
"""
import argparse
import os
import pathlib
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / CLOCK_TICKS


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def quotes_phase(app, rate, seconds, processes):
    app.run("window.__vantorelProbe.start(); return true;")
    cpu_before, wall_before = cpu_seconds(processes), time.monotonic()
    sent = app.run("return await window.vantorel.invoke('bench_quotes', {rate: arguments[0], seconds: arguments[1]});",
                   rate, seconds, timeout=seconds * 3 + 30)
    time.sleep(0.5)  # the last frame's publication and paint
    cpu = cpu_seconds(processes) - cpu_before
    wall = time.monotonic() - wall_before
    records = app.run("return window.__vantorelProbe.take((r) => r.event === 'quote-update' ? "
                      "[r.painted, r.received, Object.values(r.payload.prices).map((q) => q.volume)] : null)"
                      ".filter((r) => r !== null);", timeout=60)
    app.run("window.__vantorelProbe.stop(); return true;")
    to_screen, to_page, shown = [], [], 0
    for painted, received, volumes in records:
        for volume in volumes:
            if volume is None:
                continue
            to_screen.append(painted - volume / 1000)
            to_page.append(received - volume / 1000)
            shown += 1
    return {"rate": rate, "sent": sent["sent"], "send_seconds": sent["seconds"], "events": len(records), "shown": shown,
            "p50": percentile(to_screen, 0.5), "p99": percentile(to_screen, 0.99), "max": max(to_screen, default=float("nan")),
            "page_p50": percentile(to_page, 0.5), "page_p99": percentile(to_page, 0.99), "cpu": 100 * cpu / wall}


def fills_phase(app, count):
    latencies = []
    for i in range(count):
        app.run("window.__vantorelProbe.start(); return true;")
        sent_us = app.invoke("bench_fill", {"index": (i * 37) % 300})
        painted = app.run("""
            const deadline = Date.now() + 5000;
            while (Date.now() < deadline) {
              const found = window.__vantorelProbe.take((r) => r.event !== 'quote-update' ? [r.received, r.written, r.painted] : null)
                .filter((t) => t !== null);
              if (found.length > 0) return found[0];
              await new Promise((resolve) => setTimeout(resolve, 20));
            }
            return null;""")
        if painted is not None:
            latencies.append(tuple(t - sent_us / 1000 for t in painted))
        time.sleep(0.1)
    app.run("window.__vantorelProbe.stop(); return true;")
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default="build/release/bench/vantorel-tick-window")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--rates", default="100,500,2000")
    parser.add_argument("--fills", type=int, default=20)
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    # A trader's window paints without the GPU compositor; one driven by automation keeps it (WebDriver's
    # screenshots need it), so the storms run both ways.
    modes = [("compositing off, as a trader's window", {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
             ("compositing on", {})]
    for label, env in modes:
        print(f"-- {label}")
        run_mode(binary, options, env)


def run_mode(binary, options, env):
    with App(binary=binary, env=env) as app:
        app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')", timeout=30)
        app.invoke("connect")
        app.wait_until("document.getElementById('ord-count').textContent === '300'", timeout=30)
        # The order bar watches one of the quoted symbols, so its quote line moves with the storm.
        app.run("document.getElementById('ob-symbol').value = 'SYM0007'; return true;")
        processes = list(app.processes())
        app.run("return await window.vantorel.invoke('bench_quotes', {rate: 100, seconds: 1});", timeout=60)  # warm-up
        for rate in (int(r) for r in options.rates.split(",")):
            f = quotes_phase(app, rate, options.seconds, processes)
            print(f"tick to screen at {rate}/s over 200 symbols ({f['sent']} quotes in {f['send_seconds']:.1f} s, "
                  f"{f['events']} quote-updates, {f['shown']} quotes shown): p50 {f['p50']:.1f} ms, p99 {f['p99']:.1f} ms, "
                  f"max {f['max']:.1f} ms; to the page's handler p50 {f['page_p50']:.1f} ms, p99 {f['page_p99']:.1f} ms; "
                  f"CPU of {len(processes)} processes {f['cpu']:.0f} % of one core", flush=True)
        measured = fills_phase(app, options.fills)
        handled, written, fills = ([m[i] for m in measured] for i in range(3))
        print(f"fill among 300 orders to screen ({len(fills)} fills): p50 {percentile(fills, 0.5):.1f} ms, "
              f"p99 {percentile(fills, 0.99):.1f} ms, max {max(fills, default=float('nan')):.1f} ms; "
              f"to the page's handler p50 {percentile(handled, 0.5):.1f} ms, p99 {percentile(handled, 0.99):.1f} ms; "
              f"handler done p50 {percentile(written, 0.5):.1f} ms", flush=True)

if __name__ == "__main__":
    main()
