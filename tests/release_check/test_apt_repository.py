# SPDX-License-Identifier: MIT
#
# tools/release_check/apt_repository.py on a repository of two stand-in .debs, indexed here
# by apt-ftparchive as the publishing indexes them: it holds; each change below fails,
# naming the file and the fault; a clearsigned Release comes apart into its signature and
# the text it signs, and one that is not the Release is refused.
import gzip
import lzma
import os
import shutil
import subprocess
import sys

import pytest

TOOL = ["-m", "release_check.apt_repository"]
ARCHITECTURES = ["amd64", "arm64"]
POOL = "pool/main/t/temperature-report"
RELEASE_FIELDS = {"Origin": "temperature_report", "Label": "temperature_report", "Suite": "stable",
                  "Codename": "stable", "Components": "main", "Architectures": " ".join(ARCHITECTURES)}


def run(*arguments):
    result = subprocess.run([sys.executable, *TOOL, *map(str, arguments)], capture_output=True, text=True,
                            check=False)
    return result.returncode, result.stdout + result.stderr


def needs(*commands):
    for command, package in commands:
        if shutil.which(command) is None:
            pytest.skip(f"{command} is not installed (Debian package {package})")


def deb(folder, architecture, depends="libc6 (>= 2.34)"):
    tree = folder / f"tree-{architecture}"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN" / "control").write_text(
        f"Package: temperature-report\nVersion: 1.0.0\nArchitecture: {architecture}\n"
        f"Maintainer: a <a@example.org>\nDepends: {depends}\nDescription: a stand-in\n")
    path = folder / f"temperature-report_1.0.0_{architecture}.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-b", tree, path], check=True, capture_output=True)
    shutil.rmtree(tree)
    return path


def index(apt, release_fields=RELEASE_FIELDS):
    """Packages of each architecture, plain, .gz and .xz, and the Release over them."""
    suite = apt / "dists" / "stable"
    for architecture in ARCHITECTURES:
        folder = suite / "main" / f"binary-{architecture}"
        folder.mkdir(parents=True, exist_ok=True)
        packages = subprocess.run(["apt-ftparchive", "--arch", architecture, "packages", "pool"], cwd=apt,
                                  capture_output=True, check=True).stdout
        (folder / "Packages").write_bytes(packages)
        (folder / "Packages.gz").write_bytes(gzip.compress(packages, mtime=0))
        (folder / "Packages.xz").write_bytes(lzma.compress(packages))
    options = [f"-oAPT::FTPArchive::Release::{field}={value}" for field, value in release_fields.items()]
    release = subprocess.run(["apt-ftparchive", *options, "release", "."], cwd=suite, capture_output=True,
                             check=True).stdout
    (suite / "Release").write_bytes(release)
    (suite / "InRelease").write_text("judged by the caller\n")
    (suite / "Release.gpg").write_text("judged by the caller\n")


@pytest.fixture(name="repository")
def made_repository(tmp_path):
    needs(("dpkg-deb", "dpkg"), ("apt-ftparchive", "apt-utils"))
    debs = [deb(tmp_path, architecture) for architecture in ARCHITECTURES]
    apt = tmp_path / "apt"
    (apt / POOL).mkdir(parents=True)
    for path in debs:
        shutil.copy(path, apt / POOL)
    index(apt)
    return apt, debs


def checked(apt, debs):
    return run("check", apt, ",".join(ARCHITECTURES), *debs)


def test_the_repository_of_the_debs_holds(repository):
    apt, debs = repository
    assert checked(apt, debs) == (0, f"{apt}: holds the .debs of the releases\n")


def changed_deb(apt, tmp_path):
    (apt / POOL / "temperature-report_1.0.0_arm64.deb").write_bytes(deb(tmp_path / "other", "arm64", "libc6").read_bytes())


def another_xz(apt, tmp_path):
    path = apt / "dists/stable/main/binary-amd64/Packages.xz"
    path.write_bytes(lzma.compress(lzma.decompress(path.read_bytes()).replace(b"Version: 1.0.0", b"Version: 1.0.9")))


def another_field(apt, tmp_path):
    shutil.copy(deb(tmp_path / "other", "amd64", "libc6"), apt / POOL)
    index(apt)


def another_suite(apt, tmp_path):
    index(apt, {**RELEASE_FIELDS, "Suite": "unstable"})


def stray(apt, tmp_path):
    (apt / POOL / "temperature-report_0.9.0_amd64.deb").write_bytes(b"")


def xz_unlisted(apt, tmp_path):
    release = apt / "dists/stable/Release"
    release.write_text("".join(line for line in release.read_text().splitlines(keepends=True)
                               if not line.endswith("main/binary-arm64/Packages.xz\n")))


@pytest.mark.parametrize("change, faults", [
    (changed_deb, ["apt/dists/stable/main/binary-arm64/Packages: pool/main/t/temperature-report/"
                   "temperature-report_1.0.0_arm64.deb is not the release's temperature-report_1.0.0_arm64.deb"]),
    (another_xz, ["apt/dists/stable/main/binary-amd64/Packages.xz: is not the sha256 and size that the Release gives",
                  "apt/dists/stable/main/binary-amd64/Packages: its .gz and .xz are not the same list"]),
    (another_field, ["apt/dists/stable/main/binary-amd64/Packages: gives temperature-report_1.0.0_amd64.deb the size"]),
    (another_suite, ["apt/dists/stable/Release: its Suite is 'unstable', not 'stable'"]),
    (stray, ["apt/pool/main/t/temperature-report/temperature-report_0.9.0_amd64.deb: is listed by no index"]),
    (xz_unlisted, ["apt/dists/stable/Release: does not list main/binary-arm64/Packages.xz"]),
])
def test_a_repository_that_is_not_its_debs_fails(repository, tmp_path, change, faults):
    apt, debs = repository
    (tmp_path / "other").mkdir()
    change(apt, tmp_path)
    code, said = checked(apt, debs)
    assert code == 1
    for fault in faults:
        assert f"FAILED: {fault}" in said


def test_a_deb_that_no_index_lists_fails(repository, tmp_path):
    apt, debs = repository
    (tmp_path / "other").mkdir()
    extra = deb(tmp_path / "other", "amd64")
    renamed = extra.with_name("temperature-report_1.0.1_amd64.deb")
    extra.rename(renamed)
    code, said = checked(apt, [*debs, renamed])
    assert code == 1 and "FAILED: apt/dists/stable/main/binary-amd64/Packages: does not list temperature-report_1.0.1_amd64.deb" in said


CLEARSIGNED = (b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n"
               b"Origin: temperature_report\n- -a line that starts with a dash\n"
               b"-----BEGIN PGP SIGNATURE-----\n\nc2lnbmF0dXJl\n=AAAA\n-----END PGP SIGNATURE-----\n")


@pytest.mark.parametrize("release, code", [
    (b"Origin: temperature_report\n-a line that starts with a dash\n", 0),
    (b"Origin: another\n-a line that starts with a dash\n", 1),
])
def test_a_clearsigned_release_comes_apart_into_its_signature_and_the_text_it_signs(tmp_path, release, code):
    (tmp_path / "InRelease").write_bytes(CLEARSIGNED)
    (tmp_path / "Release").write_bytes(release)
    signature, signed = tmp_path / "signature", tmp_path / "signed"
    assert run("inrelease", tmp_path / "InRelease", tmp_path / "Release", signature, signed)[0] == code
    if code == 0:
        assert signature.read_bytes() == CLEARSIGNED[CLEARSIGNED.index(b"-----BEGIN PGP SIGNATURE"):]
        assert signed.read_bytes() == release[:-1]
    else:
        assert not signature.exists() and not signed.exists()



RELEASE = (b"Origin: temperature_report\nDate: Thu, 01 Jan 2026 00:00:00 UTC\nValid-Until: Thu, 08 Jan 2026 00:00:00 UTC\n"
           b"Architectures: amd64 arm64\nSHA256:\n 00 0 main/binary-amd64/Packages\n")
UNTIL = b"Valid-Until: Thu, 08 Jan 2026 00:00:00 UTC\n"
DAY = 86400
NEW_YEAR = 1767225600  # 2026-01-01 00:00:00 UTC


def test_a_release_dated_again_changes_its_dates_alone(tmp_path):
    (tmp_path / "Release").write_bytes(RELEASE.replace(UNTIL, b""))
    assert run("dated", tmp_path / "Release", NEW_YEAR + 5 * DAY, NEW_YEAR + 12 * DAY, tmp_path / "new")[0] == 0
    assert (tmp_path / "new").read_bytes() == RELEASE.replace(b"Thu, 01 Jan", b"Tue, 06 Jan").replace(
        b"Thu, 08 Jan", b"Tue, 13 Jan")
    (tmp_path / "undated").write_bytes(b"Origin: temperature_report\n")
    assert run("dated", tmp_path / "undated", NEW_YEAR, NEW_YEAR + DAY, tmp_path / "none")[0] == 2
    assert not (tmp_path / "none").exists()


@pytest.mark.parametrize("release, now, code, said", [
    (RELEASE, NEW_YEAR + 3600, 0,
     "apt/dists/stable/Release: dated Thu, 01 Jan 2026 00:00:00 UTC, valid until Thu, 08 Jan 2026 00:00:00 UTC"),
    (RELEASE, NEW_YEAR + 5 * DAY + 3600, 0,
     "warning: apt/dists/stable/Release: is valid until Thu, 08 Jan 2026 00:00:00 UTC, less than two days from now"),
    (RELEASE, NEW_YEAR + 7 * DAY, 1, "FAILED: apt/dists/stable/Release: expired on Thu, 08 Jan 2026 00:00:00 UTC: apt refuses"),
    (RELEASE, NEW_YEAR - 60, 1, "FAILED: apt/dists/stable/Release: its Date, Thu, 01 Jan 2026 00:00:00 UTC, is later than now"),
    (RELEASE.replace(b"Thu, 08 Jan 2026", b"Wed, 31 Dec 2025"), NEW_YEAR - 2 * DAY, 1,
     "FAILED: apt/dists/stable/Release: its Valid-Until, Wed, 31 Dec 2025 00:00:00 UTC, is not after its Date"),
    (RELEASE.replace(UNTIL, b""), NEW_YEAR, 1,
     "FAILED: apt/dists/stable/Release: has no Valid-Until: a mirror can hold back its lists for ever"),
    (RELEASE.replace(b" 00:00:00 UTC\nValid", b" 00:00:00\nValid"), NEW_YEAR, 1,
     "FAILED: apt/dists/stable/Release: its Date 'Thu, 01 Jan 2026 00:00:00' is no date"),
], ids=["fresh", "two days left", "expired", "dated ahead", "valid before its date", "no Valid-Until", "no time zone"])
def test_a_release_is_fresh_as_apt_takes_it(tmp_path, release, now, code, said):
    (tmp_path / "Release").write_bytes(release)
    status, printed = run("fresh", tmp_path / "Release", now)
    assert status == code and said in printed, printed
