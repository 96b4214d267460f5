# SPDX-License-Identifier: MIT
#
# A small release, made at test time, for the tests of the bill of materials and the
# provenance: a .buildinfo, a source archive, a static tarball and a zip whose stand-in
# programs embed musl and the MinGW-w64 runtime and carry their notices, and a .deb that
# depends on the C library; with the build's lists of what each program embeds.
import gzip
import io
import os
import shutil
import subprocess
import tarfile
import zipfile

import pytest

VERSION = "1.2.3"
TOP = f"temperature_report-{VERSION}"
STATIC = f"{TOP}-linux-x86_64.tar.gz"
ZIP = f"{TOP}-win64.zip"
DEB = f"temperature-report_{VERSION}_amd64.deb"
EMBEDDED = {STATIC: ["musl-dev:amd64"], ZIP: ["gcc-mingw-w64-x86-64-win32", "mingw-w64-x86-64-dev"],
            DEB: ["libc6-dev:amd64", "libgcc-12-dev:amd64"]}
MUSL_NOTICE = ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
               "Upstream-Name: musl\n\nFiles: *\nCopyright: 2005-2020 Rich Felker\nLicense: MIT\n"
               " Permission is hereby granted.\n")
BUILDINFO = f"""Format: 1.0
Source: temperature_report
Version: {VERSION}
Git-Commit: {'1' * 40}
Build-Origin: Debian
Build-Architecture: amd64
Installed-Build-Depends:
 gcc-mingw-w64-x86-64-win32 (= 12.2.0-14+deb12u1+25.2+b1),
 libc6-dev:amd64 (= 2.36-9+deb12u15),
 libgcc-12-dev:amd64 (= 12.2.0-14+deb12u1),
 mingw-w64-x86-64-dev (= 10.0.0-3),
 musl-dev:amd64 (= 1.2.3-1)
Environment:
 SOURCE_DATE_EPOCH="1700000000"
"""

# What the builder's dpkg database says of those packages (sbom.py reads it through
# DPKG_ADMINDIR): musl-dev depends on musl, which the .buildinfo does not list, and on
# libc6-dev, which it does.
DPKG_STATUS = """Package: gcc-mingw-w64-x86-64-win32
Status: install ok installed
Maintainer: a <a@example.org>
Architecture: amd64
Source: gcc-mingw-w64 (25.2+b1)
Version: 12.2.0-14+deb12u1+25.2+b1
Depends: mingw-w64-x86-64-dev, libc6 (>= 2.34)
Description: a stand-in

Package: libc6-dev
Status: install ok installed
Maintainer: a <a@example.org>
Architecture: amd64
Multi-Arch: same
Source: glibc
Version: 2.36-9+deb12u15
Description: a stand-in

Package: libgcc-12-dev
Status: install ok installed
Maintainer: a <a@example.org>
Architecture: amd64
Multi-Arch: same
Source: gcc-12
Version: 12.2.0-14+deb12u1
Description: a stand-in

Package: mingw-w64-x86-64-dev
Status: install ok installed
Maintainer: a <a@example.org>
Architecture: all
Source: mingw-w64
Version: 10.0.0-3
Description: a stand-in

Package: musl-dev
Status: install ok installed
Maintainer: a <a@example.org>
Architecture: amd64
Multi-Arch: same
Source: musl
Version: 1.2.3-1
Depends: musl (= 1.2.3-1), libc6-dev | musl-tools
Description: a stand-in
"""


def dpkg_database(folder):
    """A dpkg database in FOLDER that holds DPKG_STATUS; its path."""
    folder.mkdir()
    (folder / "status").write_text(DPKG_STATUS)
    return str(folder)


def tarball(path, files):
    """A tarball of FILES ({NAME: (MODE, BYTES)}), owned by root, as the release packs one."""
    # gzip's header names no file, as the release's do not.
    with open(path, "wb") as raw, gzip.GzipFile(filename="", fileobj=raw, mode="wb", mtime=0) as compressed, \
            tarfile.open(fileobj=compressed, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, (mode, data) in sorted(files.items()):
            member = tarfile.TarInfo(name)
            member.mode, member.size, member.mtime = mode, len(data), 1700000000
            archive.addfile(member, io.BytesIO(data))


def zipped(path, files):
    with zipfile.ZipFile(path, "w") as archive:
        for name, (mode, data) in sorted(files.items()):
            member = zipfile.ZipInfo(name, (2023, 11, 14, 22, 13, 20))
            member.create_system, member.external_attr = 3, (0o100000 | mode) << 16
            archive.writestr(member, data)


def deb(path, folder):
    if shutil.which("dpkg-deb") is None:
        pytest.skip("dpkg-deb is not installed (Debian package dpkg)")
    tree = folder / "deb-tree"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "usr" / "bin").mkdir(parents=True)
    (tree / "DEBIAN" / "control").write_text(
        f"Package: temperature-report\nVersion: {VERSION}\nArchitecture: amd64\n"
        "Maintainer: a <a@example.org>\nDepends: libc6 (>= 2.34)\nDescription: a stand-in\n")
    program = tree / "usr" / "bin" / "temperature_report"
    program.write_bytes(b"\x7fELF the .deb's program\n")
    program.chmod(0o755)
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-b", str(tree), str(path)],
                   check=True, capture_output=True)
    shutil.rmtree(tree)


def made(folder, notices=True):
    """The release in FOLDER, and (DOWNLOAD=EMBEDDED...) of its build's lists; without NOTICES,
    the tarball and zip carry none."""
    (folder / f"{TOP}.buildinfo").write_text(BUILDINFO)
    tarball(folder / f"{TOP}.tar.gz", {f"{TOP}/CMakeLists.txt": (0o644, b"project(temperature_report)\n")})
    static = f"{TOP}-linux-x86_64"
    tarball(folder / STATIC, {
        f"{static}/bin/temperature_report": (0o755, b"\x7fELF the static program\n"),
        f"{static}/LICENSE": (0o644, b"MIT License\n"),
        **({f"{static}/share/doc/temperature_report/musl-dev.copyright": (0o644, MUSL_NOTICE.encode())}
           if notices else {})})
    windows = f"{TOP}-win64"
    zipped(folder / ZIP, {
        f"{windows}/temperature_report.exe": (0o755, b"MZ the Windows program\n"),
        **({f"{windows}/gcc-mingw-w64-x86-64-win32.copyright": (0o644, b"GCC's terms, not machine-readable\n"),
            f"{windows}/mingw-w64-x86-64-dev.copyright": (0o644, b"Files: *\nLicense: ZPL-2.1\n")}
           if notices else {})})
    deb(folder / DEB, folder)
    lists = []
    for name, packages in EMBEDDED.items():
        listed = folder.parent / f"{name}.embedded"
        listed.write_text("".join(package + "\n" for package in packages))
        lists.append(f"{name}={listed}")
    return lists
