# SPDX-License-Identifier: MIT
#
# tools/release_check/provenance.py on a small release made here (release_folder.py), with
# its bill of materials: the statement is the same twice, holds, and names every file of the
# release but SHA256SUMS and itself, the commit, the source archive and the packages; each
# change below (a file added or changed after, a subject dropped, another commit, another
# builder) fails the check, naming it.
import json
import os
import platform
import subprocess
import sys

import pytest

from release_folder import DEB, STATIC, TOP, ZIP, dpkg_database, made

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
PACKAGE_INFO = os.path.join(ROOT, "package_info.txt")


def run(tool, *arguments):
    return subprocess.run([sys.executable, "-m", f"release_check.{tool}", *map(str, arguments)],
                          capture_output=True, text=True, check=False)


@pytest.fixture(name="release")
def made_release(tmp_path, monkeypatch):
    monkeypatch.setenv("DPKG_ADMINDIR", dpkg_database(tmp_path / "dpkg"))
    folder = tmp_path / "release"
    folder.mkdir()
    lists = made(folder)
    assert run("sbom", "write", folder / f"{TOP}.cdx.json", folder, PACKAGE_INFO, *lists).returncode == 0
    (folder / "SHA256SUMS").write_text("written last\n")
    statement = folder / f"{TOP}.intoto.json"
    assert run("provenance", "write", statement, folder, PACKAGE_INFO).returncode == 0
    return folder, statement


def checked(statement, folder):
    result = run("provenance", "check", statement, folder, PACKAGE_INFO)
    return result.returncode, result.stdout + result.stderr


def test_the_statement_is_the_same_twice_names_the_release_and_holds(release, tmp_path):
    folder, statement = release
    first = statement.read_bytes()
    assert run("provenance", "write", statement, folder, PACKAGE_INFO).returncode == 0
    assert statement.read_bytes() == first
    assert checked(statement, folder)[0] == 0
    document = json.loads(first)
    assert (document["_type"], document["predicateType"]) == (
        "https://in-toto.io/Statement/v1", "https://slsa.dev/provenance/v1")
    assert [subject["name"] for subject in document["subject"]] == sorted(
        [DEB, f"{TOP}.buildinfo", f"{TOP}.cdx.json", f"{TOP}.tar.gz", STATIC, ZIP])
    definition = document["predicate"]["buildDefinition"]
    assert definition["externalParameters"]["commit"] == "1" * 40
    assert definition["externalParameters"]["sourceArchive"]["name"] == f"{TOP}.tar.gz"
    assert definition["internalParameters"] == {"SOURCE_DATE_EPOCH": "1700000000"}
    system = platform.freedesktop_os_release()
    assert {"uri": f"pkg:deb/debian/musl-dev@1.2.3-1?arch=amd64&distro={system['ID']}-{system['VERSION_ID']}",
            "name": "musl-dev:amd64"} in definition["resolvedDependencies"]
    assert definition["buildType"].endswith("/release-process/v1")


def rewritten(change):
    def edit(folder, statement):
        document = json.loads(statement.read_text())
        change(document)
        statement.write_text(json.dumps(document, indent=2) + "\n")
    return edit


CHANGES = [
    ("a file added after", lambda folder, statement: (folder / f"{ZIP}.sig").write_bytes(b"signature"),
     f"{ZIP}.sig: is not a subject of {TOP}.intoto.json"),
    ("a download changed after", lambda folder, statement: (folder / DEB).write_bytes(b"another"),
     f"{DEB}: its digest in {TOP}.intoto.json is not the file's"),
    ("a download gone", lambda folder, statement: os.remove(folder / STATIC),
     f"{STATIC}: is a subject of {TOP}.intoto.json, but no file of the release"),
    ("another commit", rewritten(lambda document: document["predicate"]["buildDefinition"]
                                 ["externalParameters"].update(commit="2" * 40)),
     f"{TOP}.intoto.json: its predicate is not the release's"),
    ("another builder", rewritten(lambda document: document["predicate"]["runDetails"].update(
        builder={"id": "https://example.org/ci"})), f"{TOP}.intoto.json: its predicate is not the release's"),
]


@pytest.mark.parametrize("name, change, fault", CHANGES, ids=[case[0] for case in CHANGES])
def test_each_change_fails_naming_it(release, name, change, fault):
    folder, statement = release
    change(folder, statement)
    code, said = checked(statement, folder)
    assert code == 1, name
    assert fault in said.splitlines(), said
