#!/usr/bin/python3
"""Independent reference for the channel tests, written from the protocol description with
python3-cryptography. Reads one JSON request on stdin, writes one JSON answer on stdout."""

import base64
import hashlib
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def private_key(scalar_hex):
    return ec.derive_private_key(int(scalar_hex, 16), ec.SECP256R1())


def hkdf(salt, ikm, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def handshake(req):
    ch = bytes.fromhex(req["client_hello"])
    hh = bytes.fromhex(req["host_hello"])
    host = json.loads(hh)
    host_identity = serialization.load_der_public_key(base64.b64decode(host["identityKey"], validate=True))
    host_ephemeral = serialization.load_der_public_key(base64.b64decode(host["ephemeralKey"], validate=True))
    transcript = hashlib.sha256(
        b"NOLT1" + len(ch).to_bytes(4, "big") + ch + len(hh).to_bytes(4, "big") + hh).digest()
    shared = private_key(req["client_ephemeral_scalar"]).exchange(ec.ECDH(), host_ephemeral)
    digest = hashlib.sha256(b"NOLT1 sas" + transcript).digest()
    sas = "%06d" % (int.from_bytes(digest[:4], "big") % 1000000)
    try:
        host_identity.verify(bytes.fromhex(req["host_auth"]), b"NOLT1 host" + transcript,
                             ec.ECDSA(hashes.SHA256()))
        host_auth_valid = True
    except InvalidSignature:
        host_auth_valid = False
    client_auth = private_key(req["client_identity_scalar"]).sign(
        b"NOLT1 client" + transcript, ec.ECDSA(hashes.SHA256()))
    return {
        "transcript": transcript.hex(),
        "c2s": hkdf(transcript, shared, b"NOLT1 cth").hex(),
        "s2c": hkdf(transcript, shared, b"NOLT1 htc").hex(),
        "sas": sas,
        "host_auth_valid": host_auth_valid,
        "client_auth": client_auth.hex(),
        "host_identity_der_len": len(base64.b64decode(host["identityKey"])),
    }


def records(req):
    aead = AESGCM(bytes.fromhex(req["key"]))
    out = []
    for counter, item in enumerate(req["records"]):
        nonce = bytes(4) + counter.to_bytes(8, "big")
        sealed = aead.encrypt(nonce, bytes([item["type"]]) + bytes.fromhex(item["payload"]), None)
        out.append((len(sealed).to_bytes(4, "big") + sealed).hex())
    return {"records": out}


def ecdsa(req):
    key = private_key(req["x"])
    r = int(req["r"], 16)
    s = int(req["s"], 16)
    from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
    try:
        key.public_key().verify(encode_dss_signature(r, s), req["message"].encode(),
                                ec.ECDSA(hashes.SHA256()))
        valid = True
    except InvalidSignature:
        valid = False
    r_from_k = private_key(req["k"]).public_key().public_numbers().x % P256_ORDER
    return {"valid": valid, "r_from_k": "%064x" % r_from_k}


def main():
    req = json.load(sys.stdin)
    handlers = {"handshake": handshake, "records": records, "ecdsa": ecdsa}
    json.dump(handlers[req["mode"]](req), sys.stdout)


if __name__ == "__main__":
    main()
