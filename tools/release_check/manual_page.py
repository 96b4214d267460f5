# SPDX-License-Identifier: MIT
#
# Holds a download's manual page to the source archive's, made as the build makes it: the
# page's source (man/temperature_report.1.in) with its @NAME@ words filled in, the version and
# release date from the release and CHANGELOG.md, and the report's size, in bytes, from the
# expected report; then compressed as gzip -n makes it, one stream with no name, time or
# comment, and nothing after it.
#
# usage: manual_page.py SOURCE_TREE VERSION PAGE
#   status 0: it holds, said in one line; 1: each fault, one a line; 2: it cannot be read
# Reads SOURCE_TREE's page, changelog and expected report, and PAGE, alone.
import os
import re
import struct
import sys
import zlib

from .verdict import said

# A page is a few kilobytes; what decompresses to more is no page of the release's.
LARGEST = 1 << 20


def words(tree, version):
    """The values of the @NAME@ words of the page's source, as the build gives them."""
    with open(os.path.join(tree, "CHANGELOG.md"), encoding="utf-8") as file:
        # "## VERSION - YYYY-MM-DD HH:MM:SS UTC", the time left out for a release at midnight.
        heading = re.search(rf"^## {re.escape(version)} - ([0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}})"
                            r"( [0-9]{2}:[0-9]{2}:[0-9]{2} UTC)?$", file.read(), re.MULTILINE)
    if heading is None:
        raise ValueError(f"CHANGELOG.md has no heading '## {version} - YYYY-MM-DD [HH:MM:SS UTC]'")
    with open(os.path.join(tree, "tests", "expected_report.txt"), "rb") as file:
        report = file.read()
    return {
        "PROJECT_VERSION": version,
        "TEMPERATURE_REPORT_RELEASE_DATE": heading.group(1),
        "TEMPERATURE_REPORT_BYTES": str(len(report)),
        # On Windows each line ends in CR LF.
        "TEMPERATURE_REPORT_WINDOWS_BYTES": str(len(report) + report.count(b"\n")),
    }


def expected_page(tree, version):
    with open(os.path.join(tree, "man", "temperature_report.1.in"), encoding="utf-8") as file:
        source = file.read()
    values = words(tree, version)
    unknown = sorted(set(re.findall(r"@([A-Za-z_][A-Za-z0-9_]*)@", source)) - set(values))
    if unknown:
        raise ValueError(f"the page's source has words this check cannot fill: {' '.join(unknown)}")
    return re.sub(r"@([A-Za-z_][A-Za-z0-9_]*)@", lambda word: values[word.group(1)],
                  source).encode("utf-8")


def gzip_faults(data):
    """What makes DATA other than one gzip stream as gzip -n writes it, and the text it holds
    (None where it cannot be told)."""
    if len(data) < 18 or data[:3] != b"\x1f\x8b\x08":
        return ["its manual page is not gzip-compressed"], None
    flags, mtime = data[3], struct.unpack("<I", data[4:8])[0]
    if flags:
        return [f"its manual page's gzip header has the flags {flags:#04x}: a name, comment or extra field"], None
    faults = ["its manual page's gzip header holds a time"] if mtime else []
    stream = zlib.decompressobj(-zlib.MAX_WBITS)
    text = stream.decompress(data[10:], LARGEST + 1)
    if len(text) > LARGEST or not stream.eof:
        return faults + ["its manual page does not decompress to a page"], None
    trailer = stream.unused_data
    if len(trailer) < 8 or struct.unpack("<II", trailer[:8]) != (zlib.crc32(text), len(text)):
        faults.append("its manual page's gzip checksum or size is not its text's")
    elif len(trailer) > 8:
        faults.append(f"its manual page has {len(trailer) - 8} bytes after its gzip stream")
    return faults, text


def faults(tree, version, page):
    with open(page, "rb") as file:
        data = file.read(LARGEST + 1)
    found, text = gzip_faults(data)
    yield from found
    if text is None:
        return
    want = expected_page(tree, version)
    if text != want:
        lines, wanted = text.split(b"\n"), want.split(b"\n")
        number = next((n for n, (a, b) in enumerate(zip(lines, wanted)) if a != b),
                      min(len(lines), len(wanted)))
        got = lines[number].decode("utf-8", "replace") if number < len(lines) else "(its end)"
        yield f"its manual page is not the source archive's: line {number + 1} reads {got!r}"


def main(arguments):
    if len(arguments) != 3:
        print("usage: manual_page.py SOURCE_TREE VERSION PAGE", file=sys.stderr)
        return 2
    tree, version, page = arguments
    return said("manual_page.py", page, lambda: faults(tree, version, page),
                f"its manual page is the source archive's, of {version}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
