"""The bounds before the handshake count an IPv6 source by its /64 prefix, since one host can
use any address of its prefix. The engine runs in a network namespace of the test's own whose
loopback carries many addresses of a few /64 prefixes; the test's sockets are made inside it,
bound to those addresses, and talk to the engine over ::1. Nothing touches the machine's own
interfaces. Needs root and iproute2 (skipped otherwise)."""

from __future__ import annotations

import contextlib
import ctypes
import os
import re
import secrets
import shutil
import socket
import subprocess
import time
import unittest

from engine_process import EngineProcess
from test_connections import is_closed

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
        self.ns = Namespace({1: 10, 2: 1, 3: 100})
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

    def refusals(self) -> list[str]:
        return [l for l in self.engine.log_lines if "refusing connections from" in l]

    def test_addresses_of_one_prefix_share_its_places(self):
        held = [self.open_from(address(1, host)) for host in range(1, 9)]
        # A ninth address of the same /64 is one more connection of the same source.
        refused = self.open_from(address(1, 9))
        self.assertTrue(is_closed(refused, 5))
        self.engine.wait_log(r"refusing connections from %s::/64: too many unauthenticated "
                             r"connections" % re.escape(prefix(1)))
        for sock in held:
            self.assertFalse(is_closed(sock, 0.01))
        # Another /64 is another source.
        other = self.open_from(address(2, 1))
        self.assertFalse(is_closed(other, 0.2))
        self.assertEqual(len(self.refusals()), 1, self.refusals())

    def test_addresses_of_one_prefix_share_its_handshake_starts(self):
        # One connection at a time, each from a new address of the prefix, so only the rate
        # can refuse: a burst of 30 for the whole /64, not for each address.
        for host in range(1, 101):
            sock = self.open_from(address(3, host))
            sock.shutdown(socket.SHUT_WR)
            self.assertTrue(is_closed(sock, 5))
            sock.close()
            if self.refusals():
                break
        self.assertRegex(self.refusals()[0], r"refusing connections from %s::/64: too many "
                                             r"handshakes" % re.escape(prefix(3)))
        # Another /64 has its own bucket.
        other = self.open_from(address(1, 1))
        self.assertFalse(is_closed(other, 0.2))


if __name__ == "__main__":
    unittest.main()
