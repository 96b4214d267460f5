# SPDX-License-Identifier: MIT
#
# tools/release_check/records.py on records written here: one with the fields that
# tools/buildinfo.sh writes holds; each with one change (a field of its own, another package
# or builder, a changed environment, an entry that is no package, a compiler of the
# toolchain missing, a path, a comment, an armor, carriage returns) fails, naming it.
# A small release whose SHA256SUMS and checksum sections hold holds; each change to a file or
# to a record's line fails, naming the file.
import hashlib
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(__file__)
RECORDS = ["-m", "release_check.records"]
TARGETS = os.path.join(HERE, "..", "..", "targets.txt")
SUM = "0" * 64
RECORD = f"""Format: 1.0
Source: temperature_report
Binary: temperature-report
Architecture: source amd64 arm64 armhf i386 ppc64el s390x
Version: 1.2.3
Git-Commit: {"a" * 40}
Build-Origin: Debian
Build-Architecture: amd64
Checksums-Md5:
 {SUM[:32]} 10 temperature_report-1.2.3.tar.gz
Checksums-Sha1:
 {SUM[:40]} 10 temperature_report-1.2.3.tar.gz
Checksums-Sha256:
 {SUM} 10 temperature_report-1.2.3.tar.gz
Installed-Build-Depends:
 binutils (= 2.40-2),
 binutils-aarch64-linux-gnu (= 2.40-2),
 binutils-arm-linux-gnueabihf (= 2.40-2),
 binutils-i686-linux-gnu (= 2.40-2),
 binutils-powerpc64le-linux-gnu (= 2.40-2),
 binutils-s390x-linux-gnu (= 2.40-2),
 g++ (= 4:12.2.0-3),
 g++-aarch64-linux-gnu (= 4:12.2.0-1),
 g++-arm-linux-gnueabihf (= 4:12.2.0-1),
 g++-i686-linux-gnu (= 4:12.2.0-1),
 g++-powerpc64le-linux-gnu (= 4:12.2.0-1),
 g++-s390x-linux-gnu (= 4:12.2.0-1),
 musl-dev:armhf (= 1.2.3-1),
 zlib1g:amd64 (= 1:1.2.13.dfsg-1+deb12u1)
Environment:
 SOURCE_DATE_EPOCH="1700000000"
"""


def judged(folder, text):
    record = folder / "temperature_report-1.2.3.buildinfo"
    record.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    run = subprocess.run([sys.executable, *RECORDS, "fields", str(record), TARGETS],
                         capture_output=True, text=True, check=False)
    return run.returncode, run.stdout + run.stderr


CASES = [
    ("a field of its own", RECORD.replace("Build-Origin:", "Build-Path: /build\nBuild-Origin:"),
     "a field Build-Path"),
    ("no environment", RECORD.split("Environment:")[0], "no field Environment"),
    ("LD_PRELOAD", RECORD + ' LD_PRELOAD="/tmp/hook.so"\n', "not SOURCE_DATE_EPOCH alone"),
    ("another environment", RECORD.replace('SOURCE_DATE_EPOCH="1700000000"', "PATH=/tmp"),
     "not SOURCE_DATE_EPOCH alone"),
    ("another package", RECORD.replace("Binary: temperature-report", "Binary: temperature-report sudo"),
     "its Binary is"),
    ("another source", RECORD.replace("Source: temperature_report", "Source: other"),
     "its Source is"),
    ("an architecture of its own", RECORD.replace("s390x\n", "s390x riscv64\n"),
     "its Architecture is"),
    ("an architecture missing", RECORD.replace(" armhf", ""), "its Architecture is"),
    ("a builder of no row's", RECORD.replace("Build-Architecture: amd64", "Build-Architecture: mips64el"),
     "its Build-Architecture is 'mips64el'"),
    ("another vendor", RECORD.replace("Build-Origin: Debian", "Build-Origin: Other"),
     "its Build-Origin is"),
    ("an entry that is no package", RECORD.replace(" binutils (= 2.40-2),", " binutils,"),
     "lists 'binutils'"),
    ("a cross compiler missing", RECORD.replace(" g++-s390x-linux-gnu (= 4:12.2.0-1),\n", ""),
     "does not list g++-s390x-linux-gnu, which builds linux-s390x"),
    ("another builder's toolchain", RECORD.replace("Build-Architecture: amd64", "Build-Architecture: arm64"),
     "does not list g++-x86-64-linux-gnu, which builds linux-x86_64"),
    ("two paragraphs", RECORD + "\nFormat: 1.0\n", "2 paragraphs"),
    ("a comment", RECORD.replace("Build-Origin:", "# Build-Origin: Other\nBuild-Origin:"),
     "has a comment line"),
    ("a clear-signed armor", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + RECORD
     + "-----BEGIN PGP SIGNATURE-----\n\niQ==\n-----END PGP SIGNATURE-----\n", "is wrapped in OpenPGP armor"),
    ("carriage returns", RECORD.replace("\n", "\r\n"), "has a carriage return"),
    ("a path", RECORD.replace("zlib1g:amd64 (= 1:1.2.13.dfsg-1+deb12u1)", "zlib1g:amd64 (= 1:1.2.13.dfsg-1+deb12u1),\n /build/path (= 1)"),
     "names a path"),
]


def test_the_release_record_holds(tmp_path):
    code, said = judged(tmp_path, RECORD)
    assert code == 0, said


@pytest.mark.parametrize("name,text,reason", CASES, ids=[case[0] for case in CASES])
def test_one_change_fails(tmp_path, name, text, reason):
    code, said = judged(tmp_path, text)
    assert code == 1, name
    assert reason in said, said


def test_what_cannot_be_read_is_said(tmp_path):
    code, said = judged(tmp_path, b"Format: \xff\n")
    assert code == 2 and said.startswith("records.py: ") and "Traceback" not in said


BUILDINFO = "temperature_report-1.2.3.buildinfo"
ARTIFACTS = {"temperature_report-1.2.3.tar.gz": b"source\n", "temperature-report_1.2.3_amd64.deb": b"deb\n"}


def released(folder, artifacts=ARTIFACTS):
    """A release of ARTIFACTS, its .buildinfo's sections and SHA256SUMS made to match."""
    for name, data in artifacts.items():
        (folder / name).write_bytes(data)
    sections = ""
    for section, kind in (("Md5", "md5"), ("Sha1", "sha1"), ("Sha256", "sha256")):
        sections += f"Checksums-{section}:\n" + "".join(
            f" {hashlib.new(kind, data).hexdigest()} {len(data)} {name}\n" for name, data in artifacts.items())
    (folder / BUILDINFO).write_text(RECORD.split("Checksums-Md5:")[0] + sections)
    (folder / "SHA256SUMS").write_text("".join(
        f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}\n"
        for name in sorted(list(artifacts) + [BUILDINFO])))
    return folder


def summed(folder):
    run = subprocess.run([sys.executable, *RECORDS, "sums", str(folder), BUILDINFO, "RELEASE"],
                         capture_output=True, text=True, check=False)
    return run.returncode, run.stdout + run.stderr


def appended(name, text):
    return lambda folder: (folder / name).write_text((folder / name).read_text() + text)


def replaced(name, old, new):
    return lambda folder: (folder / name).write_text((folder / name).read_text().replace(old, new, 1))


DEB = "temperature-report_1.2.3_amd64.deb"
SUM_CASES = [
    ("a byte changed", lambda folder: (folder / DEB).write_bytes(b"deB\n"),
     f"{DEB}: its SHA-256 checksum is not the one SHA256SUMS gives"),
    ("a line missing", lambda folder: (folder / "SHA256SUMS").write_text(
        "".join(line + "\n" for line in (folder / "SHA256SUMS").read_text().splitlines() if DEB not in line)),
     f"{DEB}: is not in SHA256SUMS"),
    ("a line twice", lambda folder: appended("SHA256SUMS", next(
        line + "\n" for line in (folder / "SHA256SUMS").read_text().splitlines() if DEB in line))(folder),
     f"{DEB}: is listed more than once in SHA256SUMS"),
    ("a file not released", appended("SHA256SUMS", f"{'0' * 64}  other.txt\n"),
     "other.txt: is in SHA256SUMS, but not in RELEASE"),
    ("a line of no form", appended("SHA256SUMS", "0000  ../escape\n"),
     "SHA256SUMS: line 4 of SHA256SUMS is not a SHA-256 checksum, a space, a space or '*', and a file name"),
    ("another size", replaced(BUILDINFO, f" 4 {DEB}", f" 5 {DEB}"),
     f"{DEB}: its Md5 checksum or size is not the one {BUILDINFO} gives"),
    ("no section", replaced(BUILDINFO, "Checksums-Sha1:", "Checksums-Sha512:"),
     f"{BUILDINFO}: has no Checksums-Sha1 section"),
]


def test_a_release_whose_records_hold_holds(tmp_path):
    code, said = summed(released(tmp_path))
    assert code == 0, said


@pytest.mark.parametrize("name,change,reason", SUM_CASES, ids=[case[0] for case in SUM_CASES])
def test_a_change_to_a_file_or_record_fails(tmp_path, name, change, reason):
    change(released(tmp_path))
    code, said = summed(tmp_path)
    assert code == 1, name
    assert reason in said.splitlines(), said


@pytest.mark.parametrize("text, name, expected", [
    (RECORD, "Version", (0, "1.2.3\n")),
    (RECORD, "Git-Commit", (0, "a" * 40 + "\n")),
    (RECORD, "Build-Path", (1, "")),
    (RECORD + "\nVersion: 9.9.9\n", "Version", (1, "")),
], ids=["the version", "the commit", "no such field", "a second paragraph"])
def test_a_field_is_read_as_the_record_s_parser_reads_it(tmp_path, text, name, expected):
    record = tmp_path / BUILDINFO
    record.write_text(text)
    run = subprocess.run([sys.executable, *RECORDS, "field", str(record), name],
                         capture_output=True, text=True, check=False)
    assert (run.returncode, run.stdout) == expected
