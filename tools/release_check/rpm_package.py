# SPDX-License-Identifier: MIT
#
# Holds an RPM package's header, as rpm itself reads it (python3-rpm), to what the release's
# packages hold: the tags below and no other, so no script, trigger, file trigger, prefix,
# file capability or relation to other packages; the package's names, vendor, licence and
# description, and what its build wrote of itself; what it provides, at VERSION, and
# requires; SHA-256 digests, the payload's its own; each file's mode, owner, flags and no
# language; a changelog whose newest entry is of VERSION; and a signature header of
# rpmbuild's tags, with one OpenPGP signature at most.
#
# usage: rpm_package.py RPM VERSION ARCH PACKAGE_INFO
#   status 0: it holds, said in one line; 1: each fault, one a line; 2: it cannot be read
# Reads RPM and PACKAGE_INFO alone.
import hashlib
import re
import sys

from .rpm_signature import header_and_payload, signature_entries
from .verdict import package_info, said

# Every tag of the release's packages' headers.  A script (PREIN, POSTIN, ..., their
# interpreters), a trigger, a prefix, a file capability, a Conflicts, Obsoletes, Recommends,
# Suggests, Supplements or Enhances is a tag of its own, and none is here.
TAGS = {
    "ARCH", "ARCHIVESIZE", "BASENAMES", "BUILDHOST", "BUILDTIME", "CHANGELOGNAME",
    "CHANGELOGTEXT", "CHANGELOGTIME", "CLASSDICT", "DEPENDSDICT", "DESCRIPTION", "DIRINDEXES",
    "DIRNAMES", "ENCODING", "FILECLASS", "FILECOLORS", "FILEDEPENDSN", "FILEDEPENDSX",
    "FILEDEVICES", "FILEDIGESTALGO", "FILEFLAGS", "FILEGROUPNAME", "FILEINODES", "FILELANGS",
    "FILELINKTOS", "FILEMD5S", "FILEMODES", "FILEMTIMES", "FILERDEVS", "FILESIZES",
    "FILEUSERNAME", "FILEVERIFYFLAGS", "GROUP", "HEADERI18NTABLE", "LICENSE", "NAME",
    "OPTFLAGS", "OS", "PACKAGER", "PAYLOADCOMPRESSOR", "PAYLOADDIGEST", "PAYLOADDIGESTALGO",
    "PAYLOADDIGESTALT", "PAYLOADFLAGS", "PAYLOADFORMAT", "PLATFORM", "PROVIDEFLAGS", "PROVIDES",
    "PROVIDEVERSION", "RELEASE", "REQUIREFLAGS", "REQUIRES", "REQUIREVERSION", "RPMVERSION",
    "SHA1HEADER", "SHA256HEADER", "SIGMD5", "SIGSIZE", "SIZE", "SOURCERPM", "SUMMARY", "URL",
    "VENDOR", "VERSION",
    # A signed package's signature
    "RSAHEADER", "DSAHEADER", "SIGPGP", "SIGGPG",
}
# What the package requires: the C library and its loader, and the features of rpm that its
# payload uses.
REQUIRES = re.compile(r"libc\.so\.6(\(GLIBC_[0-9.]+\))?(\(\))?(\(64bit\))?|libc\.so\.6\(\)\(64bit\)"
                      r"|rtld\(GNU_HASH\)|rpmlib\((CompressedFileNames|FileDigests|PayloadFilesHavePrefix)\)")
PROGRAM = "/usr/bin/temperature_report"
# A file's flags: none, %doc or %license.
FILE_FLAGS = {0, 2, 128}
SHA256 = 8  # rpm's number of the digest, for the files' and the payload's
# The tags of the signature header: its region, the header's SHA-1 and SHA-256, the sizes,
# the MD5 of header and payload, the space kept for a signature; and a signed package's one
# OpenPGP signature of the header, RSA or another kind of key.
SIGNATURE_TAGS = {62, 269, 273, 1000, 1004, 1007, 1008}
OPENPGP_TAGS = {267, 268}
# What the builds of rpmbuild on Debian write, which no user's rpm acts on, but which must
# say what the release's say.
BUILT_WITH = {"buildhost": "reproducible", "group": "Applications/Text", "optflags": "-O2 -g",
              "encoding": "utf-8", "payloadformat": "cpio", "payloadcompressor": "gzip"}


def header_of(path):
    import rpm
    transactions = rpm.TransactionSet()
    # The signatures are the signature check's; here the header is read as rpm reads it.
    transactions.setVSFlags(rpm._RPMVSF_NOSIGNATURES | rpm._RPMVSF_NODIGESTS)  # pylint: disable=protected-access
    with open(path, "rb") as file:
        return rpm, transactions.hdrFromFdno(file.fileno())


def faults(path, version, arch, package_info):
    rpm, header = header_of(path)
    with open(path, "rb") as file:
        data = file.read()
    tags = set(signature_entries(data, path)[0])
    for tag in sorted(tags - SIGNATURE_TAGS - OPENPGP_TAGS):
        yield f"its signature header has the tag {tag}, which the release's packages' do not"
    if len(tags & OPENPGP_TAGS) > 1:
        yield "its signature header holds more than one OpenPGP signature of its header"
    payload = header_and_payload(data, path)[1]
    if header["payloaddigestalgo"] != SHA256 or header["filedigestalgo"] != SHA256:
        yield (f"its header's digests are of the algorithms {header['filedigestalgo']} (files) and"
               f" {header['payloaddigestalgo']} (payload), not SHA-256 ({SHA256})")
    if header["payloaddigest"] != [hashlib.sha256(payload).hexdigest()]:
        yield f"its header's payload digest {header['payloaddigest']} is not its payload's"
    names = {rpm.tagnames.get(tag, str(tag)) for tag in header.keys()}
    for name in sorted(names - TAGS):
        yield f"its header has the tag {name}, which the release's packages do not"
    expected = {"name": "temperature_report", "version": version, "release": "1", "arch": arch,
                "license": "MIT", "os": "linux", "vendor": package_info["Vendor"],
                "url": package_info["Homepage"], "packager": package_info["Maintainer"],
                "summary": package_info["Summary"]}
    for tag, want in expected.items():
        if header[tag] != want:
            yield f"its header's {tag} is {header[tag]!r}, not {want!r}"
    built = {**BUILT_WITH, "sourcerpm": f"temperature_report-{version}-1.src.rpm",
             "platform": f"{arch}-debian-linux"}
    for tag, want in built.items():
        if header[tag] != want:
            yield f"its header's {tag} is {header[tag]!r}, not {want!r}"
    if " ".join(header["description"].split()) != " ".join(package_info["Description"].split()):
        yield f"its header's description is not the release's: {header['description'][:200]!r}"
    provides = header["provides"]
    if len(provides) != 2 or provides[0] != "temperature_report" \
            or not re.fullmatch(r"temperature_report\([a-z0-9_-]+\)", provides[1]):
        yield f"provides {provides}, not temperature_report alone"
    if header["provideversion"] != [f"{version}-1"] * len(provides) or set(header["provideflags"]) - {8}:
        yield f"provides the versions {header['provideversion']}, not {version}-1 alone"
    if set(header["filelangs"]) - {""}:
        yield f"gives its files the languages {sorted(set(header['filelangs']) - {''})}, which rpm may leave out"
    for required in header["requires"]:
        if not REQUIRES.fullmatch(required):
            yield f"requires {required}, more than the C library"
    newest = (header["changelogname"] or [""])[0]
    if not newest.endswith(f" - {version}-1"):
        yield f"its changelog's newest entry is not of {version}-1: {newest}"
    for name, mode, user, group, flags in zip(header["filenames"], header["filemodes"],
                                              header["fileusername"], header["filegroupname"],
                                              header["fileflags"]):
        want = 0o100755 if name == PROGRAM else 0o40755 if mode & 0o170000 == 0o40000 else 0o100644
        if mode & 0o177777 != want:
            yield f"its header gives {name} the mode {mode & 0o177777:o}, not {want:o}"
        if (user, group) != ("root", "root"):
            yield f"its header gives {name} to {user}:{group}, not root:root"
        if flags not in FILE_FLAGS:
            yield f"its header gives {name} the flags {flags}, not those of a file, %doc or %license"


def main(arguments):
    if len(arguments) != 4:
        print("usage: rpm_package.py RPM VERSION ARCH PACKAGE_INFO", file=sys.stderr)
        return 2
    path, version, arch, info = arguments
    return said("rpm_package.py", path, lambda: faults(path, version, arch, package_info(info)),
                "its header's tags, relations and files are the release's packages'")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
