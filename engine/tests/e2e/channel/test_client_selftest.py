"""Self-tests of the headset test client and the engine runner; no engine binary needed.

The loopback host below is a minimal host side of the pairing handshake and the sealed records,
written separately from the client (it uses the library's HKDF and AES-GCM objects, not the
client's functions), so a slip in the client's key schedule or record counters shows up here.
"""

import base64
import hashlib
import json
import os
import shutil
import socket
import stat
import struct
import sys
import tempfile
import textwrap
import threading
import unittest

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

import nolt_client as nc
from engine_process import EngineProcess


# ---------------------------------------------------------------------------------------------
# A minimal host for one connection


def _b64(data):
    return base64.b64encode(data).decode("ascii")


def _unb64(text):
    return base64.b64decode(text, validate=True)


class HostError(Exception):
    pass


class _HostCipher:
    def __init__(self, key):
        self.aead = AESGCM(key)
        self.counter = 0

    def nonce(self):
        n = bytes(4) + self.counter.to_bytes(8, "big")
        self.counter += 1
        return n


class LoopbackHost:
    """Accepts one connection, runs the host's three handshake steps, sends a DISPLAYS broadcast
    and PAIR_RESULT, then answers PING and OPEN_STREAM until the client stops or breaks a rule.
    The first error it meets is kept in `error`."""

    def __init__(self, wrong_host_signature=False, tamper_first_record=False):
        self.wrong_host_signature = wrong_host_signature
        self.tamper_first_record = tamper_first_record
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.identity = ec.generate_private_key(ec.SECP256R1())
        self.error = None
        self.sas = None
        self.client_key_der = None
        self.ignored_types = []
        self.frames = [b"\x00\x00\x00\x01\x67\x42" + bytes([i]) * 40 for i in range(5)]
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def finish(self):
        self.thread.join(10)
        self.listener.close()
        return self.error

    def _run(self):
        self.listener.settimeout(10)
        try:
            conn, _ = self.listener.accept()
        except OSError as e:
            self.error = f"accept: {e}"
            return
        with conn:
            conn.settimeout(10)
            try:
                self._serve(conn)
            except (HostError, OSError) as e:
                self.error = str(e)

    @staticmethod
    def _read_exact(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise HostError("peer closed")
            data += chunk
        return data

    def _read_frame(self, conn, limit):
        length = struct.unpack(">I", self._read_exact(conn, 4))[0]
        if length == 0 or length > limit:
            raise HostError(f"frame too large ({length})")
        return self._read_exact(conn, length)

    def _expect(self, conn, frame_type):
        body = self._read_frame(conn, 65536)
        if body[0] != frame_type:
            raise HostError(f"unexpected message: type {body[0]:#04x}")
        return body[1:]

    @staticmethod
    def _frame(frame_type, payload):
        return struct.pack(">I", len(payload) + 1) + bytes([frame_type]) + payload

    def _serve(self, conn):
        spki = serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
        commitment = self._expect(conn, 1)
        if len(commitment) != 32:
            raise HostError("malformed: commit length")
        ephemeral = ec.generate_private_key(ec.SECP256R1())
        hello = {"protocol": 1, "deviceId": "loopback-host", "deviceName": "Loopback \u00e9/\"x\"",
                 "identityKey": _b64(self.identity.public_key().public_bytes(*spki)),
                 "ephemeralKey": _b64(ephemeral.public_key().public_bytes(*spki)),
                 "nonce": _b64(os.urandom(32))}
        hh = json.dumps(hello, separators=(",", ":"), ensure_ascii=False).encode()
        conn.sendall(self._frame(2, hh))

        ch = self._expect(conn, 3)
        if hashlib.sha256(ch).digest() != commitment:
            raise HostError("client hello does not match commitment")
        client = json.loads(ch)
        if client["protocol"] != 1:
            raise HostError(f"unsupported protocol version {client['protocol']}")
        self.client_key_der = _unb64(client["identityKey"])
        client_identity = serialization.load_der_public_key(self.client_key_der)
        client_ephemeral = serialization.load_der_public_key(_unb64(client["ephemeralKey"]))
        if len(_unb64(client["nonce"])) != 32:
            raise HostError("malformed: hello fields")

        t = hashlib.sha256(b"NOLT1" + len(ch).to_bytes(4, "big") + ch +
                           len(hh).to_bytes(4, "big") + hh).digest()
        z = ephemeral.exchange(ec.ECDH(), client_ephemeral)
        c2s = HKDF(hashes.SHA256(), 32, salt=t, info=b"NOLT1 cth").derive(z)
        s2c = HKDF(hashes.SHA256(), 32, salt=t, info=b"NOLT1 htc").derive(z)
        self.sas = "%06d" % (int.from_bytes(hashlib.sha256(b"NOLT1 sas" + t).digest()[:4],
                                            "big") % 1000000)
        label = b"NOLT1 hostX" if self.wrong_host_signature else b"NOLT1 host"
        conn.sendall(self._frame(4, self.identity.sign(label + t, ec.ECDSA(hashes.SHA256()))))

        signature = self._expect(conn, 5)
        try:
            client_identity.verify(signature, b"NOLT1 client" + t, ec.ECDSA(hashes.SHA256()))
        except Exception:
            raise HostError("bad handshake signature") from None

        sealer, opener = _HostCipher(s2c), _HostCipher(c2s)

        def send(record_type, payload):
            body = bytearray(sealer.aead.encrypt(sealer.nonce(), bytes([record_type]) + payload,
                                                 None))
            if self.tamper_first_record and sealer.counter == 1:
                body[-1] ^= 0x80
            conn.sendall(struct.pack(">I", len(body)) + bytes(body))

        def send_json(message):
            send(16, json.dumps(message, separators=(",", ":"), sort_keys=True).encode())

        # A broadcast may overtake PAIR_RESULT once the session is ready.
        send_json({"displays": [], "physicalDisplays": [], "type": "DISPLAYS"})
        send_json({"newlyPaired": True, "status": "ok", "type": "PAIR_RESULT"})
        self._records(conn, opener, send, send_json)

    def _records(self, conn, opener, send, send_json):
        while True:
            body = self._read_frame(conn, 16 * 1024 * 1024)
            if len(body) < 17:
                raise HostError("malformed: record too short")
            try:
                plain = opener.aead.decrypt(opener.nonce(), body, None)
            except Exception:
                raise HostError("record decryption failed") from None
            if plain[0] != 16:
                self.ignored_types.append(plain[0])
                continue
            message = json.loads(plain[1:])
            reply_to = {"replyTo": message["id"]} if "id" in message else {}
            if message["type"] == "PING":
                send_json({"type": "PONG", "t0": message.get("t0"), "t1": 5, **reply_to})
            elif message["type"] == "OPEN_STREAM":
                for number, data in enumerate(self.frames):
                    flags = 3 if number == 0 else 0
                    send(17, struct.pack(">IBQQI", 9, flags, 1000 + number * 16667,
                                         1700000000000000 + number, number) + data)
                    if number == 0:
                        send_json({"codec": "h264", "streamId": 9, "type": "STREAM_OPENED",
                                   **reply_to})
                        send_json({"displayId": "test-1", "type": "CURSOR"})
            elif message["type"] == "BYE":
                return


def connected_pair(host):
    client = nc.HeadsetClient("127.0.0.1", host.port, timeout=5, device_name="Self Test")
    client.connect()
    return client


# ---------------------------------------------------------------------------------------------
# Pure pieces


class ComparisonCodeTest(unittest.TestCase):
    def test_digest_examples(self):
        for prefix, expected in [("0000002a", "000042"), ("000f4240", "000000"),
                                 ("000f4241", "000001"), ("ffffffff", "967295"),
                                 ("00000000", "000000")]:
            with self.subTest(prefix=prefix):
                self.assertEqual(nc.sas_from_digest(bytes.fromhex(prefix) + bytes(28)), expected)

    def test_code_hashes_label_and_transcript(self):
        transcript = bytes(range(32))
        digest = hashlib.sha256(b"NOLT1 sas" + transcript).digest()
        self.assertEqual(nc.comparison_code(transcript), nc.sas_from_digest(digest))

    def test_labels_have_their_lengths(self):
        self.assertEqual([len(l) for l in (nc.PROTOCOL_TAG, nc.LABEL_C2S, nc.LABEL_S2C,
                                           nc.LABEL_SAS, nc.LABEL_HOST_SIG, nc.LABEL_CLIENT_SIG)],
                         [5, 9, 9, 9, 10, 12])


class KeyScheduleTest(unittest.TestCase):
    def test_session_keys_are_rfc5869_hkdf(self):
        transcript, shared = os.urandom(32), os.urandom(32)
        keys = nc.derive_session_keys(transcript, shared)
        self.assertEqual(keys.c2s, HKDF(hashes.SHA256(), 32, transcript, b"NOLT1 cth").derive(shared))
        self.assertEqual(keys.s2c, HKDF(hashes.SHA256(), 32, transcript, b"NOLT1 htc").derive(shared))

    def test_transcript_frames_both_hellos_with_lengths(self):
        # Moving a byte from one hello to the other must change the hash.
        self.assertNotEqual(nc.transcript_hash(b"ab", b"c"), nc.transcript_hash(b"a", b"bc"))
        self.assertEqual(nc.transcript_hash(b"ab", b"c"),
                         hashlib.sha256(b"NOLT1\x00\x00\x00\x02ab\x00\x00\x00\x01c").digest())

    def test_rfc6979_p256_sha256_vectors(self):
        key = ec.derive_private_key(
            0xC9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721, ec.SECP256R1())
        vectors = [
            (b"sample", 0xA6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60,
             0xEFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716,
             0xF7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8),
            (b"test", 0xD16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0,
             0xF1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367,
             0x019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083),
        ]
        for message, k, r, s in vectors:
            with self.subTest(message=message):
                digest = hashlib.sha256(message).digest()
                self.assertEqual(nc.rfc6979_nonce(key.private_numbers().private_value, digest), k)
                self.assertEqual(nc.rfc6979_sign(key, message), (r, s))

    def test_expected_host_signature_verifies(self):
        key = ec.generate_private_key(ec.SECP256R1())
        transcript = os.urandom(32)
        signature = nc.expected_host_signature(key, transcript)
        key.public_key().verify(signature, b"NOLT1 host" + transcript, ec.ECDSA(hashes.SHA256()))
        self.assertEqual(signature, nc.expected_host_signature(key, transcript))


class EncodingTest(unittest.TestCase):
    def test_strict_base64(self):
        for text, ok in [("QQ==", True), ("QUI=", True), ("", True), ("QQ", False),
                         ("QR==", False), ("QQ=", False), ("Q Q==", False), ("QQ==\n", False),
                         ("-_8=", False)]:
            with self.subTest(text=text):
                if ok:
                    nc.b64decode_strict(text)
                else:
                    with self.assertRaises(ValueError):
                        nc.b64decode_strict(text)

    def test_spki_forms(self):
        key = ec.generate_private_key(ec.SECP256R1()).public_key()
        library_der = key.public_bytes(serialization.Encoding.DER,
                                       serialization.PublicFormat.SubjectPublicKeyInfo)
        self.assertEqual(nc.public_key_spki(key), library_der)
        self.assertEqual(len(library_der), 91)
        compressed = nc.public_key_spki(key, compressed=True)
        self.assertEqual(serialization.load_der_public_key(compressed).public_numbers(),
                         key.public_numbers())
        self.assertEqual(nc.read_spki_key(compressed).public_numbers(), key.public_numbers())

    def test_spki_rejects_bad_keys(self):
        key = ec.generate_private_key(ec.SECP256R1()).public_key()
        off_curve = bytearray(nc.public_key_spki(key))
        off_curve[-1] ^= 1
        p384 = ec.generate_private_key(ec.SECP384R1()).public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        for name, der in [("off curve", bytes(off_curve)), ("P-384", p384),
                          ("truncated", nc.public_key_spki(key)[:-1]), ("empty", b"")]:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    nc.read_spki_key(der)

    def test_host_hello_must_be_compact_in_field_order(self):
        spki = nc.b64encode(nc.public_key_spki(ec.generate_private_key(ec.SECP256R1()).public_key()))
        good = {"protocol": 1, "deviceId": "h", "deviceName": "n", "identityKey": spki,
                "ephemeralKey": spki, "nonce": nc.b64encode(bytes(32))}
        nc._check_host_hello(nc.encode_hello(good))
        reordered = dict(reversed(list(good.items())))
        spaced = json.dumps(good).encode()
        bad = [("reordered", json.dumps(reordered, separators=(",", ":")).encode()),
               ("blanks", spaced),
               ("protocol 2", nc.encode_hello({**good, "protocol": 2})),
               ("short nonce", nc.encode_hello({**good, "nonce": nc.b64encode(bytes(31))})),
               ("extra member", nc.encode_hello({**good, "x": 1})),
               ("repeated key", nc.encode_hello(good)[:-1] + b',"nonce":"x"}')]
        for name, payload in bad:
            with self.subTest(name):
                with self.assertRaises(nc.ProtocolFailure):
                    nc._check_host_hello(payload)


class FramesAndRecordsTest(unittest.TestCase):
    def setUp(self):
        self.ours, self.theirs = socket.socketpair()
        self.client = nc.HeadsetClient("unused", 0, timeout=2)
        self.client.sock = self.ours

    def tearDown(self):
        self.client.close()
        self.theirs.close()

    def test_frame_length_limits(self):
        for length, accepted in [(0, False), (1, True), (65536, True), (65537, False)]:
            with self.subTest(length=length):
                self.theirs.sendall(struct.pack(">I", length) + (b"\x02" * length if accepted else b""))
                if accepted:
                    self.assertEqual(len(self.client.read_frame(nc.HANDSHAKE_FRAME_LIMIT)), length)
                else:
                    with self.assertRaises(nc.FrameTooLarge) as caught:
                        self.client.read_frame(nc.HANDSHAKE_FRAME_LIMIT)
                    self.assertEqual(caught.exception.length, length)
                    self.client._rx.clear()

    def test_partial_frame_survives_a_timeout(self):
        frame = nc.encode_frame(2, b"hello")
        self.assertEqual(frame, b"\x00\x00\x00\x06\x02hello")
        self.theirs.sendall(frame[:5])
        with self.assertRaises(TimeoutError):
            self.client.read_frame(100, timeout=0.05)
        self.theirs.sendall(frame[5:])
        self.assertEqual(self.client.read_frame(100), b"\x02hello")

    def test_end_of_stream_and_wrong_frame_type(self):
        self.theirs.sendall(nc.encode_frame(nc.COMMIT, bytes(32)))
        with self.assertRaisesRegex(nc.ProtocolFailure,
                                    "type 0x01 while waiting for HOST_HELLO"):
            self.client.read_handshake_frame(nc.HOST_HELLO)
        self.theirs.close()
        with self.assertRaises(nc.PeerClosed):
            self.client.read_frame(100)

    def test_record_cipher_against_raw_aes_gcm(self):
        key = os.urandom(32)
        sealer = nc.RecordCipher(key)
        first, second = sealer.seal(16, b"{}"), sealer.seal(16, b"{}")
        self.assertEqual(struct.unpack(">I", first[:4])[0], len(first) - 4)
        self.assertEqual(len(first), 4 + 1 + 2 + 16)
        raw = AESGCM(key)
        self.assertEqual(raw.decrypt(bytes(12), first[4:], None), b"\x10{}")
        self.assertEqual(raw.decrypt(bytes(11) + b"\x01", second[4:], None), b"\x10{}")
        self.assertNotEqual(first, second)

    def test_record_open_rules(self):
        key = os.urandom(32)
        sealer, opener = nc.RecordCipher(key), nc.RecordCipher(key)
        empty = sealer.seal(17, b"")[4:]
        self.assertEqual(len(empty), 17)
        with self.assertRaisesRegex(nc.ProtocolFailure, "record too short"):
            opener.open(empty[:16])
        self.assertEqual(opener.counter, 0)
        self.assertEqual(opener.open(empty), (17, b""))
        with self.assertRaises(nc.DecryptionFailed):  # replay: the counter has moved on
            opener.open(empty)
        self.assertEqual(opener.counter, 2)

    def test_video_record_fields(self):
        payload = (b"\x00\x00\x00\x07" b"\x03" + (123456).to_bytes(8, "big") +
                   (1700000000000001).to_bytes(8, "big") + (42).to_bytes(4, "big") + b"\x00\x00\x01\x65")
        video = nc.VideoRecord.parse(payload)
        self.assertEqual((video.stream_id, video.flags, video.pts_us, video.capture_us,
                          video.frame_no, video.data),
                         (7, 3, 123456, 1700000000000001, 42, b"\x00\x00\x01\x65"))
        self.assertTrue(video.key_frame and video.has_parameter_sets and not video.repeat)
        self.assertEqual(video.encode(), payload)
        with self.assertRaises(nc.ProtocolFailure):
            nc.VideoRecord.parse(payload[:24])

    def test_video_sequence_checks(self):
        def rec(number, pts):
            return nc.VideoRecord(1, 0, pts, 0, number, b"")
        nc._check_video_sequence(rec(4, 10), rec(5, 11), contiguous=True)
        nc._check_video_sequence(rec(4, 10), rec(7, 11), contiguous=False)
        nc._check_video_sequence(rec(0xFFFFFFFF, 10), rec(0, 11), contiguous=True)
        for name, previous, record, contiguous in [
                ("gap", rec(4, 10), rec(6, 11), True), ("same number", rec(4, 10), rec(4, 11), False),
                ("backwards", rec(4, 10), rec(3, 11), False), ("pts", rec(4, 10), rec(5, 10), False)]:
            with self.subTest(name):
                with self.assertRaises(nc.ProtocolFailure):
                    nc._check_video_sequence(previous, record, contiguous)


class IdentityTest(unittest.TestCase):
    def test_save_and_load_keep_the_key_private(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "headset.pem")
            identity = nc.Identity.generate()
            identity.save(path)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            self.assertEqual(nc.Identity.load(path).spki(), identity.spki())
            self.assertEqual(len(nc.b64decode_strict(identity.identity_key_text())), 91)


# ---------------------------------------------------------------------------------------------
# Against the loopback host


class LoopbackTest(unittest.TestCase):
    def test_handshake_records_both_ways_and_video(self):
        host = LoopbackHost()
        with connected_pair(host) as client:
            sas = client.handshake()
            self.assertRegex(sas, r"^\d{6}$")
            self.assertEqual(client.host_hello_fields["deviceName"], "Loopback \u00e9/\"x\"")
            self.assertEqual(client.wait_pair_result(),
                             {"newlyPaired": True, "status": "ok", "type": "PAIR_RESULT"})
            # The broadcast that overtook PAIR_RESULT is still there, in order.
            self.assertEqual(client.recv_control()["type"], "DISPLAYS")

            self.assertEqual(client.request("PING", t0=-7),
                             {"replyTo": 1, "t0": -7, "t1": 5, "type": "PONG"})
            client.send_record(nc.VIDEO_RECORD, b"ignored by the host")
            opened = client.request("OPEN_STREAM", displayId="test-1", codec="h264")
            self.assertEqual((opened["type"], opened["replyTo"]), ("STREAM_OPENED", 2))
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "stream.h264")
                frames = client.collect_video(9, 5, path=path, contiguous=True)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"".join(host.frames))
            self.assertTrue(frames[0].key_frame and frames[0].has_parameter_sets)
            self.assertEqual([f.frame_no for f in frames], [0, 1, 2, 3, 4])
            self.assertEqual(client.recv_control(), {"displayId": "test-1", "type": "CURSOR"})
            client.send_control({"type": "BYE"})
            self.assertTrue(client.wait_closed(5))
        self.assertIsNone(host.finish())
        self.assertEqual(host.sas, sas)
        self.assertEqual(host.ignored_types, [17])
        self.assertEqual(host.client_key_der, client.identity.spki())

    def test_compressed_identity_key(self):
        host = LoopbackHost()
        client = nc.HeadsetClient("127.0.0.1", host.port, timeout=5, compressed_identity=True)
        with client:
            self.assertEqual(client.pair()["status"], "ok")
            client.send_control({"type": "BYE"})
        self.assertIsNone(host.finish())
        self.assertEqual(len(host.client_key_der), 59)

    def test_host_rejects_broken_records(self):
        def tampered_tag(client):
            client.send_tampered_record(16, b'{"type":"PING"}')

        def tampered_ciphertext(client):
            client.send_tampered_record(16, b'{"type":"PING"}', where="ciphertext")

        def replayed(client):
            record = client.seal(16, b'{"id":1,"type":"PING"}')
            client.send_raw(record)
            client.wait_reply(1)
            client.send_raw(record)

        def reordered(client):
            first, second = client.seal(16, b'{"type":"PING"}'), client.seal(16, b'{"type":"PING"}')
            client.send_raw(second + first)

        def too_short(client):
            client.send_raw(struct.pack(">I", 16) + bytes(16))

        for name, act, expected in [("tag", tampered_tag, "record decryption failed"),
                                    ("ciphertext", tampered_ciphertext, "record decryption failed"),
                                    ("replay", replayed, "record decryption failed"),
                                    ("reorder", reordered, "record decryption failed"),
                                    ("short", too_short, "record too short")]:
            with self.subTest(name):
                host = LoopbackHost()
                with connected_pair(host) as client:
                    client.pair()
                    act(client)
                    self.assertTrue(client.wait_closed(5))
                self.assertIn(expected, host.finish())

    def test_client_rejects_a_wrong_host_signature(self):
        host = LoopbackHost(wrong_host_signature=True)
        with connected_pair(host) as client:
            with self.assertRaises(nc.BadHostSignature):
                client.handshake()
            self.assertIsNone(client.keys)
        self.assertEqual(host.finish(), "peer closed")

    def test_client_rejects_a_tampered_host_record(self):
        host = LoopbackHost(tamper_first_record=True)
        with connected_pair(host) as client:
            client.handshake()
            with self.assertRaises(nc.DecryptionFailed):
                client.recv_record()
        host.finish()

    def test_commitment_mismatch_hook(self):
        host = LoopbackHost()
        with connected_pair(host) as client:
            with self.assertRaises(nc.PeerClosed):
                client.handshake(commit=bytes(32))
        self.assertEqual(host.finish(), "client hello does not match commitment")

    def test_bad_client_signature_hook(self):
        host = LoopbackHost()
        with connected_pair(host) as client:
            client.send_commit()
            client.read_host_hello()
            client.send_client_hello()
            client.read_host_auth()
            client.send_client_auth(client.identity.private_key.sign(
                b"NOLT1 client" + bytes(32), ec.ECDSA(hashes.SHA256())))
            with self.assertRaises(nc.PeerClosed):
                client.recv_record()
        self.assertEqual(host.finish(), "bad handshake signature")


# ---------------------------------------------------------------------------------------------
# The engine runner, against a stand-in program


FAKE_ENGINE = textwrap.dedent("""\
    import json, sys
    def out(value):
        sys.stdout.write(json.dumps(value, separators=(",", ":"), sort_keys=True) + "\\n")
        sys.stdout.flush()
    if "--headless" in sys.argv:
        print("nolt-engine headless: port 4711", flush=True)
        sys.stdin.read()
        sys.exit(0)
    sys.stderr.write("[NOLT] info  started " + " ".join(sys.argv[1:]) + "\\n")
    sys.stderr.flush()
    out({"event": "ready", "hostId": "h-1", "hostName": "fake", "port": 4711})
    pending = {"deviceId": "dev", "name": "Dev", "sas": "012345"}
    for line in sys.stdin:
        cmd = json.loads(line)
        out({"event": "result", "id": cmd.get("id"), "ok": cmd["cmd"] != "bogus"})
        if cmd["cmd"] == "quit":
            sys.exit(0)
        out({"event": "state", "state": {"pendingPairing": pending}})
    """)


class EngineProcessTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="nolt-fake-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.binary = os.path.join(folder, "fake-engine")
        with open(self.binary, "w") as f:
            f.write(f"#!{sys.executable}\n" + FAKE_ENGINE)
        os.chmod(self.binary, 0o755)

    def test_engine_mode_commands_and_waits(self):
        engine = EngineProcess("engine", binary=self.binary)
        with engine:
            self.assertEqual((engine.port, engine.host_id), (4711, "h-1"))
            self.assertIn("--no-advertise", engine.wait_log(r"started"))
            self.assertTrue(os.path.isdir(engine.state_dir))
            self.assertEqual(engine.command("refresh"),
                             {"event": "result", "id": 1, "ok": True})
            self.assertFalse(engine.command("bogus")["ok"])
            pending = engine.wait_pending_pairing("dev", sas="012345")
            self.assertEqual(pending["name"], "Dev")
            with self.assertRaises(TimeoutError):
                engine.wait_pending_pairing("dev", sas="999999", timeout=0.2)
            self.assertTrue(engine.respond_pairing("dev", True, sas="012345")["ok"])
            self.assertEqual(engine.stop(), 0)
        self.assertFalse(os.path.exists(engine.state_dir))

    def test_headless_port_line_and_exit_is_noticed(self):
        engine = EngineProcess("headless", binary=self.binary)
        with engine:
            self.assertEqual(engine.port, 4711)
            engine.close_stdin()
            self.assertEqual(engine.wait_exit(5), 0)
            with self.assertRaises(Exception):
                engine.wait_line(lambda line: False, timeout=5)


if __name__ == "__main__":
    unittest.main()
