# SPDX-License-Identifier: MIT
#
# tools/release_check/signatures.py on signatures made here with throwaway keys: one or two
# good signatures hold, naming their signers, and so does one made before its key expired;
# a signature by a key the keyring lacks, over a changed file, made after its key expired,
# with a SHA-1 digest, or none at all fails, naming the file it is about, and so do too few
# distinct signers.  What gpgv says counts only after its status prefix, and only a signature
# that is good, valid, of a strong digest and of a date that has come holds.
import os
import re
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(__file__)
SIGNATURES = ["-m", "release_check.signatures"]
from release_check import signatures  # noqa: E402 pylint: disable=wrong-import-position

if not shutil.which("gpg") or not shutil.which("gpgv"):
    pytest.skip("gpg and gpgv (Debian packages gpg, gpgv) are not installed", allow_module_level=True)

# A day in 2020, when the expired keys were made; the old key signs before it expires, the
# lapsed key signs on 10 January and is then given an expiry of 2 January.
PAST = "20200101T000000!"


@pytest.fixture(name="keys", scope="module")
def fixture_keys(tmp_path_factory):
    """A GNUPGHOME with four keys: first and second, and two that expired in 2020; and a
    keyring for gpgv of all but the second."""
    home = tmp_path_factory.mktemp("gnupg")
    os.chmod(home, 0o700)

    def gpg(*words):
        return subprocess.run(["gpg", "--homedir", str(home), "--batch", "--quiet",
                               "--pinentry-mode", "loopback", "--passphrase", "", *words],
                              check=True, capture_output=True, text=True).stdout

    gpg("--quick-gen-key", "First Signer <first@example.org>", "ed25519", "sign", "never")
    gpg("--quick-gen-key", "Second Signer <second@example.org>", "ed25519", "sign", "never")
    gpg("--faked-system-time", PAST, "--quick-gen-key", "Old Signer <old@example.org>",
        "ed25519", "sign", "1d")
    gpg("--faked-system-time", PAST, "--quick-gen-key", "Lapsed Signer <lapsed@example.org>",
        "ed25519", "sign", "never")
    keyring = home / "keyring.gpg"
    keyring.write_bytes(subprocess.run(
        ["gpg", "--homedir", str(home), "--batch", "--export", "first@example.org",
         "old@example.org", "lapsed@example.org"], check=True, capture_output=True).stdout)
    yield gpg, keyring
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], check=False)


def signed(tmp_path, keys, *signers):
    """SHA256SUMS and SHA256SUMS.asc, one armored signature for each signer after another;
    the old key's made on 1 January 2020, the lapsed key's on 10 January 2020, and then its key given an expiry
    of 2 January, by a self-signature made before the signature but after the key."""
    gpg, _ = keys
    (tmp_path / "SHA256SUMS").write_text("0" * 64 + "  temperature_report-1.2.3.tar.gz\n")
    armored = ""
    for signer in signers:
        when = {"old@example.org": ["--faked-system-time", "20200101T010000!"],
                "lapsed@example.org": ["--faked-system-time", "20200110T000000!"]}.get(signer, [])
        armored += gpg(*when,
                       "--local-user", signer, "--armor", "--output", "-", "--detach-sign",
                       str(tmp_path / "SHA256SUMS"))
    (tmp_path / "SHA256SUMS.asc").write_text(armored)
    if "lapsed@example.org" in signers:
        lapse(keys)
    return tmp_path


def lapse(keys):
    """The lapsed key, expiring on 2 January 2020, in the keyring for gpgv."""
    gpg, keyring = keys
    fingerprint = [line.split(":")[9] for line in gpg("--with-colons", "--list-keys",
                                                       "lapsed@example.org").splitlines()
                   if line.startswith("fpr:")][0]
    gpg("--faked-system-time", "20200101T120000!", "--quick-set-expire", fingerprint, "1d")
    keyring.write_bytes(subprocess.run(
        ["gpg", "--homedir", os.path.dirname(keyring), "--batch", "--export", "first@example.org",
         "old@example.org", "lapsed@example.org"], check=True, capture_output=True).stdout)


def judged(keys, folder, *options):
    _, keyring = keys
    return subprocess.run([sys.executable, *SIGNATURES, "openpgp", *options, str(keyring), "KEYS",
                           str(folder / "SHA256SUMS.asc"), str(folder / "SHA256SUMS")],
                          capture_output=True, text=True, check=False)


def test_a_good_signature_holds_naming_its_signer(tmp_path, keys):
    result = judged(keys, signed(tmp_path, keys, "first@example.org"))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith("signed by First Signer <first@example.org> (")


def test_a_signature_with_a_sha1_digest_fails(tmp_path, keys):
    gpg, _ = keys
    (tmp_path / "SHA256SUMS").write_text("0" * 64 + "  temperature_report-1.2.3.tar.gz\n")
    (tmp_path / "SHA256SUMS.asc").write_text(gpg("--local-user", "first@example.org", "--digest-algo", "SHA1",
                                                  "--armor", "--output", "-", "--detach-sign",
                                                  str(tmp_path / "SHA256SUMS")))
    result = judged(keys, tmp_path)
    assert result.returncode == 1 and "is made with the digest SHA-1, which users' verifiers refuse" in result.stdout


def test_a_key_that_expired_after_it_signed_still_vouches(tmp_path, keys):
    result = judged(keys, signed(tmp_path, keys, "old@example.org"))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith("signed by Old Signer <old@example.org> (")


@pytest.mark.parametrize("signers, needed, fault", [
    (["first@example.org", "old@example.org"], "2", None),
    (["first@example.org", "first@example.org"], "2",
     "SHA256SUMS.asc: holds good signatures by 1 distinct keys of KEYS, where 2 must sign"),
    (["first@example.org"], "3",
     "SHA256SUMS.asc: holds good signatures by 1 distinct keys of KEYS, where 3 must sign"),
], ids=["two signers", "one signer twice", "one of three"])
def test_signers_are_counted_by_distinct_key(tmp_path, keys, signers, needed, fault):
    result = judged(keys, signed(tmp_path, keys, *signers), "--signers", needed)
    assert result.returncode == (1 if fault else 0), result.stdout
    if fault:
        assert result.stdout == fault + "\n"


CASES = [
    ("a signer the keys lack", ["first@example.org", "second@example.org"], None,
     r"SHA256SUMS\.asc: holds a signature by the key [0-9A-F]{16}, which KEYS lacks"),
    ("a changed file", ["first@example.org"], "SHA256SUMS",
     r"SHA256SUMS: the signature by First Signer <first@example\.org> \([0-9A-F]{16}\) does not"
     r" hold: SHA256SUMS is not what was signed"),
    ("a signature made after its key expired", ["lapsed@example.org"], None,
     r"SHA256SUMS: the signature by Lapsed Signer <lapsed@example\.org> \([0-9A-F]{16}\), made"
     r" on 2020-01-10 00:00:00 UTC, is by a key that expired on 2020-01-02 12:00:00 UTC"),
    ("no signature", [], None, r"SHA256SUMS\.asc: holds no signature gpgv can read"),
]


@pytest.mark.parametrize("case, signers, changed, fault", CASES, ids=[c[0] for c in CASES])
def test_a_signature_that_does_not_hold_fails(tmp_path, keys, case, signers, changed, fault):
    folder = signed(tmp_path, keys, *signers)
    if changed:
        with open(folder / changed, "a", encoding="utf-8") as file:
            file.write("0" * 64 + "  extra\n")
    result = judged(keys, folder)
    assert result.returncode == 1, case
    assert len(result.stdout.splitlines()) == 1, result.stdout
    assert re.fullmatch(fault, result.stdout.strip()), result.stdout


STATUS_CASES = [
    ("a good signature", "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 0123 A <a@x>\n[GNUPG:] VALIDSIG F 1\n",
     []),
    ("good, but not valid", "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 0123 A <a@x>\n",
     ["S.asc: holds a signature that gpgv neither finds good nor refuses"]),
    ("words without the prefix", "[GNUPG:] NEWSIG\nGOODSIG 0123 A\n VALIDSIG F\n[GNUPG:] BADSIG 0123 A\n",
     ["S: the signature by A (0123) does not hold: S is not what was signed"]),
    ("a good and an unreadable one",
     "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 1 A\n[GNUPG:] VALIDSIG F\n"
     "[GNUPG:] NEWSIG\n[GNUPG:] ERRSIG 2 22 10 00 1577836800 4\n",
     ["S.asc: holds a signature by the key 2 that gpgv cannot check (error 4)"]),
    ("a revoked key", "[GNUPG:] NEWSIG\n[GNUPG:] REVKEYSIG 3 C\n[GNUPG:] VALIDSIG F\n",
     ["S: the signature by C (3) is by a key that was revoked"]),
    ("a SHA-1 digest", "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 0123 A <a@x>\n"
     "[GNUPG:] VALIDSIG F 2020-01-01 1577836800 0 4 0 22 2 00 F\n",
     ["S.asc: the signature by A <a@x> (0123) is made with the digest SHA-1, which users' verifiers refuse"]),
    ("a date to come", "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 0123 A <a@x>\n"
     "[GNUPG:] VALIDSIG F 2100-01-01 4102444800 0 4 0 22 8 00 F\n",
     ["S.asc: the signature by A <a@x> (0123) is dated 2100-01-01 00:00:00 UTC, after this machine's time"]),
    ("a SHA-256 digest of now", "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 0123 A <a@x>\n"
     "[GNUPG:] VALIDSIG F 2020-01-01 1577836800 0 4 0 22 8 00 F\n", []),
]


@pytest.mark.parametrize("case, status, expected", STATUS_CASES, ids=[c[0] for c in STATUS_CASES])
def test_only_a_good_and_valid_signature_holds(case, status, expected):
    assert list(signatures.faults(status, "KEYS", "S.asc", "S")) == expected, case


def test_a_date_to_come_holds_at_a_time_after_it():
    status = "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 0123 A <a@x>\n[GNUPG:] VALIDSIG F 2100-01-01 4102444800 0 4 0 22 8 00 F\n"
    assert list(signatures.faults(status, "KEYS", "S.asc", "S", now=4102444800)) == []
    assert list(signatures.faults(status, "KEYS", "S.asc", "S", now=4102444800 - 3 * 86400)) == [
        "S.asc: the signature by A <a@x> (0123) is dated 2100-01-01 00:00:00 UTC, after 2099-12-29 00:00:00 UTC"]
