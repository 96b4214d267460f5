# SPDX-License-Identifier: MIT
#
# tools/release_check/dsse.py with throwaway keys: the pre-authentication encoding is DSSE's;
# a statement signed by one signer, then joined by a second, gives an envelope whose
# signatures gpgv holds over that encoding, the earlier signature first, each with its
# signer's fingerprint as its keyid; an envelope of
# another statement is refused, and nothing is written.  Each change of an envelope below
# (another payload, type or field, no keyid or another, a packet that is no signature, no
# signature, other bytes around it) fails, saying why.
import base64
import json
import os
import shutil
import subprocess
import sys

import pytest

from release_check import dsse, signatures

if not shutil.which("gpg") or not shutil.which("gpgv"):
    pytest.skip("gpg and gpgv (Debian packages gpg, gpgv) are not installed", allow_module_level=True)

STATEMENT = b'{"_type": "https://in-toto.io/Statement/v1"}\n'


@pytest.fixture(name="gpg", scope="module")
def fixture_gpg(tmp_path_factory):
    """gpg in a GNUPGHOME of two throwaway keys, and a keyring of both for gpgv."""
    home = tmp_path_factory.mktemp("gnupg")
    os.chmod(home, 0o700)

    def gpg(*words):
        return subprocess.run(["gpg", "--homedir", str(home), "--batch", "--quiet", "--pinentry-mode",
                               "loopback", "--passphrase", "", *words], check=True, capture_output=True).stdout

    for signer in ("First Signer <first@example.org>", "Second Signer <second@example.org>"):
        gpg("--quick-gen-key", signer, "ed25519", "sign", "never")
    (home / "keyring.gpg").write_bytes(gpg("--export"))
    yield gpg, home / "keyring.gpg"
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], check=False)


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "release_check.dsse", *map(str, arguments)],
                          capture_output=True, text=True, check=False)


def signed_by(gpg, tmp_path, signer, statement):
    """SIGNER's detached signature of the encoding of STATEMENT, as the release's signing makes it."""
    assert run("pae", tmp_path / "pae", statement).returncode == 0
    signature = tmp_path / f"{signer}.sig"
    gpg("--local-user", signer, "--detach-sign", "--output", str(signature), str(tmp_path / "pae"))
    return signature


def test_the_encoding_is_dsse_s():
    assert dsse.pae(b"hello world", "http://example.com/HelloWorld") == \
        b"DSSEv1 29 http://example.com/HelloWorld 11 hello world"


def test_two_signers_give_an_envelope_that_gpgv_holds(gpg, tmp_path):
    run_gpg, keyring = gpg
    statement = tmp_path / "statement.json"
    statement.write_bytes(STATEMENT)
    envelope = tmp_path / "envelope.jsonl"
    assert run("write", envelope, statement, signed_by(run_gpg, tmp_path, "first@example.org", statement)).returncode == 0
    joined = tmp_path / "joined.jsonl"
    result = run("write", joined, statement, "--with", envelope,
                 signed_by(run_gpg, tmp_path, "second@example.org", statement))
    assert result.returncode == 0, result.stderr
    data = joined.read_bytes()
    assert list(dsse.faults(data, STATEMENT)) == []
    payload, signed = dsse.read(data)
    assert payload == STATEMENT and len(signed) == 2 and signed[0] == dsse.read(envelope.read_bytes())[1][0]
    fingerprints = [line.split(b":")[9].decode().lower() for line in run_gpg("--with-colons", "--list-keys").splitlines()
                    if line.startswith(b"fpr:")]
    keyids = [entry["keyid"] for entry in json.loads(data)["signatures"]]
    assert len(set(keyids)) == 2 and set(keyids) <= set(fingerprints)
    (tmp_path / "all.sig").write_bytes(b"".join(signed))
    (tmp_path / "pae").write_bytes(dsse.pae(payload))
    status = signatures.gpgv_status(str(keyring), str(tmp_path / "all.sig"), str(tmp_path / "pae"))
    assert list(signatures.faults(status, "KEYS", "envelope", "statement", 2)) == []
    assert "First Signer" in signatures.signers(status) and "Second Signer" in signatures.signers(status)


def test_an_envelope_of_another_statement_is_refused_and_nothing_is_written(gpg, tmp_path):
    run_gpg, _ = gpg
    other = tmp_path / "other.json"
    other.write_bytes(b"{}\n")
    envelope = tmp_path / "envelope.jsonl"
    assert run("write", envelope, other, signed_by(run_gpg, tmp_path, "first@example.org", other)).returncode == 0
    statement = tmp_path / "statement.json"
    statement.write_bytes(STATEMENT)
    result = run("write", tmp_path / "out.jsonl", statement, "--with", envelope)
    assert result.returncode == 1 and "signs another statement" in result.stderr
    assert not (tmp_path / "out.jsonl").exists()
    user_id = tmp_path / "user-id"
    user_id.write_bytes(b"\xb4\x05alice")
    result = run("write", tmp_path / "out.jsonl", statement, user_id)
    assert result.returncode == 1 and "no signature" in result.stderr
    assert not (tmp_path / "out.jsonl").exists()


SIGNATURE = base64.b64encode(b"\xc2\x03abc").decode()  # a signature packet, new format, 3 bytes
# The keyid of that packet, which names no issuer.
ENTRY = {"keyid": "", "sig": SIGNATURE}
PAYLOAD = base64.b64encode(STATEMENT).decode()


def written(document):
    return (json.dumps(document, separators=(",", ":")) + "\n").encode()


CHANGES = [
    ("another payload", written({"payloadType": dsse.PAYLOAD_TYPE, "payload": base64.b64encode(b"{}").decode(),
                                 "signatures": [ENTRY]}),
     "its payload is not the release's provenance, byte for byte"),
    ("another type", written({"payloadType": "text/plain", "payload": PAYLOAD, "signatures": [ENTRY]}),
     "its payloadType is 'text/plain', not application/vnd.in-toto+json"),
    ("a field of its own", written({"payloadType": dsse.PAYLOAD_TYPE, "payload": PAYLOAD,
                                    "signatures": [ENTRY], "note": "x"}),
     "is no DSSE envelope of the three fields payloadType, payload and signatures"),
    ("no keyid", written({"payloadType": dsse.PAYLOAD_TYPE, "payload": PAYLOAD, "signatures": [{"sig": SIGNATURE}]}),
     "its signatures are not each the two fields keyid and sig"),
    ("another keyid", written({"payloadType": dsse.PAYLOAD_TYPE, "payload": PAYLOAD,
                               "signatures": [{"keyid": "me", "sig": SIGNATURE}]}),
     "is not written as the release's signing writes it"),
    ("a user ID for a signature", written({"payloadType": dsse.PAYLOAD_TYPE, "payload": PAYLOAD,
                                           "signatures": [{"keyid": "", "sig": base64.b64encode(b"\xb4\x05alice").decode()}]}),
     "a signature holds an OpenPGP packet of the tag 13, which is no signature"),
    ("two packets in one signature", written({"payloadType": dsse.PAYLOAD_TYPE, "payload": PAYLOAD,
                                              "signatures": [{"keyid": "", "sig": base64.b64encode(b"\xc2\x01a\xc2\x01b").decode()}]}),
     "holds a signature that is not one OpenPGP signature packet"),
    ("no signature", written({"payloadType": dsse.PAYLOAD_TYPE, "payload": PAYLOAD, "signatures": []}),
     "holds no signature"),
    ("spaces", json.dumps({"payloadType": dsse.PAYLOAD_TYPE, "payload": PAYLOAD,
                           "signatures": [ENTRY]}).encode() + b"\n",
     "is not written as the release's signing writes it: it holds more, or other bytes"),
    ("no base64", written({"payloadType": dsse.PAYLOAD_TYPE, "payload": "*", "signatures": [ENTRY]}),
     "is no DSSE envelope: "),
    ("no JSON", b"DSSEv1\n", "is no DSSE envelope: "),
]


@pytest.mark.parametrize("name, data, fault", CHANGES, ids=[case[0] for case in CHANGES])
def test_each_change_fails_saying_why(name, data, fault):
    assert list(dsse.faults(written({"payloadType": dsse.PAYLOAD_TYPE, "payload": PAYLOAD,
                                     "signatures": [ENTRY]}), STATEMENT)) == []
    found = list(dsse.faults(data, STATEMENT))
    assert found and found[0].startswith(fault), (name, found)
