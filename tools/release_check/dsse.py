# SPDX-License-Identifier: MIT
#
# The signed provenance of a release, temperature_report-VERSION.intoto.jsonl: the in-toto
# Statement (temperature_report-VERSION.intoto.json, byte for byte) as the payload of one DSSE
# envelope (https://github.com/secure-systems-lab/dsse, protocol v1), on one line, with one
# OpenPGP signature of the envelope's pre-authentication encoding (PAE) for each signer, in
# the order they signed.  A signature is a binary OpenPGP signature packet, as gpg
# --detach-sign makes one, and its keyid the fingerprint that the packet names as its
# issuer's: a hint to verifiers, which DSSE does not authenticate.
#
# usage: dsse.py pae OUT STATEMENT
#        dsse.py write OUT STATEMENT [--with ENVELOPE] [SIGNATURE...]
#   pae    writes the bytes that each signer signs
#   write  writes the envelope of STATEMENT with the signatures of ENVELOPE, whose payload
#          must be STATEMENT, then each SIGNATURE's packets
#   status 1, said on standard error, where an input is not what it must be
# Reads its arguments' files; writes OUT alone, whole or not at all.
import base64
import binascii
import json
import sys

from .openpgp_armor import SIGNATURE_PACKET, issuer_fingerprint, packet_spans, packets
from .rpm_signature import write_whole

PAYLOAD_TYPE = "application/vnd.in-toto+json"


def pae(payload, payload_type=PAYLOAD_TYPE):
    """DSSE's pre-authentication encoding of PAYLOAD: what a signature signs."""
    kind = payload_type.encode()
    return b"DSSEv1 %d %s %d %s" % (len(kind), kind, len(payload), payload)


def envelope(payload, signatures):
    """The envelope of PAYLOAD with SIGNATURES (binary signature packets), as a release holds it."""
    return json.dumps({"payloadType": PAYLOAD_TYPE, "payload": base64.b64encode(payload).decode(),
                       "signatures": [{"keyid": issuer_fingerprint(signature), "sig": base64.b64encode(signature).decode()}
                                      for signature in signatures]},
                      separators=(",", ":")) + "\n"


def read(data):
    """(PAYLOAD, [SIGNATURE...]) of an envelope, each signature as its bytes; ValueError where
    it is no DSSE envelope of a payload of in-toto's type."""
    try:
        document = json.loads(data)
        if not isinstance(document, dict) or set(document) != {"payloadType", "payload", "signatures"}:
            raise ValueError("is no DSSE envelope of the three fields payloadType, payload and signatures")
        if document["payloadType"] != PAYLOAD_TYPE:
            raise ValueError(f"its payloadType is {document['payloadType']!r}, not {PAYLOAD_TYPE}")
        payload = base64.b64decode(document["payload"], validate=True)
        if not isinstance(document["signatures"], list) or not all(
                isinstance(entry, dict) and set(entry) == {"keyid", "sig"} for entry in document["signatures"]):
            raise ValueError("its signatures are not each the two fields keyid and sig")
        return payload, [base64.b64decode(entry["sig"], validate=True) for entry in document["signatures"]]
    except (TypeError, binascii.Error, UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ValueError(f"is no DSSE envelope: {error}") from error


def signature_packets(data, what):
    """Each signature packet of DATA (armored or binary), alone; ValueError where it holds any
    other packet."""
    found = []
    for tag, packet in packet_spans(packets(data, what)):
        if tag != SIGNATURE_PACKET:
            raise ValueError(f"{what} holds an OpenPGP packet of the tag {tag}, which is no signature")
        found.append(packet)
    return found


def faults(data, statement):
    """How the envelope DATA is otherwise than the one that the release's signing writes of
    STATEMENT: another payload, what is no signature, anything written otherwise."""
    try:
        payload, signatures = read(data)
        if payload != statement:
            yield "its payload is not the release's provenance, byte for byte"
            return
        if not signatures:
            yield "holds no signature"
        for signature in signatures:
            if len(signature_packets(signature, "a signature")) != 1:
                yield "holds a signature that is not one OpenPGP signature packet"
    except ValueError as error:
        yield str(error)
        return
    if data != envelope(payload, signatures).encode():
        yield "is not written as the release's signing writes it: it holds more, or other bytes"


def main(arguments):
    try:
        if len(arguments) == 3 and arguments[0] == "pae":
            with open(arguments[2], "rb") as file:
                write_whole(arguments[1], pae(file.read()))
            return 0
        if len(arguments) >= 3 and arguments[0] == "write":
            out, statement_path, rest = arguments[1], arguments[2], arguments[3:]
            with open(statement_path, "rb") as file:
                statement = file.read()
            signatures = []
            if rest[:1] == ["--with"] and len(rest) >= 2:
                with open(rest[1], "rb") as file:
                    payload, signatures = read(file.read())
                if payload != statement:
                    raise ValueError(f"{rest[1]} signs another statement than {statement_path}")
                rest = rest[2:]
            for path in rest:
                with open(path, "rb") as file:
                    signatures += signature_packets(file.read(), path)
            write_whole(out, envelope(statement, signatures).encode())
            return 0
    except (OSError, ValueError) as error:
        print(f"dsse.py: {error}", file=sys.stderr)
        return 1
    print("usage: dsse.py pae OUT STATEMENT | dsse.py write OUT STATEMENT [--with ENVELOPE] [SIGNATURE...]",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
