# SPDX-License-Identifier: MIT
#
# The published container images: an OCI image layout (the OCI image specification 1.1) of
# one image per static target and version, a multi-architecture index of each version's, and
# index.json naming each version's index by its version, the newest's also as latest.
#   layout SOURCE OUT NEWEST TAG=PLATFORM...
#       copies from the layout SOURCE, in which TAG (VERSION-NAME) names the image of VERSION
#       for PLATFORM (os/architecture[/variant]), each image's manifest, config and layers
#       into the new layout OUT, writes each version's index, with its images' annotations,
#       and OUT's index.json; the layout's bytes follow from SOURCE's images alone
#   check LAYOUT NEWEST VERSION=PLATFORM,... VERSION@PLATFORM=TARBALL...
#       holds LAYOUT to that model: its index.json names the index of each VERSION and NEWEST's
#       as latest, and nothing else; each index holds one image for each of the version's
#       PLATFORMs, in that order; each image says its platform and version and runs
#       /bin/temperature_report, and has one layer, which holds the files of TARBALL, the
#       static tarball of that version and platform, below its top folder, each byte for
#       byte and with its mode, owned by root; each blob is the size and digest that names it, and the layout
#       holds no blob and no file that none of it names.
#   unpack LAYOUT NAME PLATFORM DEST
#       writes into DEST, which it makes, the files of the image for PLATFORM of the index
#       that index.json names NAME, each a regular file or folder inside DEST, as a user who
#       runs the image's program without a container engine would
#   archive ARCHIVE LAYOUT
#       holds the tar ARCHIVE to LAYOUT: the same files, byte for byte, and folders, and no
#       other member.
# Prints one line a fault, "FAILED: FILE: reason"; the status is 1 if any, 2 if the layout or a
# tarball cannot be read.
import gzip
import hashlib
import io
import json
import os
import sys
import tarfile

from .verdict import unlisted

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
REF_NAME = "org.opencontainers.image.ref.name"
ENTRYPOINT = ["/bin/temperature_report"]


def canonical(document):
    return json.dumps(document, sort_keys=True, separators=(",", ":")).encode()


def blob_path(layout, digest):
    algorithm, _, hexdigest = digest.partition(":")
    if algorithm != "sha256" or len(hexdigest) != 64 or not all(c in "0123456789abcdef" for c in hexdigest):
        raise ValueError(f"{digest!r} is no sha256 digest")
    return os.path.join(layout, "blobs", "sha256", hexdigest)


def read_blob(layout, descriptor):
    """The bytes of the blob that DESCRIPTOR names, held to its size and digest."""
    with open(blob_path(layout, descriptor["digest"]), "rb") as file:
        data = file.read()
    if len(data) != descriptor["size"]:
        raise ValueError(f"the blob {descriptor['digest']} is {len(data)} bytes, not {descriptor['size']}")
    if "sha256:" + hashlib.sha256(data).hexdigest() != descriptor["digest"]:
        raise ValueError(f"the blob {descriptor['digest']} does not have that digest")
    return data


def write_blob(layout, media_type, data, **fields):
    digest = "sha256:" + hashlib.sha256(data).hexdigest()
    with open(blob_path(layout, digest), "wb") as file:
        file.write(data)
    return {"mediaType": media_type, "digest": digest, "size": len(data), **fields}


def platform_of(text):
    os_name, architecture, *variant = text.split("/")
    return {"os": os_name, "architecture": architecture, **({"variant": variant[0]} if variant else {})}


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def make_layout(source, out, newest, entries):
    with open(os.path.join(source, "index.json"), encoding="utf-8") as file:
        tagged = {descriptor["annotations"][REF_NAME]: descriptor
                  for descriptor in json.load(file)["manifests"]}
    os.makedirs(os.path.join(out, "blobs", "sha256"))
    with open(os.path.join(out, "oci-layout"), "wb") as file:
        file.write(canonical({"imageLayoutVersion": "1.0.0"}))
    images = {}
    for entry in entries:
        tag, _, platform = entry.partition("=")
        version = tag.split("-", 1)[0]
        descriptor = tagged[tag]
        data = read_blob(source, descriptor)
        manifest = json.loads(data)
        for blob in [manifest["config"], *manifest["layers"]]:
            write_blob(out, blob["mediaType"], read_blob(source, blob))
        write_blob(out, MANIFEST, data)
        images.setdefault(version, []).append(
            {"mediaType": MANIFEST, "digest": descriptor["digest"], "size": descriptor["size"],
             "platform": platform_of(platform)})
        images[version][-1]["annotations"] = manifest["annotations"]
    top = []
    for version in sorted(images, key=version_key):
        annotations = images[version][0]["annotations"]
        for image in images[version]:
            del image["annotations"]
        index = write_blob(out, INDEX, canonical(
            {"schemaVersion": 2, "mediaType": INDEX, "manifests": images[version],
             "annotations": annotations}))
        names = [version] + (["latest"] if version == newest else [])
        top += [{**index, "annotations": {REF_NAME: name}} for name in names]
    with open(os.path.join(out, "index.json"), "wb") as file:
        file.write(canonical({"schemaVersion": 2, "mediaType": INDEX, "manifests": top}))


def tarball_files(path):
    """What an image of a static tarball holds: the tarball's files below its top folder, and
    the folders that lead to them, 0755: name to (mode, bytes, or None for a folder)."""
    files = {}
    with tarfile.open(path, "r:gz") as archive:
        for member in archive:
            _, _, name = member.name.partition("/")
            name = name.rstrip("/")
            if name:
                files[name] = (member.mode, archive.extractfile(member).read() if member.isfile() else None)
                while "/" in name:
                    name = name.rsplit("/", 1)[0]
                    files.setdefault(name, (0o755, None))
    return files


def layer_faults(data, expected):
    faults = []
    found = {}
    with tarfile.open(fileobj=io.BytesIO(gzip.decompress(data)), mode="r:") as layer:
        for member in layer:
            name = member.name.removeprefix("./").rstrip("/")
            if name in ("", "."):
                continue
            if not (member.isfile() or member.isdir()):
                faults.append(f"its layer holds {name}, which is neither a file nor a folder")
                continue
            if (member.uid, member.gid) != (0, 0):
                faults.append(f"its layer's {name} is owned by {member.uid}:{member.gid}, not root")
            found[name] = (member.mode, layer.extractfile(member).read() if member.isfile() else None)
    for name in sorted(set(found) | set(expected)):
        if name not in found:
            faults.append(f"its layer lacks {name}")
        elif name not in expected:
            faults.append(f"its layer holds {name}, which its tarball does not")
        elif found[name] != expected[name]:
            faults.append(f"its layer's {name} is not its tarball's, byte for byte and with its mode")
    return faults


def check(layout, newest, platforms, tarballs):
    """PLATFORMS: version to its platforms; TARBALLS: (version, platform) to the tarball."""
    faults = []
    named = {"oci-layout", "index.json"}

    def fail(where, reason):
        faults.append(f"FAILED: {where}: {reason}")

    def blob(descriptor, media_type):
        if descriptor.get("mediaType") != media_type:
            raise ValueError(f"{descriptor.get('digest')} is a {descriptor.get('mediaType')}, not a {media_type}")
        named.add(os.path.relpath(blob_path(layout, descriptor["digest"]), layout))
        return read_blob(layout, descriptor)

    with open(os.path.join(layout, "oci-layout"), "rb") as file:
        if json.loads(file.read()) != {"imageLayoutVersion": "1.0.0"}:
            fail("oci-layout", "is not the layout version 1.0.0")
    with open(os.path.join(layout, "index.json"), "rb") as file:
        top = json.loads(file.read())
    names = {}
    for descriptor in top.get("manifests", []):
        name = descriptor.get("annotations", {}).get(REF_NAME)
        names.setdefault(name, []).append(descriptor)
    expected_names = set(platforms) | {"latest"}
    for name in sorted(set(names) ^ expected_names, key=str):
        fail("index.json", f"names {name}, no version given" if name in names else f"does not name {name}")
    for name, descriptors in names.items():
        if len(descriptors) > 1:
            fail("index.json", f"names {name} {len(descriptors)} times")
    if "latest" in names and newest in names and names["latest"][0]["digest"] != names[newest][0]["digest"]:
        fail("index.json", f"its latest is not {newest}, the newest version")
    for version in sorted(set(platforms) & set(names), key=version_key):
        where = f"the index of {version}"
        try:
            index = json.loads(blob(names[version][0], INDEX))
            listed = [image.get("platform") for image in index["manifests"]]
            wanted = [platform_of(platform) for platform in platforms[version]]
            if listed != wanted:
                fail(where, f"lists the platforms {listed}, not those of the static targets, {wanted}")
            for image in index["manifests"]:
                platform = image["platform"]
                text = "/".join(platform[key] for key in ("os", "architecture", "variant") if key in platform)
                faults += check_image(blob, f"the image of {version} for {text}", image,
                                      version, platform, tarballs.get((version, text)))
        except (KeyError, TypeError, ValueError, OSError) as error:
            fail(where, f"cannot be read: {error}")
    for name in unlisted(layout, named):
        fail(name, "is named by no index of the layout")
    return faults


def check_image(blob, where, descriptor, version, platform, tarball):
    faults = []
    try:
        manifest = json.loads(blob(descriptor, MANIFEST))
        config = json.loads(blob(manifest["config"], CONFIG))
        said = {"os": config.get("os"), "architecture": config.get("architecture")}
        wanted = {key: platform[key] for key in ("os", "architecture")}
        if said != wanted:
            faults.append(f"its config says {said}, not {wanted}")
        if config.get("config", {}).get("Entrypoint") != ENTRYPOINT:
            faults.append(f"its entrypoint is {config.get('config', {}).get('Entrypoint')}, not {ENTRYPOINT}")
        if manifest.get("annotations", {}).get("org.opencontainers.image.version") != version:
            faults.append(f"its manifest does not say the version {version}")
        if len(manifest["layers"]) != 1:
            faults.append(f"has {len(manifest['layers'])} layers, not one")
        elif tarball is None:
            faults.append("has no static tarball of its platform in the releases given")
        else:
            faults += layer_faults(blob(manifest["layers"][0], LAYER), tarball_files(tarball))
    except (KeyError, TypeError, ValueError, OSError, tarfile.TarError, EOFError) as error:
        faults.append(f"cannot be read: {error}")
    return [f"FAILED: {where}: {fault}" for fault in faults]


def archive_faults(path, layout):
    where = os.path.basename(path)
    found = {}
    with tarfile.open(path, "r:") as archive:
        for member in archive:
            name = os.path.normpath(member.name)
            if member.isfile():
                found[name] = archive.extractfile(member).read()
            elif member.isdir():
                found[name] = None
            else:
                found[name] = "not a file"
    wanted = {".": None}
    for folder, folders, files in os.walk(layout):
        for name in folders:
            wanted[os.path.relpath(os.path.join(folder, name), layout)] = None
        for name in files:
            wanted[os.path.relpath(os.path.join(folder, name), layout)] = read_file(os.path.join(folder, name))
    return [f"FAILED: {where}: " + (f"lacks {name}" if name not in found else
                                    f"holds {name}, which the layout does not" if name not in wanted else
                                    f"holds another {name} than the layout's")
            for name in sorted(set(found) | set(wanted)) if found.get(name, 0) != wanted.get(name, 0)]


def unpack(layout, name, platform, dest):
    with open(os.path.join(layout, "index.json"), "rb") as file:
        named = [descriptor for descriptor in json.loads(file.read())["manifests"]
                 if descriptor.get("annotations", {}).get(REF_NAME) == name]
    if len(named) != 1:
        raise ValueError(f"index.json names {name} {len(named)} times, not once")
    images = [image for image in json.loads(read_blob(layout, named[0]))["manifests"]
              if image.get("platform") == platform_of(platform)]
    if len(images) != 1:
        raise ValueError(f"the index {name} holds {len(images)} images for {platform}, not one")
    manifest = json.loads(read_blob(layout, images[0]))
    os.mkdir(dest)
    for layer in manifest["layers"]:
        with tarfile.open(fileobj=io.BytesIO(read_blob(layout, layer)), mode="r:gz") as archive:
            for member in archive:
                path = os.path.normpath(member.name)
                if path.startswith("..") or os.path.isabs(path) or not (member.isfile() or member.isdir()):
                    raise ValueError(f"the layer {layer['digest']} holds {member.name!r}, no file or folder inside it")
                if member.isdir():
                    os.makedirs(os.path.join(dest, path), exist_ok=True)
                else:
                    with open(os.path.join(dest, path), "wb") as file:
                        file.write(archive.extractfile(member).read())
                os.chmod(os.path.join(dest, path), member.mode & 0o755)


def read_file(path):
    with open(path, "rb") as file:
        return file.read()


def main(argv):
    try:
        if len(argv) == 6 and argv[1] == "unpack":
            unpack(*argv[2:])
            return 0
        if len(argv) == 4 and argv[1] == "archive":
            faults = archive_faults(argv[2], argv[3])
            print("\n".join(faults) if faults else f"{argv[2]}: the layout {argv[3]}")
            return 1 if faults else 0
        if len(argv) >= 5 and argv[1] == "layout":
            make_layout(argv[2], argv[3], argv[4], argv[5:])
            return 0
        if len(argv) >= 4 and argv[1] == "check":
            platforms, tarballs = {}, {}
            for argument in argv[4:]:
                key, _, value = argument.partition("=")
                if "@" in key:
                    tarballs[tuple(key.split("@", 1))] = value
                else:
                    platforms[key] = value.split(",")
            faults = check(argv[2], argv[3], platforms, tarballs)
            print("\n".join(faults) if faults else f"{argv[2]}: holds the images of {', '.join(platforms)}")
            return 1 if faults else 0
    except (OSError, ValueError, KeyError, tarfile.TarError) as error:
        print(f"oci.py: {error}", file=sys.stderr)
        return 2
    print("usage: oci.py layout SOURCE OUT NEWEST TAG=PLATFORM...\n"
          "       oci.py check LAYOUT NEWEST VERSION=PLATFORM,... VERSION@PLATFORM=TARBALL...\n"
          "       oci.py unpack LAYOUT NAME PLATFORM DEST\n"
          "       oci.py archive ARCHIVE LAYOUT", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
