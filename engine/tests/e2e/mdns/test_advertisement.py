"""The engine's mDNS/DNS-SD advertisement, seen from another device on the link.

The engine runs in one network namespace, python3-zeroconf (an independent implementation) in
another, joined by a veth pair the test makes itself: nothing reaches a real network. The
browser must find the engine with its instance, host name, port and TXT properties, reach it at
the advertised address and pair; the record must go away when the engine ends (goodbye
packets); a storm of queries and malformed datagrams must leave the responder answering at low
CPU; a host name DNS cannot carry must take the failure path and send nothing.
"""

from __future__ import annotations

import os
import re
import time
import unittest

from mdns_fixture import NamespacedEngine, NamespacedTest


def expected_label(host_name: str) -> str:
    label = "".join(c.lower() if c.isascii() and c.isalnum() else "-" for c in host_name)
    return label.strip("-")


def expected_txt(host_id: str, host_name: str) -> bytes:
    entries = [f"v=1", f"id={host_id}", f"name={host_name}"]
    return b"".join(bytes([len(e.encode())]) + e.encode() for e in entries)


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Advertisement(NamespacedTest):
    def test_browser_finds_the_engine_pairs_and_sees_it_go_on_quit(self):
        watch = self.peer("watch")
        watch.next("browsing")
        name = "Büro PC_2"
        engine = self.engine("--name", name)
        found = self.wait_added(watch, engine)

        self.assertEqual(found["name"], f"{name}._nolt._tcp.local.")
        self.assertEqual(found["server"],
                         f"nolt-{expected_label(name)}-{engine.host_id[:8]}.local.")
        self.assertEqual(found["server"], f"nolt-b-ro-pc-2-{engine.host_id[:8]}.local.")
        self.assertEqual(found["port"], engine.port)
        # The TXT record byte for byte: the properties and their order.
        self.assertEqual(bytes.fromhex(found["text"]), expected_txt(engine.host_id, name))
        self.assertEqual(found["properties"], {"v": "1", "id": engine.host_id, "name": name})
        self.assertIn(self.net.engine_address, found["addresses"])
        self.assertTrue(any(a.startswith("fe80:") for a in found["addresses"]),
                        found["addresses"])

        # A headset reaches the engine at the address the advertisement gives, and pairs.
        headset = self.peer("pair", self.net.engine_address, str(found["port"]))
        shake = headset.next("handshake")
        engine.wait_pending_pairing(shake["deviceId"], sas=shake["sas"])
        self.assertTrue(engine.respond_pairing(shake["deviceId"], True, sas=shake["sas"])["ok"])
        self.assertEqual(headset.next("paired")["status"], "ok")

        # "quit": the goodbyes leave before the process ends, so the browser drops the record
        # at once instead of after its two-minute lifetime.
        self.assertEqual(engine.stop(), 0)
        watch.next("removed", timeout=10, where=lambda e: e["name"] == found["name"])

    def test_addresses_follow_the_interfaces_and_ipv6_is_answered(self):
        watch = self.peer("watch")
        watch.next("browsing")
        engine = self.engine()
        found = self.wait_added(watch, engine)

        answer = self.peer("ask6", self.net.peer_link).next("answer6")
        self.assertIsNotNone(answer["source"])
        self.assertTrue(answer["source"].startswith("fe80:"), answer)

        # An address added to the engine's interface is published; once removed, it is gone.
        extra = "10.201.0.7"
        self.net.run(self.net.engine_ns,
                     ["ip", "addr", "add", f"{extra}/24", "dev", self.net.engine_link])
        self.assertIn(extra, self.resolve_until(found["name"], lambda a: extra in a))
        self.net.run(self.net.engine_ns,
                     ["ip", "addr", "del", f"{extra}/24", "dev", self.net.engine_link])
        self.assertNotIn(extra, self.resolve_until(found["name"], lambda a: extra not in a))

    def resolve_until(self, name: str, done, attempts: int = 8) -> list:
        """The addresses a fresh browser resolves, asked again until `done` holds for them."""
        addresses: list = []
        for _ in range(attempts):
            resolved = self.peer("resolve", name).next("resolved")
            addresses = resolved.get("addresses") or []
            if done(addresses):
                break
            time.sleep(0.5)
        return addresses

    def test_the_record_goes_when_standard_input_ends(self):
        watch = self.peer("watch")
        watch.next("browsing")
        engine = self.engine()
        found = self.wait_added(watch, engine)
        engine.close_stdin()
        self.assertEqual(engine.wait_exit(), 0)
        watch.next("removed", timeout=10, where=lambda e: e["name"] == found["name"])

    def test_a_storm_leaves_the_responder_answering_at_low_cpu(self):
        watch = self.peer("watch")
        watch.next("browsing")
        engine = self.engine()
        found = self.wait_added(watch, engine)
        pid = engine.process.pid

        before = cpu_seconds(pid)
        started = time.monotonic()
        storm = self.peer("storm", self.net.engine_address, "3", self.net.peer_address)
        report = storm.next("storm", timeout=30)
        wall = time.monotonic() - started
        used = cpu_seconds(pid) - before

        self.assertGreater(report["datagrams"], 4000)
        self.assertIsNone(engine.process.poll(), "the engine ended during the storm")
        # A generous bound: a sanitizer build on a small machine stays far below it.
        self.assertLess(used, 0.5 * wall, f"{used:.2f} s of CPU over {wall:.2f} s")
        resolved = self.peer("resolve", found["name"]).next("resolved")
        self.assertEqual(resolved["port"], engine.port)
        self.assertEqual(resolved["server"], found["server"])

    def test_a_host_name_dns_cannot_carry_takes_the_failure_path(self):
        listener = self.peer("listen", self.net.peer_address)
        listener.next("listening")
        cases = [
            ("", "instance name has an empty label"),
            ("x" * 64, "instance name has a label longer than 63 bytes"),
            ("ü" * 32, "instance name has a label longer than 63 bytes"),
            ("a" * 50, "host name has a label longer than 63 bytes"),
        ]
        for name, reason in cases:
            with self.subTest(name=name):
                engine = NamespacedEngine(self.net.engine_ns, mode="engine", advertise=True,
                                          args=["--name", name])
                with engine:
                    engine.wait_log(re.escape(f"[NOLT] error mDNS advertisement failed: {reason}"))
                    engine.wait_log(r"listening on port \d+")
                    self.assertEqual(engine.host_name, name)
                    self.assertEqual(engine.command("refresh")["ok"], True)
        # The engine served unadvertised: not one datagram reached the link.
        heard = []
        while not listener.events.empty():
            heard.append(listener.events.get_nowait())
        self.assertEqual([e for e in heard if e and e.get("event") == "datagram"], [])


if __name__ == "__main__":
    unittest.main()
