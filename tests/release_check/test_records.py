# SPDX-License-Identifier: MIT
#
# tools/release_check/records.py on records written here: one with the fields that
# tools/buildinfo.sh writes holds; each with one change (a field of its own, another package
# or builder, a changed environment, an entry that is no package) fails, naming it.
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(__file__)
RECORDS = os.path.join(HERE, "..", "..", "tools", "release_check", "records.py")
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
 musl-dev:armhf (= 1.2.3-1),
 zlib1g:amd64 (= 1:1.2.13.dfsg-1+deb12u1)
Environment:
 SOURCE_DATE_EPOCH="1700000000"
"""


def judged(folder, text):
    record = folder / "temperature_report-1.2.3.buildinfo"
    record.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    run = subprocess.run([sys.executable, RECORDS, str(record), TARGETS],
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
    ("two paragraphs", RECORD + "\nFormat: 1.0\n", "2 paragraphs"),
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
