# SPDX-License-Identifier: MIT
#
# Holds an RPM package's header, as rpm itself reads it (python3-rpm), to what the release's
# packages hold: the tags below and no other, so no script, trigger, file trigger, prefix,
# file capability or relation to other packages; the package's names, vendor and licence;
# what it provides and requires; each file's mode, owner and flags; and a changelog whose
# newest entry is of VERSION.
#
# usage: rpm_package.py RPM VERSION ARCH PACKAGE_INFO
#   status 0: it holds, said in one line; 1: each fault, one a line; 2: it cannot be read
# Reads RPM and PACKAGE_INFO alone.
import re
import sys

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


def header_of(path):
    import rpm
    transactions = rpm.TransactionSet()
    # The signatures are the signature check's; here the header is read as rpm reads it.
    transactions.setVSFlags(rpm._RPMVSF_NOSIGNATURES | rpm._RPMVSF_NODIGESTS)  # pylint: disable=protected-access
    with open(path, "rb") as file:
        return rpm, transactions.hdrFromFdno(file.fileno())


def faults(path, version, arch, package_info):
    rpm, header = header_of(path)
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
    provides = header["provides"]
    if len(provides) != 2 or provides[0] != "temperature_report" \
            or not re.fullmatch(r"temperature_report\([a-z0-9_-]+\)", provides[1]):
        yield f"provides {provides}, not temperature_report alone"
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
