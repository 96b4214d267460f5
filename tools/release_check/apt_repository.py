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
#   dated RELEASE DATE VALID_UNTIL OUT
#       writes to OUT the Release RELEASE with its Date DATE and its Valid-Until VALID_UNTIL
#       (seconds since the epoch), right after the Date; every other line as it was
#   fresh RELEASE NOW
#       holds the Release's Date and Valid-Until to the time NOW (seconds since the epoch), as
#       apt does: a Date, not after NOW, and a Valid-Until after it and after NOW, or apt
#       refuses the lists; says "warning:" where less than two days remain, for the tree to be
#       published again before apt refuses it
# Prints one line a fault, "FAILED: FILE: reason"; the status is 1 if any, 2 if a DEB cannot be
# read.
import email.utils
import gzip
import hashlib
import lzma
import os
import re
import sys
import time

from debian import deb822, debfile

from .verdict import unlisted

SUITE = "dists/stable"
COMPONENT = "main"
DIGESTS = {"MD5Sum": "md5", "SHA1": "sha1", "SHA256": "sha256", "SHA512": "sha512"}
PACKAGE_DIGESTS = {"MD5sum": "md5", "SHA1": "sha1", "SHA256": "sha256", "SHA512": "sha512"}
LISTED_BY_PACKAGES = {"Filename", "Size", *PACKAGE_DIGESTS}
RELEASE_FIELDS = {"Origin": "temperature_report", "Label": "temperature_report", "Suite": "stable",
                  "Codename": "stable", "Components": COMPONENT}


# The form of Debian's own Release files.
DATE_FORM = "%a, %d %b %Y %H:%M:%S UTC"
WARNED_BEFORE = 2 * 86400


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


def dated(release, date, valid_until):
    """The Release text RELEASE with the Date DATE and the Valid-Until VALID_UNTIL, seconds
    since the epoch, the Valid-Until right after the Date; every other line as it was."""
    lines = [line for line in release.split(b"\n") if not line.startswith(b"Valid-Until:")]
    found = [number for number, line in enumerate(lines) if line.startswith(b"Date:")]
    if len(found) != 1:
        raise ValueError("the Release has no one Date field")
    stamp = [f"{field}: {time.strftime(DATE_FORM, time.gmtime(value))}".encode()
             for field, value in (("Date", date), ("Valid-Until", valid_until))]
    return b"\n".join(lines[:found[0]] + stamp + lines[found[0] + 1:])


def when(text):
    """The seconds since the epoch of a Release's date TEXT; ValueError where it names no
    time zone, or is no date."""
    parsed = email.utils.parsedate_to_datetime(text)
    if parsed.tzinfo is None:
        raise ValueError(f"no time zone in {text!r}")
    return int(parsed.timestamp())


def freshness(release, now):
    """The faults and warnings, each a reason, of the Release text RELEASE's Date and
    Valid-Until at NOW, seconds since the epoch."""
    fields = deb822.Release(release)
    times = {}
    for field in ("Date", "Valid-Until"):
        try:
            times[field] = when(fields[field])
        except KeyError:
            return [f"has no {field}" + (": a mirror can hold back its lists for ever" if field != "Date" else "")], []
        except (TypeError, ValueError):
            return [f"its {field} {fields[field]!r} is no date"], []
    date, valid_until = times["Date"], times["Valid-Until"]
    faults, warnings = [], []
    if date > now:
        faults.append(f"its Date, {fields['Date']}, is later than now: apt takes it as not valid yet")
    if valid_until <= date:
        faults.append(f"its Valid-Until, {fields['Valid-Until']}, is not after its Date")
    if valid_until <= now:
        faults.append(f"expired on {fields['Valid-Until']}: apt refuses its lists; publish the tree again")
    elif valid_until - now < WARNED_BEFORE:
        warnings.append(f"is valid until {fields['Valid-Until']}, less than two days from now; publish the tree again")
    return faults, warnings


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
    where = f"apt/{SUITE}/Release"
    if len(argv) == 6 and argv[1] == "dated":
        try:
            text = dated(read(argv[2]), int(argv[3]), int(argv[4]))
        except (OSError, ValueError) as error:
            print(f"apt_repository.py: {error}", file=sys.stderr)
            return 2
        with open(argv[5], "wb") as file:
            file.write(text)
        return 0
    if len(argv) == 4 and argv[1] == "fresh":
        try:
            release = read(argv[2])
            faults, warnings = freshness(release, int(argv[3]))
        except (OSError, ValueError) as error:
            print(f"apt_repository.py: {error}", file=sys.stderr)
            return 2
        for fault in faults:
            print(f"FAILED: {where}: {fault}")
        for warning in warnings:
            print(f"warning: {where}: {warning}")
        if not faults and not warnings:
            fields = deb822.Release(release)
            print(f"{where}: dated {fields['Date']}, valid until {fields['Valid-Until']}")
        return 1 if faults else 0
    if len(argv) == 6 and argv[1] == "inrelease":
        if split_inrelease(*argv[2:]):
            return 0
        print(f"apt_repository.py: {argv[2]} is not the Release, clearsigned", file=sys.stderr)
        return 1
    if len(argv) < 4 or argv[1] != "check":
        print("usage: apt_repository.py check APT ARCHITECTURES DEB...\n"
              "       apt_repository.py inrelease INRELEASE RELEASE SIGNATURE SIGNED\n"
              "       apt_repository.py dated RELEASE DATE VALID_UNTIL OUT\n"
              "       apt_repository.py fresh RELEASE NOW", file=sys.stderr)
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
