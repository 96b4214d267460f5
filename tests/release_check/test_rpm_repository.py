# SPDX-License-Identifier: MIT
#
# tools/release_check/rpm_repository.py on a repository of two stand-in RPM packages, built
# here with rpmbuild and indexed by createrepo_c as the publishing indexes them, with the
# metalink that the module writes: it holds; each change below fails, naming the file and the
# fault.
import gzip
import os
import shutil
import subprocess
import sys

import pytest

TOOL = ["-m", "release_check.rpm_repository"]
HOMEPAGE = "https://temperature-report.example.org/"
ARCHITECTURES = ["x86_64", "aarch64"]
REPO = (f"[temperature_report]\nname=temperature_report\nmetalink={HOMEPAGE}rpm/metalink.xml\nenabled=1\n"
        f"gpgcheck=1\nrepo_gpgcheck=1\nmetadata_expire=6h\ngpgkey={HOMEPAGE}KEYS\n")


def run(*arguments):
    result = subprocess.run([sys.executable, *TOOL, *map(str, arguments)], capture_output=True, text=True,
                            check=False)
    return result.returncode, result.stdout + result.stderr


def package(folder, architecture, version="1.0.0", summary="a stand-in"):
    spec = folder / f"{architecture}-{version}.spec"
    spec.write_text(f"Name: temperature_report\nVersion: {version}\nRelease: 1\nSummary: {summary}\n"
                    f"License: MIT\n%description\n{summary}\n%files\n")
    subprocess.run(["rpmbuild", "--quiet", "--define", f"_topdir {folder / 'top'}", "--target", architecture,
                    "-bb", spec], check=True, capture_output=True)
    name = f"temperature_report-{version}-1.{architecture}.rpm"
    path = folder / name
    shutil.move(folder / "top" / "RPMS" / architecture / name, path)
    return path


def index(rpm):
    subprocess.run(["createrepo_c", "--quiet", "--revision", "1700000000", "--set-timestamp-to-revision",
                    "--no-database", rpm], check=True, capture_output=True)
    (rpm / "repodata" / "repomd.xml.asc").write_text("judged by the caller\n")
    metalink(rpm, rpm / "repodata" / "repomd.xml")


def metalink(rpm, repomd, timestamp=1700000000, url=f"{HOMEPAGE}rpm/repodata/repomd.xml"):
    """The repository's metalink made of the file REPOMD."""
    assert run("metalink", repomd, timestamp, url, rpm / "metalink.xml") == (0, "")


@pytest.fixture(name="repository")
def made_repository(tmp_path):
    for command, name in (("rpmbuild", "rpm"), ("createrepo_c", "createrepo-c")):
        if shutil.which(command) is None:
            pytest.skip(f"{command} is not installed (Debian package {name})")
    (tmp_path / "other").mkdir()
    packages = [package(tmp_path, architecture) for architecture in ARCHITECTURES]
    rpm = tmp_path / "rpm"
    rpm.mkdir()
    for path in packages:
        shutil.copy(path, rpm)
    (rpm / "temperature_report.repo").write_text(REPO)
    index(rpm)
    return rpm, packages


def checked(rpm, packages):
    return run("check", rpm, HOMEPAGE, ",".join(ARCHITECTURES), *packages)


def test_the_repository_of_the_packages_holds(repository):
    rpm, packages = repository
    assert checked(rpm, packages) == (0, f"{rpm}: holds the RPM packages of the releases\n")


def another_package(rpm, tmp_path):
    shutil.copy(package(tmp_path / "other", "x86_64", summary="another"), rpm)
    index(rpm)


def changed_primary(rpm, tmp_path):
    primary = next((rpm / "repodata").glob("*-primary.xml.gz"))
    primary.write_bytes(gzip.compress(gzip.decompress(primary.read_bytes()).replace(b"a stand-in", b"another"), mtime=0))


def no_gpgcheck(rpm, tmp_path):
    (rpm / "temperature_report.repo").write_text(REPO.replace("gpgcheck=1", "gpgcheck=0"))


def stray(rpm, tmp_path):
    (rpm / "repodata" / "stray.xml").write_text("<a/>")


def stale_metalink(rpm, tmp_path):
    (tmp_path / "earlier.xml").write_bytes((rpm / "repodata" / "repomd.xml").read_bytes().replace(b"1700000000", b"1600000000"))
    metalink(rpm, tmp_path / "earlier.xml")


def metalink_of_another_time(rpm, tmp_path):
    metalink(rpm, rpm / "repodata" / "repomd.xml", timestamp=1600000000)


def metalink_of_a_mirror(rpm, tmp_path):
    metalink(rpm, rpm / "repodata" / "repomd.xml", url="https://mirror.example.net/rpm/repodata/repomd.xml")


def only_one(rpm, tmp_path):
    (rpm / "temperature_report-1.0.0-1.aarch64.rpm").unlink()
    index(rpm)


@pytest.mark.parametrize("change, fault", [
    (another_package, "FAILED: rpm/repodata/primary: gives temperature_report-1.0.0-1.x86_64.rpm another SHA-256"),
    (changed_primary, "-primary.xml.gz: is not the size and SHA-256 that repomd.xml gives it, packed and unpacked"),
    (no_gpgcheck, "FAILED: rpm/temperature_report.repo: is not the repository"),
    (stray, "FAILED: rpm/repodata/stray.xml: is listed by no index of the repository"),
    (stale_metalink, "FAILED: rpm/metalink.xml: does not give the size, SHA-256 and SHA-512 of repomd.xml"),
    (metalink_of_another_time, "FAILED: rpm/metalink.xml: gives repomd.xml another time than its revision, 1700000000"),
    (metalink_of_a_mirror, "FAILED: rpm/metalink.xml: names ['https://mirror.example.net/rpm/repodata/repomd.xml'], "
                           f"not {HOMEPAGE}rpm/repodata/repomd.xml alone"),
    (only_one, "FAILED: rpm/repodata/primary: does not list temperature_report-1.0.0-1.aarch64.rpm"),
])
def test_a_repository_that_is_not_its_packages_fails(repository, tmp_path, change, fault):
    rpm, packages = repository
    change(rpm, tmp_path)
    code, said = checked(rpm, packages)
    assert code == 1 and fault in said


def test_a_package_of_another_architecture_fails(repository):
    rpm, packages = repository
    code, said = run("check", rpm, HOMEPAGE, "x86_64", *packages)
    assert code == 1 and "gives temperature_report-1.0.0-1.aarch64.rpm the name, version and architecture" in said
