#!/usr/bin/env python3
"""Tick to screen in the real window: prints figures, asserts nothing.

    tests/e2e/tick_figures.py [TICK_WINDOW] [--sim VANTOREL_SIM] [--seconds S]
                              [--rates 100,500,2000] [--fills N] [--market M] [--only-market]

Starts vantorel-sim, the simulated DXtrade platform, over HTTPS and WSS with the benchmark's load
(2,000 instruments, 200 of them moving, 50 positions, 300 working orders, seed 1) and
vantorel-tick-window (the real window, page, event pump and DXtrade connector) connected to it,
under Xvfb and WebDriver with the page's measurement hook switched on. The window subscribes to
the quotes of the 200 moving symbols.

For each rate the platform's quote walk runs at that many quote updates a second for S seconds.
Each QUOTE frame carries the time it was made (its `date`, epoch milliseconds); the page records
when the frame showing each quote ran. A quote the pump folded into a later one of its symbol is
not shown and not counted: the figure is the age of what the screen shows. Then N fills, each of
a working order among the 300 (the platform's quote of its symbol moves through its limit), from
the fill's time on the platform (the `date` of the QUOTE frame of that step, made just before the
fill) to the frame that shows the orders table with it. CPU is the app's and its web and network processes' user+system time over the wall
time, in % of one core (the platform's own CPU is not counted), and the busiest threads of those
processes and of the platform in CPU milliseconds a second or a fill: a profile that holds at any machine load, where the
wall-clock figures do not. Everything runs twice: without the
GPU compositor (as a trader's window paints) and with it.

The market view (--market M seconds, 0 to leave it out): the order bar's symbol, one of the moving
ones, is watched; the platform walks 500 quotes/s over the 200 symbols, changes the watched book
20 times a second (besides the changes its quote brings) and prints 100 times a second on it, with
a 1,000/s burst for one second in every five. Quote-, book- and print-to-screen p50/p99 (a book from
when the back end received it, `time_ms`; a print from when the platform made it), the page's own
work per displayed frame (the handlers' time of every event painted in that frame and the market
view's drawing in it), the CPU of the
platform and the three processes, and their memory before and after the storm.
"""
import argparse
import os
import pathlib
import secrets
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, SimPlatform  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
LOAD = ["--instruments", "2000", "--walk-symbols", "200", "--positions", "50", "--orders", "300", "--seed", "1"]


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / CLOCK_TICKS


def thread_cpu(processes):
    """{(process name, thread name): CPU seconds} of every thread of the processes; threads of one
    name are summed (WebKit's pools, our blocking workers)."""
    out = {}
    for pid, process in processes.items():
        for task in pathlib.Path(f"/proc/{pid}/task").glob("*"):
            try:
                text = (task / "stat").read_text()
                name = text[text.index("(") + 1:text.rindex(")")]
                fields = text.rsplit(")", 1)[1].split()
                key = (process, name)
                out[key] = out.get(key, 0) + (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
            except (OSError, ValueError):
                pass
    return out


def cpu_by_thread(before, after, per, unit):
    """The threads that used the most CPU between two thread_cpu() readings, divided by `per`."""
    used = sorted(((after[k] - before.get(k, 0), k) for k in after), reverse=True)
    parts = [f"{process}/{name} {1000 * seconds / per:.1f}" for seconds, (process, name) in used[:8] if seconds > 0]
    return f"CPU in ms {unit} by thread: " + ", ".join(parts)


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def start_platform(binary, folder, user, password):
    """vantorel-sim with the benchmark's load, its quotes still until the driver sets a rate."""
    return SimPlatform(binary, folder, ["--user", user, "--password-env", "VANTOREL_SIM_PASSWORD", "--quote-rate", "0", *LOAD],
                       env={**os.environ, "VANTOREL_SIM_PASSWORD": password})


# What the page recorded for one event: the prices it showed, whatever the event carried them in
# (quotes alone, or beside money figures in a part). A whole state is left out: it repeats every
# quote the page already had.
PICK_PRICES = """(r) => {
  const prices = r.event === 'quote-update' ? r.payload.prices
      : r.event === 'state-part' && r.payload.state ? r.payload.state.prices : null;
  if (!prices) return null;
  return [r.painted, r.received, Object.values(prices).map((q) => q.timestamp)];
}"""


def quotes_phase(app, platform, rate, seconds, processes):
    app.run("window.__vantorelProbe.start(); return true;")
    profiled = {**processes, platform.process.pid: "platform"}
    threads_before = thread_cpu(profiled)
    cpu_before, wall_before = cpu_seconds(processes), time.monotonic()
    platform.call("POST", "/__sim/walk", {"rate": rate})
    time.sleep(seconds)
    platform.call("POST", "/__sim/walk", {"rate": 0})
    storm = time.monotonic() - wall_before
    time.sleep(0.5)  # the last frame's publication and paint
    cpu = cpu_seconds(processes) - cpu_before
    wall = time.monotonic() - wall_before
    threads = cpu_by_thread(threads_before, thread_cpu(profiled), wall, "a second")
    records = app.run(f"return window.__vantorelProbe.take({PICK_PRICES}).filter((r) => r !== null);", timeout=60)
    app.run("window.__vantorelProbe.stop(); return true;")
    to_screen, to_page, first_second, last_second = [], [], [], []
    start = min((t for r in records for t in r[2] if t is not None), default=0)
    end = max((t for r in records for t in r[2] if t is not None), default=0)
    for painted, received, stamps in records:
        for stamp in stamps:
            if stamp is None:
                continue
            to_screen.append(painted - stamp)
            to_page.append(received - stamp)
            if stamp < start + 1000:
                first_second.append(painted - stamp)
            if stamp > end - 1000:
                last_second.append(painted - stamp)
    return {"rate": rate, "storm": storm, "events": len(records), "shown": len(to_screen),
            "p50": percentile(to_screen, 0.5), "p99": percentile(to_screen, 0.99), "max": max(to_screen, default=float("nan")),
            "page_p50": percentile(to_page, 0.5), "page_p99": percentile(to_page, 0.99),
            "first_p50": percentile(first_second, 0.5), "last_p50": percentile(last_second, 0.5),
            "cpu": 100 * cpu / wall, "threads": threads}


# When the platform filled the order (the `date` of its symbol's quote, which the platform makes in
# the same step, just before the fill) and the first record showing the order filled:
# [received, written, painted, fill time].
FIND_FILL = """
  const [key, symbol] = arguments;
  const deadline = Date.now() + 5000;
  let filledAt = null, shown = null;
  while (Date.now() < deadline) {
    for (const r of window.__vantorelProbe.take()) {
      const state = r.payload && r.payload.state;
      const prices = r.event === 'quote-update' ? r.payload.prices : state && state.prices;
      if (filledAt === null && prices && prices[symbol]) filledAt = prices[symbol].timestamp;
      const orders = state && Array.isArray(state.orders) ? state.orders : [];
      if (shown === null && orders.some((o) => String(o.orderChainId) === key && o.finalStatus === true)) {
        shown = [r.received, r.written, r.painted];
      }
    }
    if (filledAt !== null && shown !== null) return [...shown, filledAt];
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return null;"""


def fill_candidates(app, moving):
    """Working buy limits on symbols the walk leaves still, so only the benchmark fills them."""
    state = app.invoke("get_state").get("state") or {}
    orders = state.get("orders") or []
    return [o for o in orders
            if o.get("finalStatus") is not True and o.get("side") == "BUY" and (o.get("limitPrice") or 0) >= 1
            and o.get("instrument") not in moving and o.get("orderChainId") is not None]


def fills_phase(app, platform, candidates):
    latencies = []
    for order in candidates:
        app.run("window.__vantorelProbe.start(); return true;")
        limit = order["limitPrice"]
        platform.call("POST", "/__sim/quote",
                      {"symbol": order["instrument"], "bid": round(limit - 0.01, 2), "ask": limit})
        found = app.run(FIND_FILL, str(order["orderChainId"]), order["instrument"])
        if found is not None and found[3] is not None:
            latencies.append(tuple(t - found[3] for t in found[:3]))
        time.sleep(0.1)
    app.run("window.__vantorelProbe.stop(); return true;")
    return latencies


# Every record of the market phase: [kind, received, written, painted, [times...], frame], the times
# being what each event's figures run from (a quote's date, a book's receipt, a print's making);
# "draw" is the market view's drawing in a frame, and `frame` the animation frame that showed it.
PICK_MARKET = """(r) => {
  const p = r.payload || {};
  const f = r.frame === undefined ? r.painted : r.frame;
  if (r.event === 'depth-update') return ['book', r.received, r.written, r.painted, Object.values(p.books || {}).map((b) => b.time_ms), f];
  if (r.event === 'prints') return ['print', r.received, r.written, r.painted, (p.prints || []).map((x) => x.time_ms), f];
  if (r.event === 'quote-update') return ['quote', r.received, r.written, r.painted, Object.values(p.prices || {}).map((q) => q.timestamp), f];
  if (r.event === 'draw') return ['draw', r.received, r.written, r.painted, [], f];
  return ['other', r.received, r.written, r.painted, [], f];
}"""


def rss_mib(pids):
    """{pid: resident MiB} of the processes."""
    out = {}
    for pid in pids:
        try:
            for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    out[pid] = int(line.split()[1]) / 1024
        except OSError:
            pass
    return out


# What the three panels show of the watched symbol, so the figures are known to be of drawn panels.
PANELS_SHOWN = """
const state = (await import('/market_view.js')).marketState();
const series = state.candles.get(state.watched);
return {
  watched: state.watched,
  levels: document.querySelectorAll('#mv-level2 .l2-level:not(.empty)').length,
  tape: document.querySelectorAll('.tns-print:not(.hidden)').length,
  candles: series ? series.candles().length : 0,
  chart: document.querySelectorAll('#mv-chart-body canvas').length > 0,
  hidden: document.getElementById('market-view').classList.contains('hidden'),
};
"""


def market_phase(app, platform, symbol, seconds, processes):
    """The market storm on the watched `symbol` for `seconds`; the figures as a dict."""
    # On a desktop's screen, watched as the trader does, through the page (the page tells the back
    # end), so the panels draw the symbol and the chart is loaded.
    app._request("POST", f"/session/{app.session}/window/rect", {"width": 1600, "height": 1000})
    app.run("(await import('/market_view.js')).watchSymbol(arguments[0]); "
            "await (await import('/market_view.js')).chartReady(); return true;", symbol)
    time.sleep(1)  # the subscriptions' snapshots
    memory_before = rss_mib(processes)
    profiled = {**processes, platform.process.pid: "platform"}
    threads_before = thread_cpu(profiled)
    cpu_before = cpu_seconds(profiled.keys())
    wall_before = time.monotonic()
    app.run("window.__vantorelProbe.start(); return true;")
    records = []
    platform.call("POST", "/__sim/walk", {"rate": 500})
    platform.call("POST", "/__sim/tape", {"depthRate": 20, "printRate": 100})
    elapsed = 0.0
    memory_over = []  # [(seconds into the storm, {pid: MiB})], once a minute
    while elapsed < seconds:
        if elapsed >= 60 * len(memory_over):
            memory_over.append((elapsed, rss_mib(processes)))
        second = int(elapsed)
        burst = second % 5 == 4
        platform.call("POST", "/__sim/tape", {"printRate": 1000 if burst else 100})
        time.sleep(1)
        elapsed = time.monotonic() - wall_before
        # Taken as it goes, so an hour's records never pile up in the page.
        records += app.run(f"return window.__vantorelProbe.take({PICK_MARKET});", timeout=60)
    platform.call("POST", "/__sim/tape", {"depthRate": 0, "printRate": 0})
    platform.call("POST", "/__sim/walk", {"rate": 0})
    storm = time.monotonic() - wall_before
    shown = app.run(PANELS_SHOWN)
    time.sleep(0.5)
    records += app.run(f"return window.__vantorelProbe.take({PICK_MARKET});", timeout=60)
    app.run("window.__vantorelProbe.stop(); return true;")
    wall = time.monotonic() - wall_before
    cpu = cpu_seconds(profiled.keys()) - cpu_before
    threads = cpu_by_thread(threads_before, thread_cpu(profiled), wall, "a second")
    time.sleep(2)
    memory_after = rss_mib(processes)
    to_screen = {"quote": [], "book": [], "print": []}
    counts = {"quote": 0, "book": 0, "print": 0, "draw": 0, "other": 0}
    frames = {}
    for kind, received, written, painted, stamps, frame in records:
        counts[kind] += 1
        frames[frame] = frames.get(frame, 0) + (written - received)
        for stamp in stamps:
            if stamp is not None and kind in to_screen:
                to_screen[kind].append(painted - stamp)
    work = list(frames.values())
    return {"storm": storm, "counts": counts, "to_screen": to_screen, "work": work, "cpu": 100 * cpu / wall,
            "threads": threads, "memory_before": memory_before, "memory_after": memory_after, "shown": shown,
            "memory_over": memory_over}


def print_market(f, processes, symbol):
    print(f"market view on {symbol} for {f['storm']:.0f} s (500 quotes/s over 200 symbols, its book 20/s, 100 prints/s "
          f"with a 1,000/s second in every five): events {f['counts']}", flush=True)
    print(f"  panels at the end: {f['shown']}", flush=True)
    for kind, label in (("quote", "quote"), ("book", "book (from the back end's receipt)"), ("print", "print")):
        values = f["to_screen"][kind]
        print(f"  {label} to screen ({len(values)} shown): p50 {percentile(values, 0.5):.1f} ms, "
              f"p99 {percentile(values, 0.99):.1f} ms, max {max(values, default=float('nan')):.1f} ms", flush=True)
    work = f["work"]
    print(f"  the page's own work per displayed frame ({len(work)} frames): p50 {percentile(work, 0.5):.1f} ms, "
          f"p99 {percentile(work, 0.99):.1f} ms, max {max(work, default=float('nan')):.1f} ms", flush=True)
    print(f"  CPU of the platform and {len(processes)} processes {f['cpu']:.0f} % of one core", flush=True)
    print(f"  {f['threads']}", flush=True)
    names = {**processes}
    memory = ", ".join(f"{names.get(pid, pid)} {f['memory_before'].get(pid, float('nan')):.0f} -> {mib:.0f}"
                       for pid, mib in f["memory_after"].items())
    print(f"  resident MiB before -> after the storm: {memory}", flush=True)
    for pid, name in names.items():
        series = ", ".join(f"{at / 60:.0f} min {mib.get(pid, float('nan')):.0f}" for at, mib in f["memory_over"])
        print(f"  {name} resident MiB during the storm: {series}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default="build/release/bench/vantorel-tick-window")
    parser.add_argument("--sim", default=None, help="vantorel-sim (default: beside the build's bench folder)")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--rates", default="100,500,2000")
    parser.add_argument("--fills", type=int, default=20)
    parser.add_argument("--market", type=float, default=30.0, help="seconds of the market view's storm; 0: none")
    parser.add_argument("--only-market", action="store_true", help="the market view's storm alone, compositing off")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    sim = os.path.abspath(options.sim or os.path.join(os.path.dirname(binary), "..", "sim", "vantorel-sim"))
    # A trader's window paints without the GPU compositor; one driven by automation keeps it (WebDriver's
    # screenshots need it), so the storms run both ways.
    modes = [("compositing off, as a trader's window", {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
             ("compositing on", {})]
    if options.only_market:
        modes = modes[:1]
    for label, env in modes:
        print(f"-- {label}", flush=True)
        folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-tick."))
        try:
            run_mode(binary, sim, folder, options, env)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def run_mode(binary, sim, folder, options, env):
    user, password = "bench", secrets.token_urlsafe(24)
    platform = start_platform(sim, folder / "ca", user, password)
    try:
        app_env = {**env, "SSL_CERT_FILE": str(platform.ca), "VANTOREL_SIM_USER": user, "VANTOREL_SIM_PASSWORD": password}
        with App(binary=binary, env=app_env, args=[platform.base_url + "/"]) as app:
            measure(app, platform, options)
    finally:
        platform.stop()


def measure(app, platform, options):
    app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')", timeout=30)
    app.invoke("connect")
    app.wait_until("document.getElementById('ord-count').textContent === '300'", timeout=60)
    moving = platform.call("POST", "/__sim/walk", {"rate": 0})["symbols"]
    app.invoke("subscribe_quotes", {"symbols": moving})
    # The order bar watches one of the moving symbols, so its quote line moves with the storm.
    app.run("document.getElementById('ob-symbol').value = arguments[0]; return true;", moving[7])
    candidates = fill_candidates(app, set(moving))[:options.fills]
    # A trader watches the symbols of their working orders; their quotes also time the fills.
    app.invoke("subscribe_quotes", {"symbols": [o["instrument"] for o in candidates]})
    processes = {pid: "app" if pid == app.pid else name for pid, name in app.processes().items()}
    if options.market > 0:
        f = market_phase(app, platform, moving[7], options.market, processes)
        print_market(f, processes, moving[7])
    if options.only_market:
        return
    platform.call("POST", "/__sim/walk", {"rate": 100})  # warm-up
    time.sleep(1)
    platform.call("POST", "/__sim/walk", {"rate": 0})
    for rate in (int(r) for r in options.rates.split(",")):
        f = quotes_phase(app, platform, rate, options.seconds, processes)
        print(f"tick to screen at {rate}/s over {len(moving)} symbols (about {rate * f['storm']:.0f} quotes in "
              f"{f['storm']:.1f} s, {f['events']} events, {f['shown']} quotes shown): p50 {f['p50']:.1f} ms, "
              f"p99 {f['p99']:.1f} ms, max {f['max']:.1f} ms; p50 in the first second {f['first_p50']:.1f} ms, "
              f"in the last {f['last_p50']:.1f} ms; to the page's handler p50 {f['page_p50']:.1f} ms, "
              f"p99 {f['page_p99']:.1f} ms; CPU of {len(processes)} processes {f['cpu']:.0f} % of one core", flush=True)
        print(f"  {f['threads']}", flush=True)
    profiled = {**processes, platform.process.pid: "platform"}
    threads_before = thread_cpu(profiled)
    measured = fills_phase(app, platform, candidates)
    threads = cpu_by_thread(threads_before, thread_cpu(profiled), max(1, len(candidates)), "a fill")
    handled, written, fills = ([m[i] for m in measured] for i in range(3))
    print(f"fill among 300 orders to screen ({len(fills)} of {len(candidates)} fills seen): "
          f"p50 {percentile(fills, 0.5):.1f} ms, p99 {percentile(fills, 0.99):.1f} ms, "
          f"max {max(fills, default=float('nan')):.1f} ms; to the page's handler p50 {percentile(handled, 0.5):.1f} ms, "
          f"p99 {percentile(handled, 0.99):.1f} ms; handler done p50 {percentile(written, 0.5):.1f} ms", flush=True)
    print(f"  {threads} (the driver's polling and a 0.1 s pause between fills included)", flush=True)


if __name__ == "__main__":
    main()
