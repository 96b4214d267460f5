# SPDX-License-Identifier: MIT
#
# Holds the members of a download, as unpack.py lists them, to the files that a package of
# its kind holds: contents/KIND.txt beside this file, one file a line, "COMPONENT NAME MODE",
# NAME below the package's folder, where {notice} stands for each NOTICE given: the copyright
# files of the packages whose code the program embeds.  The install test holds those lists
# to the build.
# Every member lies in the package's folder (a .deb's control part, DEBIAN, is deb.py's),
# every folder holds a file, the files are those of the list and no other, each with its
# mode.
#
# usage: tools/release_check/contents.py KIND FOLDER MEMBERS [NOTICE...]
#   MEMBERS  unpack.py's list of the download's members, "MODE KIND NAME" a line
#   NOTICE   a notice's file name, PACKAGE.copyright
#   status 0: what it holds, on one line; 1: each fault, one a line; 2: MEMBERS or the list
#   of KIND cannot be read
# Reads MEMBERS and the list; writes nothing.
import os
import sys

from .verdict import said

CONTENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "contents")
# The members that another module judges, by kind.
JUDGED_ELSEWHERE = {"deb": "DEBIAN"}


def package_files(kind, notices=()):
    """{NAME: MODE} of the files that a package of KIND holds, with the NOTICES."""
    files = {}
    with open(os.path.join(CONTENTS, f"{kind}.txt"), encoding="utf-8") as listing:
        for line in listing:
            _, name, mode = line.split()
            for notice in (notices if "{notice}" in name else [None]):
                files[name.replace("{notice}", notice) if notice else name] = mode
    return files


def members(path):
    """(MODE, KIND, NAME) of each line of unpack.py's list."""
    with open(path, encoding="utf-8") as listing:
        return [tuple(line.rstrip("\n").split(" ", 2)) for line in listing if line.strip()]


def faults(kind, expected, folder, listed):
    skipped = JUDGED_ELSEWHERE.get(kind)
    files, folders, holding = {}, set(), set()
    for mode, member_kind, name in listed:
        if skipped and (name == skipped or name.startswith(skipped + "/")):
            continue
        if name == folder and member_kind == "d":
            continue
        if not name.startswith(folder + "/"):
            yield f"its member '{name}' is not in the folder {folder}"
            continue
        if member_kind == "d":
            folders.add(name)
        else:
            files[name[len(folder) + 1:]] = mode
            parent = name
            while "/" in parent:
                parent = parent.rsplit("/", 1)[0]
                holding.add(parent)
    for name in sorted(folders - holding):
        yield f"its member '{name}' is an empty folder"
    for name in sorted(set(expected) - set(files)):
        yield f"lacks {name}, which a {kind} package holds"
    for name in sorted(set(files) - set(expected)):
        yield f"holds {name}, which a {kind} package does not"
    for name in sorted(set(files) & set(expected)):
        if files[name] == expected[name]:
            continue
        if expected[name] == "0755":
            yield f"its program {name} has mode {files[name]}, not 0755"
        else:
            yield (f"its member {name} has mode {files[name]}, not {expected[name]}:"
                   " only the program is executable")


def main(arguments):
    if len(arguments) < 3:
        print("usage: contents.py KIND FOLDER MEMBERS [NOTICE...]", file=sys.stderr)
        return 2
    kind, folder, path, *notices = arguments
    try:
        expected = package_files(kind, notices)
    except (OSError, ValueError) as error:
        print(f"contents.py: no list of the files of a {kind} package: {error}", file=sys.stderr)
        return 2
    return said("contents.py", path, lambda: faults(kind, expected, folder, members(path)),
                "holds " + " ".join(sorted(expected)))

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
