# SPDX-License-Identifier: MIT
#
# Holds a release's records to its files and to what tools/buildinfo.sh writes:
#   fields  the .buildinfo's fields and no other (python3-debian's deb822); the source, the
#           Debian package and the architectures of the release's Linux rows (targets.txt);
#           the vendor, and an architecture of those rows as the builder's; its packages as
#           "NAME[:ARCH] (= VERSION)", among them the g++ and binutils that build each Linux
#           row on the builder's architecture; an environment of SOURCE_DATE_EPOCH alone; no
#           path, and nothing that the parser reads through (comments, an armor, carriage
#           returns)
#   sums    SHA256SUMS and each checksum section of the .buildinfo: each line of its form,
#           naming a file of FOLDER, with that file's checksum and size; every file that it
#           must list listed once (the signatures of SHA256SUMS, and SHA256SUMS itself, are
#           in no record; the .buildinfo, and the bill of materials and the provenance, which
#           are made from it, are in SHA256SUMS alone)
#   field   prints the value of one field of the .buildinfo, as the parser above reads it
# The version and commit are the check's own to judge.
#
# usage: records.py fields BUILDINFO TARGETS
#        records.py sums FOLDER BUILDINFO GIVEN   (GIVEN: the folder's name in what is said)
#        records.py field BUILDINFO NAME          (status 1: it has no such field, or more
#                                                 than one paragraph)
#   status 0: it holds, said in one line; 1: each fault, one a line (for sums, each begins
#   with the name of the file it is about, and ": "); 2: it cannot be read
# Reads BUILDINFO, TARGETS and FOLDER's files alone.
import hashlib
import os
import re
import sys

from . import targets
from .verdict import said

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


def paragraphs_of(path):
    from debian import deb822
    with open(path, encoding="utf-8") as file:
        return list(deb822.Deb822.iter_paragraphs(file))


def faults(path, targets_path):
    paragraphs = paragraphs_of(path)
    if len(paragraphs) != 1:
        yield f"holds {len(paragraphs)} paragraphs, not one"
        return
    fields = paragraphs[0]
    for name in [name for name in fields if name not in FIELDS]:
        yield f"has a field {name}, which a release's record does not"
    for name in [name for name in FIELDS if name not in fields]:
        yield f"has no field {name}"
    rows = targets.rows(targets_path)
    expected, architectures = expected_fields(rows)
    for name, want in expected.items():
        if name in fields and fields[name] != want:
            yield f"its {name} is {fields[name]!r}, not {want!r}"
    builder = fields.get("Build-Architecture")
    if builder is not None and builder not in architectures:
        yield f"its Build-Architecture is {builder!r}, none of the release's: {' '.join(architectures)}"
    if "Installed-Build-Depends" in fields:
        entries = [entry.strip() for entry in fields["Installed-Build-Depends"].split(",")]
        for entry in entries:
            if not PACKAGE.fullmatch(entry):
                yield f"its Installed-Build-Depends lists {entry!r}, not a package 'NAME[:ARCH] (= VERSION)'"
        listed = {re.split("[ :]", entry)[0] for entry in entries}
        for row in rows:
            for package in targets.toolchain(row, builder):
                if package not in listed:
                    yield f"does not list {package}, which builds {row['name']}"
    if "Environment" in fields:
        environment = fields["Environment"].strip("\n").split("\n")
        if len(environment) != 1 or not ENVIRONMENT.fullmatch(environment[0].strip()):
            yield f"its Environment is {fields['Environment'].strip()!r}, not SOURCE_DATE_EPOCH alone"
    with open(path, encoding="utf-8", newline="") as file:
        lines = file.read().split("\n")
    # What the parser reads through in silence, and the record that buildinfo.sh writes never
    # holds: comments, an OpenPGP armor around it, carriage returns.
    for line in lines:
        if line.startswith("#"):
            yield f"has a comment line, which a release's record does not: {line!r}"
        elif line.startswith("-----BEGIN PGP") or line.startswith("-----END PGP"):
            yield f"is wrapped in OpenPGP armor, which a release's record is not: {line!r}"
        elif "\r" in line:
            yield f"has a carriage return, which a release's record does not: {line!r}"
    paths = [line for line in lines if "/" in line]
    if paths:
        yield f"names a path: {paths[0]}"


SUMS = "SHA256SUMS"
# What is made from the .buildinfo, which it cannot list.
FROM_BUILDINFO = (".cdx.json", ".intoto.json")
# What each record lists: the pattern of its lines, with a checksum, a size (where it gives
# one) and a name; the checksum's kind; and the words that say what a line must be.
SUMS_LINE = re.compile(r"([0-9a-f]{64}) [ *]()([^/]+)")
SECTION_LINE = re.compile(r" ([0-9a-f]+) ([0-9]+) ([^/ ]+)")
SECTIONS = {"Md5": "md5", "Sha1": "sha1", "Sha256": "sha256"}


def digests(folder, names):
    """Each file's checksums, by hashlib's names, and its size."""
    found = {}
    for name in names:
        sums = {kind: hashlib.new(kind) for kind in SECTIONS.values()}
        with open(os.path.join(folder, name), "rb") as file:
            for block in iter(lambda: file.read(1 << 20), b""):
                for each in sums.values():
                    each.update(block)
        found[name] = {kind: each.hexdigest() for kind, each in sums.items()}
        found[name]["size"] = str(os.path.getsize(os.path.join(folder, name)))
    return found


def record_faults(record, where, lines, line_pattern, form, kind, what, expected, files, folder):
    """Each line of LINES, the lines of WHERE in RECORD, must be FORM; its checksum (of KIND)
    and size (where it gives one) those of the file it names, one of FILES; and every file
    of EXPECTED must be listed once.  Faults name the file they are about."""
    listed = []
    for number, line in enumerate(lines, 1):
        match = line_pattern.fullmatch(line)
        if match is None:
            yield f"{record}: line {number} of {where} is not {form}"
            continue
        checksum, size, name = match.groups()
        listed.append(name)
        if name not in files:
            yield f"{name}: is in {where}, but not in {folder}"
        elif checksum != files[name][kind] or (size and size != files[name]["size"]):
            yield f"{name}: its {what} is not the one {record} gives"
    for name in sorted({name for name in listed if listed.count(name) > 1}):
        yield f"{name}: is listed more than once in {where}"
    for name in sorted(set(expected) - set(listed)):
        yield f"{name}: is not in {where}"


def sums_faults(folder, buildinfo, given):
    names = sorted(name for name in os.listdir(folder) if os.path.isfile(os.path.join(folder, name)))
    unlisted = [SUMS, *targets.unlisted_signatures(buildinfo[len("temperature_report-"):-len(".buildinfo")])]
    files = digests(folder, names)
    if SUMS not in files:
        yield f"{SUMS}: is missing"
    else:
        with open(os.path.join(folder, SUMS), "rb") as file:
            lines = file.read().decode("utf-8", "surrogateescape").split("\n")
        yield from record_faults(SUMS, SUMS, lines[:-1] if lines[-1] == "" else lines, SUMS_LINE,
                                 "a SHA-256 checksum, a space, a space or '*', and a file name",
                                 "sha256", "SHA-256 checksum",
                                 [name for name in names if name not in unlisted], files, given)
    from debian import deb822
    with open(os.path.join(folder, buildinfo), encoding="utf-8", errors="surrogateescape") as file:
        fields = deb822.Deb822(file)
    artifacts = [name for name in names if name not in (*unlisted, buildinfo)
                 and not name.endswith(FROM_BUILDINFO)]
    for section, kind in SECTIONS.items():
        value = fields.get(f"Checksums-{section}")
        if value is None or not value.startswith("\n"):
            yield f"{buildinfo}: has no Checksums-{section} section"
            continue
        yield from record_faults(buildinfo, f"Checksums-{section} of {buildinfo}", value.split("\n")[1:],
                                 SECTION_LINE, "' CHECKSUM SIZE NAME'", kind,
                                 f"{section} checksum or size", artifacts, files, given)


def main(arguments):
    if arguments[:1] == ["fields"] and len(arguments) == 3:
        path, targets_path = arguments[1:]
        return said("records.py", path, lambda: faults(path, targets_path),
                    "its fields are a release's record's, for the architectures of the release")
    if arguments[:1] == ["sums"] and len(arguments) == 4:
        folder, buildinfo, given = arguments[1:]
        return said("records.py", os.path.join(folder, buildinfo),
                    lambda: sums_faults(folder, buildinfo, given),
                    f"SHA256SUMS and {buildinfo} list every file once, and hold")
    if arguments[:1] == ["field"] and len(arguments) == 3:
        path, name = arguments[1:]
        try:
            paragraphs = paragraphs_of(path)
        except (OSError, ValueError) as error:
            print(f"records.py: {path}: cannot be read: {error}", file=sys.stderr)
            return 2
        if len(paragraphs) != 1 or name not in paragraphs[0]:
            return 1
        print(paragraphs[0][name])
        return 0
    print("usage: records.py fields BUILDINFO TARGETS | records.py sums FOLDER BUILDINFO GIVEN"
          " | records.py field BUILDINFO NAME",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
