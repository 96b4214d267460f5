# SPDX-License-Identifier: MIT
#
# tools/release_check/rpm_signature.py on a package built here with rpmbuild and signed with
# rpmsign by a throwaway key: the signature taken out and attached to the unsigned package
# gives the signed one byte for byte; the OpenPGP signature and header it writes are what
# gpgv finds good, and not once a byte of the header changed; an unsigned package has none.
import os
import shutil
import subprocess
import sys

import pytest

from test_rpm_package import built

HERE = os.path.dirname(__file__)
RPM_SIGNATURE = ["-m", "release_check.rpm_signature"]
for tool, package in (("rpmsign", "rpm"), ("gpg", "gpg"), ("gpgv", "gpgv")):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} (Debian package {package}) is not installed", allow_module_level=True)


@pytest.fixture(name="packages", scope="module")
def fixture_packages(tmp_path_factory):
    """The plain package, the same signed, and a keyring of the signer for gpgv."""
    folder = tmp_path_factory.mktemp("rpm")
    home = folder / "gnupg"
    home.mkdir(mode=0o700)
    environment = {**os.environ, "GNUPGHOME": str(home)}
    subprocess.run(["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
                    "Signer <signer@example.org>", "ed25519", "sign", "never"],
                   check=True, capture_output=True, env=environment)
    plain = built(folder)
    signed = folder / "signed.rpm"
    shutil.copy(plain, signed)
    subprocess.run(["rpmsign", "--addsign", "--define", "_gpg_name signer@example.org",
                    "--define", f"__gpg {shutil.which('gpg')}", str(signed)],
                   check=True, capture_output=True, env=environment)
    keyring = folder / "keyring.gpg"
    keyring.write_bytes(subprocess.run(["gpg", "--batch", "--export"], check=True,
                                       capture_output=True, env=environment).stdout)
    yield plain, signed, keyring
    subprocess.run(["gpgconf", "--kill", "all"], check=False, env=environment)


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
