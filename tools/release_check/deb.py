#!/usr/bin/python3
# SPDX-License-Identifier: MIT
#
# Holds a .deb's control part to what the release's packages hold (python3-debian): the
# members control and md5sums and no other, so no script that runs at install and no
# trigger; the control fields below and no other, each with its value, the vendor's from
# package_info.txt; and md5sums naming each file of the data part once, with its sum.
#
# usage: deb.py DEB VERSION ARCHITECTURE PACKAGE_INFO
#   status 0: it holds, said in one line; 1: each fault, one a line; 2: it cannot be read
# Reads DEB and PACKAGE_INFO alone.
import hashlib
import re
import sys

from verdict import package_info, said

CONTROL_MEMBERS = {"control", "md5sums"}


def expected_fields(version, architecture, package_info):
    """Each control field the release's .deb holds: its value, or a pattern its value matches."""
    return {
        "Package": "temperature-report",
        "Version": version,
        "Architecture": architecture,
        "Maintainer": package_info["Maintainer"],
        "Homepage": package_info["Homepage"],
        "Section": "utils",
        "Priority": "optional",
        # The summary, then the description as continuation lines.
        "Description": package_info["Summary"] + "\n " + package_info["Description"],
        "Depends": re.compile(r"libc6 \(>= [0-9]+(\.[0-9]+)*\)"),
        "Installed-Size": re.compile(r"[0-9]+"),
    }


def faults(path, version, architecture, package_info):
    from debian import debfile
    deb = debfile.DebFile(path)
    control = deb.control
    members = {name.lstrip("./") for name in control.tgz().getnames()} - {""}
    for name in sorted(members - CONTROL_MEMBERS):
        yield f"its control part holds {name}, which the release's packages do not: no script or trigger runs at install"
    for name in sorted(CONTROL_MEMBERS - members):
        yield f"its control part lacks {name}"
    fields = control.debcontrol()
    expected = expected_fields(version, architecture, package_info)
    for name, want in expected.items():
        got = fields.get(name)
        if got is None:
            yield f"its control has no field {name}"
        elif isinstance(want, str) and got.strip("\n") != want:
            yield f"its control's {name} is {got!r}, not {want!r}"
        elif not isinstance(want, str) and not want.fullmatch(got):
            yield f"its control's {name} is {got!r}, not one that matches {want.pattern!r}"
    for name in sorted(set(fields) - set(expected)):
        yield f"its control has a field {name}, which the release's packages do not"
    if "md5sums" in members:
        yield from md5sums_faults(deb)


def md5sums_faults(deb):
    listed = {}
    for line in deb.control.get_content("md5sums", encoding="utf-8").splitlines():
        match = re.fullmatch(r"([0-9a-f]{32})  (\S.*)", line)
        if not match:
            yield f"its md5sums has a line that is not a sum and a name: {line!r}"
        elif match[2] in listed:
            yield f"its md5sums lists {match[2]} twice"
        else:
            listed[match[2]] = match[1]
    data = deb.data.tgz()
    files = {member.name.lstrip("./"): member for member in data.getmembers() if member.isfile()}
    for name in sorted(set(files) - set(listed)):
        yield f"its md5sums does not list {name}"
    for name in sorted(set(listed) - set(files)):
        yield f"its md5sums lists {name}, which it does not hold"
    for name in sorted(set(files) & set(listed)):
        if hashlib.md5(data.extractfile(files[name]).read()).hexdigest() != listed[name]:
            yield f"its md5sums gives {name} another sum"


def main(arguments):
    if len(arguments) != 4:
        print("usage: deb.py DEB VERSION ARCHITECTURE PACKAGE_INFO", file=sys.stderr)
        return 2
    path, version, architecture, info = arguments
    return said("deb.py", path, lambda: faults(path, version, architecture, package_info(info)),
                "its control part, fields and md5sums are the release's packages'")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
