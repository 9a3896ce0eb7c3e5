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
    rss = pss = 0
    for process in descendants(pid):
        try:
            for line in pathlib.Path(f"/proc/{process}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    rss += int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss, len(descendants(pid))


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
            time.sleep(2)
            rss, pss, processes = memory_kib(app.pid)
            return (loaded - started) * 1000, rss / 1024, pss / 1024, processes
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
            ms, rss, pss, processes = (statistics.median(column) for column in zip(*measured))
            print(f"{name} start-up ({label}, median of {len(measured)}): exec to page loaded {ms:.0f} ms;"
                  f" memory of {processes:.0f} processes: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB")
    _Display.stop()


if __name__ == "__main__":
    main()
