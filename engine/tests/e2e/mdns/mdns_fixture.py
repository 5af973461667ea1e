"""What the mDNS tests share: the engine run in its namespace, a peer (mdns_peer.py) run in the
other with its JSON lines read on a thread, and a test case that makes and removes both
namespaces.
"""

from __future__ import annotations

import json
import os
import queue
import subprocess
import threading
import time
import unittest

from engine_process import EngineProcess
from linked_namespaces import LinkedNamespaces

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "mdns_peer.py")


class NamespacedEngine(EngineProcess):
    def __init__(self, ns: str, **kwargs):
        super().__init__(**kwargs)
        self.ns = ns

    def command_line(self) -> list[str]:
        return LinkedNamespaces.wrap(self.ns, super().command_line())


class Peer:
    """mdns_peer.py in the peer namespace; its JSON lines read on a thread."""

    def __init__(self, net: LinkedNamespaces, *args: str):
        self.process = subprocess.Popen(
            net.wrap(net.peer_ns, ["/usr/bin/python3", PEER, *args]),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.events: queue.Queue = queue.Queue()
        self.stderr = b""
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self) -> None:
        for raw in self.process.stdout:
            self.events.put(json.loads(raw))
        self.events.put(None)

    def next(self, event: str, timeout: float = 20.0, where=lambda e: True) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"no {event!r} event from the peer within {timeout} s")
            try:
                item = self.events.get(timeout=remaining)
            except queue.Empty:
                continue
            if item is None:
                self.process.wait(5)
                raise RuntimeError(f"peer ended: {self.process.stderr.read().decode()[-2000:]}")
            if item.get("event") == event and where(item):
                return item

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()



class NamespacedTest(unittest.TestCase):
    """The engine in one namespace, peers in the other; both made and removed per test."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("network namespaces need root")
        self.net = LinkedNamespaces()
        self.net.__enter__()
        self.addCleanup(self.net.remove)

    def peer(self, *args: str) -> Peer:
        peer = Peer(self.net, *args)
        self.addCleanup(peer.stop)
        return peer

    def engine(self, *args: str) -> NamespacedEngine:
        engine = NamespacedEngine(self.net.engine_ns, mode="engine", advertise=True,
                                  args=list(args))
        engine.__enter__()
        self.addCleanup(engine.__exit__, None, None, None)
        return engine

    def wait_added(self, watch: Peer, engine: NamespacedEngine) -> dict:
        instance = f"{engine.host_name}._nolt._tcp.local."
        return watch.next("added", where=lambda e: e["name"] == instance)
