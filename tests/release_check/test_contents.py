# SPDX-License-Identifier: MIT
#
# tools/release_check/contents.py on member lists written here, as unpack.py writes them: a
# static tarball's and a .deb's as the release makes them hold; each with one change (a
# member outside the folder, an empty folder, a file missing or of its own, another mode, a
# notice missing or of a package the program does not embed) fails, naming the member; a list
# that cannot be read is status 2.
import os
import subprocess
import sys

import pytest

CONTENTS = ["-m", "release_check.contents"]
TOP = "temperature_report-1.2.3-linux-x86_64"
STATIC = [
    f"0755 d {TOP}",
    f"0644 f {TOP}/LICENSE",
    f"0644 f {TOP}/README.md",
    f"0755 d {TOP}/bin",
    f"0755 f {TOP}/bin/temperature_report",
    f"0755 d {TOP}/share",
    f"0755 d {TOP}/share/doc",
    f"0755 d {TOP}/share/doc/temperature_report",
    f"0644 f {TOP}/share/doc/temperature_report/libgcc-12-dev.copyright",
    f"0644 f {TOP}/share/doc/temperature_report/musl-dev.copyright",
    f"0755 d {TOP}/share/man",
    f"0755 d {TOP}/share/man/man1",
    f"0644 f {TOP}/share/man/man1/temperature_report.1.gz",
]
DEB = [
    "0755 d DEBIAN",
    "0644 f DEBIAN/control",
    "0644 f DEBIAN/md5sums",
    "0755 d usr",
    "0755 d usr/bin",
    "0755 f usr/bin/temperature_report",
    "0755 d usr/share",
    "0755 d usr/share/doc",
    "0755 d usr/share/doc/temperature-report",
    "0644 f usr/share/doc/temperature-report/changelog.gz",
    "0644 f usr/share/doc/temperature-report/copyright",
    "0755 d usr/share/man",
    "0755 d usr/share/man/man1",
    "0644 f usr/share/man/man1/temperature_report.1.gz",
]


NOTICES = ["libgcc-12-dev.copyright", "musl-dev.copyright"]


def judged(tmp_path, kind, folder, lines, notices=NOTICES):
    members = tmp_path / "members"
    members.write_text("".join(line + "\n" for line in lines))
    return subprocess.run([sys.executable, *CONTENTS, kind, folder, str(members), *notices],
                          capture_output=True, text=True, check=False)


@pytest.mark.parametrize("kind, folder, lines", [("static", TOP, STATIC), ("deb", "usr", DEB)])
def test_the_release_s_members_hold(tmp_path, kind, folder, lines):
    result = judged(tmp_path, kind, folder, lines)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith("holds ") and "bin/temperature_report" in result.stdout


CHANGES = [
    ("a member outside the folder", STATIC + ["0644 f other/README.md"],
     "its member 'other/README.md' is not in the folder " + TOP),
    ("a control part in a tarball", STATIC + ["0644 f DEBIAN/postinst"],
     "its member 'DEBIAN/postinst' is not in the folder " + TOP),
    ("an empty folder", STATIC + [f"0755 d {TOP}/share/info"],
     f"its member '{TOP}/share/info' is an empty folder"),
    ("a notice missing", [line for line in STATIC if not line.endswith("musl-dev.copyright")],
     "lacks share/doc/temperature_report/musl-dev.copyright, which a static package holds"),
    ("a notice of what the program does not embed",
     STATIC + [f"0644 f {TOP}/share/doc/temperature_report/libc6-dev.copyright"],
     "holds share/doc/temperature_report/libc6-dev.copyright, which a static package does not"),
    ("a file missing", [line for line in STATIC if not line.endswith("README.md")],
     "lacks README.md, which a static package holds"),
    ("a file of its own", STATIC + [f"0644 f {TOP}/bin/sudo"],
     "holds bin/sudo, which a static package does not"),
    ("a program not executable", [line.replace("0755 f", "0644 f") for line in STATIC],
     "its program bin/temperature_report has mode 0644, not 0755"),
    ("an executable README", [line.replace("0644 f " + TOP + "/README.md", "0755 f " + TOP + "/README.md")
                              for line in STATIC],
     "its member README.md has mode 0755, not 0644: only the program is executable"),
]


@pytest.mark.parametrize("change, lines, fault", CHANGES, ids=[case[0] for case in CHANGES])
def test_one_change_fails_naming_it(tmp_path, change, lines, fault):
    result = judged(tmp_path, "static", TOP, lines)
    assert result.returncode == 1, change
    assert result.stdout.splitlines() == [fault]


def test_a_deb_s_data_is_held_as_the_rest(tmp_path):
    result = judged(tmp_path, "deb", "usr", DEB + ["0644 f etc/cron.d/job"])
    assert (result.returncode, result.stdout) == (1, "its member 'etc/cron.d/job' is not in the folder usr\n")


@pytest.mark.parametrize("kind, members", [("static", "missing"), ("nosuchkind", "members")])
def test_what_cannot_be_read_is_status_2(tmp_path, kind, members):
    (tmp_path / "members").write_text("\n".join(STATIC) + "\n")
    result = subprocess.run([sys.executable, *CONTENTS, kind, TOP, str(tmp_path / members)],
                            capture_output=True, text=True, check=False)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith("contents.py: ")
