# SPDX-License-Identifier: MIT
#
# How each model of the release check says its verdict on one file, and reads the vendor's
# facts (package_info.txt); imported by the modules beside it, not run.
import os
import sys


def package_info(path):
    """The fields of package_info.txt: a control file whose comment lines start with '#'."""
    from debian import deb822
    with open(path, encoding="utf-8") as file:
        return deb822.Deb822(line for line in file if not line.startswith("#"))


def unlisted(folder, named):
    """The files below FOLDER, by their names relative to it, that NAMED does not hold: in a
    published tree, what no index names."""
    for parent, _, files in sorted(os.walk(folder)):
        for file in sorted(files):
            name = os.path.relpath(os.path.join(parent, file), folder)
            if name not in named:
                yield name


def said(tool, path, faults, holds):
    """Prints the faults that the call FAULTS gives, one a line, and returns 1; or HOLDS, and
    returns 0; or, where FAULTS raises anything, why PATH cannot be read, and returns 2: a file
    that cannot be read is no file of the release."""
    try:
        found = list(faults())
    except Exception as error:  # pylint: disable=broad-except
        print(f"{tool}: {path}: cannot be read: {type(error).__name__}: {error}", file=sys.stderr)
        return 2
    if found:
        print("\n".join(found))
        return 1
    print(holds)
    return 0
