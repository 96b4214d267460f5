# SPDX-License-Identifier: MIT
#
# tools/release_check/check.py's own judgements, on small folders made here: how a checker's
# and lintian's or rpmlint's words become failures; the set of a release's files (one
# missing, one of its own, one that is no regular file); the source archive against its
# record and against a repository made here (another commit, a member outside its folder, a
# CHANGELOG of another release, the same tar compressed otherwise); a download's rows, which
# stop where an earlier one found nothing to go on with, and --only, which leaves a download
# unjudged; the notices against this machine's copyright files, a rebuild that differs, an
# RPM's detached signature against the one it carries, the members' times against the
# release's, what a program said in a line, what wine installed against the zip, and a wine
# that does not start.
import argparse
import gzip
import io
import os
import signal
import subprocess
import tarfile

import pytest

from release_check import check, targets, unpack

VERSION = "1.2.3"
TOP = f"temperature_report-{VERSION}"
ARCHIVE = f"{TOP}.tar.gz"


@pytest.mark.parametrize("code, output, failures", [
    (1, "ok: a\nFAILED: the report differs\n    line 2\n    line 3\nFAILED: status 3\n",
     ["the report differs; line 2; line 3", "status 3"]),
    (-signal.SIGKILL, "ok: a\n", ["died of SIGKILL"]),
    (128 + signal.SIGTERM, "", ["died of SIGTERM"]),
    (2, "usage: run_cases.sh\nno such table\n", ["status 2: no such table"]),
    (1, "", ["status 1"]),
])
def test_a_checkers_words_become_its_failures(code, output, failures):
    assert check.checker_failures(code, output) == failures


def test_lintian_and_rpmlint_errors_and_warnings_fail_and_so_does_a_run_that_judged_nothing():
    said = check.Said()
    check.without_problems(said, "a.deb", "lintian", 1, "\n".join([
        "E: temperature-report: no-copyright-file",
        "W: temperature-report: binary-without-manpage usr/bin/x",
        "I: temperature-report: hardening-no-fortify-functions",
        "N: a note",
        "a.rpm: W: no-documentation",
        "1 packages and 0 specfiles checked; 0 errors, 0 warnings.",
    ]))
    assert said.lines == [
        "FAILED: a.deb: lintian reports: E: temperature-report: no-copyright-file",
        "FAILED: a.deb: lintian reports: W: temperature-report: binary-without-manpage usr/bin/x",
        "FAILED: a.deb: lintian reports: a.rpm: W: no-documentation",
    ]
    quiet = check.Said()
    check.without_problems(quiet, "a.rpm", "rpmlint", 0, "0 errors, 0 warnings.\n")
    assert quiet.lines == ["ok: a.rpm: rpmlint reports no error and no warning"] and quiet.failures == 0
    broken = check.Said()
    check.without_problems(broken, "a.deb", "lintian", 2, "bwrap: execvp lintian: No such file or directory\n")
    assert broken.lines == ["FAILED: a.deb: lintian did not judge it: status 2: bwrap: execvp lintian: No such file or directory"]


def options(folder, **given):
    values = {"rebuild": False, "keyring": None, "ca": None, "certs": None, "tsa_ca": None,
              "repository": None, "signers": 1, "not_before": None, "only": [], "folder": str(folder)}
    return argparse.Namespace(**{**values, **given})


def release_of(tmp_path, names, **given):
    """A Release over a copy holding NAMES, empty files, as check.py copies one."""
    work = tmp_path / "work"
    (work / "release").mkdir(parents=True)
    (work / "unpacked").mkdir()
    for name in names:
        (work / "release" / name).write_bytes(b"")
    release = check.Release(options(tmp_path / "given", **given), str(work))
    release.version, release.buildinfo = VERSION, f"{TOP}.buildinfo"
    return release


def test_the_files_of_a_release_are_those_of_its_version_and_no_other(tmp_path):
    expected = targets.release_files(VERSION)
    names = [name for name in expected if not name.endswith("-win32.zip")] + ["notes.txt"]
    release = release_of(tmp_path, names)
    said = check.Said()
    check.check_files(said, release, sorted([*names, "a folder"]))
    failed = [line for line in said.lines if line.startswith("FAILED: ")]
    assert f"FAILED: {TOP}-win32.zip: is missing" in failed
    assert f"FAILED: notes.txt: is no file of a release of {VERSION}" in failed
    assert "FAILED: a folder: is not a regular file" in failed
    assert f"ok: {release.given}: holds the files of a release of {VERSION}" not in said.lines
    assert not release.authenticode and not release.openpgp


def test_a_detached_signature_makes_the_release_a_signed_one(tmp_path):
    names = [*targets.release_files(VERSION), f"{TOP}-1.x86_64.rpm.sig"]
    release = release_of(tmp_path, names)
    said = check.Said()
    check.check_files(said, release, sorted(names))
    assert release.openpgp and not release.authenticode
    assert "FAILED: SHA256SUMS.asc: is missing" in said.lines


def git(repository, *words):
    return subprocess.run(["git", "-C", str(repository), *words], check=True, capture_output=True).stdout


@pytest.fixture(name="repository")
def repository_made_here(tmp_path):
    """A repository of two commits; the first is the release's."""
    repository = tmp_path / "repository"
    repository.mkdir()
    git(repository, "init", "-q")
    git(repository, "config", "user.email", "release@example.org")
    git(repository, "config", "user.name", "Release")
    (repository / "LICENSE").write_text("MIT\n")
    (repository / "CHANGELOG.md").write_text(f"# Changes\n\n## {VERSION} (2026-01-01)\n\n- first\n")
    git(repository, "add", ".")
    git(repository, "commit", "-qm", "first")
    first = git(repository, "rev-parse", "HEAD").decode().strip()
    (repository / "LICENSE").write_text("MIT, later\n")
    git(repository, "commit", "-qam", "second")
    return repository, first


def archived(repository, commit):
    return subprocess.run(check.source_archive_words(str(repository), commit, VERSION), check=True,
                          capture_output=True).stdout


def source_verdict(tmp_path, archive, commit, repository=None):
    release = release_of(tmp_path, [], repository=repository and str(repository))
    # The repository's commits are of now: a release's time is never before its commit's.
    release.commit, release.epoch = commit, 2 ** 31 - 1
    (tmp_path / "work" / "release" / ARCHIVE).write_bytes(archive)
    said = check.Said()
    check.check_source(said, release)
    return said.lines


def with_member(archive, name):
    """ARCHIVE's tar with one more member, NAME, gzipped again."""
    data = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(gzip.decompress(archive))) as source, \
            tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as copy:
        copy.pax_headers = source.pax_headers
        for member in source.getmembers():
            copy.addfile(member, source.extractfile(member) if member.isfile() else None)
        extra = tarfile.TarInfo(name)
        extra.size, extra.mode, extra.uname, extra.gname = 2, 0o644, "root", "root"
        copy.addfile(extra, io.BytesIO(b"x\n"))
    return gzip.compress(data.getvalue(), mtime=0)


def test_the_source_archive_of_the_records_commit_holds(tmp_path, repository):
    folder, first = repository
    lines = source_verdict(tmp_path, archived(folder, first), first, folder)
    assert [line for line in lines if line.startswith("FAILED")] == []
    assert f"ok: {ARCHIVE}: byte for byte what git archive makes of {first} in {folder}" in lines


@pytest.mark.parametrize("change, fault", [
    ("another commit", "made from the commit '{second}', not the Git-Commit {first} of " + f"{TOP}.buildinfo"),
    ("a member outside", "its member 'outside' is not in the folder " + TOP),
    ("a .git folder", f"holds {TOP}/.git/config"),
    ("recompressed", "is compressed otherwise than git archive compresses {first} of {folder}, though it holds the same tar"),
    ("another changelog", f"its CHANGELOG.md's newest release is not {VERSION}: ## 9.9.9 (2027-01-01)"),
])
def test_a_source_archive_that_is_not_the_commits_fails(tmp_path, repository, change, fault):
    folder, first = repository
    second = git(folder, "rev-parse", "HEAD").decode().strip()
    archive = archived(folder, first)
    if change == "another commit":
        archive = archived(folder, second)
    elif change == "a member outside":
        archive = with_member(archive, "outside")
    elif change == "a .git folder":
        archive = with_member(archive, f"{TOP}/.git/config")
    elif change == "recompressed":
        archive = gzip.compress(gzip.decompress(archive), compresslevel=1, mtime=0)
    elif change == "another changelog":
        (folder / "CHANGELOG.md").write_text("# Changes\n\n## 9.9.9 (2027-01-01)\n")
        git(folder, "commit", "-qam", "third")
        first = git(folder, "rev-parse", "HEAD").decode().strip()
        archive = archived(folder, first)
    lines = source_verdict(tmp_path, archive, first, folder)
    assert f"FAILED: {ARCHIVE}: {fault.format(first=first, second=second, folder=folder)}" in lines


def test_a_commit_that_the_repository_lacks_fails(tmp_path, repository):
    folder, first = repository
    lines = source_verdict(tmp_path, archived(folder, first), "f" * 40, folder)
    assert f"FAILED: {ARCHIVE}: its Git-Commit {'f' * 40} is no commit of the repository {folder}" in lines


def tarball_of(path, members):
    """A tarball whose members are (NAME, MODE, DATA or None for a folder, or a link's target
    for a symbolic link, given as ('link', TARGET))."""
    with open(path, "wb") as raw, gzip.GzipFile(filename="", fileobj=raw, mode="wb", mtime=0) as compressed, \
            tarfile.open(fileobj=compressed, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, mode, data in members:
            member = tarfile.TarInfo(name)
            member.mode, member.uname, member.gname = mode, "root", "root"
            if data is None:
                member.type = tarfile.DIRTYPE
                tar.addfile(member)
            elif isinstance(data, tuple):
                member.type, member.linkname = tarfile.SYMTYPE, data[1]
                tar.addfile(member)
            else:
                member.size = len(data)
                tar.addfile(member, io.BytesIO(data))


@pytest.mark.parametrize("members, fault, every_line", [
    # Not unpacked: no row after the unpacking runs.
    ([("FOLDER", 0o755, None), ("FOLDER/bin", 0o755, None),
      ("FOLDER/bin/temperature_report", 0o755, ("link", "/bin/sh"))],
     "its member 'FOLDER/bin/temperature_report' is a symbolic link to /bin/sh", "its member "),
    # Unpacked, without a program: its files are judged, and no row that needs the program runs.
    ([("FOLDER", 0o755, None), ("FOLDER/LICENSE", 0o644, b"MIT\n")],
     "lacks bin/temperature_report, which a static package holds", "lacks "),
])
def test_a_downloads_rows_stop_where_an_earlier_one_found_nothing_to_go_on_with(tmp_path, members, fault,
                                                                                every_line):
    row = targets.row_named("linux-x86_64")
    name = next(targets.files(row, VERSION))
    folder = name[:-len(".tar.gz")]
    release = release_of(tmp_path, [])
    tarball_of(tmp_path / "work" / "release" / name,
               [(member.replace("FOLDER", folder), mode, data) for member, mode, data in members])
    lines = check.check_row(release, row).lines
    assert lines[0] == f"== {name}"
    assert f"FAILED: {name}: {fault.replace('FOLDER', folder)}" in lines
    assert [line for line in lines[1:] if not line.startswith(f"FAILED: {name}: {every_line}")] == []


def test_only_leaves_the_other_downloads_unjudged(tmp_path):
    row = targets.row_named("linux-x86_64")
    name = next(targets.files(row, VERSION))
    release = release_of(tmp_path, [], only=["another.deb"])
    tarball_of(tmp_path / "work" / "release" / name, [("x", 0o644, b"x")])
    assert check.check_row(release, row).lines == []


@pytest.mark.parametrize("arguments, wrong", [
    (["--signers", "2", "DIR"], True),
    (["--keyring", "KEYS", "--signers", "0", "DIR"], True),
    (["--keyring", "KEYS", "--signers", "2", "DIR"], False),
    (["--certs", "CERTS", "--keyring", "KEYS", "DIR"], True),
    (["--only", "../a.deb", "DIR"], True),
    (["--only", "a.deb", "--only", "b.rpm", "DIR"], False),
    (["--not-before", "not a date", "DIR"], True),
    (["--not-before", "2026-01-01", "DIR"], False),
    (["--rebuil", "DIR"], True),
    (["DIR", "OTHER"], True),
])
def test_the_options_it_takes(tmp_path, arguments, wrong):
    given = [str(tmp_path) if word == "DIR" else word for word in arguments]
    assert (check.options_of(given) is None) == wrong


def installed_version(package):
    """The one version at which this machine has PACKAGE, of any architecture, or None."""
    done = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\n", package], capture_output=True, text=True,
                          check=False)
    versions = set(done.stdout.split()) if done.returncode == 0 else set()
    return versions.pop() if len(versions) == 1 else None


@pytest.mark.parametrize("notices, listed, verdict", [
    ({"libc6.copyright": "copy"}, "libc6:amd64 (= HERE)", "ok: a.zip: its libc6.copyright is the copyright file of libc6 HERE"),
    ({"libc6.copyright": b"changed\n"}, "libc6:amd64 (= HERE)", "FAILED: a.zip: its libc6.copyright is not the copyright file of libc6 HERE"),
    ({"libc6.copyright": "copy"}, "zlib1g:amd64 (= 1)", "FAILED: a.zip: holds libc6.copyright, but the .buildinfo lists no package libc6"),
    ({"libc6.copyright": "copy"}, "libc6:amd64 (= 0.0-other)",
     "note: a.zip: its libc6.copyright was not held to libc6, which this machine lacks at 0.0-other; install it to hold it"),
    ({}, "libc6:amd64 (= HERE)", "FAILED: a.zip: holds no notice of the code its program embeds"),
])
def test_each_notice_is_its_packages_copyright_file_at_the_version_built_with(tmp_path, notices, listed, verdict):
    here = installed_version("libc6")
    if here is None or not os.path.isfile("/usr/share/doc/libc6/copyright"):
        pytest.skip("libc6 is not installed here at one version, with its copyright file")
    release = release_of(tmp_path, [])
    (tmp_path / "work" / "release" / release.buildinfo).write_text(
        f"Format: 1.0\nInstalled-Build-Depends:\n {listed.replace('HERE', here)}\n")
    folder = tmp_path / "notices"
    folder.mkdir()
    with open("/usr/share/doc/libc6/copyright", "rb") as original:
        copyright_file = original.read()
    for name, data in notices.items():
        (folder / name).write_bytes(copyright_file if data == "copy" else data)
    said = check.Said()
    check.notices_hold(check.Download(release, {}, "a.zip", said), str(folder))
    assert said.lines == [verdict.replace("HERE", here)]


def test_a_rebuild_that_differs_names_its_files_and_the_packages_that_differ_here(tmp_path):
    release = release_of(tmp_path, ["same", "changed", "missing"])
    (tmp_path / "work" / "release" / release.buildinfo).write_text(
        "Format: 1.0\nInstalled-Build-Depends:\n temperature-report-no-such-package (= 1)\n")
    release.files = check.files_in(release.dist)
    rebuilt = tmp_path / "rebuilt"
    (rebuilt / "deeper").mkdir(parents=True)
    (rebuilt / "same").write_bytes(b"")
    (rebuilt / "changed").write_bytes(b"other")
    (rebuilt / "deeper" / "extra").write_bytes(b"")
    (rebuilt / release.buildinfo).write_bytes((tmp_path / "work" / "release" / release.buildinfo).read_bytes())
    said = check.Said()
    check.compare_rebuilt(said, release, str(rebuilt))
    assert said.lines == [
        "FAILED: changed: differs from the one made again here",
        "FAILED: missing: is no file of the release made again",
        f"FAILED: deeper/extra: is in the release made again, but not in {release.given}",
        f"FAILED: {release.buildinfo}: not installed here: temperature-report-no-such-package (= 1)",
    ]
    again = check.Said()
    (rebuilt / "changed").write_bytes(b"")
    (rebuilt / "missing").write_bytes(b"")
    (rebuilt / "deeper" / "extra").unlink()
    check.compare_rebuilt(again, release, str(rebuilt))
    assert again.lines == [f"ok: {release.given}: every file is byte for byte the one made again here"]


# An RPM's lead, and a signature header of no entries, as rpm_signature.py finds its end.
LEAD = b"\xed\xab\xee\xdb" + bytes(92)
SIGNATURE_HEADER = b"\x8e\xad\xe8\x01" + bytes(12)


@pytest.mark.parametrize("package, detached, verdict", [
    (LEAD + SIGNATURE_HEADER + b"header", SIGNATURE_HEADER, "ok: a.rpm: a.rpm.sig is the signature it carries"),
    (LEAD + SIGNATURE_HEADER + b"header", SIGNATURE_HEADER[:-1] + b"\x01", "FAILED: a.rpm: a.rpm.sig is not the signature it carries"),
    (b"not an RPM package at all", SIGNATURE_HEADER, "FAILED: a.rpm: a.rpm.sig is not the signature it carries"),
])
def test_an_rpms_detached_signature_is_the_one_it_carries(tmp_path, package, detached, verdict):
    release = release_of(tmp_path, [])
    (tmp_path / "work" / "release" / "a.rpm").write_bytes(package)
    (tmp_path / "work" / "release" / "a.rpm.sig").write_bytes(detached)
    said = check.Said()
    check.signature_attached(said, release, "a.rpm", release.path("a.rpm"), "a.rpm.sig")
    assert said.lines == [verdict]


def member(name, mtime):
    entry = unpack.Member(name, "f", 0o644, (0, 0))
    entry.mtime = mtime
    return entry


@pytest.mark.parametrize("file, mtime, fault", [
    (f"{TOP}-linux-x86_64.tar.gz", 1700000000, None),
    (f"{TOP}-linux-x86_64.tar.gz", 1700000001, "is dated 2023-11-14 22:13:21 UTC, not at the release's time"),
    (f"{TOP}-win64.zip", 1600000000, "is dated 2020-09-13 12:26:40 UTC, not at the release's time"),
    (f"{TOP}-win64.zip", None, "carries no time"),
    # The source archive's files are the commit's, and a package's clamped to the release's time.
    (ARCHIVE, 1600000000, None),
    (ARCHIVE, 1700000060, "is dated 2023-11-14 22:14:20 UTC, after the release's time"),
    (f"temperature-report_{VERSION}_amd64.deb", 1600000000, None),
    (f"temperature-report_{VERSION}_amd64.deb", 4102444800, "is dated 2100-01-01 00:00:00 UTC, after the release's time"),
])
def test_each_member_is_dated_at_the_releases_time(tmp_path, file, mtime, fault):
    release = release_of(tmp_path, [])
    release.epoch = 1700000000
    said = check.Said()
    check.dated(said, release, file, [member("top/LICENSE", mtime)])
    assert said.lines == ([f"FAILED: {file}: its member 'top/LICENSE' {fault}" + (
        "" if mtime is None else ", 2023-11-14 22:13:20 UTC (SOURCE_DATE_EPOCH of the .buildinfo)")]
        if fault else [])


def test_what_a_program_said_reaches_the_lines_escaped_and_cut_short():
    said = check.Said()
    check.checked(said, "a.zip", "the cases of 'report'", 1,
                  "FAILED: standard output differs: \x1b]0;owned\x07\x1b[2J" + "ΞΑΝΘΗ " * 200 + "\n")
    line, = said.lines
    assert line.startswith("FAILED: a.zip: the cases of 'report': standard output differs: \\x1b]0;owned\\x07\\x1b[2JΞΑΝΘΗ")
    assert line.endswith(" [cut]") and len(line) == check.LONGEST + len(" [cut]")
    assert all(c.isprintable() for c in line)


def test_what_wine_installed_from_an_installer_is_the_zips(tmp_path):
    zip_folder = tmp_path / "unpacked" / "a.zip" / "a"
    installed = tmp_path / "installed"
    zip_folder.mkdir(parents=True)
    installed.mkdir()
    for name, ours, theirs in (("temperature_report.exe", b"MZ ours", b"MZ ours"), ("LICENSE", b"MIT", b"MIT"),
                               ("musl.copyright", b"notice", b"notice")):
        (zip_folder / name).write_bytes(ours)
        (installed / name).write_bytes(theirs)
    said = check.Said()
    check.installed_as_zip(said, "a.msi", str(installed), str(zip_folder))
    assert said.lines == []
    (installed / "temperature_report.exe").write_bytes(b"MZ WinExec")
    check.installed_as_zip(said, "a.msi", str(installed), str(zip_folder))
    assert said.lines == ["FAILED: a.msi: under wine, it installs a temperature_report.exe that is not the one of a.zip"]


@pytest.mark.parametrize("output, line", [
    ("wine does not start: wineboot timed out\n",
     "FAILED: a.zip: its program could not be judged: wine does not start here: wineboot timed out"),
    ("ok: a\nFAILED: wine does not start:\nwineserver: cannot lock\n",
     "FAILED: a.zip: its program could not be judged: wine does not start here: wineserver: cannot lock"),
])
def test_a_wine_that_does_not_start_is_no_defect_of_the_download(output, line):
    said = check.Said()
    assert check.wine_failed(said, "a.zip", "its program", output)
    assert said.lines == [line]
    assert not check.wine_failed(check.Said(), "a.zip", "its program", "FAILED: the report differs\n")
