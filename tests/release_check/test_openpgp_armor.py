# SPDX-License-Identifier: MIT
#
# tools/release_check/openpgp_armor.py on signatures made here with throwaway keys: joining
# one signature gives gpg's own armored bytes, and joining two signers' (armored or binary)
# gives, byte for byte, the block that gpg makes when both sign at once; a block whose
# checksum does not hold is refused, and nothing is written.  Of a SHA256SUMS.asc, only the
# one block that join writes holds: not two, no other packet, no bytes around it.
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(__file__)
ARMOR = ["-m", "release_check.openpgp_armor"]
if not shutil.which("gpg") or not shutil.which("gpgv"):
    pytest.skip("gpg and gpgv (Debian packages gpg, gpgv) are not installed", allow_module_level=True)

# Every key and signature is made at this time, so that gpg makes the same bytes each time.
WHEN = "20400101T000000!"


@pytest.fixture(name="gpg", scope="module")
def fixture_gpg(tmp_path_factory):
    home = tmp_path_factory.mktemp("gnupg")
    os.chmod(home, 0o700)

    def gpg(*words, binary=False):
        return subprocess.run(["gpg", "--homedir", str(home), "--batch", "--quiet",
                               "--pinentry-mode", "loopback", "--passphrase", "",
                               "--faked-system-time", WHEN, *words],
                              check=True, capture_output=True, text=not binary).stdout

    for signer in ("first", "second"):
        gpg("--quick-gen-key", f"{signer} <{signer}@example.org>", "ed25519", "sign", "never")
    yield gpg
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], check=False)


def joined(tmp_path, *inputs):
    paths = []
    for index, data in enumerate(inputs):
        paths.append(tmp_path / f"input{index}")
        paths[-1].write_bytes(data if isinstance(data, bytes) else data.encode())
    out = tmp_path / "joined.asc"
    run = subprocess.run([sys.executable, *ARMOR, "join", str(out), *map(str, paths)],
                         capture_output=True, text=True, check=False)
    return run, out


def signature(gpg, tmp_path, *signers, armor=True):
    signed = tmp_path / "SHA256SUMS"
    signed.write_text("0" * 64 + "  temperature_report-1.2.3.tar.gz\n")
    users = [word for signer in signers for word in ("--local-user", signer)]
    return gpg(*users, *(["--armor"] if armor else []), "--output", "-", "--detach-sign",
               str(signed), binary=not armor)


def test_one_signature_is_gpgs_own_bytes(tmp_path, gpg):
    armored = signature(gpg, tmp_path, "first@example.org")
    run, out = joined(tmp_path, armored)
    assert run.returncode == 0, run.stderr
    assert out.read_text() == armored


@pytest.mark.parametrize("binary", [False, True], ids=["armored", "binary"])
def test_two_signers_give_the_block_of_both_at_once(tmp_path, gpg, binary):
    first = signature(gpg, tmp_path, "first@example.org", armor=not binary)
    second = signature(gpg, tmp_path, "second@example.org", armor=not binary)
    run, out = joined(tmp_path, first, second)
    assert run.returncode == 0, run.stderr
    assert out.read_text() == signature(gpg, tmp_path, "first@example.org", "second@example.org")
    assert gpg("--list-packets", str(out)).count(":signature packet:") == 2


def test_a_block_whose_checksum_does_not_hold_is_refused(tmp_path, gpg):
    armored = signature(gpg, tmp_path, "first@example.org").splitlines()
    checksum = next(index for index, line in enumerate(armored) if line.startswith("="))
    armored[checksum] = "=AAAA"
    run, out = joined(tmp_path, "\n".join(armored) + "\n")
    assert run.returncode == 1
    assert "checksum does not hold" in run.stderr
    assert not out.exists() and not os.path.exists(f"{out}.partial")


def test_a_sha256sums_asc_is_the_one_block_that_join_writes(tmp_path, gpg):
    from release_check import openpgp_armor
    run, out = joined(tmp_path, signature(gpg, tmp_path, "first@example.org"),
                      signature(gpg, tmp_path, "second@example.org"))
    assert run.returncode == 0, run.stderr
    block = out.read_bytes()
    content = openpgp_armor.packets(block, "it")
    user_id = b"\xcd\x0dx@example.org"  # tag 13, 13 bytes
    cases = {
        "as written": (block, []),
        "a second block": (block + block, ["holds 2 armored blocks, not one"]),
        "a user ID packet inside": (openpgp_armor.armored(content + user_id),
                                    ["holds an OpenPGP packet of the tag 13, which is no signature"]),
        "bytes that are no packet inside": (openpgp_armor.armored(content + b"\x00" * 1000),
                                            ["is no armored block of signatures: holds no OpenPGP packet at byte"]),
        "text around it": (b"Signed by us:\n" + block, ["is not the one armored block that the release's signing writes"]),
    }
    for case, (data, expected) in cases.items():
        found = list(openpgp_armor.faults(data))
        assert len(found) == len(expected) and all(fault.startswith(want) for fault, want in zip(found, expected)), \
            (case, found)
