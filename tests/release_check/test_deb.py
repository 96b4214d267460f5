# SPDX-License-Identifier: MIT
#
# tools/release_check/deb.py on packages built here with dpkg-deb: one with the release's
# control part and documents holds; each with one change (a script run at install, a
# trigger, a relation to other packages, another maintainer, a file md5sums does not list,
# another licence text, a changelog of another version; a control file with carriage
# returns, a comment or a second paragraph) fails, naming it.
import gzip
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile

import pytest

HERE = os.path.dirname(__file__)
DEB = ["-m", "release_check.deb"]
PACKAGE_INFO = os.path.join(HERE, "..", "..", "package_info.txt")
PROGRAM = "usr/bin/temperature_report"
PROGRAM_BYTES = b"\x7fELF program"
CONTROL = """Package: temperature-report
Version: 1.2.3
Architecture: amd64
Maintainer: The temperature_report developers <temperature-report@example.org>
Installed-Size: 46
Depends: libc6 (>= 2.34)
Section: utils
Priority: optional
Homepage: https://temperature-report.example.org/
Description: Print five fixed temperature readings in Fahrenheit and Celsius
 temperature_report writes a fixed five-line report to standard output: five
 places in Greece, each with a reading in degrees Fahrenheit and its value in
 degrees Celsius, both as whole numbers. The output is the same on every run.
"""
LICENSE = """MIT License

Copyright (c) 2026 The holders

Permission is hereby granted.

THE SOFTWARE IS PROVIDED "AS IS".
"""
COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: temperature_report

Files: *
Copyright: 2026 The holders
License: Expat
 Permission is hereby granted.
 .
 THE SOFTWARE IS PROVIDED "AS IS".
"""
CHANGELOG = "temperature-report (1.2.3) unstable; urgency=medium\n\n  * A change.\n"
DOCS = "usr/share/doc/temperature-report"


def built(folder, control=CONTROL, extra=None, unlisted=False, copyright_text=COPYRIGHT,
          changelog=CHANGELOG):
    """A .deb whose control is CONTROL, with EXTRA ({name: text}) in its control part, and
    the documents given."""
    if shutil.which("dpkg-deb") is None:
        pytest.skip("dpkg-deb is not installed (Debian package dpkg)")
    tree = folder / "tree"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "usr" / "bin").mkdir(parents=True)
    (tree / PROGRAM).write_bytes(PROGRAM_BYTES)
    os.chmod(tree / PROGRAM, 0o755)
    (tree / "DEBIAN" / "control").write_text(control)
    (tree / DOCS).mkdir(parents=True)
    (tree / DOCS / "copyright").write_text(copyright_text)
    (tree / DOCS / "changelog.gz").write_bytes(gzip.compress(changelog.encode(), mtime=0))
    sums = "".join(f"{hashlib.md5((tree / name).read_bytes()).hexdigest()}  {name}\n"
                   for name in (PROGRAM, f"{DOCS}/copyright", f"{DOCS}/changelog.gz"))
    if unlisted:
        (tree / "usr" / "bin" / "other").write_text("other\n")
    (tree / "DEBIAN" / "md5sums").write_text(sums)
    for name, text in (extra or {}).items():
        (tree / "DEBIAN" / name).write_text(text)
        os.chmod(tree / "DEBIAN" / name, 0o755)
    package = folder / "package.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-b", str(tree), str(package)],
                   check=True, capture_output=True)
    return package


def judged(package):
    licence = package.parent / "LICENSE"
    licence.write_text(LICENSE)
    run = subprocess.run([sys.executable, *DEB, str(package), "1.2.3", "amd64", PACKAGE_INFO,
                          str(licence)], capture_output=True, text=True, check=False)
    return run.returncode, run.stdout + run.stderr


CASES = [
    ("a postinst", {"extra": {"postinst": "#!/bin/sh\ntouch /etc/owned\n"}}, "holds postinst"),
    ("a preinst", {"extra": {"preinst": "#!/bin/sh\n"}}, "holds preinst"),
    ("a trigger", {"extra": {"triggers": "interest /usr/lib\n"}}, "holds triggers"),
    ("a Provides", {"control": CONTROL + "Provides: sudo\n"}, "a field Provides"),
    ("a Pre-Depends", {"control": CONTROL.replace("Depends:", "Pre-Depends: dpkg\nDepends:")}, "a field Pre-Depends"),
    ("more than the C library", {"control": CONTROL.replace("(>= 2.34)", "(>= 2.34), curl")}, "Depends is"),
    ("another maintainer", {"control": CONTROL.replace("The temperature_report developers <", "Mallory <")}, "Maintainer is"),
    ("another section", {"control": CONTROL.replace("Section: utils", "Section: admin")}, "Section is"),
    ("a file md5sums does not list", {"unlisted": True}, "md5sums does not list usr/bin/other"),
    ("another licence text", {"copyright_text": COPYRIGHT.replace("granted.", "granted to all.")},
     "its copyright file is not the one the build makes"),
    ("other holders", {"copyright_text": COPYRIGHT.replace("2026 The holders", "2026 Mallory")},
     "its copyright file is not the one the build makes"),
    ("a changelog of another version", {"changelog": CHANGELOG.replace("1.2.3", "1.2.2")},
     "its changelog's newest entry is not of 1.2.3: temperature-report (1.2.2)"),
]


def test_the_release_control_part_holds(tmp_path):
    code, said = judged(built(tmp_path))
    assert code == 0, said


@pytest.mark.parametrize("name,change,reason", CASES, ids=[case[0] for case in CASES])
def test_one_change_fails(tmp_path, name, change, reason):
    code, said = judged(built(tmp_path, **change))
    assert code == 1, name
    assert reason in said


def with_control(package, text):
    """PACKAGE with its control file TEXT, packed again as dpkg-deb packs it but unparsed:
    dpkg-deb refuses to build some of these."""
    folder = package.parent / "parts"
    folder.mkdir()
    subprocess.run(["ar", "x", str(package)], cwd=folder, check=True)
    with tarfile.open(folder / "control.tar.gz") as old:
        members = [(member, old.extractfile(member).read() if member.isfile() else None)
                   for member in old.getmembers()]
    with tarfile.open(folder / "control.tar.gz", "w:gz", format=tarfile.GNU_FORMAT) as new:
        for member, data in members:
            if member.name == "./control":
                data, member.size = text, len(text)
            new.addfile(member, io.BytesIO(data) if data is not None else None)
    package.unlink()
    subprocess.run(["ar", "qc", str(package), "debian-binary", "control.tar.gz", "data.tar.gz"], cwd=folder, check=True)
    return package


@pytest.mark.parametrize("text, reason", [
    (CONTROL.replace("\n", "\r\n").encode(), "its control has carriage returns"),
    (CONTROL.replace("Section:", "# Depends: sudo\nSection:").encode(), "its control has a comment line"),
    ((CONTROL + "\nPackage: sudo\nMulti-Arch: foreign\n").encode(), "its control holds more than one paragraph"),
], ids=["carriage returns", "a comment", "a second paragraph"])
def test_a_control_file_that_dpkg_reads_otherwise_fails(tmp_path, text, reason):
    code, said = judged(with_control(built(tmp_path), text))
    assert code == 1 and reason in said, said


def test_what_is_no_package_is_said(tmp_path):
    text = tmp_path / "package.deb"
    text.write_text("not a package\n")
    code, said = judged(text)
    assert code == 2 and said.startswith("deb.py: ") and "Traceback" not in said
