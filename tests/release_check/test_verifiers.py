# SPDX-License-Identifier: MIT
#
# The check's verdict on SHA256SUMS.asc (openpgp_armor.py's reading of the armor, then
# signatures.py's of what gpgv says) against the verdicts of the verifiers that the README
# gives users, sqv and gpgv, as it runs them, on signatures made here with throwaway keys:
# the good ones, by one signer and by two, are taken by all three, and the check refuses each
# copy below, whose verdicts by sqv and gpgv the table gives: each is refused by one of them
# at least, or read otherwise than the check reads it (a line before the armor, which both
# take).
import base64
import os
import random
import shutil
import subprocess
import time

import pytest

from release_check import openpgp_armor, signatures

if not all(shutil.which(tool) for tool in ("gpg", "gpgv", "sqv")):
    pytest.skip("gpg, gpgv and sqv (Debian packages gpg, gpgv, sqv) are not installed", allow_module_level=True)

SUMS = ("0" * 64 + "  temperature_report-1.2.3.tar.gz\n").encode()
# A user ID packet (tag 13, old format): no signature, though a reader may skip it.
USER_ID = bytes([0x80 | 13 << 2, 8]) + b"Mallory!"
# 1000 bytes that begin no packet (bit 7 of the first is clear), the same on every run: bytes
# drawn afresh at times begin a packet that gpgv skips, and then its verdict changes.
JUNK = b"\x00" + random.Random(1000).randbytes(999)


@pytest.fixture(name="gpg", scope="module")
def fixture_gpg(tmp_path_factory):
    """gpg in a home of its own, with the keys of the first and second signers and of a
    stranger; KEYS, armored, and KEYS.gpg, a keyring, of the first and second alone."""
    home = tmp_path_factory.mktemp("gnupg")
    os.chmod(home, 0o700)

    def gpg(*words, data=None):
        return subprocess.run(["gpg", "--homedir", str(home), "--batch", "--quiet", "--pinentry-mode", "loopback",
                               "--passphrase", "", *words], input=data, check=True, capture_output=True).stdout

    try:
        for signer in ("first", "second", "stranger"):
            gpg("--quick-gen-key", f"The {signer} signer <{signer}@example.org>", "ed25519", "sign", "never")
        (home / "KEYS").write_bytes(gpg("--armor", "--export", "first@example.org", "second@example.org"))
        (home / "KEYS.gpg").write_bytes(gpg("--export", "first@example.org", "second@example.org"))
        yield gpg, home
    finally:
        subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], check=False)


def signature(gpg, signer, *options, data=SUMS):
    """SIGNER's detached signature of DATA, binary."""
    return gpg("--local-user", f"{signer}@example.org", *options, "--output", "-", "--detach-sign", data=data)


def with_checksum(block, checksum):
    """The armored BLOCK with its checksum line (=XXXX) made CHECKSUM."""
    lines = block.split(b"\n")
    last = max(number for number, line in enumerate(lines) if line.startswith(b"="))
    lines[last] = b"=" + checksum
    return b"\n".join(lines)


@pytest.fixture(name="copies", scope="module")
def fixture_copies(gpg):
    """{NAME: (SHA256SUMS.asc, SIGNERS NEEDED)} of the good signatures and of each copy."""
    gpg, _ = gpg
    first, second = signature(gpg, "first"), signature(gpg, "second")
    armor = openpgp_armor.armored
    ahead = f"{int(time.time()) + 366 * 86400}!"
    return {
        "one signer": (armor(first), 1),
        "two signers": (armor(first + second), 2),
        "a SHA-1 digest": (armor(signature(gpg, "first", "--digest-algo", "SHA1")), 1),
        "a stranger's key": (armor(signature(gpg, "stranger")), 1),
        "another SHA256SUMS": (armor(signature(gpg, "first", data=SUMS + b"\n")), 1),
        "dated a year ahead": (armor(signature(gpg, "first", "--faked-system-time", ahead)), 1),
        "a user ID packet inside": (armor(first + USER_ID), 1),
        "bytes after the signature": (armor(first + JUNK), 1),
        "two blocks, one signer each": (armor(first) + armor(second), 2),
        "a line before the armor": (b"Hash: SHA256\n\n" + armor(first), 1),
        "a checksum that does not hold": (with_checksum(armor(first), b"AAAA"), 1),
        "the body cut short": (b"-----BEGIN PGP SIGNATURE-----\n\n" + base64.b64encode(first)[:40]
                               + b"\n-----END PGP SIGNATURE-----\n", 1),
    }


GOOD = ["one signer", "two signers"]
# Each copy, and what sqv and gpgv say of it: it is refused by one of them at least, or read
# otherwise by them than the check reads it.
COPIES = [
    ("a SHA-1 digest", False, True),
    ("a stranger's key", False, False),
    ("another SHA256SUMS", False, False),
    ("dated a year ahead", False, True),
    ("a user ID packet inside", False, False),
    ("bytes after the signature", False, False),
    ("two blocks, one signer each", False, True),
    ("a line before the armor", True, True),
    ("a checksum that does not hold", True, False),
    ("the body cut short", False, False),
]


def verdicts(home, folder, asc, needed):
    """Whether the check, sqv and gpgv take ASC as the signatures of SHA256SUMS by NEEDED of
    the keys, the two as the README runs them."""
    (folder / "SHA256SUMS").write_bytes(SUMS)
    (folder / "SHA256SUMS.asc").write_bytes(asc)
    sums, signed = str(folder / "SHA256SUMS"), str(folder / "SHA256SUMS.asc")
    check = not list(openpgp_armor.faults(asc)) and not list(signatures.faults(
        signatures.gpgv_status(str(home / "KEYS.gpg"), signed, sums), "KEYS", "SHA256SUMS.asc", "SHA256SUMS", needed))
    sqv = subprocess.run(["sqv", "--keyring", str(home / "KEYS"), "--signatures", str(needed), signed, sums],
                         capture_output=True, check=False).returncode == 0
    gpgv = subprocess.run(["gpgv", "--keyring", str(home / "KEYS.gpg"), signed, sums],
                          capture_output=True, check=False).returncode == 0
    return {"check": check, "sqv": sqv, "gpgv": gpgv}


@pytest.mark.parametrize("name", GOOD)
def test_a_good_signature_is_taken_by_the_check_and_by_users_verifiers(gpg, copies, tmp_path, name):
    assert verdicts(gpg[1], tmp_path, *copies[name]) == {"check": True, "sqv": True, "gpgv": True}


@pytest.mark.parametrize("name, sqv, gpgv", COPIES, ids=[copy[0] for copy in COPIES])
def test_the_check_refuses_each_copy_whatever_users_verifiers_say(gpg, copies, tmp_path, name, sqv, gpgv):
    assert verdicts(gpg[1], tmp_path, *copies[name]) == {"check": False, "sqv": sqv, "gpgv": gpgv}
