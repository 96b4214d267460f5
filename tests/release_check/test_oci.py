# SPDX-License-Identifier: MIT
#
# tools/release_check/oci.py on images made here of two versions' stand-in static tarballs,
# for two platforms: the layout is the same twice, names each version and latest, the newest,
# and holds; each fault below, in an image or in the layout, fails the check, naming it; an
# image unpacks to its tarball's files; an archive of the layout holds to it.
import gzip
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile

import pytest

from release_folder import tarball

TOOL = ["-m", "release_check.oci"]
PLATFORMS = {"linux-x86_64": ("linux/amd64", "amd64"), "linux-aarch64": ("linux/arm64/v8", "arm64")}
VERSIONS = ["1.0.0", "1.0.1"]


def run(*arguments):
    result = subprocess.run([sys.executable, *TOOL, *map(str, arguments)], capture_output=True, text=True,
                            check=False)
    return result.returncode, result.stdout + result.stderr


def files_of(version, name):
    return {"LICENSE": (0o644, b"MIT\n"), "bin/temperature_report": (0o755, f"{version} {name}\n".encode())}


def layer(files):
    """A gzipped layer of FILES and the folders that lead to them, owned by root."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as archive:
        folders = sorted({os.path.dirname(name) for name in files} - {""})
        for name in folders:
            member = tarfile.TarInfo(name)
            member.type, member.mode = tarfile.DIRTYPE, 0o755
            archive.addfile(member)
        for name, (mode, content) in sorted(files.items()):
            member = tarfile.TarInfo(name)
            member.mode, member.size = mode, len(content)
            archive.addfile(member, io.BytesIO(content))
    return gzip.compress(data.getvalue(), mtime=0)


def blob(layout, data, media_type):
    digest = hashlib.sha256(data).hexdigest()
    (layout / "blobs" / "sha256" / digest).write_bytes(data)
    return {"mediaType": media_type, "digest": f"sha256:{digest}", "size": len(data)}


def source_layout(folder, change=None):
    """A layout as umoci leaves it: an image tagged VERSION-NAME for each version and platform;
    CHANGE(version, name, files, config) may alter one before it is written."""
    layout = folder / "source"
    (layout / "blobs" / "sha256").mkdir(parents=True)
    (layout / "oci-layout").write_text('{"imageLayoutVersion":"1.0.0"}')
    tagged = []
    for version in VERSIONS:
        for name, (platform, architecture) in PLATFORMS.items():
            files = files_of(version, name)
            config = {"architecture": architecture, "os": "linux",
                      "config": {"Entrypoint": ["/bin/temperature_report"]}}
            if change:
                change(version, name, files, config)
            manifest = {"schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json",
                        "config": blob(layout, json.dumps(config).encode(), "application/vnd.oci.image.config.v1+json"),
                        "layers": [blob(layout, layer(files), "application/vnd.oci.image.layer.v1.tar+gzip")],
                        "annotations": {"org.opencontainers.image.version": version}}
            descriptor = blob(layout, json.dumps(manifest).encode(), "application/vnd.oci.image.manifest.v1+json")
            tagged.append({**descriptor, "annotations": {"org.opencontainers.image.ref.name": f"{version}-{name}"}})
    (layout / "index.json").write_text(json.dumps({"schemaVersion": 2, "manifests": tagged}))
    return layout


def published(folder, change=None):
    out = folder / "layout"
    entries = [f"{version}-{name}={platform}" for version in VERSIONS for name, (platform, _) in PLATFORMS.items()]
    assert run("layout", source_layout(folder, change), out, VERSIONS[-1], *entries)[0] == 0
    return out


def tarballs(folder):
    arguments = [f"{version}={','.join(platform for platform, _ in PLATFORMS.values())}" for version in VERSIONS]
    for version in VERSIONS:
        for name, (platform, _) in PLATFORMS.items():
            path = folder / f"temperature_report-{version}-{name}.tar.gz"
            if not path.exists():
                top = f"temperature_report-{version}-{name}"
                tarball(path, {f"{top}/{file}": entry for file, entry in files_of(version, name).items()})
            arguments.append(f"{version}@{platform}={path}")
    return arguments


def checked(folder, layout, newest=VERSIONS[-1]):
    return run("check", layout, newest, *tarballs(folder))


def test_the_layout_is_the_same_twice_names_each_version_and_latest_and_holds(tmp_path):
    first = published(tmp_path / "first")
    second = published(tmp_path / "second")
    assert sorted(os.listdir(first / "blobs" / "sha256")) == sorted(os.listdir(second / "blobs" / "sha256"))
    assert (first / "index.json").read_bytes() == (second / "index.json").read_bytes()
    top = json.loads((first / "index.json").read_bytes())
    names = {entry["annotations"]["org.opencontainers.image.ref.name"]: entry["digest"] for entry in top["manifests"]}
    assert sorted(names) == ["1.0.0", "1.0.1", "latest"] and names["latest"] == names["1.0.1"]
    index = json.loads((first / "blobs" / "sha256" / names["1.0.1"].split(":")[1]).read_bytes())
    assert [image["platform"] for image in index["manifests"]] == [
        {"os": "linux", "architecture": "amd64"}, {"os": "linux", "architecture": "arm64", "variant": "v8"}]
    assert index["annotations"] == {"org.opencontainers.image.version": "1.0.1"}
    assert checked(tmp_path, first) == (0, f"{first}: holds the images of 1.0.0, 1.0.1\n")


def extra_file(version, name, files, config):
    if (version, name) == ("1.0.1", "linux-aarch64"):
        files["etc/passwd"] = (0o644, b"root::0:0::/:/bin/sh\n")


def another_mode(version, name, files, config):
    if (version, name) == ("1.0.0", "linux-x86_64"):
        files["bin/temperature_report"] = (0o4755, files["bin/temperature_report"][1])


def another_program(version, name, files, config):
    if (version, name) == ("1.0.1", "linux-x86_64"):
        files["bin/temperature_report"] = (0o755, b"1.0.0 linux-x86_64\n")


def another_architecture(version, name, files, config):
    if name == "linux-aarch64":
        config["architecture"] = "amd64"


def another_entrypoint(version, name, files, config):
    config["config"]["Entrypoint"] = ["/bin/sh", "-c", "temperature_report"]


@pytest.mark.parametrize("change, fault", [
    (extra_file, "the image of 1.0.1 for linux/arm64/v8: its layer holds etc/passwd, which its tarball does not"),
    (another_mode, "the image of 1.0.0 for linux/amd64: its layer's bin/temperature_report is not its tarball's"),
    (another_program, "the image of 1.0.1 for linux/amd64: its layer's bin/temperature_report is not its tarball's"),
    (another_architecture, "the image of 1.0.0 for linux/arm64/v8: its config says"),
    (another_entrypoint, "the image of 1.0.1 for linux/amd64: its entrypoint is ['/bin/sh', '-c', 'temperature_report']"),
])
def test_an_image_that_is_not_its_tarball_fails(tmp_path, change, fault):
    code, said = checked(tmp_path, published(tmp_path, change))
    assert code == 1 and f"FAILED: {fault}" in said


def latest_is_older(layout):
    top = json.loads((layout / "index.json").read_bytes())
    older = next(entry for entry in top["manifests"] if entry["annotations"]["org.opencontainers.image.ref.name"] == "1.0.0")
    for entry in top["manifests"]:
        if entry["annotations"]["org.opencontainers.image.ref.name"] == "latest":
            entry.update({key: older[key] for key in ("digest", "size")})
    (layout / "index.json").write_text(json.dumps(top))


def index_changed(layout):
    top = json.loads((layout / "index.json").read_bytes())
    digest = next(entry["digest"] for entry in top["manifests"]
                  if entry["annotations"]["org.opencontainers.image.ref.name"] == "1.0.0")
    path = layout / "blobs" / "sha256" / digest.split(":")[1]
    path.write_bytes(path.read_bytes().replace(b"arm64", b"arm32"))


def stray_blob(layout):
    (layout / "blobs" / "sha256" / ("0" * 64)).write_bytes(b"")


def version_dropped(layout):
    top = json.loads((layout / "index.json").read_bytes())
    top["manifests"] = [entry for entry in top["manifests"]
                        if entry["annotations"]["org.opencontainers.image.ref.name"] != "1.0.0"]
    (layout / "index.json").write_text(json.dumps(top))


@pytest.mark.parametrize("change, fault", [
    (latest_is_older, "index.json: its latest is not 1.0.1, the newest version"),
    (index_changed, "the index of 1.0.0: cannot be read: the blob sha256:"),
    (stray_blob, f"blobs/sha256/{'0' * 64}: is named by no index of the layout"),
    (version_dropped, "index.json: does not name 1.0.0"),
])
def test_a_layout_changed_after_fails(tmp_path, change, fault):
    layout = published(tmp_path)
    change(layout)
    code, said = checked(tmp_path, layout)
    assert code == 1 and f"FAILED: {fault}" in said


def test_a_platform_missing_from_an_index_fails(tmp_path):
    layout = published(tmp_path)
    arguments = [argument.replace("=linux/amd64,linux/arm64/v8", "=linux/amd64,linux/arm64/v8,linux/s390x")
                 for argument in tarballs(tmp_path)]
    code, said = run("check", layout, "1.0.1", *arguments)
    assert code == 1 and "FAILED: the index of 1.0.1: lists the platforms" in said


def test_an_image_unpacks_to_its_tarballs_files(tmp_path):
    layout = published(tmp_path)
    assert run("unpack", layout, "latest", "linux/arm64/v8", tmp_path / "image")[0] == 0
    program = tmp_path / "image" / "bin" / "temperature_report"
    assert program.read_bytes() == b"1.0.1 linux-aarch64\n" and program.stat().st_mode & 0o777 == 0o755
    assert run("unpack", layout, "latest", "linux/s390x", tmp_path / "other") == (
        2, "oci.py: the index latest holds 0 images for linux/s390x, not one\n")


def test_an_archive_holds_its_layout_and_nothing_else(tmp_path):
    if shutil.which("tar") is None:
        pytest.skip("tar is not installed (Debian package tar)")
    layout = published(tmp_path)
    archive = tmp_path / "layout.tar"
    subprocess.run(["tar", "-cf", archive, "-C", layout, "."], check=True)
    assert run("archive", archive, layout)[0] == 0
    (layout / "extra").write_text("")
    code, said = run("archive", archive, layout)
    assert code == 1 and "FAILED: layout.tar: lacks extra" in said
