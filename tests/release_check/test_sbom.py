# SPDX-License-Identifier: MIT
#
# tools/release_check/sbom.py on a small release made here (release_folder.py), with a dpkg
# database of its own: the document it writes is the same twice, holds, is made again for a
# signed program as written of it, and says what each
# download holds, what its program embeds, under which licence, and what it needs, with each
# Debian package's architecture, system and source, and the graph of them all; CycloneDX's
# own validator takes it and refuses a licence that is no SPDX id; each change below (a notice
# missing or of its own, a download changed after, a component missing, added or of another
# version, a package that no .buildinfo lists, another time, a builder that the .buildinfo
# rules out) fails the check, naming it.
import json
import os
import platform
import shutil
import subprocess
import sys
import zipfile

import pytest

from release_check import sbom as sbom_module
from release_folder import DEB, STATIC, TOP, VERSION, ZIP, dpkg_database, made, zipped

HERE = os.path.dirname(__file__)
ROOT = os.path.join(HERE, "..", "..")
SBOM = ["-m", "release_check.sbom"]
VALIDATOR = os.path.join(ROOT, "tools", "release_check", "cyclonedx")
PACKAGE_INFO = os.path.join(ROOT, "package_info.txt")
DOWNLOADS = [STATIC, ZIP, DEB]


def run(*arguments):
    return subprocess.run([sys.executable, *SBOM, *map(str, arguments)], capture_output=True, text=True,
                          check=False)


def checked(sbom, folder, downloads=DOWNLOADS):
    result = run("check", sbom, folder, PACKAGE_INFO, *downloads)
    return result.returncode, result.stdout + result.stderr


@pytest.fixture(name="release")
def made_release(tmp_path, monkeypatch):
    monkeypatch.setenv("DPKG_ADMINDIR", dpkg_database(tmp_path / "dpkg"))
    folder = tmp_path / "release"
    folder.mkdir()
    lists = made(folder)
    sbom = folder / f"{TOP}.cdx.json"
    assert run("write", sbom, folder, PACKAGE_INFO, *lists).returncode == 0
    return folder, lists, sbom


def components(within):
    for component in within.get("components", []):
        yield component
        yield from components(component)


def by_reference(document):
    return {component["bom-ref"]: component for component in components(document)}


def test_the_document_is_the_same_twice_says_what_is_inside_and_holds(release, tmp_path):
    folder, lists, sbom = release
    again = tmp_path / "again.cdx.json"
    assert run("write", again, folder, PACKAGE_INFO, *lists).returncode == 0
    assert again.read_bytes() == sbom.read_bytes()
    assert checked(sbom, folder)[0] == 0
    document = json.loads(sbom.read_text())
    assert document["metadata"]["timestamp"] == "2023-11-14T22:13:20Z"
    found = by_reference(document)
    static_program = f"{STATIC}#{TOP}-linux-x86_64/bin/temperature_report"
    musl = found[f"{static_program}#musl-dev:amd64"]
    assert (musl["name"], musl["version"], musl["licenses"]) == (
        "musl-dev", "1.2.3-1", [{"expression": "MIT AND LicenseRef-public-domain", "acknowledgement": "concluded"}])
    assert found[static_program]["cpe"] == f"cpe:2.3:a:temperature_report:temperature_report:{VERSION}:*:*:*:*:*:*:*"
    runtime = found[f"{ZIP}#{TOP}-win64/temperature_report.exe#gcc-mingw-w64-x86-64-win32"]
    assert runtime["licenses"] == [{"expression": "GPL-3.0-or-later WITH GCC-exception-3.1",
                                    "acknowledgement": "concluded"}]
    assert found[f"{ZIP}#{TOP}-win64/mingw-w64-x86-64-dev.copyright"]["type"] == "file"
    assert found[f"{DEB}#usr/bin/temperature_report#libc6-dev:amd64"]["licenses"] == [{"expression": "NOASSERTION"}]
    libc = found[f"{DEB}#requires#libc6"]
    assert (libc["scope"], "version" in libc) == ("required", False)
    assert libc["properties"] == [{"name": "temperature_report:requires", "value": "libc6 (>= 2.34)"},
                                  {"name": "temperature_report:versions", "value": "vers:deb/>=2.34"}]
    excluded = sorted(c["name"] for c in found.values() if c.get("scope") == "excluded")
    assert excluded == ["debian", "gcc-mingw-w64-x86-64-win32", "libc6-dev", "libgcc-12-dev", "mingw-w64-x86-64-dev",
                        "musl-dev"]
    source = found[f"{TOP}.tar.gz"]
    assert source["purl"] == f"pkg:generic/temperature_report@{VERSION}?file_name={TOP}.tar.gz"
    assert document["metadata"]["authors"] == [{"name": "The temperature_report developers",
                                                "email": "temperature-report@example.org"}]
    tools = [tool["name"] for tool in document["metadata"]["tools"]["components"]]
    assert tools == ["temperature_report release tools", "gcc-mingw-w64-x86-64-win32"]


def test_made_again_for_signed_files_it_is_the_document_written_of_them(release, tmp_path):
    folder, lists, sbom = release
    earlier = tmp_path / "earlier.cdx.json"
    shutil.copy(sbom, earlier)
    with zipfile.ZipFile(folder / ZIP) as archive:
        files = {entry.filename: (entry.external_attr >> 16 & 0o777, archive.read(entry))
                 for entry in archive.infolist()}
    program = f"{TOP}-win64/temperature_report.exe"
    files[program] = (files[program][0], files[program][1] + b"and its signature\n")
    zipped(folder / ZIP, files)
    rewritten = tmp_path / "rewritten.cdx.json"
    assert run("rewrite", rewritten, folder, PACKAGE_INFO, earlier, *DOWNLOADS).returncode == 0
    assert run("write", sbom, folder, PACKAGE_INFO, *lists).returncode == 0
    assert rewritten.read_bytes() == sbom.read_bytes() != earlier.read_bytes()
    earlier.write_text("{")
    result = run("rewrite", rewritten, folder, PACKAGE_INFO, earlier, *DOWNLOADS)
    assert result.returncode == 2 and "JSONDecodeError" in result.stderr, result.stderr


def test_each_debian_package_names_its_architecture_system_and_source(release):
    _, _, sbom = release
    found = by_reference(json.loads(sbom.read_text()))
    system = platform.freedesktop_os_release()
    distro = f"{system['ID']}-{system['VERSION_ID']}"
    assert found["builder#system"]["type"] == "operating-system"
    tool = found[f"{TOP}.buildinfo#gcc-mingw-w64-x86-64-win32"]
    assert tool["purl"] == f"pkg:deb/debian/gcc-mingw-w64-x86-64-win32@12.2.0-14%2Bdeb12u1%2B25.2%2Bb1?arch=amd64&distro={distro}"
    ancestor = tool["pedigree"]["ancestors"][0]
    assert (ancestor["name"], ancestor["version"], ancestor["purl"]) == (
        "gcc-mingw-w64", "25.2+b1", f"pkg:deb/debian/gcc-mingw-w64@25.2%2Bb1?arch=source&distro={distro}")
    headers = found[f"{ZIP}#{TOP}-win64/temperature_report.exe#mingw-w64-x86-64-dev"]
    assert headers["purl"] == f"pkg:deb/debian/mingw-w64-x86-64-dev@10.0.0-3?arch=all&distro={distro}"
    assert found[f"{DEB}#requires#libc6"]["purl"] == f"pkg:deb/debian/libc6?arch=amd64&distro={distro}"


def test_every_component_has_its_place_in_the_graph(release):
    _, _, sbom = release
    document = json.loads(sbom.read_text())
    graph = {entry["ref"]: entry["dependsOn"] for entry in document["dependencies"]}
    assert set(graph) == set(by_reference(document)) | {"temperature_report"}
    # Of a group of alternatives, the first that the .buildinfo lists; what it does not list
    # (musl) is no part of the graph.
    assert graph[f"{TOP}.buildinfo#musl-dev:amd64"] == [f"{TOP}.buildinfo#libc6-dev:amd64"]
    assert graph[f"{TOP}.buildinfo#gcc-mingw-w64-x86-64-win32"] == [f"{TOP}.buildinfo#mingw-w64-x86-64-dev"]
    static_program = f"{STATIC}#{TOP}-linux-x86_64/bin/temperature_report"
    assert graph[STATIC] == [static_program]
    assert graph[static_program] == [f"{static_program}#musl-dev:amd64"]
    assert graph[DEB] == [f"{DEB}#usr/bin/temperature_report", f"{DEB}#requires#libc6"]
    complete, = [part for part in document["compositions"] if part["aggregate"] == "complete"]
    assert sorted(complete["dependencies"]) == sorted(ref for ref in graph if ref.endswith(
        ("bin/temperature_report", "temperature_report.exe")))


@pytest.mark.parametrize("expression, fine", [
    ("MIT", True), ("GPL-3.0-or-later WITH GCC-exception-3.1", True), ("MIT AND LicenseRef-public-domain", True),
    ("Expat", False), ("MIT AND", False), ("LicenseRef-a b", False), ("GPL-3.0-or-later WITH MIT", False),
    ("mit", False), ("", False)])
def test_a_licence_is_an_spdx_expression_or_fails(expression, fine):
    assert (not list(sbom_module.spdx_faults(expression))) == fine


def test_the_table_gives_each_package_its_licence_and_refuses_a_row_that_is_no_spdx(tmp_path):
    assert sbom_module.licences()
    assert sbom_module.licence_of("musl-dev:armhf")[0]["expression"] == "MIT AND BSD-2-Clause AND LicenseRef-public-domain"
    assert sbom_module.licence_of("musl-dev:amd64")[0]["expression"] == "MIT AND LicenseRef-public-domain"
    assert sbom_module.licence_of("libc6-dev:amd64") == [{"expression": "NOASSERTION"}]
    table = tmp_path / "licences.txt"
    table.write_text("# a comment\nmusl-dev:*  MIT AND Expat\n")
    with pytest.raises(ValueError, match="licences.txt: the row of musl-dev:\\*: 'MIT AND Expat' is no SPDX expression"):
        sbom_module.licences(str(table))


def test_cyclonedx_validates_it_and_refuses_a_licence_that_is_no_spdx_id(release):
    if shutil.which("node") is None or not os.path.isdir(os.path.join(VALIDATOR, "node_modules")):
        pytest.skip(f"the CycloneDX validator is not installed: run npm ci in {VALIDATOR}")
    _, _, sbom = release
    validate = [shutil.which("node"), os.path.join(VALIDATOR, "validate.mjs"), str(sbom)]
    result = subprocess.run(validate, capture_output=True, text=True, check=False)
    assert (result.returncode, result.stdout) == (0, "is valid CycloneDX 1.6\n")
    document = json.loads(sbom.read_text())
    document["components"][0]["licenses"] = [{"license": {"id": "Expat"}}]
    sbom.write_text(json.dumps(document))
    result = subprocess.run(validate, capture_output=True, text=True, check=False)
    assert result.returncode == 1 and "/components/0/licenses/0/license/id" in result.stdout, result.stdout


def edited(change):
    def edit(folder, lists, sbom):
        document = json.loads(sbom.read_text())
        change(document)
        sbom.write_text(json.dumps(document, indent=2) + "\n")
    return edit


def written_without_notices(folder, lists, sbom):
    for name in (STATIC, ZIP):
        os.remove(folder / name)
    made(folder, notices=False)
    assert run("write", sbom, folder, PACKAGE_INFO, *lists).returncode == 0


def written_without_musl(folder, lists, sbom):
    (folder.parent / f"{STATIC}.embedded").write_text("")
    assert run("write", sbom, folder, PACKAGE_INFO, *lists).returncode == 0


def zip_changed(folder, lists, sbom):
    with open(folder / ZIP, "ab") as file:
        file.write(b"\0")


def removed(reference):
    return edited(lambda document: document.update(
        components=[c for c in document["components"] if c["bom-ref"] != reference]))


def set_embedded(field, value):
    def change(document):
        for component in components(document):
            if component["bom-ref"].endswith("#musl-dev:amd64"):
                if field == "package":
                    component["properties"] = [{"name": "temperature_report:package", "value": value}]
                else:
                    component[field] = value
    return edited(change)


def removed_from_program(download, package):
    def change(document):
        for component in components(document):
            if component["bom-ref"] == f"{download}#usr/bin/temperature_report":
                component["components"] = [library for library in component["components"]
                                           if not library["bom-ref"].endswith(f"#{package}")]
    return edited(change)


def set_built(package, field, value):
    def change(document):
        for component in components(document):
            if component["bom-ref"] == f"{TOP}.buildinfo#{package}":
                component[field] = value
    return edited(change)


CHANGES = [
    ("no notices", written_without_notices, [
        f"{STATIC}: lacks the notice of musl-dev, whose code its program embeds",
        f"{ZIP}: lacks the notice of mingw-w64-x86-64-dev, whose code its program embeds"]),
    ("a notice of what it does not embed", written_without_musl,
     [f"{STATIC}: holds the notice of musl-dev, whose code its program does not embed, as {TOP}.cdx.json says"]),
    ("a download changed after", zip_changed,
     [f"{TOP}.cdx.json: the hashes of its component {ZIP} is not the release's"]),
    ("a download missing", removed(DEB), [f"{TOP}.cdx.json: lacks the component {DEB}"]),
    ("a component of its own", edited(lambda document: document["components"].append(
        {"type": "library", "bom-ref": "hook", "name": "hook"})),
     [f"{TOP}.cdx.json: holds the component hook, which is no part of the release"]),
    ("an older musl", set_embedded("version", "1.2.2-1"),
     [f"{TOP}.cdx.json: the version of its component {STATIC}#{TOP}-linux-x86_64/bin/temperature_report"
      "#musl-dev:amd64 is not the release's"]),
    ("a package no .buildinfo lists", set_embedded("package", "musl-dev:i386"),
     [f"{TOP}.cdx.json: {STATIC}: its program embeds musl-dev:i386, which {TOP}.buildinfo does not list"]),
    ("another time", edited(lambda document: document["metadata"].update(timestamp="2030-01-01T00:00:00Z")),
     [f"{TOP}.cdx.json: its metadata is not the release's"]),
    ("an unqualified package of another architecture", set_built("mingw-w64-x86-64-dev", "purl",
                                                               "pkg:deb/debian/mingw-w64-x86-64-dev@10.0.0-3?arch=arm64"),
     [f"{TOP}.cdx.json: gives mingw-w64-x86-64-dev the architecture 'arm64', which {TOP}.buildinfo rules out"]),
    ("a qualified package of another architecture", set_built("musl-dev:amd64", "purl",
                                                             "pkg:deb/debian/musl-dev@1.2.3-1?arch=all"),
     [f"{TOP}.cdx.json: gives musl-dev:amd64 the architecture 'all', which {TOP}.buildinfo rules out"]),
    ("a source that is no Debian package", set_built("musl-dev:amd64", "pedigree",
                                                     {"ancestors": [{"name": "musl; rm -rf", "version": "1"}]}),
     [f"{TOP}.cdx.json: gives musl-dev:amd64 no source package as Debian names one"]),
    ("a build package left out", removed(f"{TOP}.buildinfo#libc6-dev:amd64"),
     [f"{TOP}.cdx.json: says nothing of libc6-dev:amd64, which {TOP}.buildinfo lists"]),
    ("another system", edited(lambda document: [component.update(name="fedora") for component in components(document)
                                                if component["bom-ref"] == "builder#system"]),
     [f"{TOP}.cdx.json: says the release was made on 'fedora', where {TOP}.buildinfo says Debian"]),
    ("another dependency", edited(lambda document: [entry.update(dependsOn=[]) for entry in document["dependencies"]
                                                    if entry["ref"] == f"{STATIC}"]),
     [f"{TOP}.cdx.json: its dependencies is not the release's"]),
    ("a .deb's program said to embed less", removed_from_program(DEB, "libgcc-12-dev:amd64"),
     [f"{TOP}.cdx.json: says that the program of {DEB} embeds libc6-dev:amd64, where a program linked with glibc"
      " embeds libc6-dev:amd64, libgcc-12-dev:amd64"]),
    ("another licence", set_embedded("licenses", [{"license": {"id": "MIT"}}]),
     [f"{TOP}.cdx.json: the licenses of its component {STATIC}#{TOP}-linux-x86_64/bin/temperature_report"
      "#musl-dev:amd64 is not the release's"]),
]


@pytest.mark.parametrize("name, change, faults", CHANGES, ids=[case[0] for case in CHANGES])
def test_each_change_fails_naming_it(release, name, change, faults):
    folder, lists, sbom = release
    change(folder, lists, sbom)
    code, said = checked(sbom, folder)
    assert code == 1, name
    for fault in faults:
        assert fault in said.splitlines(), said


def test_a_download_it_leaves_out_fails_and_what_cannot_be_read_is_status_2(release, tmp_path):
    folder, lists, sbom = release
    msi = f"{TOP}-win64.msi"
    shutil.copy(folder / ZIP, folder / msi)
    code, said = checked(sbom, folder, DOWNLOADS + [msi])
    assert code == 1 and f"{TOP}.cdx.json: lacks the component {msi}" in said.splitlines(), said
    (tmp_path / "broken.json").write_text("{")
    code, said = checked(tmp_path / "broken.json", folder)
    assert code == 2 and said.startswith("sbom.py: ") and "Traceback" not in said
    listed = folder.parent / f"{STATIC}.embedded"
    listed.write_text("musl-dev:s390x\n")
    result = run("write", tmp_path / "out.json", folder, PACKAGE_INFO, *lists)
    assert result.returncode == 2 and "musl-dev:s390x" in result.stderr
    assert not (tmp_path / "out.json").exists()
