"""Headset connections against the real engine: pairing approval through the bridge, trusted
reconnects, revocation, broken records and frames, the handshake deadline and the bounds on
unauthenticated connections. The headset is the independent Python client (nolt_client)."""

import re
import socket
import struct
import time
import unittest

import nolt_client as nc
from engine_process import EngineProcess


def closed_lines(engine, after=0):
    """The "connection N closed (...): reason" log lines since `after`."""
    pattern = re.compile(r"connection \d+ closed \(")
    return [line for line in engine.log_lines[after:] if pattern.search(line)]


class EngineCase(unittest.TestCase):
    """One engine per test, so connection numbers and the per-address bounds start afresh."""

    engine_args = ()

    def setUp(self):
        self.engine = EngineProcess(mode="engine", args=self.engine_args)
        self.engine.__enter__()
        self.addCleanup(self.engine.__exit__, None, None, None)

    def client(self, **kwargs):
        client = nc.HeadsetClient("127.0.0.1", self.engine.port, **kwargs)
        self.addCleanup(client.close)
        return client

    def pair_with_approval(self, client):
        """Connects, handshakes and has the user approve; returns the PAIR_RESULT."""
        client.connect()
        sas = client.handshake()
        self.engine.wait_pending_pairing(client.device_id, sas=sas)
        result = self.engine.respond_pairing(client.device_id, True, sas=sas)
        self.assertTrue(result["ok"], result)
        return client.wait_pair_result()

    def wait_closed_line(self, reason_pattern, after=0, timeout=10.0):
        return self.engine.wait_log(r"connection \d+ closed \(.*\): " + reason_pattern,
                                    timeout=timeout, after=after)


class PairingTest(EngineCase):
    def test_approved_headset_is_trusted_at_once_and_answers_ping(self):
        client = self.client(device_name="Quest")
        result = self.pair_with_approval(client)
        self.assertEqual(result, {"newlyPaired": True, "status": "ok", "type": "PAIR_RESULT"})
        self.engine.wait_log(r"pairing request from Quest \[%s\] SAS %s" %
                             (re.escape(client.device_id), client.sas))
        self.engine.wait_log(r"client connected: Quest \[%s\]" % re.escape(client.device_id))
        state = self.engine.wait_state(lambda s: s["pendingPairing"] is None and any(
            t["identityKey"] == client.identity.identity_key_text() for t in s["trustedClients"]))
        self.assertIsNone(state["pendingPairing"])

        before = int(time.time() * 1_000_000)
        pong = client.request("PING", t0=1234)
        self.assertEqual(pong["type"], "PONG")
        self.assertEqual(pong["t0"], 1234)
        self.assertEqual(pong["replyTo"], 1)
        self.assertGreaterEqual(pong["t1"], before)
        # Without an id there is no replyTo.
        client.send_control({"type": "PING", "t0": 5})
        pong = client.wait_control(lambda m: m.get("type") == "PONG")
        self.assertNotIn("replyTo", pong)

    def test_denied_headset_is_told_and_disconnected(self):
        client = self.client()
        client.connect()
        sas = client.handshake()
        self.engine.wait_pending_pairing(client.device_id, sas=sas)
        self.engine.respond_pairing(client.device_id, False, sas=sas)
        self.assertEqual(client.wait_pair_result(),
                         {"reason": "denied by user", "status": "denied", "type": "PAIR_RESULT"})
        self.assertTrue(client.wait_closed())
        self.wait_closed_line(r"denied by user")
        self.assertEqual(self.engine.wait_state(lambda s: s["pendingPairing"] is None)
                         ["trustedClients"], [])

    def test_newer_request_replaces_older_and_sas_picks_the_request(self):
        first = self.client(device_id="headset-same")
        second = self.client(device_id="headset-same")
        first.connect()
        first_sas = first.handshake()
        self.engine.wait_pending_pairing("headset-same", sas=first_sas)
        second.connect()
        second_sas = second.handshake()
        if second_sas == first_sas:
            self.skipTest("both handshakes drew the same comparison code")
        self.engine.wait_pending_pairing("headset-same", sas=second_sas)
        self.assertEqual(first.wait_pair_result(),
                         {"reason": "denied", "status": "denied", "type": "PAIR_RESULT"})

        # An answer for the code the user saw before must not reach the newer request...
        self.assertTrue(self.engine.respond_pairing("headset-same", True, sas=first_sas)["ok"])
        # ...so the newer one takes the next answer, meant for it.
        self.engine.respond_pairing("headset-same", False, sas=second_sas)
        self.assertEqual(second.wait_pair_result()["reason"], "denied by user")

    def test_respond_without_a_request_does_nothing(self):
        result = self.engine.respond_pairing("nobody", True)
        self.assertTrue(result["ok"], result)

    def test_trusted_headset_reconnects_without_approval(self):
        identity = nc.Identity.generate()
        client = self.client(identity=identity, device_name="Trusted")
        self.pair_with_approval(client)
        client.close()
        self.wait_closed_line(r"peer closed")

        mark = self.engine.log_mark()
        again = self.client(identity=identity, device_name="Trusted")
        self.assertEqual(again.pair(),
                         {"newlyPaired": False, "status": "ok", "type": "PAIR_RESULT"})
        self.engine.wait_log(r"client connected: Trusted", after=mark)
        self.assertFalse(any("pairing request" in line for line in self.engine.log_lines[mark:]))
        self.assertEqual(again.request("PING", t0=1)["type"], "PONG")

    def test_revoked_headset_is_cut_off_and_must_pair_again(self):
        identity = nc.Identity.generate()
        client = self.client(identity=identity)
        self.pair_with_approval(client)
        key = identity.identity_key_text()
        result = self.engine.command("revokeClient", identityKey=key)
        self.assertTrue(result["ok"], result)
        self.assertTrue(client.wait_closed())
        self.engine.wait_state(lambda s: all(t["identityKey"] != key for t in s["trustedClients"]))

        again = self.client(identity=identity)
        again.connect()
        sas = again.handshake()
        # Not trusted any more: the user is asked again.
        self.engine.wait_pending_pairing(again.device_id, sas=sas)
        self.engine.respond_pairing(again.device_id, False, sas=sas)
        self.assertEqual(again.wait_pair_result()["status"], "denied")


class BrokenRecordsTest(EngineCase):
    engine_args = ("--verbose",)

    def paired(self):
        client = self.client()
        self.pair_with_approval(client)
        return client

    def test_records_that_do_not_open_end_the_connection(self):
        def tampered_tag(client):
            client.send_tampered_record(nc.CONTROL_RECORD, b'{"type":"PING"}', "tag")

        def tampered_ciphertext(client):
            client.send_tampered_record(nc.CONTROL_RECORD, b'{"type":"PING"}', "ciphertext")

        def out_of_order(client):
            first = client.seal(nc.CONTROL_RECORD, b'{"type":"PING"}')
            second = client.seal(nc.CONTROL_RECORD, b'{"type":"PING"}')
            client.send_raw(second + first)

        def replayed(client):
            record = client.seal(nc.CONTROL_RECORD, b'{"type":"PING"}')
            client.send_raw(record + record)

        cases = [
            ("tag", tampered_tag, r"protocol error: record decryption failed"),
            ("ciphertext", tampered_ciphertext, r"protocol error: record decryption failed"),
            ("out of order", out_of_order, r"protocol error: record decryption failed"),
            ("replay", replayed, r"protocol error: record decryption failed"),
            ("too short", lambda c: c.send_raw(struct.pack(">I", 16) + bytes(16)),
             r"protocol error: malformed: record too short"),
            ("too large", lambda c: c.send_raw(struct.pack(">I", 16777217)),
             r"protocol error: frame too large \(16777217\)"),
            ("bad control json", lambda c: c.send_record(nc.CONTROL_RECORD, b'{"type":'),
             r"protocol error: malformed: control json: "),
        ]
        for name, act, reason in cases:
            with self.subTest(name):
                client = self.paired()
                mark = self.engine.log_mark()
                act(client)
                self.assertTrue(client.wait_closed())
                self.wait_closed_line(reason, after=mark)

    def test_other_record_types_are_ignored(self):
        client = self.paired()
        client.send_record(nc.VIDEO_RECORD, b"\x00" * 30)
        client.send_record(0x42, b"")
        self.assertEqual(client.request("PING", t0=3)["t0"], 3)

    def test_data_sent_while_waiting_for_approval_is_read_afterwards(self):
        client = self.client()
        client.connect()
        sas = client.handshake()
        self.engine.wait_pending_pairing(client.device_id, sas=sas)
        request_id = client.send_request("PING", t0=9)
        self.engine.respond_pairing(client.device_id, True, sas=sas)
        self.assertEqual(client.wait_pair_result()["status"], "ok")
        self.assertEqual(client.wait_reply(request_id)["t0"], 9)

    def test_headset_leaving_while_waiting_is_refused_and_its_request_goes(self):
        client = self.client()
        client.connect()
        sas = client.handshake()
        self.engine.wait_pending_pairing(client.device_id, sas=sas)
        mark = self.engine.mark()
        client.close()
        self.engine.wait_state(lambda s: s["pendingPairing"] is None, after=mark)
        self.wait_closed_line(r"peer closed")


class MalformedHandshakeTest(EngineCase):
    def test_bad_handshake_frames_end_the_connection(self):
        def wrong_protocol(client):
            fields = client.hello_fields()
            fields["protocol"] = 2
            client.send_commit(hello=nc.encode_hello(fields))
            client.read_host_hello()
            client.send_client_hello()

        def hello_not_committed(client):
            client.send_commit()
            client.read_host_hello()
            client.send_frame(nc.CLIENT_HELLO, client.client_hello + b" ")

        def bad_client_signature(client):
            client.send_commit()
            client.read_host_hello()
            client.send_client_hello()
            client.read_host_auth()
            client.send_client_auth(signature=b"\x30\x06\x02\x01\x01\x02\x01\x01")

        cases = [
            ("length 0", lambda c: c.send_raw(struct.pack(">I", 0)),
             r"protocol error: frame too large \(0\)"),
            ("length 65537", lambda c: c.send_raw(struct.pack(">I", 65537)),
             r"protocol error: frame too large \(65537\)"),
            ("hello first", lambda c: c.send_frame(nc.CLIENT_HELLO, b"{}"),
             r"protocol error: unexpected message: type 0x03 while waiting for COMMIT"),
            ("short commit", lambda c: c.send_frame(nc.COMMIT, bytes(31)),
             r"protocol error: malformed: commit length"),
            ("protocol 2", wrong_protocol, r"protocol error: unsupported protocol version 2"),
            ("commitment", hello_not_committed,
             r"protocol error: client hello does not match commitment"),
            ("signature", bad_client_signature, r"protocol error: bad handshake signature"),
            ("closed early", lambda c: c.send_raw(b"\x00\x00"), r"peer closed"),
        ]
        for name, act, reason in cases:
            with self.subTest(name):
                client = self.client()
                client.connect()
                mark = self.engine.log_mark()
                act(client)
                if name == "closed early":
                    client.shutdown_write()
                self.assertTrue(client.wait_closed())
                self.wait_closed_line(reason, after=mark)
        # None of them got as far as asking the user.
        self.assertFalse(any("pairing request" in line for line in self.engine.log_lines))


class HandshakeDeadlineTest(EngineCase):
    def test_silent_and_trickling_peers_are_cut_off_after_15_seconds(self):
        silent = self.client()
        trickling = self.client()
        started = time.monotonic()
        silent.connect()
        trickling.connect()
        # A peer that keeps sending a byte now and then must not stretch the handshake.
        commit = nc.encode_frame(nc.COMMIT, bytes(32))
        closed_at = None
        for byte in commit[:8]:
            trickling.send_raw(bytes([byte]))
            if trickling.wait_closed(timeout=2.5):
                closed_at = time.monotonic()
                break
        if closed_at is None:
            self.assertTrue(trickling.wait_closed(timeout=10))
            closed_at = time.monotonic()
        self.assertTrue(silent.wait_closed(timeout=5))
        silent_closed_at = time.monotonic()
        self.assertGreater(closed_at - started, 14.0)
        self.assertLess(closed_at - started, 17.0)
        self.assertLess(silent_closed_at - started, 17.5)
        self.engine.wait_log(r"connection 1 closed \(.*\): receive error: Connection timed out")
        self.engine.wait_log(r"connection 2 closed \(.*\): receive error: Connection timed out")


def open_from(source, port):
    """A plain TCP connection to the engine from the loopback address `source`."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(source, 0))
    return sock


def is_closed(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


class ConnectionBoundsTest(EngineCase):
    def setUp(self):
        super().setUp()
        self.sockets = []
        self.addCleanup(lambda: [s.close() for s in self.sockets])

    def open(self, source):
        sock = open_from(source, self.engine.port)
        self.sockets.append(sock)
        return sock

    def test_unauthenticated_connections_are_bounded_per_address(self):
        held = [self.open("127.0.0.1") for _ in range(8)]
        refused = [self.open("127.0.0.1") for _ in range(3)]
        for sock in refused:
            self.assertTrue(is_closed(sock, 5))
        # An IPv4 peer of the dual-stack listener counts (and shows) as its IPv4 address.
        self.engine.wait_log(r"refusing connections from 127\.0\.0\.1: too many "
                             r"unauthenticated connections")
        # Another address still gets in.
        other = self.open("127.0.0.2")
        self.assertFalse(is_closed(other, 0.2))
        for sock in held:
            self.assertFalse(is_closed(sock, 0.01))
        # Refusals are logged once per address, not once per connection.
        refusals = [l for l in self.engine.log_lines if "refusing connections from" in l]
        self.assertEqual(len(refusals), 1, refusals)

        # A place is free again as soon as its connection is gone; a finished handshake frees
        # it too.
        held[0].close()
        self.engine.wait_log(r"connection 1 closed")
        client = self.client()
        client.connect()
        sas = client.handshake()
        self.engine.wait_pending_pairing(client.device_id, sas=sas)
        replacement = self.open("127.0.0.1")
        self.assertFalse(is_closed(replacement, 0.2))

    def test_four_addresses_holding_every_place_cannot_keep_a_headset_out(self):
        # A headset paired before the neighbours fill every place, so it can come back.
        identity = nc.Identity.generate()
        trusted = nc.HeadsetClient("127.0.0.1", self.engine.port, identity, source="127.0.0.1")
        self.addCleanup(trusted.close)
        self.assertTrue(self.pair_with_approval(trusted)["newlyPaired"])
        trusted.close()
        self.wait_closed_line(r"peer closed")

        # Four neighbours' addresses hold all 32 places with silent connections.
        mark = self.engine.log_mark()
        held = [self.open(f"127.0.0.{n}") for n in (2, 3, 4, 5) for _ in range(8)]

        # A new headset from a fifth address: the busiest addresses tie at 8, so the oldest
        # silent connection of all gives its place up and is closed at once.
        newcomer = nc.HeadsetClient("127.0.0.1", self.engine.port, source="127.0.0.6")
        self.addCleanup(newcomer.close)
        newcomer.connect()
        sas = newcomer.handshake()
        self.engine.wait_pending_pairing(newcomer.device_id, sas=sas)
        self.assertTrue(is_closed(held[0], 5))
        self.wait_closed_line(r"handshake place given to another source", after=mark)
        still_open = [sock for sock in held[1:] if not is_closed(sock, 0.01)]
        self.assertEqual(len(still_open), 31)

        # The newcomer's finished handshake freed its place: 127.0.0.2 takes it back, so all
        # 32 are held again while the user answers.
        held.append(self.open("127.0.0.2"))
        self.assertFalse(is_closed(held[-1], 0.2))
        self.assertTrue(self.engine.respond_pairing(newcomer.device_id, True, sas=sas)["ok"])
        self.assertEqual(newcomer.wait_pair_result(),
                         {"newlyPaired": True, "status": "ok", "type": "PAIR_RESULT"})
        self.assertEqual(newcomer.request("PING", t0=1)["t0"], 1)

        # The trusted headset comes back: it takes the oldest place left (127.0.0.2's
        # second connection) and is accepted without asking the user.
        again = nc.HeadsetClient("127.0.0.1", self.engine.port, identity, source="127.0.0.1")
        self.addCleanup(again.close)
        self.assertEqual(again.pair(),
                         {"newlyPaired": False, "status": "ok", "type": "PAIR_RESULT"})
        self.assertEqual(again.request("PING", t0=2)["t0"], 2)
        self.assertTrue(is_closed(held[1], 5))
        for sock in held[2:]:
            self.assertFalse(is_closed(sock, 0.01))
        refusals = [l for l in self.engine.log_lines if "refusing connections from" in l]
        self.assertEqual(refusals, [])

    def test_handshake_starts_per_address_are_rate_limited(self):
        def connect_and_leave():
            sock = self.open("127.0.0.6")
            sock.shutdown(socket.SHUT_WR)
            self.assertTrue(is_closed(sock, 5))
            sock.close()

        def refusals():
            return [l for l in self.engine.log_lines if "refusing connections from" in l]

        # One connection at a time, so only the rate can refuse (never the count).
        for _ in range(100):
            connect_and_leave()
            if refusals():
                break
        self.assertRegex(refusals()[0], r"refusing connections from 127\.0\.0\.6: "
                                        r"too many handshakes")
        # A burst of 30, refilled at 2 per second while the loop ran. The log is read on
        # another thread, so give the last closing lines a moment to arrive.
        deadline = time.monotonic() + 5
        while len(closed_lines(self.engine)) < 30 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(len(closed_lines(self.engine)), 30)
        # Further refusals within the minute are not logged again.
        for _ in range(5):
            connect_and_leave()
        self.assertEqual(len(refusals()), 1, refusals())
        # Another address has its own bucket.
        other = self.open("127.0.0.7")
        self.assertFalse(is_closed(other, 0.2))


if __name__ == "__main__":
    unittest.main()
