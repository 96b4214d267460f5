# SPDX-License-Identifier: MIT
#
# Holds a .deb's control part to what the release's packages hold (python3-debian): the
# members control and md5sums and no other, so no script that runs at install and no
# trigger; a control file of one paragraph, LF line ends and no comment, whose fields are the
# ones below and no other, each with its value, the vendor's from package_info.txt; and md5sums naming each file of the data part once, with its sum.  Of its
# documents, the copyright file is byte for byte the one the build makes of the source
# archive's LICENSE, and the changelog's newest entry is of VERSION.
#
# usage: deb.py DEB VERSION ARCHITECTURE PACKAGE_INFO LICENSE
#   status 0: it holds, said in one line; 1: each fault, one a line; 2: it cannot be read
# Reads DEB, PACKAGE_INFO and LICENSE alone.
import gzip
import os
import hashlib
import re
import sys

from .verdict import package_info, said

CONTROL_MEMBERS = {"control", "md5sums"}
DOCS = "usr/share/doc/temperature-report/"
# Longer than any heading of the changelog: what is read of its newest entry.
HEADING_BYTES = 4096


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


def faults(path, version, architecture, package_info, licence):
    from debian import debfile
    deb = debfile.DebFile(path)
    control = deb.control
    members = {name.lstrip("./") for name in control.tgz().getnames()} - {""}
    for name in sorted(members - CONTROL_MEMBERS):
        yield f"its control part holds {name}, which the release's packages do not: no script or trigger runs at install"
    for name in sorted(CONTROL_MEMBERS - members):
        yield f"its control part lacks {name}"
    yield from control_text_faults(control.get_content("control"))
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
    yield from documents_faults(deb, version, licence)


def control_text_faults(raw):
    """The control file is one paragraph of UTF-8 lines ending in LF, with no comment: what
    python3-debian and lintian read through (a carriage return, a '#' line, a second
    paragraph that neither judges) dpkg reads otherwise, or refuses."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        yield "its control is not UTF-8"
        return
    if "\r" in text:
        yield "its control has carriage returns, which dpkg refuses"
    if not text.endswith("\n"):
        yield "its control's last line does not end"
    lines = text.rstrip("\n").split("\n")
    if any(line.startswith("#") for line in lines):
        yield "its control has a comment line, which the release's packages do not"
    if any(not line.strip() for line in lines):
        yield "its control holds more than one paragraph, which no check of the first judges"


def copyright_file(licence):
    """The copyright file, in Debian's machine-readable format, as the build writes it of
    LICENSE: its holders from the copyright line, and the text below that line, each line
    indented by one space and each empty line written as ' .', the first such dropped."""
    holders, text = None, []
    for line in licence.splitlines():
        if holders is None:
            match = re.fullmatch(r"Copyright (\([cC]\) )?(.+)", line)
            holders = match[2] if match else None
        else:
            text.append(f" {line}\n" if line else " .\n")
    if holders is None:
        return None
    if text[:1] == [" .\n"]:
        text = text[1:]
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: temperature_report\n\nFiles: *\n"
            f"Copyright: {holders}\nLicense: Expat\n" + "".join(text))


def documents_faults(deb, version, licence):
    data = deb.data.tgz()
    files = {member.name.lstrip("./"): member for member in data.getmembers() if member.isfile()}
    # Where the source archive holds no LICENSE, it has failed already.
    if DOCS + "copyright" in files and os.path.isfile(licence):
        with open(licence, encoding="utf-8") as file:
            want = copyright_file(file.read())
        got = data.extractfile(files[DOCS + "copyright"]).read()
        if want is None or got != want.encode("utf-8"):
            yield "its copyright file is not the one the build makes of the source archive's LICENSE"
    if DOCS + "changelog.gz" in files:
        with gzip.open(data.extractfile(files[DOCS + "changelog.gz"])) as changelog:
            newest = changelog.readline(HEADING_BYTES).decode("utf-8", "replace").rstrip("\n")
        if not newest.startswith(f"temperature-report ({version}) "):
            yield f"its changelog's newest entry is not of {version}: {newest}"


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
    if len(arguments) != 5:
        print("usage: deb.py DEB VERSION ARCHITECTURE PACKAGE_INFO LICENSE", file=sys.stderr)
        return 2
    path, version, architecture, info, licence = arguments
    return said("deb.py", path,
                lambda: faults(path, version, architecture, package_info(info), licence),
                "its control part, fields, md5sums and documents are the release's packages'")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
