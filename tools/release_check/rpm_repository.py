# SPDX-License-Identifier: MIT
#
# The published RPM repository: rpm/, the packages, their repodata, the metalink and the .repo
# file.
#   check RPM HOMEPAGE ARCHITECTURES PACKAGE...
#       holds RPM to what the RPM packages PACKAGE give it: repodata/repomd.xml names primary,
#       filelists and other, each with its size and SHA-256, packed and unpacked; primary
#       lists each PACKAGE of ARCHITECTURES (comma-separated), with its name, architecture,
#       version, size and SHA-256, at its own name, and the repository holds it byte for
#       byte; filelists and other describe those packages and no other; metalink.xml names
#       repomd.xml, its size, SHA-256 and SHA-512, its time, and HOMEPAGE/rpm/ as the one place
#       to fetch it from; temperature_report.repo is the repository of the metalink
#       HOMEPAGE/rpm/metalink.xml with gpgcheck and repo_gpgcheck on, its metadata asked for
#       again after 6 hours, and the key HOMEPAGE/KEYS; and nothing else is there but
#       repomd.xml.asc, whose signatures the caller judges.
#   metalink REPOMD TIME URL OUT
#       writes to OUT the metalink of the repomd.xml REPOMD, made at TIME (seconds since the
#       epoch), to be fetched from URL.  dnf takes from a mirror only the repomd.xml that the
#       metalink names: served from the project's own host, it keeps a mirror that serves an
#       older tree, frozen or rolled back, from holding dnf back.
# Prints one line a fault, "FAILED: FILE: reason"; the status is 1 if any, 2 if a PACKAGE
# cannot be read.
import configparser
import gzip
import hashlib
import os
import sys
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape

from .verdict import unlisted

REPO = "{http://linux.duke.edu/metadata/repo}"
COMMON = "{http://linux.duke.edu/metadata/common}"
TYPES = ["primary", "filelists", "other"]
NAMED = {"repodata/repomd.xml", "repodata/repomd.xml.asc", "metalink.xml", "temperature_report.repo"}
METALINK = "{http://www.metalinker.org/}"
MIRROR_MANAGER = "http://fedorahosted.org/mirrormanager"
METALINK_HASHES = ("sha256", "sha512")


def read(path):
    with open(path, "rb") as file:
        return file.read()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def repo_file(homepage):
    return {"name": "temperature_report", "metalink": f"{homepage}rpm/metalink.xml", "enabled": "1",
            "gpgcheck": "1", "repo_gpgcheck": "1", "metadata_expire": "6h", "gpgkey": f"{homepage}KEYS"}


def metalink(repomd, timestamp, url):
    """The metalink, in the form that dnf reads from Fedora's mirror manager, of the repomd.xml
    REPOMD, made at TIMESTAMP, to be fetched from URL alone."""
    hashes = "".join(f'    <hash type="{name}">{hashlib.new(name, repomd).hexdigest()}</hash>\n'
                     for name in METALINK_HASHES)
    return (f'<?xml version="1.0" encoding="utf-8"?>\n'
            f'<metalink version="3.0" xmlns="{METALINK[1:-1]}" xmlns:mm0="{MIRROR_MANAGER}" type="dynamic">\n'
            f' <files>\n  <file name="repomd.xml">\n   <mm0:timestamp>{timestamp}</mm0:timestamp>\n'
            f'   <size>{len(repomd)}</size>\n   <verification>\n{hashes}   </verification>\n'
            f'   <resources maxconnections="1">\n'
            f'    <url protocol="{url.split(":")[0]}" type="{url.split(":")[0]}" preference="100">{escape(url)}</url>\n'
            f'   </resources>\n  </file>\n </files>\n</metalink>\n').encode()


def metalink_faults(document, repomd, homepage):
    """Why the metalink DOCUMENT does not name the repomd.xml REPOMD, at its own time, to be
    fetched from HOMEPAGE/rpm/ alone."""
    root = ElementTree.fromstring(document)
    files = root.findall(f"{METALINK}files/{METALINK}file")
    if root.tag != f"{METALINK}metalink" or [file.get("name") for file in files] != ["repomd.xml"]:
        return ["names other files than repomd.xml"]
    file = files[0]
    faults = []
    timestamp = ElementTree.fromstring(repomd).findtext(f"{REPO}revision")
    if file.findtext(f"{{{MIRROR_MANAGER}}}timestamp") != timestamp:
        faults.append(f"gives repomd.xml another time than its revision, {timestamp}")
    hashes = {hash_.get("type"): hash_.text for hash_ in file.iter(f"{METALINK}hash")}
    wanted = {name: hashlib.new(name, repomd).hexdigest() for name in METALINK_HASHES}
    if file.findtext(f"{METALINK}size") != str(len(repomd)) or hashes != wanted:
        faults.append("does not give the size, SHA-256 and SHA-512 of repomd.xml")
    urls = [url.text for url in file.iter(f"{METALINK}url")]
    if urls != [f"{homepage}rpm/repodata/repomd.xml"]:
        faults.append(f"names {urls}, not {homepage}rpm/repodata/repomd.xml alone")
    return faults


def check(rpm, homepage, architectures, packages):
    faults = []

    def fail(where, reason):
        faults.append(f"FAILED: rpm/{where}: {reason}")

    by_name = {os.path.basename(path): path for path in packages}
    named = set(NAMED)
    repomd_bytes = read(os.path.join(rpm, "repodata", "repomd.xml"))
    repomd = ElementTree.fromstring(repomd_bytes)
    try:
        for fault in metalink_faults(read(os.path.join(rpm, "metalink.xml")), repomd_bytes, homepage):
            fail("metalink.xml", fault)
    except (OSError, ElementTree.ParseError) as error:
        fail("metalink.xml", f"cannot be read: {error}")
    data = {}
    for entry in repomd.iter(f"{REPO}data"):
        kind = entry.get("type")
        href = entry.find(f"{REPO}location").get("href")
        named.add(href)
        if kind not in TYPES or kind in data:
            fail("repodata/repomd.xml", f"names {href} as {kind}, no part of this repository")
            continue
        try:
            packed = read(os.path.join(rpm, href))
            unpacked = gzip.decompress(packed)
        except (OSError, EOFError) as error:
            fail("repodata/repomd.xml", f"names {href}, which cannot be read: {error}")
            continue
        said = [entry.findtext(f"{REPO}{field}") for field in ("size", "checksum", "open-size", "open-checksum")]
        if said != [str(len(packed)), sha256(packed), str(len(unpacked)), sha256(unpacked)]:
            fail(href, "is not the size and SHA-256 that repomd.xml gives it, packed and unpacked")
        data[kind] = ElementTree.fromstring(unpacked)
    for kind in TYPES:
        if kind not in data:
            fail("repodata/repomd.xml", f"names no {kind}")
    listed = {}
    for package in data["primary"].iter(f"{COMMON}package") if "primary" in data else []:
        href = package.find(f"{COMMON}location").get("href")
        named.add(href)
        listed[href] = package.findtext(f"{COMMON}checksum")
        faults += package_faults(rpm, href, package, by_name, architectures)
    for name in sorted(set(by_name) - set(listed)):
        fail("repodata/primary", f"does not list {name}")
    for kind in ("filelists", "other"):
        ids = sorted(package.get("pkgid") for package in data[kind]) if kind in data else []
        if kind in data and ids != sorted(listed.values()):
            fail(f"repodata/{kind}", "describes other packages than primary lists")
    parser = configparser.ConfigParser(interpolation=None)
    try:
        parser.read_string(read(os.path.join(rpm, "temperature_report.repo")).decode())
        if parser.sections() != ["temperature_report"] or dict(parser["temperature_report"]) != repo_file(homepage):
            fail("temperature_report.repo", f"is not the repository {repo_file(homepage)}")
    except (OSError, UnicodeDecodeError, configparser.Error) as error:
        fail("temperature_report.repo", f"cannot be read: {error}")
    for name in unlisted(rpm, named):
        fail(name, "is listed by no index of the repository")
    return faults


def package_faults(rpm, href, package, by_name, architectures):
    if href not in by_name:
        return [f"FAILED: rpm/repodata/primary: lists {href!r}, which is no RPM package of the releases"]
    faults = []
    data = read(by_name[href])
    version = package.find(f"{COMMON}version")
    said = (package.findtext(f"{COMMON}name"), version.get("ver"), version.get("rel"),
            package.findtext(f"{COMMON}arch"))
    if f"{said[0]}-{said[1]}-{said[2]}.{said[3]}.rpm" != href or said[3] not in architectures:
        faults.append(f"gives {href} the name, version and architecture {'-'.join(filter(None, said))}")
    if package.findtext(f"{COMMON}checksum") != sha256(data):
        faults.append(f"gives {href} another SHA-256")
    if package.find(f"{COMMON}size").get("package") != str(len(data)):
        faults.append(f"gives {href} another size")
    try:
        if read(os.path.join(rpm, href)) != data:
            faults.append(f"{href} is not the release's, byte for byte")
    except OSError:
        faults.append(f"lists {href}, which the repository lacks")
    return [f"FAILED: rpm/repodata/primary: {fault}" for fault in faults]


def main(argv):
    if len(argv) == 6 and argv[1] == "metalink" and argv[3].isdigit():
        try:
            document = metalink(read(argv[2]), int(argv[3]), argv[4])
        except OSError as error:
            print(f"rpm_repository.py: {error}", file=sys.stderr)
            return 2
        with open(argv[5], "wb") as file:
            file.write(document)
        return 0
    if len(argv) < 5 or argv[1] != "check":
        print("usage: rpm_repository.py check RPM HOMEPAGE ARCHITECTURES PACKAGE...\n"
              "       rpm_repository.py metalink REPOMD TIME URL OUT", file=sys.stderr)
        return 2
    try:
        faults = check(argv[2], argv[3], argv[4].split(","), argv[5:])
    except (OSError, ElementTree.ParseError, AttributeError) as error:
        print(f"rpm_repository.py: {argv[2]}: {error}", file=sys.stderr)
        return 2
    print("\n".join(faults) if faults else f"{argv[2]}: holds the RPM packages of the releases")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
