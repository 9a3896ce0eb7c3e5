#!/usr/bin/env python3
"""The real window connected to an old TWS (server version 127, before P&L carried unrealized
and realized figures), served by fake-tws-gateway ($VANTOREL_FAKE_TWS_GATEWAY): Connect shows the
paper account's positions and orders, the metrics from P&L updates have no open P&L and a closed
P&L of 0, an order placed from the page reaches the gateway in that version's layout, and its fill
comes back. ibkr_e2e_test.py covers the current server version.

Run inside tests/support/with-keyring with VANTOREL_GUI naming the executable (CTest does both).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App  # noqa: E402

GATEWAY = os.environ.get("VANTOREL_FAKE_TWS_GATEWAY", "")
WAIT = 30  # seconds; the machine may be busy


def wait_for(what, probe, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


class Gateway:
    def __init__(self, version):
        self.folder = tempfile.mkdtemp(prefix="fake-tws-e2e.")
        self.record = os.path.join(self.folder, "requests.jsonl")
        self.log = open(self.record + ".log", "wb")
        self.process = subprocess.Popen(
            [GATEWAY, "--server-version", str(version), "--record", self.record],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.port = int(self.process.stdout.readline())

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def requests(self, message_id):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [r for r in map(json.loads, filter(None, f.read().split("\n"))) if r["messageId"] == message_id]

    def stop(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        self.process.wait(timeout=15)
        self.process.stdout.close()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


@unittest.skipUnless(GATEWAY and os.access(GATEWAY, os.X_OK), "VANTOREL_FAKE_TWS_GATEWAY not set")
class IbkrOldServerWindowTest(unittest.TestCase):
    def run_session(self, version):
        gateway = Gateway(version)
        self.addCleanup(gateway.stop)
        app = App()
        self.addCleanup(app.stop)
        app.config_path.parent.mkdir(parents=True, exist_ok=True)
        app.config_path.write_text(
            '[broker]\nbroker_type = "ibkr"\nbase_url = ""\n'
            f'gateway_address = "127.0.0.1:{gateway.port}"\n'
            '[account]\nid = "DU1234567"\nallow_live = false\n')
        app.start()

        app.invoke("connect")

        def metrics_with(daily):
            state = app.invoke("get_state")
            metrics = (state.get("state") or {}).get("metrics") or {}
            return state if metrics.get("dayNetPl") == daily else None
        # The P&L update that follows the subscription replaces the snapshot's metrics.
        state = wait_for("metrics from the first P&L update", lambda: metrics_with(250.5))
        snapshot = state["state"]
        self.assertIsNone(snapshot["metrics"]["openPl"])
        self.assertEqual(snapshot["metrics"]["dayClosedPl"], 0)
        self.assertEqual(snapshot["metrics"]["netLiquidation"], 100000.5)
        self.assertEqual(state["account"], "DU1234567")
        self.assertEqual(sorted(p["symbol"] for p in snapshot["positions"]), ["AAPL", "TSLA"])
        orders = {o["orderId"]: o for o in snapshot["orders"]}
        self.assertEqual(orders["12"]["type"], "STOP_LIMIT")
        self.assertEqual(orders["14"]["tif"], "DAY")  # fill-or-kill shows as DAY

        answer = app.invoke("place_order", {"symbol": "AAPL", "side": "BUY", "orderType": "LIMIT",
                                            "quantity": 10, "price": 187.25, "tif": "GTC"})
        self.assertEqual(answer, "Order 101 submitted")
        request = wait_for("the placeOrder at the gateway", lambda: gateway.requests(3))[-1]
        self.assertEqual(request["serverVersion"], version)
        self.assertEqual(request["fields"][1], "45")  # the message version of layouts before 145
        placed = request["placeOrder"]
        self.assertEqual(placed["layoutError"], "")
        self.assertEqual(
            [placed[k] for k in ("orderId", "symbol", "secType", "exchange", "currency", "action",
                                 "totalQuantity", "orderType", "lmtPrice", "tif", "account")],
            ["101", "AAPL", "STK", "SMART", "USD", "BUY", "10", "LMT", "187.25", "GTC", "DU1234567"])

        gateway.command("fill 101 10 187.2")

        def filled():
            orders = (app.invoke("get_state")["state"] or {}).get("orders", [])
            return [o for o in orders if o["orderId"] == "101" and o["status"] == "FILLED"]
        order = wait_for("the fill in the window's state", filled)[0]
        self.assertEqual(order["filledQuantity"], 10)

        gateway.command("pnl -12.5 40 7")
        later = wait_for("metrics from a pushed P&L update", lambda: metrics_with(-12.5))["state"]["metrics"]
        self.assertIsNone(later["openPl"])
        self.assertEqual(later["dayClosedPl"], 0)

    def test_old_server(self):
        self.run_session(127)


if __name__ == "__main__":
    unittest.main(verbosity=2)
