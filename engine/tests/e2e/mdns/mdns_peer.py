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
    mdns_peer.py inject ADDRESS ENGINE INSTANCE HOST KIND...
                                       for each kind of record (kinds() below, under the engine's
                                       instance or host name), multicasts a response holding it
                                       and answers the engine's probes with it for a second;
                                       one JSON line per kind with the probes seen
    mdns_peer.py suppress ADDRESS ENGINE INSTANCE
                                       queries for _nolt._tcp.local. that the engine must answer
                                       or hold back (known answers, truncated queries, another
                                       responder's answer); one JSON line per experiment
    mdns_peer.py copies FAMILY WHERE INSTANCE
                                       queries for _nolt._tcp.local. over IPv4 (FAMILY 4, WHERE
                                       the peer's address) or IPv6 (6, WHERE the link), each
                                       followed by a copy of the engine's pointer record sent
                                       to the engine alone or to the group; one JSON line per
                                       experiment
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
GROUP6 = "ff02::fb"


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


def name_bytes(name: str) -> bytes:
    """A name uncompressed; an instance name's first label may hold dots."""
    labels = name.rstrip(".").split(".")
    service = SERVICE_TYPE.rstrip(".").split(".")
    if len(labels) > len(service) and labels[-len(service):] == service:
        labels = [".".join(labels[:-len(service)])] + service
    return b"".join(bytes([len(l.encode())]) + l.encode() for l in labels) + b"\0"


def record(owner: str, rtype: int, rdata: bytes, ttl: int = 120, flush: bool = True) -> bytes:
    klass = 0x8001 if flush else 1
    return name_bytes(owner) + struct.pack("!HHIH", rtype, klass, ttl, len(rdata)) + rdata


def response(*records: bytes) -> bytes:
    return struct.pack("!HHHHHH", 0, 0x8400, 0, len(records), 0, 0) + b"".join(records)


def query(name: str, qtype: int, unicast: bool = False, qid: int = 0, known: tuple = (),
          truncated: bool = False) -> bytes:
    """A query (no question when `name` is empty) listing `known` as known answers."""
    flags = 0x0200 if truncated else 0
    klass = 0x8001 if unicast else 1
    question = name_bytes(name) + struct.pack("!HH", qtype, klass) if name else b""
    return (struct.pack("!HHHHHH", qid, flags, 1 if name else 0, len(known), 0, 0) + question +
            b"".join(known))


A, PTR, TXT, AAAA, SRV, NSEC = 1, 12, 16, 28, 33, 47


def kinds(instance: str, host: str) -> dict:
    """Records under the engine's names, by kind: (owner, type, data)."""
    srv_fixed = struct.pack("!HHH", 0, 0, 8080)
    next_name = name_bytes(instance)
    return {
        "A of 2 bytes": (instance, A, b"\x0a\x00"),
        "empty A": (instance, A, b""),
        "AAAA of 20 bytes": (instance, AAAA, bytes(range(20))),
        "TXT string past its data": (instance, TXT, b"\x09v=1"),
        "SRV shorter than its fixed part": (instance, SRV, srv_fixed[:5]),
        "SRV with a bad target name": (instance, SRV, srv_fixed + b"\x09ab"),
        "NSEC bitmap of length 0": (instance, NSEC, next_name + b"\x00\x00"),
        "NSEC bitmap longer than 32": (instance, NSEC, next_name + b"\x00\x21" + b"\x40" * 33),
        "NSEC bitmap past its data": (instance, NSEC, next_name + b"\x00\x04\x40"),
        "NSEC windows out of order": (instance, NSEC, next_name + b"\x01\x01\x40\x00\x01\x40"),
        "NSEC window repeated": (instance, NSEC, next_name + b"\x00\x01\x40\x00\x01\x08"),
        "NSEC with a bad next name": (instance, NSEC, b"\x05ab"),
        "host A of 2 bytes": (host, A, b"\x0a\x00"),
        "host AAAA of 20 bytes": (host, AAAA, bytes(range(20))),
        "well-formed A under the instance name": (instance, A, bytes([10, 201, 0, 99])),
        "TXT of the instance with other data": (instance, TXT, b"\x03v=9"),
    }


def mdns_socket(address: str) -> socket.socket:
    """Port 5353 beside any other responder, in the group, multicasting from `address`."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("0.0.0.0", 5353))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(GROUP) + socket.inet_aton(address))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    return sock


def receive_from(sock: socket.socket, sender: str, seconds: float):
    """Datagrams from `sender` during the next `seconds`, as they come: (time, data)."""
    deadline = time.monotonic() + seconds
    while (remaining := deadline - time.monotonic()) > 0:
        sock.settimeout(remaining)
        try:
            data, source = sock.recvfrom(9000)
        except socket.timeout:
            return
        if source[0] == sender:
            yield time.monotonic(), data


def is_probe(data: bytes) -> bool:
    """A query with proposed records in its authority section."""
    if len(data) < 12:
        return False
    flags, nscount = struct.unpack("!H", data[2:4])[0], struct.unpack("!H", data[8:10])[0]
    return not flags & 0x8000 and nscount > 0


def inject(address: str, engine: str, instance: str, host: str, chosen: list[str]) -> None:
    sock = mdns_socket(address)
    table = kinds(instance, host)
    for kind in chosen:
        owner, rtype, rdata = table[kind]
        packet = response(record(owner, rtype, rdata))
        sock.sendto(packet, (GROUP, 5353))
        probes = 0
        # A neighbour that holds the record defends it against the engine's probes.
        for _, data in receive_from(sock, engine, 1.0):
            if is_probe(data):
                probes += 1
                sock.sendto(packet, (GROUP, 5353))
        emit(event="injected", kind=kind, probes=probes)


def engine_answers(data: bytes) -> list:
    """The answer records of one of the engine's responses, read by python3-zeroconf."""
    from zeroconf import DNSIncoming

    incoming = DNSIncoming(data)
    return incoming.answers if incoming.is_response() else []


def suppress(address: str, engine: str, instance: str) -> None:
    sock = mdns_socket(address)
    pointer = record(SERVICE_TYPE, PTR, name_bytes(instance), ttl=4500, flush=False)
    last_pointer = time.monotonic()

    def pointers(seconds: float, first_only: bool = False) -> list[float]:
        """When the engine multicast its pointer record during the next `seconds`."""
        nonlocal last_pointer
        seen = []
        for at, data in receive_from(sock, engine, seconds):
            if any(r.type == PTR and r.name == SERVICE_TYPE for r in engine_answers(data)):
                seen.append(at)
                last_pointer = at
                if first_only:
                    break
        return seen

    emit(event="listening")
    # Ready once the engine has announced itself and the announcements are over; each
    # experiment then starts well past its one-second limit on multicasting the same record.
    if not pointers(30, first_only=True):
        raise SystemExit("the engine never announced itself")
    while pointers(1.5):
        pass
    experiments = {
        "plain": [query(SERVICE_TYPE, PTR)],
        "known answer": [query(SERVICE_TYPE, PTR, known=(pointer,))],
        "truncated": [query(SERVICE_TYPE, PTR, truncated=True)],
        "truncated, known answer next": [query(SERVICE_TYPE, PTR, truncated=True),
                                         query("", PTR, known=(pointer,))],
        "truncated, another responder answers": [query(SERVICE_TYPE, PTR, truncated=True),
                                                 response(pointer)],
    }
    for name, packets in experiments.items():
        time.sleep(max(0.0, last_pointer + 1.5 - time.monotonic()))
        sent = time.monotonic()
        for packet in packets:
            sock.sendto(packet, (GROUP, 5353))
        seen = pointers(1.5)
        emit(event="experiment", name=name,
             delays=[round(at - sent, 3) for at in seen])


def mdns_socket6(link: str) -> tuple[socket.socket, tuple]:
    """Port 5353 over IPv6 on `link`, in the group; with the group's address to send to."""
    index = socket.if_nametoindex(link)
    sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    sock.bind(("::", 5353))
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                    socket.inet_pton(socket.AF_INET6, GROUP6) + struct.pack("@I", index))
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
    return sock, (GROUP6, 5353, 0, index)


def copies(family: str, where: str, instance: str) -> None:
    """After each query for the engine's pointer, another device sends a copy of that very
    record (at the engine's TTL): to the engine alone, which must not keep the engine from
    answering the asker, or to the group, which answers the asker and so may."""
    if family == "6":
        sock, group = mdns_socket6(where)
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    else:
        sock, group = mdns_socket(where), (GROUP, 5353)
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    pointer = record(SERVICE_TYPE, PTR, name_bytes(instance), ttl=4500, flush=False)
    engine = None  # the engine's address as it multicasts, learnt from its announcements
    last_pointer = 0.0

    def pointers(seconds: float, first_only: bool = False) -> list[float]:
        """When the engine multicast its pointer record during the next `seconds`. Our own
        multicasts do not come back, so everything heard here is the engine's."""
        nonlocal engine, last_pointer
        seen = []
        deadline = time.monotonic() + seconds
        while (remaining := deadline - time.monotonic()) > 0:
            sock.settimeout(remaining)
            try:
                data, source = sock.recvfrom(9000)
            except socket.timeout:
                break
            if any(r.type == PTR and r.name == SERVICE_TYPE for r in engine_answers(data)):
                engine = source
                seen.append(time.monotonic())
                last_pointer = seen[-1]
                if first_only:
                    break
        return seen

    emit(event="listening")
    if not pointers(30, first_only=True):
        raise SystemExit("the engine never announced itself")
    while pointers(1.5):
        pass
    to_engine = (engine[0], 5353) if family == "4" else (engine[0], 5353, 0, engine[3])
    experiments = [
        ("unicast copy", [query(SERVICE_TYPE, PTR)], to_engine),
        ("unicast copy", [query(SERVICE_TYPE, PTR)], to_engine),
        ("unicast copy", [query(SERVICE_TYPE, PTR)], to_engine),
        # The wait of a truncated query makes sure the copy is in before the answer is due.
        ("truncated, unicast copy", [query(SERVICE_TYPE, PTR, truncated=True)], to_engine),
        ("truncated, multicast copy", [query(SERVICE_TYPE, PTR, truncated=True)], group),
    ]
    for name, packets, copy_to in experiments:
        time.sleep(max(0.0, last_pointer + 1.5 - time.monotonic()))
        sent = time.monotonic()
        for packet in packets:
            sock.sendto(packet, group)
        sock.sendto(response(pointer), copy_to)
        seen = pointers(1.0, first_only=True)
        emit(event="experiment", name=name, delays=[round(at - sent, 3) for at in seen])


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
    sock = mdns_socket(address)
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
    elif command == "inject":
        inject(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:])
    elif command == "suppress":
        suppress(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "copies":
        copies(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
