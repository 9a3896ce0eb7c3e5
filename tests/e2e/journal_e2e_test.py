#!/usr/bin/env python3
"""The trade journal in the real window: trade on the simulated market (the demo), open the journal
view with "j", and export the day's executions and round trips to CSV; the files' rows are the
trades the platform filled.

The export goes through export_journal's automation-only path argument (VANTOREL_AUTOMATION=1 is set
by the harness): the desktop's save dialog is not driven here.

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both).
"""
import csv
import io
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KEY_ESCAPE, KEY_SHIFT, App  # noqa: E402


def _wait(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def type_symbol(app, symbol):
    app.run("const input = document.getElementById('ob-symbol'); input.focus(); input.select(); return true;")
    app.keys(*symbol)
    app.run("document.activeElement.blur(); return true;")


def filled_orders(app):
    """The session's orders with fills, as the back end holds them."""
    state = app.invoke("get_state")["state"]
    return [o for o in state["orders"] if abs(o.get("filledQuantity") or 0) > 0]


def journal_rows(app):
    return app.run("""
        return [...document.querySelectorAll('#journal-executions tbody tr')]
          .map((row) => [...row.cells].map((cell) => cell.textContent));""")


class JournalTest(unittest.TestCase):
    def test_the_days_trades_are_in_the_view_and_the_exported_csv(self):
        with App(env={"VANTOREL_DEMO": "1"}) as app:
            app.wait_until("document.getElementById('status-dot').className === 'connected'", timeout=90)
            if app.run("return (await import('/splash.js')).splashOpen"):
                time.sleep(0.1)
                app.keys(KEY_SHIFT)
            app.wait_until("document.getElementById('hotkey-splash').classList.contains('hidden')")

            # Buy 3 AAPL, sell 2, sell 1: a round trip scaled out in two exits.
            type_symbol(app, "AAPL")
            app.wait_until("/[0-9]/.test(document.getElementById('ob-quote').textContent)", timeout=30)
            app.run("const q = document.getElementById('ob-qty'); q.value = '3'; return true;")
            app.keys((KEY_SHIFT, "B"))
            self.assertTrue(_wait(lambda: len(filled_orders(app)) == 1, 30), app.run("return document.getElementById('ob-status').textContent"))
            app.run("const q = document.getElementById('ob-qty'); q.value = '2'; return true;")
            app.keys((KEY_SHIFT, "S"))
            self.assertTrue(_wait(lambda: len(filled_orders(app)) == 2, 30))
            app.run("const q = document.getElementById('ob-qty'); q.value = '1'; return true;")
            app.keys((KEY_SHIFT, "S"))
            self.assertTrue(_wait(lambda: len(filled_orders(app)) == 3, 30))
            orders = filled_orders(app)

            # The journal view: "j" opens it on today; the writer may still be catching up, so the
            # day is asked again until the three fills are there.
            app.keys("j")
            app.wait_until("!document.getElementById('journal-view').classList.contains('hidden')")
            self.assertTrue(_wait(lambda: len(journal_rows(app)) == 3 or app.run(
                "document.getElementById('journal-today').click(); return false;"), 30), journal_rows(app))
            rows = journal_rows(app)
            self.assertEqual([r[2] for r in rows], ["AAPL"] * 3)
            self.assertEqual([(r[3], r[4]) for r in rows], [("BUY", "3"), ("SELL", "2"), ("SELL", "1")])
            self.assertEqual(app.run("return document.querySelectorAll('#journal-trips tbody tr').length"), 1)

            selection = app.run("""
                return { from: document.getElementById('journal-from').value,
                         to: document.getElementById('journal-to').value,
                         account: document.getElementById('journal-account').value };""")
            executions_path = app.home / "executions.csv"
            saved = app.invoke("export_journal", dict(selection, layout="executions", path=str(executions_path)))
            self.assertEqual(saved, {"path": str(executions_path), "rows": 3})
            trips_path = app.home / "trips.csv"
            saved = app.invoke("export_journal", dict(selection, layout="roundTrips", path=str(trips_path)))
            self.assertEqual(saved["rows"], 1)

            # Escape closes the view.
            app.keys(KEY_ESCAPE)
            app.wait_until("document.getElementById('journal-view').classList.contains('hidden')")
            self.assertTrue(app.run("return document.getElementById('config-modal').classList.contains('hidden')"))

            raw = executions_path.read_bytes()
            self.assertTrue(raw.endswith(b"\r\n"))
            table = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
            self.assertEqual(table[0], ["Date", "Time (America/New_York)", "Symbol", "Quantity", "Price", "Side",
                                        "Order ID", "Account"])
            exported = sorted((r[6], r[2], r[5], float(r[3]), float(r[4]), r[7]) for r in table[1:])
            expected = sorted((str(o["orderId"]), o["instrument"], o["side"], abs(o["filledQuantity"]),
                               o["averagePrice"], selection["account"]) for o in orders)
            self.assertEqual(len(exported), 3)
            for got, want in zip(exported, expected):
                self.assertEqual(got[:4], want[:4])
                self.assertAlmostEqual(got[4], want[4], places=6)
                self.assertEqual(got[5], want[5])
            self.assertEqual([r[0] for r in table[1:]], [selection["from"]] * 3)

            trips = list(csv.reader(io.StringIO(trips_path.read_text(encoding="utf-8"), newline="")))
            self.assertEqual(trips[0][:3], ["Symbol", "Side", "Entry Time (America/New_York)"])
            self.assertEqual(trips[1][:2], ["AAPL", "LONG"])
            self.assertEqual(float(trips[1][4]), 3.0)
            buy = next(o for o in orders if o["side"] == "BUY")
            sells = [o for o in orders if o["side"] == "SELL"]
            pnl = sum(abs(o["filledQuantity"]) * (o["averagePrice"] - buy["averagePrice"]) for o in sells)
            self.assertAlmostEqual(float(trips[1][7]), round(pnl, 2), places=2)

            # A page outside automation could not have named the file; here the back end also
            # refuses a range it cannot take, with its reason.
            with self.assertRaisesRegex(Exception, "before it starts"):
                app.invoke("export_journal", {"from": "2026-12-17", "to": "2026-12-16", "account": "",
                                              "layout": "executions", "path": str(app.home / "x.csv")})


if __name__ == "__main__":
    unittest.main(verbosity=2)
