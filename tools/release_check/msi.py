# SPDX-License-Identifier: MIT
#
# Holds a Windows Installer package to what the release's installers hold: every table, with
# its columns and each of its rows, as msi_tables.txt gives them (msitools' msiinfo); the
# streams of the database (python3-olefile), those of its tables, its summary and its one
# cabinet, and no storage; the cabinet's files, the File table's, at their sizes and MD5s.  An
# Authenticode signature's streams are allowed; the signature check judges them.
#
# usage: msi.py MSI x86_64|i686 VERSION PACKAGE_INFO FOLDER [NOTICE...]
#   NOTICE  the file name of a notice of what the program embeds, PACKAGE.copyright, in the
#           order of their names: the installer's File table holds them as Notice1, Notice2, ...
#   status 0: it holds, said in one line; 1: each fault, one a line; 2: it cannot be read
# Reads MSI, PACKAGE_INFO and msi_tables.txt beside it; writes the cabinet's files into
# FOLDER, a new folder, as temperature_report.exe, LICENSE and each NOTICE, where the cabinet
# holds those alone, so that the check may judge what the installer installs.
import hashlib
import os
import re
import struct
import subprocess
import sys

from .verdict import package_info, said

MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "msi_tables.txt")
# What tells a Windows Installer database among compound files: its root's class.
DATABASE_CLASS = "000C1084-0000-0000-C000-000000000046"
CABINET = "program.cab"
# The database's own streams, beside one for each table that has rows.
SYSTEM_STREAMS = {"\x05SummaryInformation", CABINET, "!_Columns", "!_StringData", "!_StringPool",
                  "!_Tables"}
SIGNATURE_STREAMS = {"\x05DigitalSignature", "\x05MsiDigitalSignatureEx"}
# The cabinet's files, by the File table's keys, and the names they are installed under;
# the notices follow.
CABINET_FILES = {"Program": "temperature_report.exe", "Licence": "LICENSE"}
# No file of the release comes near it.
LARGEST = 64 << 20
ARCHITECTURES = {
    "x86_64": {"program_files": "ProgramFiles64Folder", "component_attributes": "256",
               "registry_type": "18", "template": "x64;1033"},
    "i686": {"program_files": "ProgramFilesFolder", "component_attributes": "0",
             "registry_type": "2", "template": "Intel;1033"},
}
PATTERNS = {
    "guid": r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}",
    "date": r"[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}",
    "registry_id": r"reg[0-9A-F]{32}",
}
WORD = re.compile(r"\{([a-z_]+)(?::([A-Za-z0-9]+))?\}")


def cabinet_files(notices):
    """{KEY: NAME} of the files the installer installs."""
    return {**CABINET_FILES, **{f"Notice{number}": notice
                                for number, notice in enumerate(notices, start=1)}}


def with_notices(lines, notices):
    """The model's lines, each that names {notice} once for each notice."""
    for line in lines:
        if "{notice" not in line:
            yield line
            continue
        for number, notice in enumerate(notices, start=1):
            yield (line.replace("{notice_key}", f"Notice{number}")
                   .replace("{notice_sequence}", str(len(CABINET_FILES) + number))
                   .replace(":notice}", f":Notice{number}}}").replace("{notice}", notice))


def model_tables():
    """Each table of msi_tables.txt: its lines, the three of its columns first."""
    tables, lines = {}, None
    with open(MODEL, encoding="utf-8") as file:
        for line in file.read().split("\n"):
            if line.startswith("#"):
                continue
            if line.startswith("== "):
                lines = tables.setdefault(line[3:], [])
            elif lines is not None and line:
                lines.append(line)
            elif lines is not None and len(lines) < 3:
                # _ForceCodepage's first two lines are empty.
                lines.append(line)
    return tables


def filled(line, values, files):
    """A line of the model with its words filled in, those that stand for any value kept."""
    def word(match):
        name, argument = match.groups()
        if name in PATTERNS:
            return match.group(0)
        if name in ("size", "hash") and not os.path.isfile(files[argument]):
            # A file the cabinet does not give matches no row.
            return f"(no {argument} in the cabinet)"
        if name == "size":
            return str(os.path.getsize(files[argument]))
        if name == "hash":
            with open(files[argument], "rb") as file:
                digest = hashlib.md5(file.read()).digest()
            return "\t".join(str(part) for part in struct.unpack("<4i", digest))
        return values[name]
    return WORD.sub(word, line)


def pattern(line):
    """A filled line of the model as a pattern that a line of msiinfo's export must match whole."""
    parts, at = [], 0
    for match in WORD.finditer(line):
        parts += [re.escape(line[at:match.start()]), PATTERNS[match.group(1)]]
        at = match.end()
    return re.compile("".join(parts) + re.escape(line[at:]))


def exported(path, table):
    run = subprocess.run(["msiinfo", "export", path, table], capture_output=True, check=True)
    return run.stdout.decode("utf-8", "replace").replace("\r", "").rstrip("\0").split("\n")[:-1]


def table_faults(path, table, model, values, files):
    lines = exported(path, table)
    if lines[:3] != model[:3]:
        yield f"its table {table} has other columns than the release's installers: {' | '.join(lines[:3])!r}"
        return
    # Each row of the export matches a row of the model that no other row matched.
    wanted = [filled(line, values, files) for line in model[3:]]
    for row in lines[3:]:
        matched = next((line for line in wanted if pattern(line).fullmatch(row)), None)
        if matched is None:
            yield f"its table {table} has a row the release's installers do not: {row!r}"
        else:
            wanted.remove(matched)
    for line in wanted:
        yield f"its table {table} lacks the row {line!r}"


# The characters that a stream's stored name packs, two to a UTF-16 unit or one.
STREAM_ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"


def stored_name(name):
    """The name under which Windows Installer stores the stream NAME (a table's starts with
    '!'); a name of the property sets, which starts with \x05, is stored as it is."""
    if name.startswith("\x05"):
        return name
    alphabet = STREAM_ALPHABET
    stored, rest = ([chr(0x4840)], name[1:]) if name.startswith("!") else ([], name)
    at = 0
    while at < len(rest):
        if rest[at] in alphabet and at + 1 < len(rest) and rest[at + 1] in alphabet:
            stored.append(chr(0x3800 + alphabet.index(rest[at]) + (alphabet.index(rest[at + 1]) << 6)))
            at += 2
        else:
            stored.append(chr(0x4800 + alphabet.index(rest[at])) if rest[at] in alphabet else rest[at])
            at += 1
    return "".join(stored)


def stream_name(name):
    """A stream's name as the database means it: table names are stored in a code of their own."""
    alphabet = STREAM_ALPHABET
    decoded = []
    for character in name:
        code = ord(character)
        if 0x3800 <= code < 0x4800:
            decoded += [alphabet[(code - 0x3800) & 0x3F], alphabet[(code - 0x3800) >> 6]]
        elif 0x4800 <= code < 0x4840:
            decoded.append(alphabet[code - 0x4800])
        elif code == 0x4840:
            decoded.append("!")
        else:
            decoded.append(character)
    return "".join(decoded)


def stream_faults(path, tables, folder, installed):
    """The database's streams against the model's tables; the cabinet's files into FOLDER."""
    import olefile
    with olefile.OleFileIO(path) as database:
        if database.root.clsid != DATABASE_CLASS:
            yield f"is not a Windows Installer database: its class is {database.root.clsid}"
        entries = database.listdir(streams=True, storages=True)
        for entry in entries:
            if database.get_type(entry) == olefile.STGTY_STORAGE:
                yield f"holds a storage {'/'.join(stream_name(part) for part in entry)!r}, which the release's installers do not"
        named = [(stream_name(entry[0]), entry[0]) for entry in entries if len(entry) == 1
                 and database.get_type(entry) == olefile.STGTY_STREAM]
        streams = dict(named)
        for name, stored in named:
            if stored != stored_name(name):
                yield f"holds a stream {name!r} stored under a name that Windows Installer does not write for it"
        # Two streams that read as one name: Windows Installer takes one, and this check
        # could judge the other.
        for name in sorted({name for name, _ in named if [seen for seen, _ in named].count(name) > 1}):
            yield f"holds more than one stream that reads as {name!r}"
        wanted = SYSTEM_STREAMS | {"!" + name for name, lines in tables.items()
                                   if not name.startswith("_") and len(lines) > 3}
        for name in sorted(set(streams) - wanted - SIGNATURE_STREAMS):
            yield f"holds a stream {name!r}, which the release's installers do not"
        for name in sorted(wanted - set(streams)):
            yield f"lacks the stream {name!r}"
        if CABINET in streams:
            yield from cabinet_faults(database.openstream(streams[CABINET]).read(), folder, installed)


def cabinet_faults(data, folder, installed):
    """The cabinet must hold the File table's files, INSTALLED's keys, each of a size a file
    of the release may have, in one cabinet; they are written into FOLDER, under the names
    the File table gives them, with gcab."""
    if data[:4] != b"MSCF" or len(data) < 36:
        yield f"its {CABINET} is not a cabinet"
        return
    size, = struct.unpack_from("<I", data, 8)
    if size != len(data):
        yield f"its {CABINET} holds {len(data)} bytes, where its header says the cabinet has {size}"
        return
    first, = struct.unpack_from("<I", data, 16)
    count, flags = struct.unpack_from("<HH", data, 28)
    if flags:
        yield f"its {CABINET} has the flags {flags:#x}: reserved fields, or a cabinet before or after it"
        return
    files, at = {}, first
    for _ in range(count):
        end = data.index(b"\0", at + 16)
        files[data[at + 16:end].decode("ascii", "replace")] = struct.unpack_from("<I", data, at)[0]
        at = end + 1
    if sorted(files) != sorted(installed) or count != len(installed):
        yield f"its {CABINET} holds {' '.join(sorted(files))}, not the files {' '.join(sorted(installed))}"
        return
    for name, size in sorted(files.items()):
        if size > LARGEST:
            yield f"its {CABINET}'s {name} is {size} bytes, more than any file of the release"
            return
    unpacked = os.path.join(folder, "cabinet")
    os.makedirs(unpacked)
    with open(os.path.join(folder, CABINET), "wb") as file:
        file.write(data)
    subprocess.run(["gcab", "--extract", "--directory", unpacked, os.path.join(folder, CABINET)],
                   check=True, capture_output=True)
    os.remove(os.path.join(folder, CABINET))
    for key, name in installed.items():
        os.rename(os.path.join(unpacked, key), os.path.join(folder, name))
    os.rmdir(unpacked)


def faults(path, architecture, version, info_path, folder, *notices):
    os.mkdir(folder)
    info = package_info(info_path)
    values = {"name": "temperature_report", "version": version, "vendor": info["Vendor"],
              "homepage": info["Homepage"], "summary": info["Summary"],
              # The summary holds the description on one line.
              "description": " ".join(info["Description"].split()),
              "upgrade_code": "{" + info["UpgradeCode"] + "}",
              "last_sequence": str(len(CABINET_FILES) + len(notices)), **ARCHITECTURES[architecture]}
    tables = {name: list(with_notices(lines, notices)) for name, lines in model_tables().items()}
    installed = cabinet_files(notices)
    yield from stream_faults(path, tables, folder, installed)
    files = {key: os.path.join(folder, name) for key, name in installed.items()}
    run = subprocess.run(["msiinfo", "tables", path], capture_output=True, text=True, check=True)
    held = set(run.stdout.split())
    for table in sorted(held - set(tables)):
        yield f"has a table {table}, which the release's installers do not"
    for table in sorted(set(tables) - held):
        yield f"lacks the table {table}"
    for table in sorted(held & set(tables)):
        yield from table_faults(path, table, tables[table], values, files)
    if {"File", "MsiFileHash"} <= held:
        yield from hashed_versions(path)


def versioned_hashes(file_rows, hash_rows):
    """The files that MsiFileHash gives a hash though the File table gives them a version:
    the table may hold only files without one (ICE60)."""
    versioned = {row.split("\t")[0] for row in file_rows if len(row.split("\t")) > 4 and row.split("\t")[4]}
    return sorted({row.split("\t")[0] for row in hash_rows} & versioned)


def hashed_versions(path):
    for key in versioned_hashes(exported(path, "File")[3:], exported(path, "MsiFileHash")[3:]):
        yield f"its table MsiFileHash has a row for {key}, a file with a version, which Windows Installer compares by version"


def main(arguments):
    if len(arguments) < 5 or arguments[1] not in ARCHITECTURES:
        print("usage: msi.py MSI x86_64|i686 VERSION PACKAGE_INFO FOLDER [NOTICE...]", file=sys.stderr)
        return 2
    path = arguments[0]
    return said("msi.py", path, lambda: faults(*arguments),
                "its tables, rows and streams are the release's installers'")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
