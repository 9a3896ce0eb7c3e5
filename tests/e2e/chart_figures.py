#!/usr/bin/env python3
"""Per-frame cost of a one-minute candle chart in the real window; prints figures, asserts nothing.

    tests/e2e/chart_figures.py [--frames N] [--library NAME=IIFE_FILE[,CSS_FILE]]...

The real vantorel-gui under Xvfb, driven through WebKitWebDriver, in the trader's rendering: without
the GPU compositor (WEBKIT_DISABLE_COMPOSITING_MODE=1). A 640x300 chart with a day's 390 candles and
their volume, and bid and ask lines, takes one forming-candle update and one bid/ask move per display
frame (the market view draws at most once a frame, whatever the print rate) for N frames.

For each library it prints:
  js   the page's work per frame: the update call, the microtasks it queued and every
       requestAnimationFrame callback of the frame (the library's deferred drawing), p50/p99/max ms;
  cpu  the web process's CPU per frame (utime+stime over the run / frames, ms), which also counts
       WebKit's painting of the canvas into the window;
against a baseline run of the same frame loop with no chart.

Libraries: "lightweight-charts" is the vendored one (gui/web/vendor/lightweight-charts.js, an ES
module the page imports); others are given as an IIFE build injected through WebDriver (which the
page's CSP does not govern), e.g. uplot=/path/uPlot.iife.min.js,/path/uPlot.min.css from the npm
package uplot. Only "lightweight-charts" and "uplot" have drivers here.
"""
import argparse
import os
import pathlib
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App  # noqa: E402

# The frame loop shared by every library: `update(i)` is the library's update of frame i. The page's
# requestAnimationFrame is wrapped first so that the time of every callback of a frame is summed.
FRAME_LOOP = r"""
const [frames, makeChart] = [arguments[0], window.__makeChart];
const host = document.createElement('div');
host.id = 'chart-figures';
host.style.cssText = 'position:fixed;left:10px;top:10px;width:640px;height:300px;z-index:9999;background:#000';
document.body.appendChild(host);
const M = 60000;
const start = Math.floor(Date.now() / M) * M - 389 * M;
let price = 100;
const candles = [];
for (let i = 0; i < 390; i++) {
  const o = price; price += Math.sin(i / 7) * 0.3 + (i % 5 - 2) * 0.05;
  candles.push({ t: start + i * M, o, h: Math.max(o, price) + 0.1, l: Math.min(o, price) - 0.1, c: price, v: 1000 + (i * 37) % 900 });
}
const chart = makeChart ? await makeChart(host, candles) : null;
const perFrame = [];
let callbackTime = 0;
const nativeRaf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (cb) => nativeRaf((ts) => {
  const t0 = performance.now();
  try { cb(ts); } finally { callbackTime += performance.now() - t0; }
});
await new Promise((resolve) => {
  let i = 0;
  const last = candles[candles.length - 1];
  const step = async () => {
    perFrame.push(callbackTime);
    callbackTime = 0;
    if (i++ >= frames) { resolve(); return; }
    const t0 = performance.now();
    last.c = 100 + Math.sin(i / 13) * 2; last.h = Math.max(last.h, last.c); last.l = Math.min(last.l, last.c); last.v += 100;
    if (chart) chart.update(last, last.c - 0.01, last.c + 0.01);
    await Promise.resolve(); await Promise.resolve();
    callbackTime += performance.now() - t0;
    window.requestAnimationFrame(step);
  };
  window.requestAnimationFrame(step);
});
window.requestAnimationFrame = nativeRaf;
host.remove();
return perFrame.slice(2);
"""

LIGHTWEIGHT = r"""
const lib = await import('/vendor/lightweight-charts.js');
window.__makeChart = async (host, candles) => {
  const chart = lib.createChart(host, { autoSize: true, layout: { attributionLogo: false },
    localization: { locale: 'en-US', priceFormatter: (p) => p.toFixed(2) }, timeScale: { timeVisible: true } });
  const series = chart.addSeries(lib.CandlestickSeries, {});
  const volume = chart.addSeries(lib.HistogramSeries, { priceScaleId: '', priceFormat: { type: 'volume' } });
  volume.priceScale().applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
  const bar = (c) => ({ time: c.t / 1000, open: c.o, high: c.h, low: c.l, close: c.c });
  series.setData(candles.map(bar));
  volume.setData(candles.map((c) => ({ time: c.t / 1000, value: c.v })));
  const bid = series.createPriceLine({ price: 100, color: '#0f0', title: 'bid' });
  const ask = series.createPriceLine({ price: 100, color: '#f00', title: 'ask' });
  return {
    update(c, b, a) {
      series.update(bar(c)); volume.update({ time: c.t / 1000, value: c.v });
      bid.applyOptions({ price: b }); ask.applyOptions({ price: a });
    },
  };
};
return true;
"""

# uPlot has no candle series: the candles, and the bid and ask lines, are drawn in its draw hook as
# its own candlestick demo does; volume is a bars series on its own scale.
UPLOT = r"""
window.__makeChart = async (host, candles) => {
  const uPlot = window.uPlot;
  const data = [candles.map((c) => c.t / 1000), candles.map((c) => c.o), candles.map((c) => c.h),
    candles.map((c) => c.l), candles.map((c) => c.c), candles.map((c) => c.v)];
  let quote = [100, 100];
  const drawCandles = (u) => {
    window.__draws = (window.__draws || 0) + 1;
    const ctx = u.ctx;
    const [i0, i1] = [u.series[0].idxs ? u.series[0].idxs[0] : 0, u.series[0].idxs ? u.series[0].idxs[1] : data[0].length - 1];
    const width = Math.max(1, (u.bbox.width / Math.max(1, i1 - i0 + 1)) * 0.7);
    ctx.save();
    for (let i = i0; i <= i1; i++) {
      const x = u.valToPos(u.data[0][i], 'x', true);
      const [o, h, l, c] = [1, 2, 3, 4].map((s) => u.valToPos(u.data[s][i], 'y', true));
      ctx.fillStyle = ctx.strokeStyle = u.data[4][i] >= u.data[1][i] ? '#26a69a' : '#ef5350';
      ctx.beginPath(); ctx.moveTo(x, h); ctx.lineTo(x, l); ctx.stroke();
      ctx.fillRect(x - width / 2, Math.min(o, c), width, Math.max(1, Math.abs(c - o)));
    }
    for (const [p, colour] of [[quote[0], '#0f0'], [quote[1], '#f00']]) {
      const y = u.valToPos(p, 'y', true);
      ctx.strokeStyle = colour; ctx.beginPath(); ctx.moveTo(u.bbox.left, y); ctx.lineTo(u.bbox.left + u.bbox.width, y); ctx.stroke();
    }
    ctx.restore();
  };
  const hidden = { show: false };
  const u = new uPlot({
    width: 640, height: 300,
    scales: { x: { time: true }, vol: { range: (self, min, max) => [0, max * 5] } },
    series: [{}, Object.assign({ label: 'o' }, hidden), Object.assign({ label: 'h' }, hidden), Object.assign({ label: 'l' }, hidden),
      Object.assign({ label: 'c' }, hidden), { label: 'v', scale: 'vol', paths: uPlot.paths.bars({ size: [0.7] }), fill: '#5559', stroke: '#555' }],
    axes: [{}, {}],
    hooks: { draw: [drawCandles] },
  }, data, host);
  return {
    update(c, b, a) {
      const i = data[0].length - 1;
      data[1][i] = c.o; data[2][i] = c.h; data[3][i] = c.l; data[4][i] = c.c; data[5][i] = c.v;
      quote = [b, a];
      // setData(data, false) with the same arrays draws nothing; a real update redraws, rescaled.
      u.setData(data);
    },
  };
};
return true;
"""

DRIVERS = {"lightweight-charts": LIGHTWEIGHT, "uplot": UPLOT}


def cpu_ms(pids):
    total = 0
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total * 1000.0 / os.sysconf("SC_CLK_TCK")


def measure(app, name, setup, frames):
    web = [pid for pid, comm in app.processes().items() if "WebProcess" in comm or "WebKitWeb" in comm]
    app.run("window.__makeChart = null; return true;")
    if setup:
        app.run(setup)
    before = cpu_ms(web)
    app.run("window.__draws = 0; return true;")
    per_frame = app.run(FRAME_LOOP, frames, timeout=frames / 20 + 60)
    draws = app.run("return window.__draws || 0;")
    cpu = (cpu_ms(web) - before) / max(1, len(per_frame))
    ordered = sorted(per_frame)

    def pick(q):
        return ordered[min(len(ordered) - 1, int(q * len(ordered)))]
    print(f"{name:20s} js p50 {pick(0.5):5.2f}  p99 {pick(0.99):5.2f}  max {ordered[-1]:6.2f} ms/frame   "
          f"cpu {cpu:5.2f} ms/frame (web process)   frames {len(per_frame)}  mean {statistics.mean(per_frame):5.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--library", action="append", default=[], help="NAME=IIFE_FILE[,CSS_FILE]")
    parser.add_argument("--rounds", type=int, default=2, help="each library is measured this many times, in turn")
    options = parser.parse_args()

    setups = [("no chart", None), ("lightweight-charts", LIGHTWEIGHT)]
    for choice in options.library:
        name, _, files = choice.partition("=")
        script, _, css = files.partition(",")
        if name not in DRIVERS:
            sys.exit(f"no driver for {name}")
        # The build is injected as the body of the WebDriver script (a function): its top-level
        # `var` is a local there, so it is handed to window by name.
        # uPlot builds an Intl.NumberFormat of navigator.language when it loads; a window started
        # without its languages set says "C", which Intl refuses.
        inject = ("if (!/^[a-z]{2}/i.test(navigator.language)) "
                  "Object.defineProperty(navigator, 'language', { value: 'en-US', configurable: true });\n")
        inject += pathlib.Path(script).read_text() + f"\n;window.uPlot = typeof uPlot !== 'undefined' ? uPlot : window.uPlot;\n"
        if css:
            style = pathlib.Path(css).read_text().replace("\\", "\\\\").replace("`", "\\`")
            inject += f"const s = document.createElement('style'); s.textContent = `{style}`; document.head.appendChild(s);\n"
        setups.append((name, inject + "\n" + DRIVERS[name].replace("return true;", "") + "\nreturn true;"))

    # A library may format with the browser's language: under LANG=C that is "C", which Intl
    # refuses, unless the window sets its languages; LANGUAGE gives it a real one either way.
    env = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "LANGUAGE": "en_US"}
    with App(env=env) as app:
        print(f"{options.frames} frames a run, one forming-candle update and one bid/ask move a frame, 390 candles, 640x300")
        for _ in range(options.rounds):
            for name, setup in setups:
                measure(app, name, setup, options.frames)


if __name__ == "__main__":
    main()
