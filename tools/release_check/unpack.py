# SPDX-License-Identifier: MIT
#
# Unpacks a download of a release (.tar.gz, .zip, .deb or .rpm) into a folder of its own, and
# only when every member is one that a release may hold: a regular file or a folder, with a
# relative name without '..', owned by root (by number, and by name where the archive names
# owners), mode 0755 or 0644 (0755 for a folder), and without setuid, setgid or sticky bits.
# Every member is read and judged before anything is written; nothing is ever written
# outside DEST, whatever the archive holds.  An archive is read only as far as the tools that
# users unpack it with read it alike: a tar stream holds nothing but zero blocks after its
# end, and no GNU header with a prefix field; a zip's members lie end to end before its
# central directory, each local header saying what its entry there says, with no extra field
# but the two the release's zips carry; a gzip header names no file; and no stream is
# decompressed past the limit below.
# A .deb's ar archive is read with python3-debian's arfile, which refuses any byte after its
# last member.  An RPM's cpio payload is read here: rpm's own reader (python3-rpm) gives the
# files that the header lists, not what the payload holds, which the check holds to them.
#
# usage: tools/release_check/unpack.py ARCHIVE DEST
#   DEST must not exist; it is made, and the members are written into it (a .deb's data
#   there, its control members in DEST/DEBIAN; an .rpm's payload).  It appears whole or not at
#   all: the members go into a folder beside it, which takes its name at the end and is
#   removed on a failure, an interrupt or a termination.
#   status 0: the members, one a line: MODE KIND NAME (KIND f for a file, d for a folder),
#             sorted, names without a leading './'
#   status 1: every member that may not be unpacked, one a line, with the reason; DEST is
#             not made
#   status 2: the archive cannot be read as its kind, or cannot be written (a corrupt stream,
#             a full disk), said on standard error
# Reads ARCHIVE; writes DEST alone.
import gzip
import io
import lzma
import os
import shutil
import signal
import stat
import struct
import sys
import tarfile
import tempfile
import zipfile
import zlib

# More than a release's downloads ever hold, by far: a limit against an archive that unpacks
# to fill the disk.
MOST_BYTES = 64 << 20


class Unreadable(Exception):
    pass


class Member:
    def __init__(self, name, kind, mode, owner, data=b"", link=""):
        self.name, self.kind, self.mode, self.owner, self.data, self.link = (
            name, kind, mode, owner, data, link)
        self.folder = ""  # where the member goes in DEST
        self.owner_names = None  # (user, group), where the archive names them
        self.mtime = None  # its time, in seconds since the epoch, where the archive gives one


def shown(name):
    return ascii(name)[1:-1]


def capped(stream, what):
    """All of STREAM, or Unreadable once it gives more than MOST_BYTES: a small archive that
    decompresses to fill the memory is refused as it is read."""
    data = stream.read(MOST_BYTES + 1)
    if len(data) > MOST_BYTES:
        raise Unreadable(f"{what} unpacks to more than a release's download holds ({MOST_BYTES} bytes)")
    return data


def decompressed(data, what):
    # A gzip header may name a file (which gunzip -N writes, wherever the name leads), or
    # carry a comment or an extra field; the release's say nothing but how they are made.
    if data[:2] == b"\x1f\x8b" and len(data) > 3 and data[3]:
        raise Unreadable(f"{what} has a gzip header with the flags {data[3]:#04x} (a file name, a comment,"
                         " an extra field), which no archive of the release has")
    try:
        if data[:2] == b"\x1f\x8b":
            return capped(gzip.GzipFile(fileobj=io.BytesIO(data)), what)
        if data[:6] == b"\xfd7zXZ\x00":
            return capped(lzma.LZMAFile(io.BytesIO(data)), what)
    except (OSError, EOFError, lzma.LZMAError, zlib.error) as error:
        raise Unreadable(f"{what} does not decompress: {error}") from error
    if data[:4] == b"\x28\xb5\x2f\xfd":
        raise Unreadable(f"{what} is compressed with zstd, which this check does not read")
    raise Unreadable(f"{what} is compressed in a way this check does not know")


def tar_members(data, what):
    kinds = {tarfile.REGTYPE: "f", tarfile.AREGTYPE: "f", tarfile.DIRTYPE: "d",
             tarfile.SYMTYPE: "symbolic link", tarfile.LNKTYPE: "hard link",
             tarfile.CHRTYPE: "character device", tarfile.BLKTYPE: "block device",
             tarfile.FIFOTYPE: "fifo"}
    try:
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as archive:
            for entry in archive.getmembers():
                header = data[entry.offset:entry.offset + 512]
                # Python joins a GNU header's prefix field to its name; GNU tar, whose format
                # has no such field, does not: the two would write the member elsewhere.
                if header[257:265] == b"ustar  \0" and header[345:500].strip(b"\0"):
                    raise Unreadable(f"{what} has a GNU tar header with bytes in its prefix field,"
                                     f" which tar reads otherwise than this check: {shown(entry.name)}")
                content = b""
                if entry.type in (tarfile.REGTYPE, tarfile.AREGTYPE):
                    content = archive.extractfile(entry).read()
                member = Member(entry.name, kinds.get(entry.type, "member of an unknown kind"),
                                entry.mode, (entry.uid, entry.gid), content, entry.linkname)
                member.owner_names, member.mtime = (entry.uname, entry.gname), entry.mtime
                yield member
            end = archive.offset
    except tarfile.TarError as error:
        raise Unreadable(f"{what} is not a tar archive: {error}") from error
    # Python's reader ends at a header it cannot read, or at one zero block, where GNU tar
    # reads on: past the end, only zeros.
    if data[end:].strip(b"\0"):
        raise Unreadable(f"{what} holds data after the end of its tar archive, at byte {end}")


def zip_extra_fields(extra):
    """A zip member's extra fields: (tag, data) each."""
    while len(extra) >= 4:
        tag, size = struct.unpack_from("<HH", extra)
        yield tag, extra[4:4 + size]
        extra = extra[4 + size:]


def zip_owner(extra):
    """The owner that a zip member's Unix extra field gives, or root's when it gives none."""
    for tag, field in zip_extra_fields(extra):
        if tag == 0x7875 and len(field) >= 3:  # Info-ZIP's Unix field: sized uid and gid
            uid_size = field[1]
            gid_size = field[2 + uid_size]
            return (int.from_bytes(field[2:2 + uid_size], "little"),
                    int.from_bytes(field[3 + uid_size:3 + uid_size + gid_size], "little"))
        if tag == 0x5855 and len(field) >= 12:  # the older Info-ZIP field: times, then uid and gid
            return struct.unpack_from("<HH", field, 8)
    return (0, 0)


def zip_time(extra):
    """The time that a zip member's extended timestamp field gives (UTC, as unzip reads it),
    or None."""
    for tag, field in zip_extra_fields(extra):
        if tag == 0x5455 and len(field) >= 5 and field[0] & 1:
            return struct.unpack_from("<I", field, 1)[0]
    return None


# The extra fields of the release's zips: Info-ZIP's times and its Unix owner.  Any other
# may make another unzip read the member otherwise (the Unicode path field renames it).
ZIP_EXTRA_FIELDS = {0x5455, 0x7875}


def local_differences(entry, local, descriptor):
    """What of a zip member its local header LOCAL (and DESCRIPTOR, its data descriptor's CRC
    and sizes) gives otherwise than its central directory ENTRY, or None."""
    (_, version, flags, method, time, date, crc, compressed, size, name_size,
     _) = struct.unpack_from("<IHHHHHIIIHH", local)
    name = local[30:30 + name_size]
    central_name = entry.orig_filename.encode("utf-8" if entry.flag_bits & 0x800 else "cp437")
    central_time = ((entry.date_time[3] << 11) | (entry.date_time[4] << 5) | (entry.date_time[5] // 2),
                    ((entry.date_time[0] - 1980) << 9) | (entry.date_time[1] << 5) | entry.date_time[2])
    sums = (entry.CRC, entry.compress_size, entry.file_size)
    for what, here, there in (
            ("name", name, central_name), ("version", version, entry.extract_version),
            ("flags", flags, entry.flag_bits), ("method", method, entry.compress_type),
            ("time", (time, date), central_time), ("extra fields", local[30 + name_size:], entry.extra)):
        if here != there:
            return what
    # Where a descriptor follows the data, the local header may give zeros instead.
    if descriptor is not None and (descriptor != sums or any(given not in (0, want)
                                                             for given, want in zip((crc, compressed, size), sums))):
        return "CRC or size"
    if descriptor is None and (crc, compressed, size) != sums:
        return "CRC or size"
    return None


def zip_layout(archive, data):
    """Why the members of ARCHIVE, whose bytes are DATA, do not lie end to end from its
    start to its central directory, each a local header, its data and its descriptor, or
    None: a member that the central directory does not list is read by some tools."""
    offset = 0
    for entry in sorted(archive.infolist(), key=lambda e: e.header_offset):
        if entry.header_offset != offset:
            return f"holds {entry.header_offset - offset} bytes that no member lists, at byte {offset}"
        if data[offset:offset + 4] != b"PK\x03\x04":
            return f"has no local header where its member '{shown(entry.filename)}' begins"
        name_size, extra_size = struct.unpack_from("<HH", data, offset + 26)
        local = data[offset:offset + 30 + name_size + extra_size]
        offset += 30 + name_size + extra_size + entry.compress_size
        descriptor = None
        if entry.flag_bits & 0x08:  # a data descriptor, with or without its signature
            signed = data[offset:offset + 4] == b"PK\x07\x08"
            descriptor = struct.unpack_from("<III", data, offset + 4 * signed)
            offset += 16 if signed else 12
        differs = local_differences(entry, local, descriptor)
        if differs:
            return (f"has a member '{shown(entry.filename)}' whose local header gives another {differs}"
                    " than its central directory entry: unzip reads the one, this check the other")
    if offset != archive.start_dir:
        return f"holds {archive.start_dir - offset} bytes that no member lists, at byte {offset}"
    return None


def zip_members(path):
    try:
        with open(path, "rb") as file:
            data = file.read()
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            misplaced = zip_layout(archive, data)
            if misplaced:
                raise Unreadable(misplaced)
            total = 0
            for entry in archive.infolist():
                mode = entry.external_attr >> 16
                if entry.create_system != 3:
                    yield Member(entry.filename, "member without a Unix mode", 0, (0, 0))
                    continue
                kind = {stat.S_IFREG: "f", stat.S_IFDIR: "d", stat.S_IFLNK: "symbolic link"}.get(
                    stat.S_IFMT(mode), "member of an unknown kind")
                others = sorted({tag for tag, _ in zip_extra_fields(entry.extra)} - ZIP_EXTRA_FIELDS)
                if others:
                    kind = "member with the extra fields " + ", ".join(f"0x{tag:04x}" for tag in others)
                content = b""
                if kind == "f":
                    with archive.open(entry) as member:
                        content = member.read(MOST_BYTES - total + 1)
                    total += len(content)
                    if total > MOST_BYTES:
                        raise Unreadable(f"unpacks to more than a release's download holds ({MOST_BYTES} bytes)")
                member = Member(entry.filename.rstrip("/"), kind, mode, zip_owner(entry.extra), content)
                member.mtime = zip_time(entry.extra)
                yield member
    except (zipfile.BadZipFile, zlib.error, NotImplementedError, EOFError) as error:
        raise Unreadable(f"is not a zip archive that unpacks: {error}") from error


def deb_members(data):
    from debian import arfile
    try:
        parts = [(member.name.rstrip("/"), member.read())
                 for member in arfile.ArFile(fileobj=io.BytesIO(data)).getmembers()]
    except (arfile.ArError, OSError, ValueError) as error:
        raise Unreadable(f"is not an ar archive: {error}") from error
    names = [name for name, _ in parts]
    if len(names) != 3 or names[0] != "debian-binary" or not names[1].startswith("control.tar") \
            or not names[2].startswith("data.tar") or parts[0][1] != b"2.0\n":
        raise Unreadable("is not a Debian package of format 2.0: its members are "
                         + ", ".join(map(shown, names)))
    for entry in tar_members(decompressed(parts[1][1], names[1]), names[1]):
        entry.folder = "DEBIAN"
        yield entry
    yield from tar_members(decompressed(parts[2][1], names[2]), names[2])


def rpm_members(data):
    if data[:4] != b"\xed\xab\xee\xdb":
        raise Unreadable("is not an RPM package")
    offset = 96
    for padded in (True, False):  # the signature header, then the header
        if data[offset:offset + 3] != b"\x8e\xad\xe8":
            raise Unreadable("has no RPM header where one belongs")
        count, size = struct.unpack_from(">II", data, offset + 8)
        offset += 16 + 16 * count + size
        if padded:
            offset += -offset % 8
    payload = decompressed(data[offset:], "its payload")
    offset = 0
    while True:
        header = payload[offset:offset + 110]
        if header[:6] != b"070701":
            raise Unreadable("its payload is not a cpio archive of the new format")
        fields = [int(header[6 + 8 * i:14 + 8 * i], 16) for i in range(13)]
        mode, uid, gid, size, name_size = fields[1], fields[2], fields[3], fields[6], fields[11]
        start = offset + 110
        name = payload[start:start + name_size - 1].decode("utf-8", "surrogateescape")
        start += name_size + -(110 + name_size) % 4
        if name == "TRAILER!!!":
            return
        kind = {stat.S_IFREG: "f", stat.S_IFDIR: "d", stat.S_IFLNK: "symbolic link",
                stat.S_IFCHR: "character device", stat.S_IFBLK: "block device",
                stat.S_IFIFO: "fifo", stat.S_IFSOCK: "socket"}.get(stat.S_IFMT(mode),
                                                                    "member of an unknown kind")
        if kind == "f" and fields[4] > 1:
            kind = "hard link"
        member = Member(name, kind, mode, (uid, gid), payload[start:start + size])
        member.mtime = fields[5]
        yield member
        offset = start + size + -size % 4


def members(path):
    if path.endswith(".zip"):
        return list(zip_members(path))
    with open(path, "rb") as archive:
        data = archive.read()
    if path.endswith(".tar.gz") or path.endswith(".tgz"):
        return list(tar_members(decompressed(data, "it"), "it"))
    if path.endswith(".deb"):
        return list(deb_members(data))
    if path.endswith(".rpm"):
        return list(rpm_members(data))
    raise Unreadable("is no archive of a kind this check reads (.tar.gz, .zip, .deb, .rpm)")


def faults(entries):
    """Why each member that may not be unpacked may not; its name, normalised, as it goes."""
    seen, total = set(), 0
    for entry in entries:
        name, why = shown(entry.name), []
        parts = entry.name.split("/")
        if entry.name.startswith("/"):
            why.append("has an absolute name")
        if ".." in parts:
            why.append("has '..' in its name")
        if "\\" in entry.name or any(ord(c) < 32 or ord(c) == 127 for c in entry.name):
            why.append("has a backslash or a control character in its name")
        while parts and parts[0] == ".":
            parts.pop(0)
        entry.name = "/".join([entry.folder] * bool(entry.folder)
                              + [part for part in parts if part not in ("", ".")])
        if entry.name in seen:
            why.append("appears twice")
        seen.add(entry.name)
        if not entry.name and entry.kind != "d":
            why.append("names no file")
        if entry.kind not in ("f", "d"):
            why.append(f"is a {entry.kind}" + (f" to {shown(entry.link)}" if entry.link else ""))
        else:
            if entry.owner != (0, 0):
                why.append("is owned by %d:%d, not root (0:0)" % entry.owner)
            if entry.owner_names not in (None, ("root", "root")):
                why.append("is owned by the names %s:%s, not root:root"
                           % tuple(map(shown, entry.owner_names)))
            special = [bit for flag, bit in ((stat.S_ISUID, "setuid"), (stat.S_ISGID, "setgid"),
                                             (stat.S_ISVTX, "sticky")) if entry.mode & flag]
            if special:
                why.append("is " + " and ".join(special))
            allowed = (0o755,) if entry.kind == "d" else (0o755, 0o644)
            if stat.S_IMODE(entry.mode) & 0o777 not in allowed:
                why.append("has mode %04o, not %s" % (stat.S_IMODE(entry.mode) & 0o777,
                                                      " or ".join("%04o" % m for m in allowed)))
        total += len(entry.data)
        for reason in why:
            yield f"its member '{name}' {reason}"
    files = {entry.name for entry in entries if entry.kind == "f"}
    for entry in entries:
        parent = os.path.dirname(entry.name)
        while parent and parent not in files:
            parent = os.path.dirname(parent)
        if parent:
            yield f"its member '{shown(entry.name)}' lies inside '{shown(parent)}', a file"
    if total > MOST_BYTES:
        yield f"unpacks to {total} bytes, more than a release's download holds ({MOST_BYTES})"


def write(entries, dest):
    """Writes the judged members into the new folder DEST: folders and files with names
    inside it, none a link, so that every path below DEST is one this function made."""
    for entry in sorted(entries, key=lambda e: e.name):
        path = os.path.join(dest, entry.name)
        if entry.kind == "d":
            os.makedirs(path, mode=0o755, exist_ok=True)
            os.chmod(path, 0o755)
            continue
        os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
        with os.fdopen(fd, "wb") as out:
            out.write(entry.data)
            os.fchmod(out.fileno(), stat.S_IMODE(entry.mode))


def write_whole(entries, dest):
    partial = tempfile.mkdtemp(prefix="." + os.path.basename(dest) + ".",
                               dir=os.path.dirname(os.path.abspath(dest)))
    try:
        write(entries, partial)
        os.chmod(partial, 0o755)
        os.rename(partial, dest)
    except BaseException:
        shutil.rmtree(partial, ignore_errors=True)
        raise


class Refused(Exception):
    """An archive with members that may not be unpacked: why, one reason a member."""


def judged(path):
    """The members of the archive PATH, each judged; raises Unreadable, or Refused with every
    reason.  Whatever goes wrong is said: an archive that a reader here does not expect is no
    less refused than one it does."""
    try:
        entries = members(path)
    except Unreadable:
        raise
    except Exception as error:  # pylint: disable=broad-except
        raise Unreadable(f"cannot be read: {type(error).__name__}: {error}") from error
    refused = list(faults(entries))
    if refused:
        raise Refused(refused)
    return entries


def listing(entries):
    """(MODE, KIND, NAME) of each member, sorted: the archive's own root folder, '.', is DEST."""
    return [("%04o" % stat.S_IMODE(entry.mode), entry.kind, entry.name)
            for entry in sorted(entries, key=lambda e: e.name) if entry.name]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: tools/release_check/unpack.py ARCHIVE DEST")
    path, dest = sys.argv[1], sys.argv[2]
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda number, _: sys.exit(128 + number))
    if os.path.lexists(dest):
        print(f"unpack.py: {dest} exists; name a new folder", file=sys.stderr)
        return 2
    try:
        entries = judged(path)
    except Unreadable as error:
        print(f"unpack.py: {path}: {error}", file=sys.stderr)
        return 2
    except Refused as refused:
        print("\n".join(refused.args[0]))
        return 1
    try:
        write_whole(entries, dest)
    except OSError as error:
        print(f"unpack.py: {path}: cannot be written into {dest}: {error.strerror or error}",
              file=sys.stderr)
        return 2
    for line in listing(entries):
        print(" ".join(line))
    return 0


if __name__ == "__main__":
    sys.exit(main())
