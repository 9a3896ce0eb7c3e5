#!/usr/bin/env python3
"""Start-up time and memory of vantorel-gui in a virtual X server; prints figures, asserts nothing.

    tests/e2e/startup_figures.py [BINARY] [--runs N] [--floor BARE_WINDOW]

Each run starts the executable with a fresh HOME (no configuration) and VANTOREL_DEBUG set, and
takes the time from exec to the app's "[shell] page loaded" line; two seconds later it sums the
memory of the app and every process it started (the web and network processes): RSS, which counts
shared libraries once per process, and PSS, which shares them out fairly. Medians over the runs. With --floor, the same figures for a bare
WebKitGTK window loading an empty page (bench/bare_window.cpp), run in turn with the app's runs, so
both meet the same machine load.
"""
import argparse
import os
import re
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import _Display, _children  # noqa: E402


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(_children(current))
    return found


def memory_kib(pid):
    """RSS and PSS of the process tree, in all and by process name (the app, WebKitWebProcess,
    WebKitNetworkProcess)."""
    rss = pss = 0
    by_name = {}
    processes = descendants(pid)
    for process in processes:
        try:
            name = "app" if process == pid else pathlib.Path(f"/proc/{process}/comm").read_text().strip()
            mine = [0, 0]
            for line in pathlib.Path(f"/proc/{process}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    mine[0] += int(line.split()[1])
                elif line.startswith("Pss:"):
                    mine[1] += int(line.split()[1])
            rss += mine[0]
            pss += mine[1]
            total = by_name.setdefault(name, [0, 0])
            total[0] += mine[0]
            total[1] += mine[1]
        except OSError:
            pass
    return rss, pss, len(processes), by_name


def one_run(binary, display, extra_env, marker=b"[shell] page loaded"):
    with tempfile.TemporaryDirectory(prefix="vantorel-startup.") as home:
        env = {**os.environ, "DISPLAY": display, "HOME": home, "VANTOREL_DEBUG": "1", **extra_env}
        env.pop("VANTOREL_AUTOMATION", None)
        started = time.monotonic()
        app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            loaded = None
            deadline = started + 30
            os.set_blocking(app.stderr.fileno(), False)
            buffer = b""
            while loaded is None and time.monotonic() < deadline:
                try:
                    chunk = app.stderr.read()
                except BlockingIOError:
                    chunk = None
                if chunk:
                    buffer += chunk
                    if marker in buffer:
                        loaded = time.monotonic()
                elif app.poll() is not None:
                    break
                else:
                    time.sleep(0.002)
            if loaded is None:
                raise RuntimeError("the page never loaded:\n" + buffer.decode(errors="replace"))
            # The app's own line says how long the page took after the window was created; the rest
            # of exec to page loaded is the process start, GTK and the app's set-up.
            found = re.search(rb"page loaded (\d+) ms after the window was created", buffer)
            after_window = float(found.group(1)) if found else float("nan")
            time.sleep(2)
            rss, pss, processes, by_name = memory_kib(app.pid)
            return (loaded - started) * 1000, rss / 1024, pss / 1024, processes, after_window, by_name
        finally:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default=os.environ.get("VANTOREL_GUI", "build/release/gui/vantorel-gui"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--floor", help="a bare WebKitGTK window to measure alongside (the floor)")
    options = parser.parse_args()
    display = _Display.get()
    settings = [("default", {}), ("compositing off", {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"})]
    one_run(options.binary, display, {})  # warm the page cache; not counted
    for label, extra in settings:
        runs, floor = [], []
        for _ in range(options.runs):
            runs.append(one_run(options.binary, display, extra))
            if options.floor:
                floor.append(one_run(options.floor, display, extra, b"[bare] page loaded"))
        for name, measured in (("vantorel-gui", runs), ("bare WebKitGTK window (floor)", floor)):
            if not measured:
                continue
            ms, rss, pss, processes, after_window = (statistics.median(column) for column in list(zip(*measured))[:5])
            names = sorted({n for m in measured for n in m[5]})
            parts = ", ".join(f"{n} {statistics.median(m[5].get(n, [0, 0])[0] for m in measured) / 1024:.0f}"
                              f"/{statistics.median(m[5].get(n, [0, 0])[1] for m in measured) / 1024:.0f}" for n in names)
            window = f" (window created to page loaded {after_window:.0f} ms)" if after_window == after_window else ""
            print(f"{name} start-up ({label}, median of {len(measured)}): exec to page loaded {ms:.0f} ms{window};"
                  f" memory of {processes:.0f} processes: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB;"
                  f" RSS/PSS MiB by process: {parts}")
    _Display.stop()


if __name__ == "__main__":
    main()
