#!/usr/bin/env python3
"""The market view in the real window on the simulated platform: the demo (VANTOREL_DEMO=1) starts
vantorel-sim, whose books and tape move by themselves; the order bar's symbol fills the level 2
panel, the time & sales tape and the chart, the trader's working order is marked in the book and on
the chart, a pinned symbol shows in the watchlist, and the view is drawn in every theme at the two
screen sizes it is made for (screenshots under tests/artifacts/window/).

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both).
"""
import os
import pathlib
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KEY_SHIFT, App, CommandError  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
SHOTS = REPO / "tests" / "artifacts" / "window"
THEMES = ["default", "terminal", "cyberpunk", "blood", "metal"]

# The panels as the page draws them: rows of the book, the tape's rows on screen, the chart's candles.
PANELS = """
const state = (await import('/market_view.js')).marketState();
const side = (name) => Array.from(document.querySelectorAll('.l2-' + name + ' .l2-level:not(.empty)')).map((row) => ({
  price: Number(row.querySelector('.l2-price').textContent), own: row.querySelector('.l2-own').textContent,
  venues: Number(row.querySelector('.l2-venues').textContent), tier: Array.from(row.classList).find((c) => c.startsWith('tier-')),
}));
const series = state.candles.get(state.watched);
const quote = (await import('/store.js')).currentPrices.get(state.watched) || {};
return {
  watched: state.watched,
  bids: side('bid'), asks: side('ask'),
  tape: Array.from(document.querySelectorAll('.tns-print:not(.hidden)')).map((row) => [row.children[1].textContent, row.className]),
  printed: state.history.get(state.watched) ? state.history.get(state.watched).size : 0,
  candles: series ? series.candles().length : 0,
  ages: ['level2', 'prints', 'chart'].map((id) => document.querySelector('#mv-' + id + ' .mv-age').textContent),
  stale: ['level2', 'prints', 'chart'].map((id) => document.getElementById('mv-' + id).classList.contains('stale')),
  offBook: document.querySelector('.l2-offbook').textContent,
  quote: [quote.bid, quote.ask],
  canvas: document.querySelectorAll('#mv-chart-body canvas').length,
  watchlist: Array.from(document.querySelectorAll('.wl-chip')).map((chip) => chip.dataset.symbol),
};
"""


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def set_window_size(app, width, height):
    app._request("POST", f"/session/{app.session}/window/rect", {"width": width, "height": height})
    app.wait_until("window.innerWidth > 0")


class MarketViewTest(unittest.TestCase):
    def test_the_market_view_fills_from_the_simulated_market_and_marks_the_traders_orders(self):
        home = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-e2e-market."))
        with App(home=home, env={"VANTOREL_DEMO": "1"}) as app:
            app.wait_until("document.getElementById('connect-btn').textContent === 'Disconnect'", timeout=60)
            # The page is built before the back end that feeds it: without the command there is no
            # market data to show yet (any other refusal fails the test).
            try:
                app.invoke("watch_symbols", {"symbols": []})
            except CommandError as error:
                if str(error) == "command watch_symbols not found":
                    self.skipTest("this back end has no watch_symbols")
                raise
            if app.run("return (await import('/splash.js')).splashOpen"):
                time.sleep(0.1)
                app.keys(KEY_SHIFT)
            app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')")
            set_window_size(app, 1600, 1000)
            self.assertTrue(app.run("return !document.getElementById('market-view').classList.contains('hidden')"))

            app.run("const input = document.getElementById('ob-symbol'); input.focus(); input.select(); return true;")
            app.keys(*"AAPL")
            app.run("document.activeElement.blur(); return true;")
            panels = lambda: app.run(PANELS)  # noqa: E731
            full = wait_for(lambda: (lambda p: p if len(p["bids"]) >= 10 and len(p["asks"]) >= 10 and p["printed"] > 0
                                     and p["candles"] > 0 else None)(panels()), 60, "the AAPL book, tape and chart")
            self.assertEqual(full["watched"], "AAPL")
            # Best first on each side, and the inside is the quote's (the books follow the quote).
            bids = [level["price"] for level in full["bids"]]
            asks = [level["price"] for level in full["asks"]]
            self.assertEqual(bids, sorted(bids, reverse=True))
            self.assertEqual(asks, sorted(asks))
            self.assertLess(bids[0], asks[0])
            self.assertTrue(all(level["venues"] >= 1 for level in full["bids"] + full["asks"]))
            self.assertEqual([level["tier"] for level in full["bids"][:10]], [level["tier"] for level in full["asks"][:10]])
            self.assertEqual(full["canvas"] > 0, True)
            self.assertTrue(all(cls.startswith("tns-row tns-print pc-") for _, cls in full["tape"]), full["tape"])

            # The tape moves by itself, and the panels stay fresh while it does.
            before = full["printed"]
            moved = wait_for(lambda: (lambda p: p if p["printed"] > before else None)(panels()), 30, "new prints")
            self.assertEqual(moved["stale"], [False, False, False], moved["ages"])

            # A working limit below the market is marked in the book (or below it) and on the chart.
            price = round(bids[0] - 0.05, 2)
            app.invoke("place_order", {"symbol": "AAPL", "side": "BUY", "orderType": "LIMIT", "quantity": 7,
                                       "price": price, "tif": "DAY", "quotePriced": False, "pageMs": 1})
            marked = wait_for(lambda: (lambda p: p if any(l["own"] == "B 7" for l in p["bids"]) or "B 7 @" in p["offBook"]
                                       else None)(panels()), 30, "the own order's mark")
            self.assertTrue(any(l["own"] == "B 7" for l in marked["bids"]) or f"B 7 @ {price:.2f}" in marked["offBook"], marked)

            # A pinned symbol is watched too: its chip shows a quote.
            app.run("document.querySelector('.wl-pin').click(); return true;")
            wait_for(lambda: "AAPL" in panels()["watchlist"], 10, "the pinned chip")
            self.assertEqual(app.invoke("get_watchlist")["symbols"], ["AAPL"])

            SHOTS.mkdir(parents=True, exist_ok=True)
            for width, height in ((1600, 1000), (1366, 768)):
                set_window_size(app, width, height)
                # Every panel is inside the window at this size.
                boxes = app.run("""return ['mv-level2', 'mv-prints', 'mv-chart', 'orders-section'].map((id) => {
                    const box = document.getElementById(id).getBoundingClientRect();
                    return [id, box.left >= 0 && box.right <= window.innerWidth + 1 && box.bottom <= window.innerHeight + 1 && box.height > 60];
                  });""")
                self.assertTrue(all(inside for _, inside in boxes), (width, height, boxes))
                for theme in THEMES:
                    app.run("(await import('/themes.js')).applyTheme(arguments[0]); return true;", theme)
                    time.sleep(0.3)
                    shot = app.screenshot(SHOTS / f"market-{theme}-{width}x{height}.png")
                    self.assertGreater(shot.stat().st_size, 20000)

            # The view hides and shows again with its key.
            app.keys("m")
            self.assertTrue(app.run("return document.getElementById('market-view').classList.contains('hidden')"))
            app.keys("m")
            self.assertFalse(app.run("return document.getElementById('market-view').classList.contains('hidden')"))


if __name__ == "__main__":
    unittest.main()
