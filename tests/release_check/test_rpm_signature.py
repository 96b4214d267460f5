# SPDX-License-Identifier: MIT
#
# tools/release_check/rpm_signature.py on a package built here with rpmbuild and signed with
# rpmsign by a throwaway key: the signature taken out and attached to the unsigned package
# gives the signed one byte for byte; the OpenPGP signature and header it writes are what
# gpgv finds good, and not once a byte of the header changed; an unsigned package has none.
# The check's verdict on each copy of a package, signed with the signer's RSA key or a
# stranger's EdDSA one, against rpmkeys --checksig's: the check takes the signer's alone, and
# refuses every other copy, a few of which rpmkeys takes (an unsigned package, a SHA-1
# signature).
import os
import shutil
import struct
import subprocess
import sys

import pytest

from release_check import rpm_signature as rpm_signature_module
from release_check import signatures
from test_rpm_package import built

HERE = os.path.dirname(__file__)
RPM_SIGNATURE = ["-m", "release_check.rpm_signature"]
for tool, package in (("rpmsign", "rpm"), ("gpg", "gpg"), ("gpgv", "gpgv")):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} (Debian package {package}) is not installed", allow_module_level=True)


@pytest.fixture(name="packages", scope="module")
def fixture_packages(copies):
    """The plain package, the same signed by the stranger, with EdDSA, and a keyring of the
    stranger for gpgv."""
    packages, folder = copies
    return packages["unsigned"], packages["a stranger's"], folder / "stranger.gpg"


def rpm_signature(*arguments):
    return subprocess.run([sys.executable, *RPM_SIGNATURE, *map(str, arguments)],
                          capture_output=True, text=True, check=False)


def test_a_signature_taken_out_attaches_to_the_unsigned_package(tmp_path, packages):
    plain, signed, _ = packages
    assert rpm_signature("extract", signed, tmp_path / "sig").returncode == 0
    assert rpm_signature("attach", plain, tmp_path / "sig", tmp_path / "again.rpm").returncode == 0
    assert (tmp_path / "again.rpm").read_bytes() == signed.read_bytes()


@pytest.mark.parametrize("changed, keyword", [(False, "GOODSIG"), (True, "BADSIG")],
                         ids=["as signed", "a header byte changed"])
def test_gpgv_judges_the_header_signature(tmp_path, packages, changed, keyword):
    _, signed, keyring = packages
    run = rpm_signature("openpgp", signed, tmp_path / "header.sig", tmp_path / "header")
    assert run.returncode == 0, run.stderr
    if changed:
        header = bytearray((tmp_path / "header").read_bytes())
        header[-1] ^= 1
        (tmp_path / "header").write_bytes(bytes(header))
    status = subprocess.run(["gpgv", "--keyring", str(keyring), "--status-fd", "1",
                             str(tmp_path / "header.sig"), str(tmp_path / "header")],
                            capture_output=True, text=True, check=False).stdout
    assert f"[GNUPG:] {keyword} " in status, status


def test_an_unsigned_package_has_no_openpgp_signature(tmp_path, packages):
    plain, _, _ = packages
    run = rpm_signature("openpgp", plain, tmp_path / "header.sig", tmp_path / "header")
    assert run.returncode == 1
    assert run.stderr.strip().endswith("holds no OpenPGP signature of its header")
    assert not (tmp_path / "header.sig").exists()


def with_header_signature(data, tag, signature):
    """DATA, an RPM package, with SIGNATURE as its signature header's entry TAG as well, in its
    place among the entries, and at the end of the store."""
    lead = rpm_signature_module.LEAD
    count, size = struct.unpack_from(">II", data, lead + 8)
    entries = [data[lead + 16 + 16 * index:lead + 32 + 16 * index] for index in range(count)]
    store = data[lead + 16 + 16 * count:lead + 16 + 16 * count + size]
    entries.append(struct.pack(">iiii", tag, rpm_signature_module.BINARY_TYPE, size, len(signature)))
    entries.sort(key=lambda entry: struct.unpack_from(">i", entry)[0] or -1)
    header = rpm_signature_module.HEADER_MAGIC + struct.pack(">II", count + 1, size + len(signature))
    header += b"".join(entries) + store + signature
    header += b"\0" * (-len(header) % 8)
    return data[:lead] + header + data[rpm_signature_module.signature_end(data, "package"):]


@pytest.fixture(name="copies", scope="module")
def fixture_copies(tmp_path_factory):
    """{NAME: PACKAGE}, each a copy of one package built here, and KEYS, the signer's key
    alone, as gpgv reads a keyring, and imported into an rpm database for rpmkeys: the signer
    signs with RSA, a stranger with EdDSA."""
    folder = tmp_path_factory.mktemp("copies")
    home = folder / "gnupg"
    home.mkdir(mode=0o700)
    environment = {**os.environ, "GNUPGHOME": str(home)}
    try:
        for user, kind in (("signer", "rsa2048"), ("stranger", "ed25519")):
            subprocess.run(["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
                            f"The {user} <{user}@example.org>", kind, "sign", "never"],
                           check=True, capture_output=True, env=environment)
        plain = built(folder)

        def signed(name, user, *defines):
            package = folder / f"{name}.rpm"
            shutil.copy(plain, package)
            subprocess.run(["rpmsign", "--addsign", "--define", f"_gpg_name {user}@example.org",
                            "--define", f"__gpg {shutil.which('gpg')}", *defines, str(package)],
                           check=True, capture_output=True, env=environment)
            return package

        copies = {"unsigned": plain, "the signer's": signed("signer", "signer"),
                  "a stranger's": signed("stranger", "stranger"),
                  "the signer's, of a SHA-1 digest": signed("sha1", "signer", "--define", "_gpg_digest_algo sha1")}
        # The stranger's EdDSA signature (tag 267) beside the signer's RSA one (tag 268).
        stranger, _ = rpm_signature_module.header_signature(copies["a stranger's"].read_bytes(), "stranger.rpm")
        copies["the signer's and a stranger's"] = folder / "both.rpm"
        copies["the signer's and a stranger's"].write_bytes(
            with_header_signature(copies["the signer's"].read_bytes(), 267, stranger))
        # A byte of the header's store changed after signing: the first of the description.
        data = bytearray(copies["the signer's"].read_bytes())
        summary = data.index(b"A package made at test time", rpm_signature_module.signature_end(bytes(data), "x"))
        data[summary] ^= 0x20
        copies["a header changed after signing"] = folder / "changed.rpm"
        copies["a header changed after signing"].write_bytes(bytes(data))
        keys, armored, stranger_keys = folder / "keyring.gpg", folder / "KEYS", folder / "stranger.gpg"
        for path, options, user in ((keys, [], "signer"), (armored, ["--armor"], "signer"), (stranger_keys, [], "stranger")):
            path.write_bytes(subprocess.run(["gpg", "--batch", *options, "--export", f"{user}@example.org"],
                                            check=True, capture_output=True, env=environment).stdout)
        subprocess.run(["rpmkeys", "--dbpath", str(folder / "rpmdb"), "--import", str(armored)], check=True,
                       capture_output=True)
        yield copies, folder
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], check=False, env=environment)


def verdicts(folder, package, scratch):
    """Whether the check takes PACKAGE as signed by the signer (its digests by rpmkeys, then
    its header signatures by gpgv, as the check judges them), and whether rpmkeys does."""
    rpmkeys = ["rpmkeys", "--dbpath", str(folder / "rpmdb"), "--checksig"]
    digests = subprocess.run([*rpmkeys, "--nosignature", str(package)], capture_output=True, check=False)
    try:
        signature, header = rpm_signature_module.header_signature(package.read_bytes(), package.name)
    except ValueError:
        check = False
    else:
        (scratch / "header.sig").write_bytes(signature)
        (scratch / "header").write_bytes(header)
        status = signatures.gpgv_status(str(folder / "keyring.gpg"), str(scratch / "header.sig"),
                                        str(scratch / "header"))
        check = digests.returncode == 0 and not list(signatures.faults(status, "KEYS", package.name, package.name))
    rpm = subprocess.run([*rpmkeys, str(package)], capture_output=True, check=False).returncode == 0
    return {"check": check, "rpmkeys": rpm}


# Each copy, and what the check and rpmkeys say of it.  rpmkeys takes an unsigned package,
# which dnf's gpgcheck refuses.
RPM_COPIES = [
    ("the signer's", True, True),
    ("a stranger's", False, False),
    ("the signer's and a stranger's", False, False),
    ("a header changed after signing", False, False),
    ("the signer's, of a SHA-1 digest", False, True),
    ("unsigned", False, True),
]


@pytest.mark.parametrize("name, check, rpmkeys", RPM_COPIES, ids=[copy[0] for copy in RPM_COPIES])
def test_the_check_and_rpmkeys_on_each_copy(tmp_path, copies, name, check, rpmkeys):
    packages, folder = copies
    assert verdicts(folder, packages[name], tmp_path) == {"check": check, "rpmkeys": rpmkeys}
