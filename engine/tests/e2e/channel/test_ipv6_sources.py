"""The bounds before the handshake count an IPv6 source by its /64 prefix, since one host can
use any address of its prefix, and share the prefix's places and handshake starts fairly
between its addresses, since every device of a home network has an address of one /64. The
engine runs in a network namespace of the test's own whose loopback carries many addresses of
a few /64 prefixes; the test's sockets are made inside it, bound to those addresses, and talk
to the engine over ::1. Nothing touches the machine's own interfaces. Needs root and iproute2
(skipped otherwise)."""

from __future__ import annotations

import contextlib
import ctypes
import os
import re
import secrets
import shutil
import socket
import subprocess
import threading
import time
import unittest

import nolt_client as nc
from engine_process import EngineProcess
from test_connections import closed_lines, is_closed

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def prefix(n: int) -> str:
    """The n-th test /64 (unique local addresses)."""
    return f"fd6e:6f6c:7400:{n:x}"


def address(n: int, host: int) -> str:
    return f"{prefix(n)}::{host:x}"


class Namespace:
    """A network namespace with lo up and `hosts` addresses of each given /64 on it."""

    def __init__(self, prefixes: dict[int, int]):
        self.name = f"nolt-v6-{secrets.token_hex(3)}"
        self.prefixes = prefixes
        self._made = False

    def __enter__(self) -> "Namespace":
        subprocess.run(["ip", "netns", "add", self.name], check=True, capture_output=True)
        self._made = True
        try:
            # nodad: the addresses are usable at once, without duplicate detection.
            batch = ["link set lo up"] + [
                f"addr add {address(n, host)}/64 dev lo nodad"
                for n, hosts in self.prefixes.items() for host in range(1, hosts + 1)]
            subprocess.run(["ip", "-n", self.name, "-batch", "-"], check=True,
                           input="\n".join(batch) + "\n", text=True, capture_output=True)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc) -> None:
        if self._made:
            subprocess.run(["ip", "netns", "del", self.name], capture_output=True)
            self._made = False

    @contextlib.contextmanager
    def entered(self):
        """Runs the block with the calling thread inside the namespace; a socket keeps the
        namespace it was made in."""
        own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        target = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
        try:
            if _libc.setns(target, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns into the test namespace failed")
            try:
                yield
            finally:
                if _libc.setns(own, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns back failed")
        finally:
            os.close(own)
            os.close(target)


class NamespacedEngine(EngineProcess):
    def __init__(self, ns: Namespace, **kwargs):
        super().__init__(**kwargs)
        self.ns = ns

    def command_line(self) -> list[str]:
        return ["ip", "netns", "exec", self.ns.name, *super().command_line()]


class Ipv6SourcesTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0 or shutil.which("ip") is None:
            self.skipTest("network namespaces need root and iproute2")
        self.ns = Namespace({1: 10, 2: 1, 3: 300, 4: 2})
        self.ns.__enter__()
        self.addCleanup(self.ns.__exit__, None, None, None)
        self.engine = NamespacedEngine(self.ns, mode="engine")
        self.engine.__enter__()
        self.addCleanup(self.engine.__exit__, None, None, None)
        self.sockets: list[socket.socket] = []
        self.addCleanup(lambda: [s.close() for s in self.sockets])

    def open_from(self, source: str) -> socket.socket:
        with self.ns.entered():
            sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.sockets.append(sock)
        sock.settimeout(5)
        sock.bind((source, 0))
        sock.connect(("::1", self.engine.port))
        return sock

    def headset_from(self, source: str, identity: nc.Identity | None = None) -> nc.HeadsetClient:
        client = nc.HeadsetClient("::1", self.engine.port, identity, source=source)
        self.addCleanup(client.close)
        return client

    def connect(self, client: nc.HeadsetClient) -> None:
        with self.ns.entered():
            client.connect()

    def refusals(self) -> list[str]:
        return [l for l in self.engine.log_lines if "refusing connections from" in l]

    def test_addresses_of_one_prefix_share_its_places(self):
        held = [self.open_from(address(1, host)) for host in range(1, 9)]
        # A ninth address of the same /64 gets no ninth place for the prefix: it takes the
        # place of the oldest connection of the prefix's busiest addresses (all tie at one).
        mark = self.engine.log_mark()
        ninth = self.open_from(address(1, 9))
        self.assertTrue(is_closed(held[0], 5))
        self.engine.wait_log(r"connection 1 closed \(.*\): handshake place given to another "
                             r"source", after=mark)
        self.assertFalse(is_closed(ninth, 0.2))
        # An address that holds as many as the busiest of its prefix gets nothing.
        refused = self.open_from(address(1, 2))
        self.assertTrue(is_closed(refused, 5))
        self.engine.wait_log(r"refusing connections from %s::/64: too many unauthenticated "
                             r"connections" % re.escape(prefix(1)))
        for sock in held[1:]:
            self.assertFalse(is_closed(sock, 0.01))
        # Another /64 is another source.
        other = self.open_from(address(2, 1))
        self.assertFalse(is_closed(other, 0.2))
        self.assertEqual(len(self.refusals()), 1, self.refusals())

    def test_a_neighbour_holding_its_prefix_cannot_keep_a_headset_out(self):
        neighbour = address(1, 1)
        held = [self.open_from(neighbour) for _ in range(8)]
        # A new headset of the same /64 takes the neighbour's oldest place and pairs.
        headset = self.headset_from(address(1, 2))
        self.connect(headset)
        sas = headset.handshake()
        self.engine.wait_pending_pairing(headset.device_id, sas=sas)
        self.assertTrue(self.engine.respond_pairing(headset.device_id, True, sas=sas)["ok"])
        self.assertEqual(headset.wait_pair_result(),
                         {"newlyPaired": True, "status": "ok", "type": "PAIR_RESULT"})
        self.assertTrue(is_closed(held[0], 5))
        self.assertEqual(headset.request("PING", t0=1)["t0"], 1)
        headset.close()

        # The neighbour keeps its prefix's places full, opening about one connection a second
        # (each refused while it holds all eight, each kept when one of its places came free).
        stop = threading.Event()

        def keep_opening():
            while not stop.wait(1.0):
                try:
                    self.open_from(neighbour)
                except OSError:
                    pass

        opener = threading.Thread(target=keep_opening, daemon=True)
        opener.start()
        self.addCleanup(opener.join, 10)
        self.addCleanup(stop.set)
        # The trusted headset comes back, three times of three.
        results = []
        for _ in range(3):
            time.sleep(1.5)
            self.connect(headset)
            results.append(headset.pair(timeout=10))
            self.assertEqual(headset.request("PING", t0=2)["t0"], 2)
            headset.close()
        stop.set()
        opener.join(10)
        self.assertEqual(results, [{"newlyPaired": False, "status": "ok",
                                    "type": "PAIR_RESULT"}] * 3)
        # The neighbour was turned away meanwhile, so the prefix stayed full.
        self.engine.wait_log(r"refusing connections from %s::/64: too many unauthenticated "
                             r"connections" % re.escape(prefix(1)))

    def test_handshake_starts_count_per_address_under_a_ceiling_per_prefix(self):
        def connect_and_leave(source):
            sock = self.open_from(source)
            sock.shutdown(socket.SHUT_WR)
            self.assertTrue(is_closed(sock, 5))
            sock.close()
            self.sockets.remove(sock)

        # One address spends its own burst of 30, not its prefix's: another address of the
        # /64 still gets in. One connection at a time, so only the rate can refuse.
        for _ in range(100):
            connect_and_leave(address(4, 1))
            if self.refusals():
                break
        self.assertRegex(self.refusals()[0], r"refusing connections from %s::1: too many "
                                             r"handshakes" % re.escape(prefix(4)))
        other = self.open_from(address(4, 2))
        self.assertFalse(is_closed(other, 0.2))

        # Many addresses of one /64, each starting one handshake, meet the prefix's ceiling
        # (a burst of 120) instead. (The log is read on another thread: let it catch up.)
        time.sleep(0.5)
        mark = len(closed_lines(self.engine))
        for host in range(1, 301):
            connect_and_leave(address(3, host))
            if len(self.refusals()) > 1:
                break
        self.assertEqual(len(self.refusals()), 2, self.refusals())
        self.assertRegex(self.refusals()[1], r"refusing connections from %s::/64: too many "
                                             r"handshakes" % re.escape(prefix(3)))
        deadline = time.monotonic() + 5
        while len(closed_lines(self.engine)) - mark < 120 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(len(closed_lines(self.engine)) - mark, 120)


if __name__ == "__main__":
    unittest.main()
