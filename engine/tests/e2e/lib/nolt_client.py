"""A headset test client for nolt-engine: pairing handshake, sealed records, control and video.

This module plays the XR headset against the real engine in process-level tests. It is written
independently of the engine's C++ code, so that a misreading of the protocol on one side is not
copied to the other. Only the standard library and python3-cryptography are used.

How process-level tests use it:

    from engine_process import EngineProcess
    from nolt_client import HeadsetClient, Identity

    with EngineProcess(mode="engine") as engine:          # NOLT_ENGINE_BIN names the binary
        client = HeadsetClient("127.0.0.1", engine.port, Identity.generate())
        client.connect()
        client.handshake()                                # COMMIT .. CLIENT_AUTH, host verified
        pending = engine.wait_pending_pairing(client.device_id, sas=client.sas)
        engine.respond_pairing(client.device_id, True, sas=client.sas)
        assert client.wait_pair_result()["status"] == "ok"
        reply = client.request("PING", t0=7)              # matched by replyTo
        client.close()

EngineProcess starts the binary with `--engine` (bridge JSON lines on stdin/stdout) or
`--headless`, plus `--state-dir <tmp>` and `--port` (0 by default: the engine reports the port it
bound). In engine mode the "state" lines carry "pendingPairing" with the comparison code, and the
bridge command "respondPairing" with "deviceId", "approve" and "sas" answers a request.

The client is synchronous: it reads from its socket only inside recv_*/request/wait_* calls, so a
test "stalls" simply by not calling them (a small receive buffer, set with `recv_buffer` at
connect, makes the engine's send backlog grow quickly), and connect() alone opens a connection
that sends nothing. Low-level hooks for negative tests:
send_raw, send_frame, seal (advances the counter without sending, for replays and reordering),
send_record, send_tampered_record, and the single handshake steps.
"""

from __future__ import annotations

import base64
import collections
import hashlib
import hmac
import json
import os
import socket
import struct
import time
import uuid
from dataclasses import dataclass
from typing import Callable, Iterable, Optional

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

# Handshake labels shared with the engine (ASCII, no terminator).
PROTOCOL_TAG = b"NOLT1"
LABEL_C2S = b"NOLT1 cth"
LABEL_S2C = b"NOLT1 htc"
LABEL_SAS = b"NOLT1 sas"
LABEL_HOST_SIG = b"NOLT1 host"
LABEL_CLIENT_SIG = b"NOLT1 client"

# Handshake frame types.
COMMIT = 1
HOST_HELLO = 2
CLIENT_HELLO = 3
HOST_AUTH = 4
CLIENT_AUTH = 5
FRAME_NAMES = {COMMIT: "COMMIT", HOST_HELLO: "HOST_HELLO", CLIENT_HELLO: "CLIENT_HELLO",
               HOST_AUTH: "HOST_AUTH", CLIENT_AUTH: "CLIENT_AUTH"}

HANDSHAKE_FRAME_LIMIT = 65536
# The host sets no upper bound on the records it writes; a 5120x2880 uncompressed picture is
# about 22 MB, so the client accepts generously more than that.
DEFAULT_RECORD_LIMIT = 256 * 1024 * 1024

CONTROL_RECORD = 16
VIDEO_RECORD = 17
TAG_LENGTH = 16
MIN_RECORD_BODY = 1 + TAG_LENGTH

VIDEO_HEADER = struct.Struct(">IBQQI")  # streamId, flags, ptsUs, captureUs, frameNo (25 bytes)
FLAG_KEY_FRAME = 0x01
FLAG_PARAMETER_SETS = 0x02
FLAG_REPEAT = 0x04

HELLO_FIELDS = ("protocol", "deviceId", "deviceName", "identityKey", "ephemeralKey", "nonce")

# DER prefixes of a P-256 SubjectPublicKeyInfo (id-ecPublicKey, prime256v1), before the point.
_EC_ALGORITHM_ID = bytes.fromhex("301306072a8648ce3d020106082a8648ce3d030107")
_SPKI_UNCOMPRESSED_PREFIX = bytes.fromhex("3059") + _EC_ALGORITHM_ID + bytes.fromhex("034200")
_SPKI_COMPRESSED_PREFIX = bytes.fromhex("3039") + _EC_ALGORITHM_ID + bytes.fromhex("032200")

P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


# ---------------------------------------------------------------------------------------------
# Errors


class ProtocolFailure(Exception):
    """The host sent something that breaks the protocol (or a check of this client failed)."""


class FrameTooLarge(ProtocolFailure):
    def __init__(self, length: int):
        super().__init__(f"frame too large ({length})")
        self.length = length


class DecryptionFailed(ProtocolFailure):
    def __init__(self):
        super().__init__("record decryption failed")


class BadHostSignature(ProtocolFailure):
    def __init__(self, detail: str = ""):
        super().__init__("bad host signature" + (f": {detail}" if detail else ""))


class PeerClosed(ConnectionError):
    """The host closed the connection (end of stream or reset)."""


# ---------------------------------------------------------------------------------------------
# Encodings


def b64encode(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def b64decode_strict(text: str) -> bytes:
    """Standard alphabet, canonical "=" padding and no stray trailing bits."""
    if not isinstance(text, str):
        raise ValueError("base64 value is not a string")
    raw = base64.b64decode(text.encode("ascii"), validate=True)
    if b64encode(raw) != text:
        raise ValueError("base64 is not in canonical form")
    return raw


def spki_from_point(point: bytes) -> bytes:
    """DER SubjectPublicKeyInfo around a SEC1 point (65-byte uncompressed or 33-byte compressed)."""
    if len(point) == 65 and point[0] == 4:
        return _SPKI_UNCOMPRESSED_PREFIX + point
    if len(point) == 33 and point[0] in (2, 3):
        return _SPKI_COMPRESSED_PREFIX + point
    raise ValueError("not a P-256 SEC1 point")


def public_key_spki(key: ec.EllipticCurvePublicKey, compressed: bool = False) -> bytes:
    fmt = serialization.PublicFormat.CompressedPoint if compressed else \
        serialization.PublicFormat.UncompressedPoint
    return spki_from_point(key.public_bytes(serialization.Encoding.X962, fmt))


def read_spki_key(der: bytes) -> ec.EllipticCurvePublicKey:
    """A P-256 public key from DER SubjectPublicKeyInfo (either point form); ValueError otherwise."""
    if der.startswith(_SPKI_UNCOMPRESSED_PREFIX) and len(der) == 91:
        point = der[len(_SPKI_UNCOMPRESSED_PREFIX):]
    elif der.startswith(_SPKI_COMPRESSED_PREFIX) and len(der) == 59:
        point = der[len(_SPKI_COMPRESSED_PREFIX):]
    else:
        raise ValueError("not a P-256 SubjectPublicKeyInfo")
    # from_encoded_point checks that the point lies on the curve.
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)


def encode_hello(fields: dict, as_array: bool = False) -> bytes:
    """Compact JSON of a Hello, members in field order (the form the host writes)."""
    if as_array:
        return json.dumps([fields[k] for k in HELLO_FIELDS], separators=(",", ":"),
                          ensure_ascii=False).encode("utf-8")
    ordered = {k: fields[k] for k in HELLO_FIELDS if k in fields}
    ordered.update({k: v for k, v in fields.items() if k not in ordered})
    return json.dumps(ordered, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _reject_duplicate_keys(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError(f"repeated key {key!r}")
        seen[key] = value
    return seen


def parse_json_strict(payload: bytes):
    """JSON from UTF-8 bytes, refusing repeated keys."""
    return json.loads(payload.decode("utf-8"), object_pairs_hook=_reject_duplicate_keys)


def canonical_json(value) -> bytes:
    """Compact JSON with keys sorted, as the engine writes control messages and bridge lines."""
    return json.dumps(value, separators=(",", ":"), sort_keys=True,
                      ensure_ascii=False).encode("utf-8")


# ---------------------------------------------------------------------------------------------
# Frames


def encode_frame(frame_type: int, payload: bytes) -> bytes:
    return struct.pack(">IB", len(payload) + 1, frame_type) + payload


# ---------------------------------------------------------------------------------------------
# Key schedule


def transcript_hash(client_hello: bytes, host_hello: bytes) -> bytes:
    return hashlib.sha256(PROTOCOL_TAG + struct.pack(">I", len(client_hello)) + client_hello +
                          struct.pack(">I", len(host_hello)) + host_hello).digest()


def ecdh_shared_secret(private: ec.EllipticCurvePrivateKey, peer: ec.EllipticCurvePublicKey) -> bytes:
    return private.exchange(ec.ECDH(), peer)  # the x-coordinate, 32 bytes big-endian


@dataclass(frozen=True)
class SessionKeys:
    c2s: bytes  # the headset seals with it
    s2c: bytes  # the host seals with it


def derive_session_keys(transcript: bytes, shared: bytes) -> SessionKeys:
    """HKDF-SHA-256, salt T, IKM Z; one 32-byte block per direction."""
    prk = hmac.new(transcript, shared, hashlib.sha256).digest()
    c2s = hmac.new(prk, LABEL_C2S + b"\x01", hashlib.sha256).digest()
    s2c = hmac.new(prk, LABEL_S2C + b"\x01", hashlib.sha256).digest()
    return SessionKeys(c2s=c2s, s2c=s2c)


def sas_from_digest(digest: bytes) -> str:
    return f"{int.from_bytes(digest[:4], 'big') % 1000000:06d}"


def comparison_code(transcript: bytes) -> str:
    """The six-digit code the user compares on both devices."""
    return sas_from_digest(hashlib.sha256(LABEL_SAS + transcript).digest())


# ---------------------------------------------------------------------------------------------
# Deterministic ECDSA (RFC 6979, HMAC-SHA-256), so tests can predict the host's signature from
# its key file.


def rfc6979_nonce(private_value: int, digest: bytes) -> int:
    q = P256_ORDER
    x = private_value.to_bytes(32, "big")
    h1 = (int.from_bytes(digest, "big") % q).to_bytes(32, "big")
    v = b"\x01" * 32
    k = b"\x00" * 32
    k = hmac.new(k, v + b"\x00" + x + h1, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    k = hmac.new(k, v + b"\x01" + x + h1, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    while True:
        v = hmac.new(k, v, hashlib.sha256).digest()
        candidate = int.from_bytes(v, "big")
        if 1 <= candidate < q:
            return candidate
        k = hmac.new(k, v + b"\x00", hashlib.sha256).digest()
        v = hmac.new(k, v, hashlib.sha256).digest()


def rfc6979_sign(private: ec.EllipticCurvePrivateKey, message: bytes) -> tuple[int, int]:
    """ECDSA P-256/SHA-256 signature (r, s) with the RFC 6979 per-signature secret."""
    q = P256_ORDER
    d = private.private_numbers().private_value
    digest = hashlib.sha256(message).digest()
    z = int.from_bytes(digest, "big")
    k = rfc6979_nonce(d, digest)
    r = ec.derive_private_key(k, ec.SECP256R1()).public_key().public_numbers().x % q
    s = pow(k, -1, q) * (z + r * d) % q
    return r, s


def expected_host_signature(host_private: ec.EllipticCurvePrivateKey, transcript: bytes) -> bytes:
    """The DER HOST_AUTH payload a host with this key must send for this transcript."""
    r, s = rfc6979_sign(host_private, LABEL_HOST_SIG + transcript)
    return encode_dss_signature(r, s)


# ---------------------------------------------------------------------------------------------
# Sealed records


class RecordCipher:
    """AES-256-GCM for one direction; the nonce is 4 zero bytes and the 64-bit record counter."""

    def __init__(self, key: bytes):
        if len(key) != 32:
            raise ValueError("32 byte key")
        self._aead = AESGCM(key)
        self.counter = 0

    def _next_nonce(self) -> bytes:
        nonce = b"\x00" * 4 + struct.pack(">Q", self.counter)
        self.counter += 1
        return nonce

    def seal(self, record_type: int, payload: bytes) -> bytes:
        body = self._aead.encrypt(self._next_nonce(), bytes([record_type]) + payload, None)
        return struct.pack(">I", len(body)) + body

    def open(self, body: bytes) -> tuple[int, bytes]:
        if len(body) < MIN_RECORD_BODY:
            raise ProtocolFailure("malformed: record too short")
        nonce = self._next_nonce()
        try:
            plain = self._aead.decrypt(nonce, bytes(body), None)
        except InvalidTag:
            raise DecryptionFailed() from None
        return plain[0], plain[1:]


@dataclass(frozen=True)
class Record:
    type: int
    payload: bytes


@dataclass(frozen=True)
class VideoRecord:
    stream_id: int
    flags: int
    pts_us: int
    capture_us: int
    frame_no: int
    data: bytes

    @property
    def key_frame(self) -> bool:
        return bool(self.flags & FLAG_KEY_FRAME)

    @property
    def has_parameter_sets(self) -> bool:
        return bool(self.flags & FLAG_PARAMETER_SETS)

    @property
    def repeat(self) -> bool:
        return bool(self.flags & FLAG_REPEAT)

    @classmethod
    def parse(cls, payload: bytes) -> "VideoRecord":
        if len(payload) < VIDEO_HEADER.size:
            raise ProtocolFailure(f"video record of {len(payload)} bytes is shorter than its header")
        stream_id, flags, pts, capture, frame_no = VIDEO_HEADER.unpack_from(payload)
        return cls(stream_id, flags, pts, capture, frame_no, bytes(payload[VIDEO_HEADER.size:]))

    def encode(self) -> bytes:
        return VIDEO_HEADER.pack(self.stream_id, self.flags, self.pts_us, self.capture_us,
                                 self.frame_no) + self.data


def write_elementary_stream(records: Iterable[VideoRecord], path: str) -> int:
    """Concatenates the access units (Annex B) into a file ffmpeg can read; returns its size."""
    size = 0
    with open(path, "wb") as out:
        for record in records:
            out.write(record.data)
            size += len(record.data)
    return size


# ---------------------------------------------------------------------------------------------
# Identity


class Identity:
    """The headset's long-term P-256 key; saved as PKCS#8 PEM (mode 0600) to reconnect as the
    same headset."""

    def __init__(self, private_key: ec.EllipticCurvePrivateKey):
        self.private_key = private_key

    @classmethod
    def generate(cls) -> "Identity":
        return cls(ec.generate_private_key(ec.SECP256R1()))

    @classmethod
    def load(cls, path: str) -> "Identity":
        with open(path, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), password=None)
        if not isinstance(key, ec.EllipticCurvePrivateKey) or key.curve.name != "secp256r1":
            raise ValueError(f"{path} holds no P-256 key")
        return cls(key)

    def save(self, path: str) -> None:
        pem = self.private_key.private_bytes(serialization.Encoding.PEM,
                                             serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption())
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(pem)

    def spki(self, compressed: bool = False) -> bytes:
        return public_key_spki(self.private_key.public_key(), compressed)

    def identity_key_text(self, compressed: bool = False) -> str:
        """The Base64 text the engine lists in its trusted clients."""
        return b64encode(self.spki(compressed))


# ---------------------------------------------------------------------------------------------
# The client


class HeadsetClient:
    """One headset connection. Create, connect(), handshake(), wait_pair_result(), then talk."""

    def __init__(self, host: str, port: int, identity: Optional[Identity] = None, *,
                 device_id: Optional[str] = None, device_name: str = "Test Headset",
                 timeout: float = 10.0, compressed_identity: bool = False,
                 record_limit: int = DEFAULT_RECORD_LIMIT, source: Optional[str] = None):
        self.host = host
        self.port = port
        self.source = source  # local address to connect from (any loopback 127.x.y.z on Linux)
        self.identity = identity or Identity.generate()
        self.device_id = device_id or f"headset-{uuid.uuid4()}"
        self.device_name = device_name
        self.timeout = timeout
        self.compressed_identity = compressed_identity
        self.record_limit = record_limit

        self.sock: Optional[socket.socket] = None
        self._rx = bytearray()
        self._inbox: collections.deque[Record] = collections.deque()
        self._next_id = 1
        self._reset_handshake()

    def _reset_handshake(self) -> None:
        self.ephemeral = ec.generate_private_key(ec.SECP256R1())
        self.nonce = os.urandom(32)
        self.client_hello: Optional[bytes] = None
        self.host_hello: Optional[bytes] = None
        self.host_hello_fields: Optional[dict] = None
        self.host_identity_key: Optional[ec.EllipticCurvePublicKey] = None
        self.host_signature: Optional[bytes] = None
        self.transcript: Optional[bytes] = None
        self.keys: Optional[SessionKeys] = None
        self.sas: Optional[str] = None
        self.sealer: Optional[RecordCipher] = None
        self.opener: Optional[RecordCipher] = None

    # -- connection -------------------------------------------------------------------------

    def connect(self, recv_buffer: Optional[int] = None) -> "HeadsetClient":
        """Opens the TCP connection (nothing is sent). A new connection means a new handshake."""
        self.close()
        self._reset_handshake()
        sock = socket.socket(socket.AF_INET6 if ":" in self.host else socket.AF_INET,
                             socket.SOCK_STREAM)
        if recv_buffer is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, recv_buffer)
        sock.settimeout(self.timeout)
        try:
            if self.source is not None:
                sock.bind((self.source, 0))
            sock.connect((self.host, self.port))
        except OSError:
            sock.close()
            raise
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = sock
        return self

    def close(self) -> None:
        if self.sock is not None:
            try:
                self.sock.close()
            finally:
                self.sock = None
        self._rx.clear()
        self._inbox.clear()

    def shutdown_write(self) -> None:
        self._require_socket().shutdown(socket.SHUT_WR)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _require_socket(self) -> socket.socket:
        if self.sock is None:
            raise RuntimeError("not connected")
        return self.sock

    # -- raw bytes --------------------------------------------------------------------------

    def send_raw(self, data: bytes) -> None:
        sock = self._require_socket()
        sock.settimeout(self.timeout)
        sock.sendall(data)

    def send_frame(self, frame_type: int, payload: bytes) -> None:
        self.send_raw(encode_frame(frame_type, payload))

    def _fill(self, count: int, deadline: float) -> None:
        """Reads until the receive buffer holds `count` bytes."""
        sock = self._require_socket()
        while len(self._rx) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("nothing complete arrived in time")
            sock.settimeout(remaining)
            try:
                chunk = sock.recv(min(max(65536, count - len(self._rx)), 1 << 20))
            except socket.timeout:
                raise TimeoutError("nothing complete arrived in time") from None
            except (ConnectionResetError, BrokenPipeError) as e:
                raise PeerClosed(f"connection reset: {e}") from None
            if not chunk:
                raise PeerClosed("peer closed")
            self._rx += chunk

    def read_frame(self, limit: int, timeout: Optional[float] = None) -> bytes:
        """The L bytes after one length prefix. Partial data survives a time-out."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        self._fill(4, deadline)
        length = struct.unpack_from(">I", self._rx)[0]
        if length == 0 or length > limit:
            raise FrameTooLarge(length)
        self._fill(4 + length, deadline)
        body = bytes(self._rx[4:4 + length])
        del self._rx[:4 + length]
        return body

    def wait_closed(self, timeout: Optional[float] = None) -> bool:
        """True once the host has closed the connection; data arriving meanwhile is discarded.
        False when it is still open after `timeout`."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        sock = self._require_socket()
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            sock.settimeout(remaining)
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                return False
            except (ConnectionResetError, BrokenPipeError):
                return True
            if not chunk:
                return True

    def stall(self, seconds: float) -> None:
        """Reads nothing for a while, so that the host's send queue backs up."""
        time.sleep(seconds)

    # -- handshake --------------------------------------------------------------------------

    def hello_fields(self) -> dict:
        """This connection's Hello members in field order (fresh ephemeral key and nonce)."""
        return {
            "protocol": 1,
            "deviceId": self.device_id,
            "deviceName": self.device_name,
            "identityKey": self.identity.identity_key_text(self.compressed_identity),
            "ephemeralKey": b64encode(public_key_spki(self.ephemeral.public_key())),
            "nonce": b64encode(self.nonce),
        }

    def send_commit(self, hello: Optional[bytes] = None, commit: Optional[bytes] = None) -> None:
        """Fixes the CLIENT_HELLO bytes and sends their SHA-256 (or `commit` as given)."""
        self.client_hello = hello if hello is not None else encode_hello(self.hello_fields())
        digest = hashlib.sha256(self.client_hello).digest() if commit is None else commit
        self.send_frame(COMMIT, digest)

    def read_handshake_frame(self, expected: int, timeout: Optional[float] = None) -> bytes:
        body = self.read_frame(HANDSHAKE_FRAME_LIMIT, timeout)
        if body[0] != expected:
            raise ProtocolFailure(f"unexpected message: type {body[0]:#04x} while waiting for "
                                  f"{FRAME_NAMES[expected]}")
        return body[1:]

    def read_host_hello(self, timeout: Optional[float] = None) -> dict:
        hello = self.read_handshake_frame(HOST_HELLO, timeout)
        fields = _check_host_hello(hello)
        self.host_hello = hello
        self.host_hello_fields = fields
        self.host_identity_key = read_spki_key(b64decode_strict(fields["identityKey"]))
        return fields

    def send_client_hello(self) -> None:
        if self.client_hello is None:
            raise RuntimeError("send_commit first")
        self.send_frame(CLIENT_HELLO, self.client_hello)

    def read_host_auth(self, timeout: Optional[float] = None) -> None:
        """Reads HOST_AUTH, derives the keys and the SAS, and verifies the host's signature."""
        if self.host_hello is None or self.client_hello is None:
            raise RuntimeError("read_host_hello and send_client_hello first")
        signature = self.read_handshake_frame(HOST_AUTH, timeout)
        transcript = transcript_hash(self.client_hello, self.host_hello)
        host_ephemeral = read_spki_key(b64decode_strict(self.host_hello_fields["ephemeralKey"]))
        _verify_signature(self.host_identity_key, signature, LABEL_HOST_SIG + transcript)
        self.host_signature = signature
        self.transcript = transcript
        self.keys = derive_session_keys(transcript, ecdh_shared_secret(self.ephemeral,
                                                                       host_ephemeral))
        self.sas = comparison_code(transcript)
        self.sealer = RecordCipher(self.keys.c2s)
        self.opener = RecordCipher(self.keys.s2c)

    def client_signature(self) -> bytes:
        return self.identity.private_key.sign(LABEL_CLIENT_SIG + self.transcript,
                                              ec.ECDSA(hashes.SHA256()))

    def send_client_auth(self, signature: Optional[bytes] = None) -> None:
        if self.transcript is None:
            raise RuntimeError("read_host_auth first")
        self.send_frame(CLIENT_AUTH, self.client_signature() if signature is None else signature)

    def handshake(self, *, hello: Optional[bytes] = None, commit: Optional[bytes] = None,
                  client_signature: Optional[bytes] = None,
                  timeout: Optional[float] = None) -> str:
        """All five handshake frames; returns the SAS. The PAIR_RESULT is read separately."""
        self.send_commit(hello, commit)
        self.read_host_hello(timeout)
        self.send_client_hello()
        self.read_host_auth(timeout)
        self.send_client_auth(client_signature)
        return self.sas

    def wait_pair_result(self, timeout: Optional[float] = None) -> dict:
        """The PAIR_RESULT message; other records that arrive first stay queued."""
        return self.wait_control(lambda m: m.get("type") == "PAIR_RESULT", timeout)

    def pair(self, timeout: Optional[float] = None) -> dict:
        """connect (when needed), handshake and PAIR_RESULT, for a trusted or auto-approved
        headset."""
        if self.sock is None:
            self.connect()
        self.handshake(timeout=timeout)
        return self.wait_pair_result(timeout)

    # -- records ----------------------------------------------------------------------------

    def seal(self, record_type: int, payload: bytes) -> bytes:
        """A complete sealed record; advances the sending counter without sending anything."""
        if self.sealer is None:
            raise RuntimeError("no session keys yet")
        return self.sealer.seal(record_type, payload)

    def send_record(self, record_type: int, payload: bytes) -> None:
        self.send_raw(self.seal(record_type, payload))

    def send_tampered_record(self, record_type: int, payload: bytes, where: str = "tag") -> None:
        """Sends a record with one flipped bit in its "tag" or its "ciphertext"."""
        record = bytearray(self.seal(record_type, payload))
        index = {"tag": len(record) - 1, "ciphertext": 4}[where]
        record[index] ^= 0x01
        self.send_raw(bytes(record))

    def send_control(self, message: dict) -> None:
        self.send_record(CONTROL_RECORD, canonical_json(message))

    def _read_record(self, timeout: Optional[float]) -> Record:
        if self.opener is None:
            raise RuntimeError("no session keys yet")
        body = self.read_frame(self.record_limit, timeout)
        record_type, payload = self.opener.open(body)
        return Record(record_type, payload)

    def recv_record(self, timeout: Optional[float] = None) -> Record:
        """The next record in arrival order (queued ones first)."""
        if self._inbox:
            return self._inbox.popleft()
        return self._read_record(timeout)

    def wait_record(self, predicate: Callable[[Record], bool],
                    timeout: Optional[float] = None) -> Record:
        """The first record (queued or new) that matches; the others stay queued in order."""
        for i, record in enumerate(self._inbox):
            if predicate(record):
                del self._inbox[i]
                return record
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            record = self._read_record(max(0.0, deadline - time.monotonic()))
            if predicate(record):
                return record
            self._inbox.append(record)

    def wait_control(self, predicate: Callable[[dict], bool] = lambda m: True,
                     timeout: Optional[float] = None) -> dict:
        """The first control message that matches; everything else stays queued."""
        def matches(record: Record) -> bool:
            return record.type == CONTROL_RECORD and predicate(_parse_control(record.payload))
        return _parse_control(self.wait_record(matches, timeout).payload)

    def recv_control(self, timeout: Optional[float] = None) -> dict:
        """The next control message; video records met on the way stay queued."""
        return self.wait_control(lambda m: True, timeout)

    def recv_video(self, stream_id: Optional[int] = None,
                   timeout: Optional[float] = None) -> VideoRecord:
        def matches(record: Record) -> bool:
            if record.type != VIDEO_RECORD:
                return False
            return stream_id is None or VideoRecord.parse(record.payload).stream_id == stream_id
        return VideoRecord.parse(self.wait_record(matches, timeout).payload)

    def discard_queued_video(self) -> int:
        """Drops queued video records (control messages stay); returns how many."""
        kept = [r for r in self._inbox if r.type != VIDEO_RECORD]
        dropped = len(self._inbox) - len(kept)
        self._inbox = collections.deque(kept)
        return dropped

    def queued(self) -> list[Record]:
        return list(self._inbox)

    def request(self, message_type: str, timeout: Optional[float] = None, **fields) -> dict:
        """Sends a request with a fresh "id" and returns the reply carrying it as "replyTo"
        (which may be an ERROR). Other messages stay queued."""
        request_id = self.send_request(message_type, **fields)
        return self.wait_reply(request_id, timeout)

    def send_request(self, message_type: str, **fields) -> int:
        request_id = self._next_id
        self._next_id += 1
        self.send_control({**fields, "type": message_type, "id": request_id})
        return request_id

    def wait_reply(self, request_id: int, timeout: Optional[float] = None) -> dict:
        return self.wait_control(lambda m: m.get("replyTo") == request_id, timeout)

    def collect_video(self, stream_id: int, count: int, timeout: Optional[float] = None,
                      path: Optional[str] = None, contiguous: bool = False) -> list[VideoRecord]:
        """`count` video records of one stream, in order, checking that frame numbers and
        presentation times grow (without gaps in the numbers when `contiguous`; the congestion
        rule may drop frames); written to `path` as an elementary stream when given."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        records: list[VideoRecord] = []
        while len(records) < count:
            record = self.recv_video(stream_id, max(0.0, deadline - time.monotonic()))
            if records:
                _check_video_sequence(records[-1], record, contiguous)
            records.append(record)
        if path is not None:
            write_elementary_stream(records, path)
        return records


# ---------------------------------------------------------------------------------------------
# Checks of what the host sends


def _check_host_hello(payload: bytes) -> dict:
    try:
        fields = parse_json_strict(payload)
    except (ValueError, UnicodeDecodeError) as e:
        raise ProtocolFailure(f"host hello is not JSON: {e}") from None
    if not isinstance(fields, dict) or list(fields) != list(HELLO_FIELDS):
        raise ProtocolFailure(f"host hello members are not {HELLO_FIELDS}: {payload!r}")
    if encode_hello(fields) != payload:
        raise ProtocolFailure(f"host hello is not compact JSON in field order: {payload!r}")
    if type(fields["protocol"]) is not int or fields["protocol"] != 1:
        raise ProtocolFailure(f"host hello protocol {fields['protocol']!r}")
    try:
        identity = b64decode_strict(fields["identityKey"])
        ephemeral = b64decode_strict(fields["ephemeralKey"])
        nonce = b64decode_strict(fields["nonce"])
        for der in (identity, ephemeral):
            if len(der) != 91:
                raise ValueError("host keys must be uncompressed SubjectPublicKeyInfo")
            read_spki_key(der)
    except ValueError as e:
        raise ProtocolFailure(f"host hello fields: {e}") from None
    if len(nonce) != 32:
        raise ProtocolFailure(f"host nonce of {len(nonce)} bytes")
    if not isinstance(fields["deviceId"], str) or not isinstance(fields["deviceName"], str):
        raise ProtocolFailure("host hello names are not texts")
    return fields


def _verify_signature(key: ec.EllipticCurvePublicKey, signature: bytes, message: bytes) -> None:
    if len(signature) > 72:
        raise BadHostSignature(f"{len(signature)} bytes of DER")
    try:
        r, s = decode_dss_signature(signature)
        if encode_dss_signature(r, s) != signature:
            raise ValueError("not canonical DER")
        key.verify(signature, message, ec.ECDSA(hashes.SHA256()))
    except (ValueError, InvalidSignature) as e:
        raise BadHostSignature(str(e)) from None


def _parse_control(payload: bytes) -> dict:
    try:
        message = parse_json_strict(payload)
    except (ValueError, UnicodeDecodeError) as e:
        raise ProtocolFailure(f"control message is not JSON: {e}: {payload[:200]!r}") from None
    if not isinstance(message, dict) or not isinstance(message.get("type"), str):
        raise ProtocolFailure(f"control message without a type: {payload[:200]!r}")
    return message


def _check_video_sequence(previous: VideoRecord, record: VideoRecord, contiguous: bool) -> None:
    step = (record.frame_no - previous.frame_no) % (1 << 32)  # frame numbers wrap at 32 bits
    if step == 0 or step >= (1 << 31) or (contiguous and step != 1):
        raise ProtocolFailure(f"stream {record.stream_id}: frame {record.frame_no} after "
                              f"{previous.frame_no}")
    if record.pts_us <= previous.pts_us:
        raise ProtocolFailure(f"stream {record.stream_id}: pts {record.pts_us} after "
                              f"{previous.pts_us}")
