"""The loopback fake TWS gateway (tests/peer/fake-tws-gateway) as a process beside the real window.

    from fake_gateway import FakeGateway, GatewaySessionTest, write_ibkr_config

    gateway = FakeGateway(folder)                 # records every request in folder/requests.jsonl
    gateway.port                                  # the TWS API port it listens on (loopback)
    gateway.command("fill 101 10 187.2")          # one line of its standard-input script
    gateway.requests(3)                           # the recorded requests of one message id
    gateway.stop()

FakeGateway(folder, binary=None, record=True, walk_log=False): binary defaults to
fake_gateway_binary(); walk_log adds the walk's tick log (folder/walk.log, read by ticks()). The
gateway's standard error goes to folder/fake-tws.log.
"""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest


def fake_gateway_binary():
    """$VANTOREL_FAKE_TWS_GATEWAY, else the one in the build tree of $VANTOREL_GUI."""
    named = os.environ.get("VANTOREL_FAKE_TWS_GATEWAY")
    if named:
        return pathlib.Path(named)
    build = pathlib.Path(os.environ.get("VANTOREL_GUI", "")).resolve().parents[1]
    return build / "tests" / "peer" / "fake-tws-gateway"


def write_ibkr_config(home, port, client_id, extra=""):
    """HOME's config for a paper IBKR session at the gateway on `port`; `extra` is appended TOML."""
    config = home / ".config" / "vantorel" / "config.toml"
    config.parent.mkdir(parents=True)
    config.write_text('[broker]\nbroker_type = "ibkr"\nbase_url = ""\n'
                      f'gateway_address = "127.0.0.1:{port}"\nclient_id = {client_id}\n'
                      '[account]\nallow_live = false\n' + extra)


class FakeGateway:
    def __init__(self, folder, binary=None, record=True, walk_log=False):
        # Only what a run reads is written: the figures' gateway must not spend time on a record.
        self.record = folder / "requests.jsonl" if record else None
        self.walk_log = folder / "walk.log" if walk_log else None
        self.log_path = folder / "fake-tws.log"
        args = [str(binary or fake_gateway_binary())]
        if self.record:
            args += ["--record", str(self.record)]
        if self.walk_log:
            args += ["--walk-log", str(self.walk_log)]
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                        text=True)
        self.port = int(self.process.stdout.readline())

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def requests(self, message_id):
        if not self.record.exists():
            return []
        lines = [json.loads(line) for line in self.record.read_text().splitlines() if line.strip()]
        return [line for line in lines if line["messageId"] == message_id]

    def ticks(self):
        """{(symbol, bid, ask): [send times in epoch ms, ascending]} from the walk log."""
        out = {}
        if not self.walk_log.exists():
            return out
        for line in self.walk_log.read_text().splitlines():
            parts = line.split()
            if len(parts) != 4:
                continue
            key = (parts[0], round(float(parts[1]), 2), round(float(parts[2]), 2))
            out.setdefault(key, []).append(int(parts[3]) / 1000.0)
        for times in out.values():
            times.sort()
        return out

    def protocol_errors(self):
        """The lines of its log where it could not read what the app sent."""
        log = self.log_path.read_text(errors="replace")
        return [line for line in log.splitlines() if "protocol error" in line]

    def stop(self):
        try:
            self.command("quit")
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()
            self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
        self.log.close()


class GatewaySessionTest(unittest.TestCase):
    """Each test gets a fresh HOME (self.home) with a recording gateway (self.gateway) and a config
    that points the app at it with the class's client_id, followed by its config_extra."""

    home_prefix = "vantorel-e2e-ibkr."
    client_id = 0
    config_extra = ""

    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix=self.home_prefix))
        self.gateway = FakeGateway(self.home)
        write_ibkr_config(self.home, self.gateway.port, self.client_id, self.config_extra)

    def tearDown(self):
        self.gateway.stop()
        shutil.rmtree(self.home, ignore_errors=True)
