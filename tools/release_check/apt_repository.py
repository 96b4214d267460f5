# SPDX-License-Identifier: MIT
#
# The published APT repository: apt/, with its pool and the suite stable, component main.
#   check APT ARCHITECTURES DEB...
#       holds APT to what the .debs DEB give it, read with python3-debian: the Release names
#       the suite, the component and ARCHITECTURES (comma-separated), and lists each
#       Packages file of each architecture, plain, .gz and .xz, the three the same, each with
#       its size and its MD5, SHA1, SHA256 and SHA512 digests; each Packages file lists the
#       .debs of its architecture, each with its file in the pool, its size and digests and
#       its own control fields; the pool holds those .debs, each byte for byte a DEB; and the
#       repository holds nothing else but InRelease and Release.gpg beside the Release, whose
#       signatures the caller judges.
#   inrelease INRELEASE RELEASE SIGNATURE SIGNED
#       takes the clearsigned INRELEASE apart (RFC 4880, section 7): writes its signatures, one
#       armored block, to SIGNATURE and the text they sign to SIGNED, for gpgv; status 1, said,
#       where INRELEASE is no clearsigned copy of RELEASE.
# Prints one line a fault, "FAILED: FILE: reason"; the status is 1 if any, 2 if a DEB cannot be
# read.
import gzip
import hashlib
import lzma
import os
import re
import sys

from debian import deb822, debfile

from .verdict import unlisted

SUITE = "dists/stable"
COMPONENT = "main"
DIGESTS = {"MD5Sum": "md5", "SHA1": "sha1", "SHA256": "sha256", "SHA512": "sha512"}
PACKAGE_DIGESTS = {"MD5sum": "md5", "SHA1": "sha1", "SHA256": "sha256", "SHA512": "sha512"}
LISTED_BY_PACKAGES = {"Filename", "Size", *PACKAGE_DIGESTS}
RELEASE_FIELDS = {"Origin": "temperature_report", "Label": "temperature_report", "Suite": "stable",
                  "Codename": "stable", "Components": COMPONENT}


def read(path):
    with open(path, "rb") as file:
        return file.read()


def digest(name, data):
    return hashlib.new(name, data).hexdigest()


def check(apt, architectures, debs):
    faults = []

    def fail(where, reason):
        faults.append(f"FAILED: apt/{where}: {reason}")

    by_name = {os.path.basename(path): path for path in debs}
    named = {f"{SUITE}/Release", f"{SUITE}/InRelease", f"{SUITE}/Release.gpg"}
    release = deb822.Release(read(os.path.join(apt, SUITE, "Release")))
    wanted = {**RELEASE_FIELDS, "Architectures": " ".join(architectures)}
    for field, value in wanted.items():
        if release.get(field) != value:
            fail(f"{SUITE}/Release", f"its {field} is {release.get(field)!r}, not {value!r}")
    listed = {}
    for field, algorithm in DIGESTS.items():
        for entry in release.get(field, []):
            listed.setdefault(entry["name"], {})[algorithm] = (int(entry["size"]), entry[field.lower()])
    indexes = [f"{COMPONENT}/binary-{architecture}/Packages{suffix}"
               for architecture in architectures for suffix in ("", ".gz", ".xz")]
    for name in sorted(set(listed) | set(indexes)):
        if name not in indexes:
            fail(f"{SUITE}/Release", f"lists {name}, which is no index of the repository")
        elif name not in listed:
            fail(f"{SUITE}/Release", f"does not list {name}")
        elif set(listed[name]) != set(DIGESTS.values()):
            fail(f"{SUITE}/Release", f"lists {name} without each of {', '.join(DIGESTS)}")
    for architecture in architectures:
        where = f"{SUITE}/{COMPONENT}/binary-{architecture}/Packages"
        texts = {}
        for suffix, decompress in (("", bytes), (".gz", gzip.decompress), (".xz", lzma.decompress)):
            name = f"{COMPONENT}/binary-{architecture}/Packages{suffix}"
            named.add(f"{SUITE}/{name}")
            try:
                data = read(os.path.join(apt, SUITE, name))
                texts[suffix] = decompress(data)
            except (OSError, EOFError, lzma.LZMAError) as error:
                fail(f"{SUITE}/{name}", f"cannot be read: {error}")
                continue
            for algorithm, (size, value) in listed.get(name, {}).items():
                if (len(data), digest(algorithm, data)) != (size, value):
                    fail(f"{SUITE}/{name}", f"is not the {algorithm} and size that the Release gives")
        if len(set(texts.values())) > 1:
            fail(where, "its .gz and .xz are not the same list")
        wanted_debs = {name for name in by_name if name.endswith(f"_{architecture}.deb")}
        listed_debs = set()
        for stanza in deb822.Packages.iter_paragraphs(texts.get("", b""), use_apt_pkg=False):
            faults += stanza_faults(apt, where, stanza, by_name, architecture)
            listed_debs.add(os.path.basename(stanza.get("Filename", "")))
            named.add(stanza.get("Filename", ""))
        for name in sorted(wanted_debs - listed_debs):
            fail(where, f"does not list {name}")
    for name in unlisted(apt, named):
        fail(name, "is listed by no index of the repository")
    return faults


def stanza_faults(apt, where, stanza, by_name, architecture):
    faults = []
    filename = stanza.get("Filename", "")
    name = os.path.basename(filename)
    if name not in by_name:
        return [f"FAILED: apt/{where}: lists {filename!r}, which is no .deb of the releases"]
    if filename != f"pool/{COMPONENT}/t/temperature-report/{name}":
        faults.append(f"lists {name} as {filename}, not in the pool")
    if stanza.get("Architecture") != architecture:
        faults.append(f"lists {name}, of the architecture {stanza.get('Architecture')}")
    data = read(by_name[name])
    try:
        published = read(os.path.join(apt, filename))
    except OSError:
        published = None
        faults.append(f"lists {filename}, which the repository lacks")
    if published is not None and published != data:
        faults.append(f"{filename} is not the release's {name}, byte for byte")
    if stanza.get("Size") != str(len(data)):
        faults.append(f"gives {name} the size {stanza.get('Size')}, not {len(data)}")
    for field, algorithm in PACKAGE_DIGESTS.items():
        if stanza.get(field) != digest(algorithm, data):
            faults.append(f"gives {name} another {field}")
    control = debfile.DebFile(by_name[name]).debcontrol()
    said = {field: value for field, value in stanza.items() if field not in LISTED_BY_PACKAGES}
    if said != dict(control):
        faults.append(f"lists {name} with fields other than its control file's")
    return [f"FAILED: apt/{where}: {fault}" for fault in faults]


CLEARSIGNED = re.compile(rb"-----BEGIN PGP SIGNED MESSAGE-----\n(?:Hash: [A-Z0-9]+\n)+\n(.*?)\n"
                         rb"(-----BEGIN PGP SIGNATURE-----\n.*-----END PGP SIGNATURE-----\n)", re.DOTALL)


def split_inrelease(inrelease, release, signature, signed):
    """Whether INRELEASE is a clearsigned RELEASE; writes its signatures and signed text."""
    match = CLEARSIGNED.fullmatch(read(inrelease))
    # The line break before the signature is no part of the signed text.
    if not match or re.sub(rb"(?m)^- ", b"", match.group(1)) + b"\n" != read(release):
        return False
    with open(signature, "wb") as file:
        file.write(match.group(2))
    with open(signed, "wb") as file:
        file.write(re.sub(rb"(?m)^- ", b"", match.group(1)))
    return True


def main(argv):
    if len(argv) == 6 and argv[1] == "inrelease":
        if split_inrelease(*argv[2:]):
            return 0
        print(f"apt_repository.py: {argv[2]} is not the Release, clearsigned", file=sys.stderr)
        return 1
    if len(argv) < 4 or argv[1] != "check":
        print("usage: apt_repository.py check APT ARCHITECTURES DEB...\n"
              "       apt_repository.py inrelease INRELEASE RELEASE SIGNATURE SIGNED", file=sys.stderr)
        return 2
    try:
        faults = check(argv[2], argv[3].split(","), argv[4:])
    except (OSError, ValueError, debfile.DebError) as error:
        print(f"apt_repository.py: {error}", file=sys.stderr)
        return 2
    print("\n".join(faults) if faults else f"{argv[2]}: holds the .debs of the releases")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
