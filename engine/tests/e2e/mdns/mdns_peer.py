"""The other device on the link, run inside the peer namespace by the mDNS tests.

    mdns_peer.py watch                 browse _nolt._tcp.local. with python3-zeroconf; one JSON
                                       line per event: {"event": "added", ...resolved service}
                                       or {"event": "removed", "name": ...}
    mdns_peer.py resolve NAME          resolve one instance now: one JSON line
    mdns_peer.py pair HOST PORT        handshake as a headset; prints {"deviceId", "sas"}, then
                                       the pairing result once the engine answers
    mdns_peer.py storm HOST SECONDS ADDRESS  valid and malformed queries, multicast and unicast
    mdns_peer.py ask6 LINK             asks for _nolt._tcp.local. over IPv6 on LINK (every second,
                                       at most ten times); one JSON line with the first answer
    mdns_peer.py listen ADDRESS        one JSON line for each mDNS datagram that arrives
"""

from __future__ import annotations

import json
import os
import queue
import socket
import struct
import sys
import time

SERVICE_TYPE = "_nolt._tcp.local."
GROUP = "224.0.0.251"


def emit(**members) -> None:
    print(json.dumps(members), flush=True)


def describe(info) -> dict:
    return {
        "name": info.name,
        "server": info.server,
        "port": info.port,
        "addresses": info.parsed_addresses(),
        "text": info.text.hex(),
        "properties": {k.decode(): (v.decode() if v is not None else None)
                       for k, v in info.properties.items()},
    }


def watch() -> None:
    from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf

    zc = Zeroconf(ip_version=IPVersion.All)
    events: queue.Queue = queue.Queue()

    def on_change(zeroconf, service_type, name, state_change):
        events.put((name, state_change))

    ServiceBrowser(zc, SERVICE_TYPE, handlers=[on_change])
    emit(event="browsing")
    try:
        while True:
            name, change = events.get()
            if change is ServiceStateChange.Added:
                info = zc.get_service_info(SERVICE_TYPE, name, timeout=5000)
                emit(event="added", **(describe(info) if info else {"name": name}))
            elif change is ServiceStateChange.Removed:
                emit(event="removed", name=name)
    finally:
        zc.close()


def resolve(name: str) -> None:
    from zeroconf import IPVersion, Zeroconf

    zc = Zeroconf(ip_version=IPVersion.V4Only)
    try:
        info = zc.get_service_info(SERVICE_TYPE, name, timeout=5000)
        emit(event="resolved", **(describe(info) if info else {"name": None}))
    finally:
        zc.close()


def pair(host: str, port: int) -> None:
    from nolt_client import HeadsetClient, Identity

    client = HeadsetClient(host, port, Identity.generate())
    client.connect()
    client.handshake()
    emit(event="handshake", deviceId=client.device_id, sas=client.sas)
    emit(event="paired", **client.wait_pair_result())
    client.close()


def query(name: str, qtype: int, unicast: bool = False, qid: int = 0) -> bytes:
    labels = b"".join(bytes([len(p)]) + p for p in name.rstrip(".").encode().split(b"."))
    klass = 0x8001 if unicast else 1
    return struct.pack("!HHHHHH", qid, 0, 1, 0, 0, 0) + labels + b"\0" + struct.pack("!HH", qtype,
                                                                                     klass)


def malformed() -> list[bytes]:
    header = lambda qd=1, an=0: struct.pack("!HHHHHH", 0, 0, qd, an, 0, 0)
    return [
        b"",
        b"\x00" * 11,
        header() + b"\xc0\x0c\x00\x01\x00\x01",                  # pointer to itself
        header() + b"\x01a\xc0\x0c\x00\x01\x00\x01",              # loop through a label
        header(qd=0xFFFF, an=0xFFFF),                              # counts beyond the datagram
        header() + b"\x3fabc",                                     # truncated label
        header() + b"\x40\x00\x00\x01\x00\x01",                   # unknown label type
        header(qd=0, an=1) + b"\x00\x00\x0c\x00\x01\x00\x00\x00\x78\xff\xff",  # data beyond
        os.urandom(300),
    ]


def storm(host: str, seconds: float) -> None:
    mcast = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    mcast.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    mcast.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    mcast.bind(("0.0.0.0", 5353))
    mcast.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    mcast.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(
        sys.argv[4]))
    legacy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    valid = [query(SERVICE_TYPE, 12), query(SERVICE_TYPE, 12, unicast=True),
             query("_services._dns-sd._udp.local.", 12), query(SERVICE_TYPE, 255)]
    bad = malformed()
    sent = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        # Three datagrams forty times every 50 ms, some 2400 a second: far beyond what a real
        # network sends to one responder.
        for i in range(40):
            datagram = (valid + bad)[(sent + i) % (len(valid) + len(bad))]
            for sock, target in ((mcast, (GROUP, 5353)), (mcast, (host, 5353))):
                try:
                    sock.sendto(datagram, target)
                except OSError:
                    pass
            legacy.sendto(query(SERVICE_TYPE, 12, qid=i), (host, 5353))
        sent += 40
        time.sleep(0.05)
    emit(event="storm", datagrams=sent * 3)


def ask6(link: str) -> None:
    index = socket.if_nametoindex(link)
    sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    sock.bind(("::", 5353))
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                    socket.inet_pton(socket.AF_INET6, "ff02::fb") + struct.pack("@I", index))
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    own = query(SERVICE_TYPE, 12)
    for _ in range(10):
        sock.sendto(own, ("ff02::fb", 5353, 0, index))
        deadline = time.monotonic() + 1.0
        while (remaining := deadline - time.monotonic()) > 0:
            sock.settimeout(remaining)
            try:
                data, source = sock.recvfrom(9000)
            except socket.timeout:
                break
            flags = struct.unpack("!H", data[2:4])[0] if len(data) >= 4 else 0
            if flags & 0x8000 and b"\x05_nolt\x04_tcp" in data:
                emit(event="answer6", source=source[0], size=len(data))
                return
    emit(event="answer6", source=None)


def listen(address: str) -> None:
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("0.0.0.0", 5353))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(GROUP) + socket.inet_aton(address))
    emit(event="listening")
    while True:
        data, source = sock.recvfrom(9000)
        emit(event="datagram", source=source[0], size=len(data))


def main() -> None:
    command = sys.argv[1]
    if command == "watch":
        watch()
    elif command == "resolve":
        resolve(sys.argv[2])
    elif command == "pair":
        pair(sys.argv[2], int(sys.argv[3]))
    elif command == "storm":
        storm(sys.argv[2], float(sys.argv[3]))
    elif command == "ask6":
        ask6(sys.argv[2])
    elif command == "listen":
        listen(sys.argv[2])
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
