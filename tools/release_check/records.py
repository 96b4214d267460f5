#!/usr/bin/python3
# SPDX-License-Identifier: MIT
#
# Holds a release's .buildinfo to what tools/buildinfo.sh writes (python3-debian's deb822): its
# fields and no other; the source, the Debian package and the architectures of the release's
# Linux rows (targets.txt); the vendor and an architecture of those rows as the builder's; its
# packages as "NAME[:ARCH] (= VERSION)"; an environment of SOURCE_DATE_EPOCH alone.  Its
# checksums and version are the check's own to hold to the files.
#
# usage: records.py BUILDINFO TARGETS
#   status 0: it holds, said in one line; 1: each fault, one a line; 2: it cannot be read
# Reads BUILDINFO and TARGETS alone.
import re
import sys

from verdict import said, targets

FIELDS = ["Format", "Source", "Binary", "Architecture", "Version", "Git-Commit", "Build-Origin",
          "Build-Architecture", "Checksums-Md5", "Checksums-Sha1", "Checksums-Sha256",
          "Installed-Build-Depends", "Environment"]
PACKAGE = re.compile(r"[a-z0-9][a-z0-9.+-]+(:[a-z0-9-]+)? \(= [0-9A-Za-z.+~:-]+\)")
ENVIRONMENT = re.compile(r'SOURCE_DATE_EPOCH="[0-9]+"')


def expected_fields(rows):
    """The fields whose value the release fixes, with the builder's architecture among those of
    its Linux rows."""
    architectures = sorted({row["debian"] for row in rows if row["debian"]})
    return {
        "Format": "1.0",
        "Source": "temperature_report",
        "Binary": "temperature-report",
        "Architecture": " ".join(["source"] + architectures),
        "Build-Origin": "Debian",
    }, architectures


def faults(path, targets_path):
    from debian import deb822
    with open(path, encoding="utf-8") as file:
        paragraphs = list(deb822.Deb822.iter_paragraphs(file))
    if len(paragraphs) != 1:
        yield f"holds {len(paragraphs)} paragraphs, not one"
        return
    fields = paragraphs[0]
    for name in [name for name in fields if name not in FIELDS]:
        yield f"has a field {name}, which a release's record does not"
    for name in [name for name in FIELDS if name not in fields]:
        yield f"has no field {name}"
    expected, architectures = expected_fields(targets(targets_path))
    for name, want in expected.items():
        if name in fields and fields[name] != want:
            yield f"its {name} is {fields[name]!r}, not {want!r}"
    builder = fields.get("Build-Architecture")
    if builder is not None and builder not in architectures:
        yield f"its Build-Architecture is {builder!r}, none of the release's: {' '.join(architectures)}"
    if "Installed-Build-Depends" in fields:
        for entry in fields["Installed-Build-Depends"].split(","):
            entry = entry.strip()
            if not PACKAGE.fullmatch(entry):
                yield f"its Installed-Build-Depends lists {entry!r}, not a package 'NAME[:ARCH] (= VERSION)'"
    if "Environment" in fields:
        environment = fields["Environment"].strip("\n").split("\n")
        if len(environment) != 1 or not ENVIRONMENT.fullmatch(environment[0].strip()):
            yield f"its Environment is {fields['Environment'].strip()!r}, not SOURCE_DATE_EPOCH alone"


def main(arguments):
    if len(arguments) != 2:
        print("usage: records.py BUILDINFO TARGETS", file=sys.stderr)
        return 2
    path, targets_path = arguments
    return said("records.py", path, lambda: faults(path, targets_path),
                "its fields are a release's record's, for the architectures of the release")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
