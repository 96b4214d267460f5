# SPDX-License-Identifier: MIT
#
# tools/release_check/unpack.py on archives made here: what the release ships unpacks (a
# tarball, a zip, a .deb); each hostile kind is refused with its reason and writes nothing; a
# bomb is refused within a bounded memory; and on random members, nothing is ever written
# outside DEST and every failure is reported.
import gzip
import io
import os
import resource
import struct
import subprocess
import sys
import tarfile
import zipfile

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

UNPACK = ["-m", "release_check.unpack"]


def unpack(archive, dest):
    run = subprocess.run([sys.executable, *UNPACK, str(archive), str(dest)], capture_output=True,
                         text=True, check=False)
    return run.returncode, run.stdout, run.stderr


def tar_gz(members, trailer=b""):
    """A .tar.gz of MEMBERS, (name, data, mode, owner names) each, with TRAILER after the
    tar's end."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, data, mode, names in members:
            info = tarfile.TarInfo(name)
            info.size, info.mode, (info.uname, info.gname) = len(data), mode, names
            archive.addfile(info, io.BytesIO(data))
    return gzip.compress(buffer.getvalue() + trailer, mtime=0)


def zipped(members, extra=b""):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name)
            info.create_system, info.external_attr, info.extra = 3, 0o100644 << 16, extra
            archive.writestr(info, data)
    return buffer.getvalue()


ROOT = ("root", "root")
GOOD_TAR = [("top/LICENSE", b"licence\n", 0o644, ROOT), ("top/bin/program", b"\x7fELF", 0o755, ROOT)]
GOOD_ZIP = [("top/LICENSE", b"licence\n" * 50), ("top/program.exe", b"MZ" * 100)]


def bad_header_then_member():
    """A tar whose second header's checksum is wrong: Python's reader ends there, GNU tar
    reads on to the member after it."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name in ("top/LICENSE", "top/bin/sudo"):
            info = tarfile.TarInfo(name)
            info.size, info.uname, info.gname = 4, "root", "root"
            archive.addfile(info, io.BytesIO(b"data"))
    data = bytearray(buffer.getvalue())
    data[1024 + 148:1024 + 156] = b"0000000\0"  # the second header's checksum
    return gzip.compress(bytes(data), mtime=0)


def gnu_prefixed():
    """A tarball whose GNU header's name is top/LICENSE, with 'bin' in the prefix field that
    Python joins to it and GNU tar does not."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        info = tarfile.TarInfo("top/LICENSE")
        info.size, info.uname, info.gname = 4, "root", "root"
        archive.addfile(info, io.BytesIO(b"data"))
    data = bytearray(buffer.getvalue())
    data[345:348] = b"bin"
    data[148:156] = b"        "
    data[148:156] = b"%06o\0 " % sum(data[:512])
    return gzip.compress(bytes(data), mtime=0)


def corrupt_deflate():
    data = bytearray(zipped(GOOD_ZIP))
    start = 30 + len("top/LICENSE")  # the first member's deflate stream, its CRC kept
    data[start:start + 4] = b"\xff" * 4
    return bytes(data)


def local_changed(at, value):
    """The release's zip whose first member's local header holds VALUE at byte AT: what unzip
    reads, where the central directory says otherwise."""
    data = bytearray(zipped(GOOD_ZIP))
    data[at:at + len(value)] = value
    return bytes(data)


def unlisted_member():
    """A zip with a local member that its central directory does not list."""
    good = zipped(GOOD_ZIP)
    hidden = zipped([("top/version.dll", b"MZ")])
    hidden_local = hidden[:hidden.index(b"PK\x01\x02")]
    directory = good.index(b"PK\x01\x02")
    end = good.index(b"PK\x05\x06")
    record = bytearray(good[end:])
    struct.pack_into("<I", record, 16, directory + len(hidden_local))
    return good[:directory] + hidden_local + good[directory:end] + bytes(record)


def ar(members):
    """An ar archive of MEMBERS, (name, data) each, as dpkg-deb writes a .deb."""
    data = b"!<arch>\n"
    for name, content in members:
        data += f"{name:<16}{0:<12}{0:<6}{0:<6}{100644:<8}{len(content):<10}`\n".encode() + content
        data += b"\n" * (len(content) % 2)
    return data


DEB_PARTS = [("debian-binary", b"2.0\n"),
             ("control.tar.gz", tar_gz([("./control", b"Package: x\n", 0o644, ("root", "root"))])),
             ("data.tar.gz", tar_gz([("./usr/LICENSE", b"x", 0o644, ("root", "root"))]))]

# Unicode path field (0x7075): unzip writes the name it gives, not the header's.
UNICODE_PATH = struct.pack("<HHB", 0x7075, 5 + 11, 1) + b"\0\0\0\0" + b"version.dll"

HOSTILE = [
    ("data after the tar's end", "tar.gz", tar_gz(GOOD_TAR, b"\0" * 512 + b"bin/sudo" + b"\0" * 1000),
     "holds data after the end of its tar archive"),
    ("a member after a bad header", "tar.gz", bad_header_then_member(),
     "holds data after the end of its tar archive"),
    ("owner names not root's", "tar.gz", tar_gz([("top/LICENSE", b"x", 0o644, ("mallory", "root"))]),
     "is owned by the names mallory:root"),
    ("a deflate stream that does not decompress", "zip", corrupt_deflate(),
     "is not a zip archive that unpacks"),
    ("a local header of another name", "zip", local_changed(30, b"pot"), "whose local header gives another name"),
    ("a local header of another method", "zip", local_changed(8, b"\x0c\0"), "whose local header gives another method"),
    ("a local header of another CRC", "zip", local_changed(14, b"\0\0\0\0"), "whose local header gives another CRC"),
    ("a member the central directory does not list", "zip", unlisted_member(),
     "bytes that no member lists"),
    ("an Info-ZIP Unicode path", "zip", zipped([("top/README.md", b"x")], UNICODE_PATH),
     "member with the extra fields 0x7075"),
    ("not gzip at all", "tar.gz", b"\x1f\x8b\x08\x00not really", "does not decompress"),
    ("a GNU header with a prefix", "tar.gz", gnu_prefixed(), "has a GNU tar header with bytes in its prefix field"),
    ("a gzip header that names a file", "tar.gz",
     (lambda data: data[:3] + b"\x08" + data[4:10] + b"../../.bashrc\0" + data[10:])(tar_gz(GOOD_TAR)),
     "has a gzip header with the flags 0x08"),
    ("bytes after a .deb's last member", "deb", ar(DEB_PARTS) + b"bin/sudo", "is not an ar archive"),
    ("a .deb with a member of its own", "deb", ar([*DEB_PARTS, ("postinst", b"#!/bin/sh\n")]),
     "is not a Debian package of format 2.0"),
]


def test_what_the_release_ships_unpacks(tmp_path):
    for suffix, data in (("tar.gz", tar_gz(GOOD_TAR)), ("zip", zipped(GOOD_ZIP)), ("deb", ar(DEB_PARTS))):
        archive = tmp_path / f"good.{suffix}"
        archive.write_bytes(data)
        code, out, err = unpack(archive, tmp_path / f"out-{suffix}")
        assert (code, err) == (0, ""), err
        licence = "usr/LICENSE" if suffix == "deb" else "top/LICENSE"
        assert licence in out
        assert (tmp_path / f"out-{suffix}" / licence).is_file()


@pytest.mark.parametrize("name,suffix,data,reason", HOSTILE, ids=[case[0] for case in HOSTILE])
def test_hostile_archives_are_refused(tmp_path, name, suffix, data, reason):
    archive = tmp_path / f"hostile.{suffix}"
    archive.write_bytes(data)
    code, out, err = unpack(archive, tmp_path / "dest")
    assert code in (1, 2), name
    assert reason in out + err
    assert not (tmp_path / "dest").exists()
    assert sorted(os.listdir(tmp_path)) == ["hostile." + suffix]


def test_a_bomb_is_refused_in_bounded_memory(tmp_path):
    # 1 GiB of zeros in one member, a few MB compressed.
    bomb = tmp_path / "bomb.tar.gz"
    with open(bomb, "wb") as raw, gzip.GzipFile(filename="", fileobj=raw, mode="wb", mtime=0) as out:
        info = tarfile.TarInfo("top/zeros")
        info.size = 1 << 30
        out.write(info.tobuf(format=tarfile.GNU_FORMAT))
        block = b"\0" * (1 << 20)
        for _ in range(1 << 10):
            out.write(block)
    code, _, err = unpack(bomb, tmp_path / "dest")
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    print(f"the bomb's unpack took at most {peak / 1e6:.0f} MB")
    assert code == 2 and "more than a release's download holds" in err
    assert peak < 200e6
    assert not (tmp_path / "dest").exists()


member_names = st.text(st.sampled_from("ab./\\\n-"), min_size=1, max_size=12)
member_kinds = st.sampled_from([tarfile.REGTYPE, tarfile.DIRTYPE, tarfile.SYMTYPE, tarfile.LNKTYPE,
                                tarfile.FIFOTYPE, tarfile.CHRTYPE])


@settings(max_examples=60, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.tuples(member_names, member_kinds, st.sampled_from([0o644, 0o755, 0o4755, 0o666]),
                          st.binary(max_size=64), st.sampled_from(["../../escaped", "/tmp", "a"])),
                max_size=6),
       st.integers(min_value=0, max_value=4096))
def test_random_members_never_write_outside(tmp_path_factory, entries, cut):
    folder = tmp_path_factory.mktemp("random")
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, kind, mode, data, link in entries:
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.linkname = kind, mode, link
            info.uname = info.gname = "root"
            info.size = len(data) if kind == tarfile.REGTYPE else 0
            archive.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
    data = buffer.getvalue()
    data = data[:len(data) - cut] if cut < len(data) else data
    archive_path = folder / "random.tar.gz"
    archive_path.write_bytes(gzip.compress(data, mtime=0))
    (folder / "inside").mkdir()
    code, out, err = unpack(archive_path, folder / "inside" / "dest")
    assert "Traceback" not in err
    assert code in (0, 1, 2)
    if code == 1:
        assert out.strip(), "refused, yet no member named"
    if code == 2:
        assert err.startswith("unpack.py: "), err
    made = {os.path.relpath(os.path.join(top, name), folder)
            for top, folders, files in os.walk(folder) for name in folders + files}
    assert all(path == "random.tar.gz" or path == "inside" or path.startswith("inside" + os.sep)
               for path in made), made
    if code != 0:
        assert not (folder / "inside" / "dest").exists()
