"""Two network namespaces joined by a veth pair, made and removed by the test itself.

    with LinkedNamespaces() as net:
        net.engine_ns, net.peer_ns            # namespace names (random suffix)
        net.engine_address, net.peer_address  # IPv4 addresses on the link
        net.wrap(net.peer_ns, [...argv...])   # the command line run inside a namespace

Nothing here touches the machine's own interfaces: whatever multicasts in these namespaces
stays on the veth link. Needs root (the tests run as root) and iproute2.
"""

from __future__ import annotations

import secrets
import subprocess


def _run(*argv: str) -> None:
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class LinkedNamespaces:
    def __init__(self):
        suffix = secrets.token_hex(3)
        self.engine_ns = f"nolt-mdns-e-{suffix}"
        self.peer_ns = f"nolt-mdns-p-{suffix}"
        self.engine_link = f"nme{suffix}"
        self.peer_link = f"nmp{suffix}"
        self.engine_address = "10.201.0.1"
        self.peer_address = "10.201.0.2"
        self._made: list[str] = []

    def __enter__(self) -> "LinkedNamespaces":
        try:
            self._create()
        except BaseException:
            self.remove()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self.remove()

    def _create(self) -> None:
        for ns in (self.engine_ns, self.peer_ns):
            _run("ip", "netns", "add", ns)
            self._made.append(ns)
        _run("ip", "link", "add", self.engine_link, "netns", self.engine_ns,
             "type", "veth", "peer", "name", self.peer_link, "netns", self.peer_ns)
        for ns, link, address in ((self.engine_ns, self.engine_link, self.engine_address),
                                  (self.peer_ns, self.peer_link, self.peer_address)):
            # Link-local IPv6 addresses usable at once, without duplicate detection; one shell
            # per namespace, since every `ip netns exec` costs a good part of a second.
            dad = "; ".join(f"echo 0 > /proc/sys/net/ipv6/conf/{conf}/accept_dad"
                            for conf in ("all", "default", link))
            self.run(ns, ["sh", "-c", f"{{ {dad}; }} 2>/dev/null; "
                          f"ip addr add {address}/24 dev {link} && ip link set lo up && "
                          f"ip link set {link} up"])

    def remove(self) -> None:
        while self._made:
            subprocess.run(["ip", "netns", "del", self._made.pop()],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @staticmethod
    def wrap(ns: str, argv: list[str]) -> list[str]:
        return ["ip", "netns", "exec", ns, *argv]

    def run(self, ns: str, argv: list[str]) -> None:
        _run(*self.wrap(ns, argv))
