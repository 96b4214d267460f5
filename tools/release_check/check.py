# SPDX-License-Identifier: MIT
#
# Checks a release folder, as tools/release.sh makes it or as it was downloaded:
#   - its records: SHA256SUMS lists every file of the release once and nothing else, each of
#     the .buildinfo's checksum sections agrees with the files, its other fields are those
#     of a release's record (records.py), and the folder holds the files that targets.txt
#     gives a release and nothing else; its time, SOURCE_DATE_EPOCH, is that of every member
#     of its tarballs and zips, of its RPM packages' builds, and no earlier than that of any
#     member of its packages and source archive;
#   - each archive (.tar.gz, .zip, .deb, .rpm), judged member by member before anything of it
#     is written (unpack.py): regular files and folders alone, inside its folder, owned by
#     root, 0755 for the program and folders and 0644 for the rest;
#   - what each file says it is: the release's version wherever a download carries one, the
#     source archive's commit, each program's machine read from its headers; LICENSE and
#     README.md byte for byte the source archive's, the manual page made from it as the build
#     makes it (manual_page.py), and with --repository the source archive what git archive
#     makes; each program's program headers and dynamic entries, or imports and sections,
#     each .deb's control part, each RPM's header and each MSI's tables, streams and cabinet,
#     held to those of the release's (programs.py, deb.py, rpm_package.py, msi.py);
#   - each download: its files and their modes (contents.py), lintian and rpmlint with the
#     project's settings, the hardening of the programs, and each program, unpacked or
#     installed, run under its runner through the suite's tables of cases; the notices of
#     what each tarball's, zip's and installer's program embeds, each byte for byte its
#     package's copyright file where this machine has the package at the .buildinfo's version;
#   - the bill of materials, valid CycloneDX 1.6 (cyclonedx/, which npm ci installs there from
#     its lockfile) and what the release's files give (sbom.py), each notice there for each
#     package that a program embeds; the provenance, what the release's files give
#     (provenance.py).
# The check judges a copy of DIR's files, made when it begins.  No program of a download runs
# outside a sandbox (sandbox.py): the programs, wine and the installers under it, the RPM
# packages' install (without their scripts), lintian and rpmlint, which read the packages,
# and the rebuild.  Each sandbox sees the check's folder at a short path of its own, with an
# environment of its own.  Where no sandbox can be made, they do not run, and the check
# fails, saying so.
# Each failure is one line, "FAILED: FILE: reason"; the status is 1 if any check failed.  No
# line holds a character that a terminal acts on, or more than 600 characters: some quote what
# a download's program said.  The downloads of each row of targets.txt are checked side by
# side, and their lines shown in the table's order, each row's once it has ended.
#
# A signed release (tools/sign_release.sh) also holds each file's detached signature,
# FILE.sig, SHA256SUMS.asc and the provenance in a DSSE envelope (dsse.py), whose payload is
# the provenance byte for byte; each detached signature must be the one its file carries.
#
# usage: tools/check_release.sh [--rebuild] [--repository REPOSITORY] [--not-before DATE] [--only FILE]...
#                [--keyring KEYRING [--signers N] [--ca CA.pem [--certs CERTS.pem] [--tsa-ca TSA.pem]]] DIR
#   --repository  compares the source archive byte for byte with what git archive makes, as
#              the release makes it, of the .buildinfo's Git-Commit in REPOSITORY, a clone of
#              the project.  Without it (and without --rebuild, which makes the downloads
#              from the source archive), the downloads are tied to the archive alone, and the
#              check's last lines say so.
#   --rebuild  then also makes the release again from its own source archive, with the
#              tools/release.sh that archive holds (and a signed release's signatures), in a
#              sandbox with no network whose one writable folder is the rebuild's, and
#              compares every file byte for byte; where one differs, it names the packages of
#              the .buildinfo that differ here
#   --only     judges of the downloads FILE alone (each --only one more), with the records, the
#              source archive, the bill of materials, the provenance and the signatures, all
#              of which are the whole release's, but for the signature of the program that an
#              installer not judged installs; the check's last lines name the downloads it did
#              not judge
#   --not-before  refuses a release made before DATE (any date that date(1) reads): one older
#              than the newest a user knows of, however well signed
#   --keyring  requires the OpenPGP signatures, and judges each one with gpgv against the
#              keys of KEYRING (armored, as the project's KEYS, or not): SHA256SUMS.asc must
#              hold good signatures by N distinct keys (--signers, 1 unless given), and so
#              must the provenance's envelope, and every RPM package the signature of one,
#              each made by a key that had not expired then and is not revoked, and no other
#              signature (signatures.py)
#   --ca       requires the Authenticode signatures of the programs, in the zips and as each
#              installer installs it, and of the installers: each chains to the certificates
#              of CA.pem at the time it was made, is by a signer's certificate of CERTS.pem
#              (the project's CERTS unless --certs is given) with the code-signing purpose,
#              and a program's certificate table holds its signature alone (authenticode.py).
#              The time it was made is that of its timestamp, which an authority of TSA.pem
#              must vouch for (--tsa-ca), or else the release's time, and the check says which.
#              Without --keyring, no signature is checked, and the check's last line says so.
# It needs the Debian packages that packages.txt gives the check, and each target's runner
# and reader of Windows programs (tools/packages.sh); a check that cannot run for a missing
# tool fails, naming it.
#
# Run by tools/check_release.sh as python3 -m release_check.check WORK ARG..., WORK the
# script's own temporary folder, which it removes, with all that the check started, on any
# exit.  Reads DIR; writes only WORK, which is every checker's HOME and TMPDIR.
import argparse
import concurrent.futures
import filecmp
import functools
import gzip
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time

from . import (authenticode, contents, deb, dsse, manual_page, msi, openpgp_armor, programs, provenance, records,
               rpm_package, rpm_signature, sandbox, sbom, signatures, targets, unpack)
from .verdict import package_info

ROOT = targets.ROOT
TOOLS = os.path.join(ROOT, "tools")
USAGE = ("usage: tools/check_release.sh [--rebuild] [--repository REPOSITORY] [--not-before DATE] [--only FILE]..."
         " [--keyring KEYRING [--signers N] [--ca CA.pem [--certs CERTS.pem] [--tsa-ca TSA.pem]]] DIR")
TABLES = ("report", "arguments", "input", "environment", "failed_output")
WINESERVER, WINE64 = "/usr/lib/wine/wineserver", "/usr/lib/wine/wine64"
VERSION = re.compile(r"[0-9]+\.[0-9]+\.[0-9]+")
# Where a sandbox sees the check's folder: at a short path, whatever TMPDIR's is, on which
# Windows Installer under wine installs (at 87 characters or more of TMPDIR, it fails).
INSIDE = "/tmp/check"


# The most of a line that the check prints: what a download's program said is in some.
LONGEST = 600


def printable(text):
    """TEXT as a line of the check shows it: no character that a terminal acts on (each
    written as an escape), and cut short."""
    shown = "".join(c if c.isprintable() else ascii(c)[1:-1] for c in text)
    return shown if len(shown) <= LONGEST else shown[:LONGEST] + " [cut]"


class Said:
    """What one part of the check says, line by line, in order; with OUT, printed at once."""

    def __init__(self, out=None):
        self.lines, self.failures, self.out = [], 0, out

    def say(self, line):
        line = printable(line)
        self.lines.append(line)
        if self.out:
            print(line, file=self.out, flush=True)

    def ok(self, file, what):
        self.say(f"ok: {file}: {what}")

    def failed(self, file, reason):
        self.failures += 1
        self.say(f"FAILED: {file}: {reason}")

    def note(self, text):
        self.say(f"note: {text}")

    def section(self, title):
        self.say(f"== {title}")


def run(words):
    """(STATUS, what WORDS printed on standard output and error together)."""
    try:
        done = subprocess.run(words, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False)
    except OSError as error:
        return 127, f"{words[0]}: {error.strerror}"
    return done.returncode, done.stdout.decode("utf-8", "replace")


def last_line(text):
    return (text.splitlines() or [""])[-1]


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def files_in(folder, recursive=False):
    """The names of the regular files in FOLDER (below it, with RECURSIVE), in C order."""
    if not recursive:
        return sorted((name for name in os.listdir(folder)
                       if stat.S_ISREG(os.lstat(os.path.join(folder, name)).st_mode)), key=os.fsencode)
    return sorted((os.path.relpath(os.path.join(parent, name), folder)
                   for parent, _, names in os.walk(folder) for name in names
                   if stat.S_ISREG(os.lstat(os.path.join(parent, name)).st_mode)), key=os.fsencode)


def model(said, file, tool, faults, holds, each=False):
    """FILE, or what it holds, is what its model (TOOL's FAULTS) holds it to: HOLDS, a line or
    a call that gives it, or each fault as a failure of FILE, or with EACH of the file that the
    fault names first ("NAME: reason").  Whether it holds."""
    try:
        found = list(faults())
        if not found:
            said.ok(file, holds() if callable(holds) else holds)
            return True
    except Exception as error:  # pylint: disable=broad-except
        said.failed(file, f"cannot be read by {tool}: cannot be read: {type(error).__name__}: {error}")
        return False
    for fault in found:
        if each:
            named, _, reason = fault.partition(": ")
            said.failed(named, reason)
        else:
            said.failed(file, fault)
    return False


def checker_failures(code, output):
    """The failures that a checker of the suite's said (its lines "FAILED: ...", each one's
    details indented below it, joined to it), or else how it ended."""
    found = []
    for line in output.splitlines():
        if line.startswith("FAILED: "):
            found.append(line[len("FAILED: "):])
        elif line.startswith(" ") and found:
            found[-1] += "; " + line.lstrip(" ")
    if found:
        return found
    number = -code if code < 0 else code - 128
    if number > 0:
        return [f"died of {signal.Signals(number).name}"]
    said = last_line(output)
    return [f"status {code}" + (f": {said}" if said else "")]


def checked(said, file, what, code, output):
    """The verdict of a checker of the suite's, which ended with CODE and said OUTPUT."""
    if code == 0:
        count = sum(line.startswith("ok: ") for line in output.splitlines())
        said.ok(file, f"{what}: {count} checks hold")
        return True
    for failure in checker_failures(code, output):
        said.failed(file, f"{what}: {failure}")
    return False


def without_problems(said, file, tool, code, output):
    """The report of lintian or rpmlint on FILE, which ended with CODE, shows no error and no
    warning; a status that no line of the report explains is the tool's failure to judge."""
    found = [line for line in output.splitlines() if re.search(r"(^|: )[EW]: ", line)]
    for line in found:
        said.failed(file, f"{tool} reports: {line}")
    if not found and code != 0:
        said.failed(file, f"{tool} did not judge it: status {code}: {last_line(output)}")
    elif not found:
        said.ok(file, f"{tool} reports no error and no warning")


def notices_in(folder):
    """The notices of what the program embeds that FOLDER holds, PACKAGE.copyright, sorted."""
    if not os.path.isdir(folder):
        return []
    return [name for name in files_in(folder) if name.endswith(".copyright")]


class Release:
    """The release being checked: its copy, its record's facts, and what the check was asked."""

    def __init__(self, options, work):
        self.options, self.work = options, work
        self.given = os.path.realpath(options.folder)
        self.dist = os.path.join(work, "release")
        self.suite = os.path.join(work, "suite")
        self.report = os.path.join(self.suite, "tests", "expected_report.txt")
        self.info_path = os.path.join(ROOT, "package_info.txt")
        self.certs = options.certs or os.path.join(ROOT, "CERTS")
        self.version = self.commit = self.buildinfo = ""
        self.epoch, self.source_tree, self.sandbox_refused = 0, "", ""
        self.downloads, self.files = [], []
        self.authenticode = self.openpgp = False
        self.builder = targets.builder_architecture()
        self.wine_lock, self.wine_template = threading.Lock(), None

    def path(self, *names):
        return os.path.join(self.dist, *names)

    def unpacked(self, *names):
        return os.path.join(self.work, "unpacked", *names)

    def sandboxed(self, scratch, words, environment=None):
        """WORDS in a sandbox whose one writable folder is SCRATCH, and which sees the check's
        folder, with the variables of ENVIRONMENT; a check that runs a download's code runs it
        only so."""
        sandbox.prepare(scratch)
        return sandbox.command(scratch, words, [self.work], environment, (self.work, INSIDE))

    def wine_prefix(self):
        """A wine prefix booted once, in a sandbox of its own, that each sandbox which runs
        Windows programs copies for its own (tests/wine_prefix.sh): a copy boots in a second,
        a new prefix in a dozen.  The 64-bit loader boots it, so that it runs the 32-bit
        programs and the 64-bit ones alike.  None where it could not be booted: each sandbox
        then boots its own, and says so where wine does not start."""
        with self.wine_lock:
            if self.wine_template is None:
                scratch = os.path.join(self.work, "sandbox", "wine-prefix")
                prefix = os.path.join(scratch, "prefix")
                # The server ends at once, saving the registry, once the prefix is booted.
                script = 'bash "$1" start "$2" "$3" "$4" && bash "$1" kill "$2" "$3"'
                code, _ = run(self.sandboxed(scratch, [
                    "bash", "-c", script, "boot", os.path.join(self.suite, "tests", "wine_prefix.sh"), prefix,
                    WINESERVER, WINE64]))
                booted = code == 0 and os.path.isfile(os.path.join(prefix, "system.reg"))
                self.wine_template = prefix if booted else ""
            return self.wine_template or None

    def wine_environment(self):
        """What a sandbox that runs Windows programs is given: the prefix to copy."""
        template = self.wine_prefix()
        return {"WINE_PREFIX_TEMPLATE": template} if template else {}

    @functools.cached_property
    def record(self):
        """The fields of the .buildinfo, read once; none where it is no one record."""
        try:
            paragraphs = records.paragraphs_of(self.path(self.buildinfo))
        except (OSError, ValueError):
            return {}
        return paragraphs[0] if len(paragraphs) == 1 else {}

    def field(self, name):
        """The field NAME of the .buildinfo, or "" where it has none or is no one record."""
        return self.record.get(name, "")

    def built_with(self, package):
        """The versions at which the .buildinfo lists PACKAGE, of any architecture, joined."""
        found = set()
        for line in self.field("Installed-Build-Depends").splitlines():
            words = line.split()
            if len(words) >= 3 and words[0].split(":")[0] == package and words[1] == "(=":
                found.add(re.sub(r"\),?$", "", words[2]))
        return "\n".join(sorted(found, key=os.fsencode))


class Download:
    """One download, as its rows judge it: what each has found for the next."""

    def __init__(self, release, row, name, said):
        self.release, self.row, self.name, self.said = release, row, name, said
        self.runner = ""
        self.members = None  # (MODE, KIND, NAME) of each member, once unpacked
        self.header_files = None  # the files an RPM's header lists
        self.installed = None  # the folder where an installer's or RPM's files are
        self.program = None  # the program, where the download holds one

    @property
    def folder(self):
        """The one folder that a tarball or zip holds, named after it."""
        return re.sub(r"\.(tar\.gz|zip)$", "", self.name)

    def unpacked(self, *names):
        return self.release.unpacked(self.name, *names)


def unpack_into(said, release, file):
    """FILE's members, judged and written into the check's unpacked/FILE, or None, each member
    that may not be unpacked a failure."""
    try:
        entries = unpack.judged(release.path(file))
    except unpack.Unreadable as error:
        said.failed(file, f"cannot be unpacked (status 2): {error}")
        return None
    except unpack.Refused as refused:
        for reason in refused.args[0]:
            said.failed(file, reason)
        return None
    dated(said, release, file, entries)
    try:
        unpack.write_whole(entries, release.unpacked(file))
    except OSError as error:
        said.failed(file, f"cannot be unpacked (status 2): cannot be written: {error.strerror or error}")
        return None
    return unpack.listing(entries)


def dated(said, release, file, entries):
    """The members of FILE are dated at the release's time, SOURCE_DATE_EPOCH: a tarball's and
    a zip's each at that time (the packing stamps them so), a package's and the source
    archive's at no later one (dpkg-deb and rpmbuild clamp the build's times to it, and the
    source's files are the commit's)."""
    exactly = file.endswith((".tar.gz", ".zip")) and file != f"temperature_report-{release.version}.tar.gz"
    for entry in entries:
        if entry.mtime is None:
            said.failed(file, f"its member '{unpack.shown(entry.name)}' carries no time")
        elif exactly and entry.mtime != release.epoch or entry.mtime > release.epoch:
            said.failed(file, f"its member '{unpack.shown(entry.name)}' is dated {day(entry.mtime)},"
                        f" {'not at' if exactly else 'after'} the release's time, {day(release.epoch)}"
                        " (SOURCE_DATE_EPOCH of the .buildinfo)")


def from_source(download, name, copy):
    """COPY, the file NAME that the download holds, is byte for byte the source archive's."""
    original = os.path.join(download.release.source_tree, name)
    if not download.release.source_tree or not os.path.isfile(original):
        return
    if os.path.isfile(copy) and filecmp.cmp(original, copy, shallow=False):
        download.said.ok(download.name, f"its {name} is the source archive's")
    else:
        download.said.failed(download.name, f"its {name} is not the source archive's")


def notices_hold(download, folder):
    """The program embeds code of the packages that built it, whose notices FOLDER holds: each
    a package of the .buildinfo, and byte for byte its copyright file, as this machine has it
    at the version the .buildinfo lists; where it has another or none, the check says that it
    could not hold the notice."""
    said, release = download.said, download.release
    notices = notices_in(folder)
    if not notices:
        said.failed(download.name, "holds no notice of the code its program embeds")
    for notice in notices:
        package = notice[:-len(".copyright")]
        versions = release.built_with(package)
        installed = run(["dpkg-query", "-W", "-f", "${Version}\n", package])
        here = "\n".join(sorted(set(installed[1].split()), key=os.fsencode)) if installed[0] == 0 else ""
        copyright_file = f"/usr/share/doc/{package}/copyright"
        if not versions:
            said.failed(download.name, f"holds {notice}, but the .buildinfo lists no package {package}")
        elif here != versions:
            said.note(f"{download.name}: its {notice} was not held to {package}, which this machine lacks"
                      f" at {' '.join(versions.split())}; install it to hold it")
        elif os.path.isfile(copyright_file) and filecmp.cmp(copyright_file, os.path.join(folder, notice),
                                                            shallow=False):
            said.ok(download.name, f"its {notice} is the copyright file of {package} {versions}")
        else:
            said.failed(download.name, f"its {notice} is not the copyright file of {package} {versions}")


def program_headers(download, kind):
    """The program is one for the row's machine, as the release's are (programs.py)."""
    header, path = download.row["header"], download.program
    if kind == "pe":
        what, faults = "a console program", lambda: programs.pe_faults(path)
    else:
        what = f"a stripped, position-independent {kind} ELF program"
        faults = lambda: programs.elf_faults(path, kind)  # noqa: E731
    model(download.said, download.name, "programs.py",
          lambda: ("its program " + fault for fault in [*programs.header_faults(path, header), *faults()]),
          f"{what} of {header} whose headers, segments and libraries are the release's")


def hardened(download):
    """hardening-check finds PIE, fortified functions, RELRO and immediate binding.  A stack
    protector shows only in functions with a local array, and this program has none;
    control-flow protection shows only where every object is marked, and Debian 12's C start
    files are not.  Both flags are given (cmake/modules/hardening.cmake)."""
    code, output = run(["hardening-check", "--nostackprotector", "--nocfprotection", download.program])
    lines = output.splitlines()
    if code == 0:
        download.said.ok(download.name, f"hardening-check: {sum(': yes' in line for line in lines)} properties hold")
        return
    for line in lines:
        if ": yes" not in line and line != f"{download.program}:":
            download.said.failed(download.name, f"hardening-check: {line.strip()}")


def suite_checker(download, what, script, *arguments):
    """A checker of the suite's, tests/SCRIPT, on the download's program."""
    checked(download.said, download.name, what,
            *run(["bash", os.path.join(ROOT, "tests", script), *arguments]))


def windows_program(download):
    """A console program for the row's processor, as the release's are, with the hardening
    flags of the suite's own check and the release's version resource."""
    triple = download.row["triple"]
    program_headers(download, "pe")
    if not download.release.authenticode and programs.certificate_table(download.program):
        download.said.failed(download.name, "its program carries a certificate table, though the release"
                             " is not signed with Authenticode")
    suite_checker(download, "the program's hardening", "check_hardening.sh", "msvcrt", f"{triple}-objdump",
                  download.program)
    suite_checker(download, "the version resource", "check_version_resource.sh", f"{triple}-windres",
                  download.program, download.release.version)


def runs_cases(download, c_library):
    """The program passes the suite's tables, in a sandbox of its own.  A Windows program runs
    its five tables in one sandbox, under one wineserver, in a prefix of its own: starting a
    server starts wine's services again, which costs more than a table's cases."""
    release, said = download.release, download.said
    if release.sandbox_refused:
        said.failed(download.name, "its program was not run: no sandbox can be made here")
        return
    folder = os.path.join(release.work, "sandbox", download.name)
    cases = os.path.join(release.suite, "tests", "run_cases.sh")
    tools = {"STRACE": shutil.which("strace") or "", "SCRIPT": shutil.which("script") or ""}
    runner = [download.runner] if download.runner else []
    if c_library != "msvcrt":
        for table in TABLES:
            words = release.sandboxed(folder, ["bash", cases, table, release.report, c_library, *runner,
                                               download.program], tools)
            checked(said, download.name, f"the cases of '{table}'", *run(words))
        return
    tools.update(release.wine_environment())
    prefix = os.path.join(folder, "wineprefix")
    # Each table's lines go to TABLE.log and its status to TABLE.status, in the sandbox's folder.
    script = ('tables=$1 script=$2 && shift 2 && for table in $tables; do '
              'bash "$script" "$table" "$@" >"$table.log" 2>&1; echo $? >"$table.status"; done')
    words = release.sandboxed(folder, [
        "bash", os.path.join(release.suite, "tools", "release_check", "under_wine.sh"), prefix, download.runner,
        "bash", "-c", script, "tables", " ".join(TABLES), cases, release.report, c_library,
        "env", f"WINEPREFIX={prefix}", "WINEDEBUG=-all", download.runner, download.program], tools)
    code, output = run(words)
    # The prefix, 1.3 GB, is of no further use.
    shutil.rmtree(prefix, ignore_errors=True)
    if wine_failed(said, download.name, "its program", output):
        return
    for table in TABLES:
        table_path = os.path.join(folder, table)
        if os.path.isfile(table_path + ".status"):
            with open(table_path + ".log", encoding="utf-8", errors="replace") as log, \
                    open(table_path + ".status", encoding="utf-8") as status:
                ran = int(status.read().strip() or 1), log.read()
        else:
            ran = code or 1, output
        checked(said, download.name, f"the cases of '{table}'", *ran)


def wine_failed(said, file, what, output):
    """Whether wine itself did not start, which OUTPUT says: that is no defect of the download,
    and is said so, as what could not be judged."""
    started = re.search(r"^(?:FAILED: )?wine does not start:?(.*)$", output, re.MULTILINE)
    if started is None:
        return False
    # Where wine said why, it is in the line, or in the last one below it.
    why = started.group(1).strip() or last_line(output).strip()
    said.failed(file, f"{what} could not be judged: wine does not start here: {why}")
    return True


def manual(download, page):
    """The page is the source archive's, made as the build makes it."""
    release = download.release
    if os.path.isdir(release.source_tree):
        model(download.said, download.name, "manual_page.py",
              lambda: manual_page.faults(release.source_tree, release.version, page),
              f"its manual page is the source archive's, of {release.version}")


def holds_files(download, kind, folder, notices=()):
    """The download's members are the files of a package of KIND (contents.py)."""
    expected = contents.package_files(kind, notices)
    model(download.said, download.name, "contents.py",
          lambda: contents.faults(kind, expected, folder, download.members),
          "holds " + " ".join(sorted(expected)))


def found_program(download, path):
    download.program = path if os.path.isfile(path) else None


# The checks of a download, by kind of download.


def tarball_unpacked(download):
    download.members = unpack_into(download.said, download.release, download.name)
    if download.members is not None:
        found_program(download, download.unpacked(download.folder, "bin", "temperature_report"))


def tarball_files(download):
    doc = download.unpacked(download.folder, "share", "doc", "temperature_report")
    holds_files(download, "static", download.folder, notices_in(doc))


def without_glibc(download):
    with open(download.program, "rb") as program:
        if re.search(rb"GLIBC|glibc", program.read()):
            download.said.failed(download.name, "the program holds parts of glibc")


def tarball_documents(download):
    top = download.unpacked(download.folder)
    from_source(download, "LICENSE", os.path.join(top, "LICENSE"))
    from_source(download, "README.md", os.path.join(top, "README.md"))
    notices_hold(download, os.path.join(top, "share", "doc", "temperature_report"))
    manual(download, os.path.join(top, "share", "man", "man1", "temperature_report.1.gz"))


def deb_unpacked(download):
    download.members = unpack_into(download.said, download.release, download.name)
    if download.members is not None:
        found_program(download, download.unpacked("usr", "bin", "temperature_report"))


def judged_by(download, tool, words):
    """A checker of Debian's (lintian, rpmlint) on the download shows no error and no warning.
    It reads a hostile archive, so it runs in a sandbox too, which gives it a TMPDIR whose
    path it reads (lintian misreads a package unpacked below a path that is not ASCII)."""
    release = download.release
    if release.sandbox_refused:
        download.said.failed(download.name, f"was not judged by {tool}: no sandbox can be made here")
        return
    scratch = os.path.join(release.work, "sandbox", download.name)
    without_problems(download.said, download.name, tool, *run(release.sandboxed(scratch, words)))


def deb_lintian(download):
    judged_by(download, "lintian", ["lintian", "--pedantic", "--info", download.release.path(download.name)])


def deb_control(download):
    release = download.release
    model(download.said, download.name, "deb.py",
          lambda: deb.faults(release.path(download.name), release.version, download.row["debian"],
                             package_info(release.info_path), os.path.join(release.source_tree, "LICENSE")),
          "its control part, fields, md5sums and documents are the release's packages'")


def installed_manual(download):
    manual(download, os.path.join(os.path.dirname(os.path.dirname(download.program)),
                                  "share", "man", "man1", "temperature_report.1.gz"))


def rpm_header(download):
    """What rpm installs is what the header says: its files' modes, owners and flags are
    judged with the rest of it, and its payload must hold the files it lists."""
    release = download.release
    model(download.said, download.name, "rpm_package.py",
          lambda: rpm_package.faults(release.path(download.name), release.version, download.row["rpm"],
                                     package_info(release.info_path)),
          "its header's tags, relations and files are the release's packages'")
    done = subprocess.run(["rpm", "-qp", "--queryformat", "[%{FILENAMES}\n]", release.path(download.name)],
                          stdin=subprocess.DEVNULL, capture_output=True, check=False)
    if done.returncode != 0:
        download.said.failed(download.name, f"rpm cannot read it: {last_line(done.stderr.decode('utf-8', 'replace'))}")
        return
    download.header_files = sorted((name.removeprefix("/") for name in
                                    done.stdout.decode("utf-8", "surrogateescape").splitlines()), key=os.fsencode)


def rpm_built_at(download):
    """rpmbuild takes the release's time for the build's: the header says so."""
    rpm, header = rpm_package.header_of(download.release.path(download.name))
    built = header[rpm.RPMTAG_BUILDTIME]
    if built != download.release.epoch:
        download.said.failed(download.name, f"its header says it was built on {day(built)}, not at the release's"
                             f" time, {day(download.release.epoch)} (SOURCE_DATE_EPOCH of the .buildinfo)")


def rpm_payload(download):
    download.members = unpack_into(download.said, download.release, download.name)
    if download.members is None:
        return
    if download.header_files != sorted((name for _, _, name in download.members), key=os.fsencode):
        download.said.failed(download.name, "its payload holds other members than its header lists")
    judged_by(download, "rpmlint", ["rpmlint", "--config", os.path.join(download.release.suite, "tests", "rpmlint.toml"),
                                    download.release.path(download.name)])
    holds_files(download, "rpm", "usr")
    from_source(download, "LICENSE", download.unpacked("usr", "share", "licenses", "temperature_report", "LICENSE"))


def rpm_installed(download):
    """The package installs with rpm --root, without its scripts, in a sandbox."""
    release = download.release
    if release.sandbox_refused:
        download.said.failed(download.name, "was not installed: no sandbox can be made here")
        return
    tree = os.path.join(release.work, f"rpm-{download.row['rpm']}")
    script = ('mkdir root && rpm --root "$PWD/root" --initdb && '
              'rpm --root "$PWD/root" --install --noscripts --notriggers --nodeps --ignorearch "$1"')
    done = subprocess.run(release.sandboxed(tree, ["sh", "-c", script, "install", release.path(download.name)]),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        said = [line for line in done.stderr.decode("utf-8", "replace").splitlines() if not line.startswith("rpm: ")]
        download.said.failed(download.name, f"does not install with rpm --root: {(said or [''])[-1]}")
        return
    download.installed = os.path.join(tree, "root")
    found_program(download, os.path.join(download.installed, "usr", "bin", "temperature_report"))


def zip_unpacked(download):
    download.members = unpack_into(download.said, download.release, download.name)
    if download.members is not None:
        found_program(download, download.unpacked(download.folder, "temperature_report.exe"))


def zip_files(download):
    top = download.unpacked(download.folder)
    holds_files(download, "zip", download.folder, notices_in(top))
    from_source(download, "LICENSE", os.path.join(top, "LICENSE"))
    from_source(download, "README.md", os.path.join(top, "README.md"))
    notices_hold(download, top)


def msi_tables(download):
    """The installer's tables, streams and cabinet are the release's installers' (msi.py), so
    that it runs no code of its own and changes nothing but its folder, its entry and PATH."""
    release, installed = download.release, download.unpacked()
    zip_folder = release.unpacked(download.name[:-len(".msi")] + ".zip", download.name[:-len(".msi")])
    notices = notices_in(zip_folder)
    if not model(download.said, download.name, "msi.py",
                 lambda: msi.faults(release.path(download.name), download.row["arch"], release.version,
                                    release.info_path, installed, *notices),
                 "its tables, rows and streams are the release's installers'"):
        return
    from_source(download, "LICENSE", os.path.join(installed, "LICENSE"))
    for name in ("temperature_report.exe", *notices):
        if os.path.isfile(os.path.join(zip_folder, name)) and not (
                os.path.isfile(os.path.join(installed, name))
                and filecmp.cmp(os.path.join(zip_folder, name), os.path.join(installed, name), shallow=False)):
            download.said.failed(download.name, f"its {name} is not the one of {download.name[:-len('.msi')]}.zip")
    download.installed = installed
    download.program = os.path.join(installed, "temperature_report.exe")


def msi_under_wine(download):
    """Under wine, the installer behaves as tests/check_msi.sh says, in a prefix of its own,
    with the other architecture's installer."""
    release = download.release
    other = [name for name in release.downloads if name.endswith(".msi") and name != download.name][:1]
    if release.sandbox_refused:
        download.said.failed(download.name, "was not installed under wine: no sandbox can be made here")
        return
    scratch = os.path.join(release.work, "sandbox", download.name)
    copied_install = os.path.join(scratch, "installed")
    words = release.sandboxed(scratch, [
        "bash", os.path.join(release.suite, "tests", "check_msi.sh"), release.path(download.name), release.report,
        *(release.path(name) for name in other)],
        {"INSTALLED_INTO": copied_install, **release.wine_environment()})
    code, output = run(words)
    if wine_failed(download.said, download.name, "the installer", output):
        return
    checked(download.said, download.name, "under wine", code, output)
    if os.path.isdir(copied_install):
        zip_name = download.name[:-len(".msi")] + ".zip"
        installed_as_zip(download.said, download.name, copied_install, release.unpacked(zip_name, zip_name[:-4]))


def installed_as_zip(said, file, installed, zip_folder):
    """What Windows Installer installed from FILE, which another reader of an MSI than the
    check's may find otherwise, is the zip's: each file that the zip holds, byte for byte."""
    zip_name = os.path.basename(os.path.dirname(zip_folder))
    for name in sorted(os.listdir(installed)):
        ours = os.path.join(zip_folder, name)
        if os.path.isfile(ours) and not filecmp.cmp(ours, os.path.join(installed, name), shallow=False):
            said.failed(file, f"under wine, it installs a {name} that is not the one of {zip_name}")


# What a .deb and an RPM package install alike: a program linked with the system's C library.
INSTALLED_PROGRAM = (
    lambda download: program_headers(download, "dynamic"),
    hardened,
    installed_manual,
    lambda download: runs_cases(download, "glibc"),
)

# Each row: the kind of download it judges, what the rows before it must have found for it
# to run (the members, an RPM header's files, the installed files, the program), and the
# check; a download's rows run in this order.
DOWNLOAD_CHECKS = (
    (".tar.gz", None, tarball_unpacked),
    (".tar.gz", "members", tarball_files),
    (".tar.gz", "program", lambda download: program_headers(download, "static")),
    (".tar.gz", "program", without_glibc),
    (".tar.gz", "program", lambda download: suite_checker(
        download, "the program's hardening", "check_hardening.sh", "musl", "readelf", download.program)),
    (".tar.gz", "program", tarball_documents),
    (".tar.gz", "program", lambda download: runs_cases(download, "musl")),
    (".deb", None, deb_unpacked),
    (".deb", "members", deb_lintian),
    (".deb", "members", deb_control),
    (".deb", "members", lambda download: holds_files(download, "deb", "usr")),
    *((".deb", "program", check) for check in INSTALLED_PROGRAM),
    (".rpm", None, rpm_header),
    (".rpm", "header_files", rpm_built_at),
    (".rpm", "header_files", rpm_payload),
    (".rpm", "members", rpm_installed),
    *((".rpm", "program", check) for check in INSTALLED_PROGRAM),
    (".zip", None, zip_unpacked),
    (".zip", "members", zip_files),
    (".zip", "program", windows_program),
    (".zip", "program", lambda download: runs_cases(download, "msvcrt")),
    (".msi", None, msi_tables),
    (".msi", "installed", windows_program),
    (".msi", "installed", msi_under_wine),
)


def judged(release, file):
    """Whether the check judges the download FILE: every one, or those of --only."""
    return not release.options.only or file in release.options.only


def row_runner(row, builder):
    """What runs the row's programs here: nothing for a program of this machine's own kind,
    else the runner's path; None where it is not installed."""
    if row["system"] == "linux" and not list(targets.check_needs(row, builder)):
        return ""
    return shutil.which(row["runner"]) or shutil.which(f"/usr/lib/wine/{row['runner']}")


def check_row(release, row):
    """The downloads of ROW that the check judges, one after another.  A zip is unpacked even
    where it is not judged: its installer is held to its files, and the signatures to its
    program."""
    said = Said()
    runner = row_runner(row, release.builder)
    if runner is None:
        said.failed(row["name"], f"cannot run its programs here: {row['runner']} is not installed")
        return said
    for file in targets.files(row, release.version):
        if not os.path.isfile(release.path(file)):
            continue
        if not judged(release, file):
            if file.endswith(".zip"):
                unpack_into(Said(), release, file)
            continue
        said.section(file)
        download = Download(release, row, file, said)
        download.runner = runner
        for suffix, needs, check in DOWNLOAD_CHECKS:
            if file.endswith(suffix) and (needs is None or getattr(download, needs) is not None):
                try:
                    check(download)
                except Exception as error:  # pylint: disable=broad-except
                    said.failed(file, f"cannot be checked: {type(error).__name__}: {error}")
                    break
    return said


def check_tools(said, release):
    needed = (targets.as_list(targets.work_packages(["check"])) + ", "
              + targets.as_list(package for row in targets.rows()
                                for _, package in targets.check_needs(row, release.builder)))
    code, output = run(["dpkg-checkbuilddeps", "-d", needed, "/dev/null"])
    if code == 0:
        said.ok("this machine", f"has the packages of the check: {needed}")
    else:
        unmet = "".join(re.findall(r"Unmet build dependencies: (.*)", output))
        said.failed("this machine", f"lacks the packages {unmet}; install them with: sudo apt-get satisfy '{needed}'")


def check_records(said, release):
    """The .buildinfo's own fields; whether the check can go on."""
    found = sorted(name for name in os.listdir(release.dist) if name.endswith(".buildinfo"))
    if len(found) != 1:
        said.failed(release.given, "holds no .buildinfo, or more than one")
        return False
    release.buildinfo = buildinfo = found[0]
    release.version, release.commit = release.field("Version"), release.field("Git-Commit")
    if not VERSION.fullmatch(release.version):
        said.failed(buildinfo, f"gives no version X.Y.Z: '{release.version}'")
        return False
    if not re.fullmatch(r"[0-9a-f]{40}", release.commit):
        said.failed(buildinfo, f"gives no Git-Commit of 40 hexadecimal digits: '{release.commit}'")
    if buildinfo != f"temperature_report-{release.version}.buildinfo":
        said.failed(buildinfo, f"is not named after its version {release.version}")
    model(said, buildinfo, "records.py",
          lambda: records.faults(release.path(buildinfo), os.path.join(ROOT, "targets.txt")),
          "its fields are a release's record's, for the architectures of the release")
    # The release's time, at which it was signed and each signature is judged.
    epochs = re.findall(r'^ *SOURCE_DATE_EPOCH="([0-9]*)"$', release.field("Environment"), re.MULTILINE)
    release.epoch = int(epochs[0]) if epochs and epochs[0] else 0
    not_before = release.options.not_before
    if not_before is not None and release.epoch < not_before:
        said.failed(buildinfo, f"this release was made on {day(release.epoch)}, before {day(not_before)}"
                    " (--not-before): it is older than the release asked for")
    return True


def day(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


def check_files(said, release, given_names):
    """The files of a release of this version, with the signatures of a signed one: all of a
    kind where one is there, or where the keys to check them are given; what else is there;
    what is not a file."""
    options, version = release.options, release.version
    release.downloads = [file for row in targets.rows() for file in targets.files(row, version)]
    present = os.listdir(release.dist)
    release.authenticode = bool(options.ca) or any(name.endswith((".exe.sig", ".msi.sig")) for name in present)
    release.openpgp = (bool(options.keyring) or "SHA256SUMS.asc" in present
                       or any(name.endswith(".rpm.sig") for name in present))
    expected = targets.release_files(version, release.authenticode, release.openpgp)
    for name in expected:
        if name not in given_names:
            said.failed(name, "is missing")
    for name in given_names:
        if name not in expected:
            said.failed(name, f"is no file of a release of {version}")
    release.files = files_in(release.dist)
    for name in given_names:
        if name not in release.files:
            said.failed(name, "is not a regular file")
    # Each record against the files: a fault names the file it is about.
    model(said, release.given, "records.py",
          lambda: records.sums_faults(release.dist, release.buildinfo, release.given),
          f"SHA256SUMS and {release.buildinfo} list every file once, and hold", each=True)
    if said.failures == 0:
        said.ok(release.given, f"holds the files of a release of {version}")


def source_archive_words(repository, commit, version):
    """git archive's source archive of a release: COMMIT as temperature_report-VERSION/,
    gzipped, its modes 0755 and 0644 whatever git's configuration says."""
    return ["git", "-C", repository, "-c", "tar.umask=022", "archive", "--format=tar.gz",
            f"--prefix=temperature_report-{version}/", commit]


def check_source(said, release):
    version, commit = release.version, release.commit
    archive, top = f"temperature_report-{version}.tar.gz", f"temperature_report-{version}"
    release.source_tree = release.unpacked(archive, top)
    members = unpack_into(said, release, archive) if os.path.isfile(release.path(archive)) else None
    if members is not None:
        for _, _, name in members:
            if name != top and not name.startswith(top + "/"):
                said.failed(archive, f"its member '{name}' is not in the folder {top}")
            if re.search(r"(^|/)\.git(/|$)", name):
                said.failed(archive, f"holds {name}")
        if not os.path.isfile(os.path.join(release.source_tree, "LICENSE")):
            said.failed(archive, f"holds no {top}/LICENSE")
        with open(release.path(archive), "rb") as file:
            tar = unpack.decompressed(file.read(), archive)
        done = subprocess.run(["git", "get-tar-commit-id"], input=tar, capture_output=True, check=False)
        archived = done.stdout.decode("utf-8", "replace").strip()
        if archived == commit:
            said.ok(archive, f"made from the commit {commit}")
        else:
            said.failed(archive, f"made from the commit '{archived}', not the Git-Commit {commit} of {release.buildinfo}")
        changelog = os.path.join(release.source_tree, "CHANGELOG.md")
        newest = ""
        if os.path.isfile(changelog):
            with open(changelog, encoding="utf-8", errors="replace") as file:
                newest = next((line.rstrip("\n") for line in file if re.match(r"## [0-9]", line)), "")
        if not newest.startswith(f"## {version} "):
            said.failed(archive, f"its CHANGELOG.md's newest release is not {version}: {newest}")
    repository = release.options.repository
    if not repository or not os.path.isfile(release.path(archive)):
        return
    if run(["git", "-C", repository, "cat-file", "-e", f"{commit}^{{commit}}"])[0] != 0:
        said.failed(archive, f"its Git-Commit {commit} is no commit of the repository {repository}")
        return
    done = subprocess.run(source_archive_words(repository, commit, version), stdin=subprocess.DEVNULL,
                          capture_output=True, check=False)
    with open(release.path(archive), "rb") as file:
        shipped = file.read()
    if done.returncode != 0:
        said.failed(archive, f"git archive cannot make {commit} of {repository}: "
                    f"{last_line(done.stderr.decode('utf-8', 'replace'))}")
    elif done.stdout == shipped:
        said.ok(archive, f"byte for byte what git archive makes of {commit} in {repository}")
    elif gzip.decompress(done.stdout) == decompressed_or_none(shipped):
        said.failed(archive, f"is compressed otherwise than git archive compresses {commit} of {repository},"
                    " though it holds the same tar")
    else:
        said.failed(archive, f"is not what git archive makes of {commit} in {repository}")


def decompressed_or_none(data):
    try:
        return gzip.decompress(data)
    except (OSError, EOFError, ValueError):
        return None


def check_records_of_builds(said, release):
    """The bill of materials and the provenance."""
    version = release.version
    bom, statement = f"temperature_report-{version}.cdx.json", f"temperature_report-{version}.intoto.json"
    if os.path.isfile(release.path(bom)):
        code, output = run(["node", os.path.join(TOOLS, "release_check", "cyclonedx", "validate.mjs"),
                            release.path(bom)])
        if code == 0:
            said.ok(bom, output.strip())
        elif code == 1:
            for line in output.splitlines():
                said.failed(bom, f"CycloneDX 1.6 refuses it: {line}")
        else:
            said.failed(bom, f"cannot be validated: {last_line(output)}")
        model(said, bom, "sbom.py",
              lambda: sbom.faults(release.path(bom), release.dist, release.info_path, release.downloads),
              "lists every download, its program and notices and what the program embeds, as the release holds them",
              each=True)
    if os.path.isfile(release.path(statement)):
        model(said, statement, "provenance.py",
              lambda: provenance.faults(release.path(statement), release.dist, release.info_path),
              "names every file of the release with its digest, its source, commit and packages", each=True)
    envelope = targets.envelope(version)
    if os.path.isfile(release.path(envelope)) and os.path.isfile(release.path(statement)):
        model(said, envelope, "dsse.py",
              lambda: dsse.faults(read_bytes(release.path(envelope)), read_bytes(release.path(statement))),
              f"holds {statement} in one DSSE envelope, as the release's signing writes it", each=True)


def signature_attached(said, release, file, signed, signature):
    """The detached signature of FILE is the one that SIGNED (FILE, or the program it holds)
    carries, so that it gives the same signed file to whoever attaches it.  (Where it is
    missing, that has failed already.)"""
    if not os.path.isfile(release.path(signature)):
        return
    carried = None
    if signature.endswith(".rpm.sig"):
        try:
            with open(signed, "rb") as package:
                data = package.read()
            carried = rpm_signature.signature_header(data, signed)
        except (OSError, ValueError, struct.error):
            carried = None
    else:
        attached = os.path.join(release.work, f"attached-{os.path.basename(signature)}")
        if run(["osslsigncode", "extract-signature", "-in", signed, "-out", attached])[0] == 0 \
                and os.path.isfile(attached):
            with open(attached, "rb") as extracted:
                carried = extracted.read()
            os.remove(attached)
    with open(release.path(signature), "rb") as detached:
        if carried is not None and carried == detached.read():
            said.ok(file, f"{signature} is the signature it carries")
        else:
            said.failed(file, f"{signature} is not the signature it carries")


def authenticode_holds(said, release, file, what, signed, signature):
    """The Authenticode signature of SIGNED (FILE, or the program FILE holds, WHAT) is that of
    a signer of CERTS at the time it was made, and its detached signature the whole of it."""
    detached = release.path(signature) if os.path.isfile(release.path(signature)) else os.devnull
    options = release.options
    try:
        found = list(authenticode.faults(signed, detached, options.ca, release.certs, release.epoch, options.tsa_ca))
        if not found:
            said.ok(file, f"{what}: {authenticode.signer(signed, options.ca, release.certs, release.epoch, options.tsa_ca)}")
            return
    except Exception as error:  # pylint: disable=broad-except
        said.failed(file, f"{what} cannot be read by authenticode.py: {type(error).__name__}: {error}")
        return
    for fault in found:
        said.failed(file, f"{what}: {fault.partition(': ')[2]}")


def installed_program(folder):
    for parent, _, names in sorted(os.walk(folder)):
        if "temperature_report.exe" in names:
            return os.path.join(parent, "temperature_report.exe")
    return None


def check_signatures(said, release):
    options = release.options
    for file in release.downloads:
        program = release.unpacked(file, file[:-len(".zip")], "temperature_report.exe")
        installed = installed_program(release.unpacked(file))
        if file.endswith(".zip"):
            if release.authenticode and os.path.isfile(program):
                signature_attached(said, release, file, program, file[:-len(".zip")] + ".exe.sig")
        elif file.endswith(".msi"):
            if release.authenticode:
                signature_attached(said, release, file, release.path(file), file + ".sig")
        elif file.endswith(".rpm"):
            if release.openpgp:
                signature_attached(said, release, file, release.path(file), file + ".sig")
            continue
        else:
            continue
        if options.ca and file.endswith(".zip") and os.path.isfile(program):
            authenticode_holds(said, release, file, "its program", program, file[:-len(".zip")] + ".exe.sig")
        elif options.ca and file.endswith(".msi"):
            authenticode_holds(said, release, file, "the installer", release.path(file), file + ".sig")
            if installed:
                authenticode_holds(said, release, file, "the program it installs", installed,
                                   file[:-len(".msi")] + ".exe.sig")
    if not options.keyring:
        said.note(f"{release.given}: the release is signed, but its signatures were not checked;"
                  " give --keyring KEYS (and --ca CA.pem)")
    else:
        openpgp_signatures(said, release)
    if options.keyring and release.authenticode and not options.ca:
        said.note(f"{release.given}: its Authenticode signatures were not checked; give --ca CA.pem")


def signed_by(said, release, file, keyring, signature, signed, names, signers_needed=1):
    """The OpenPGP signature SIGNATURE of SIGNED holds, by keys of KEYRING (signatures.py)."""
    keys_name = os.path.basename(release.options.keyring)
    try:
        status = signatures.gpgv_status(keyring, signature, signed)
    except OSError as error:
        said.failed(file, f"cannot be read by signatures.py: gpgv cannot be run: {error}")
        return
    model(said, file, "signatures.py", lambda: signatures.faults(status, keys_name, *names, signers_needed),
          lambda: f"signed by {signatures.signers(status)}", each=True)


def provenance_signed(said, release, keys):
    """The signatures of the provenance's envelope, over its pre-authentication encoding, by
    as many keys as SHA256SUMS.asc's.  (Where it cannot be read, that has failed already.)"""
    statement, envelope = f"temperature_report-{release.version}.intoto.json", targets.envelope(release.version)
    try:
        payload, signed = dsse.read(read_bytes(release.path(envelope)))
    except (OSError, ValueError):
        return
    encoding, signature = os.path.join(release.work, "provenance.pae"), os.path.join(release.work, "provenance.sig")
    with open(encoding, "wb") as file:
        file.write(dsse.pae(payload))
    with open(signature, "wb") as file:
        file.write(b"".join(signed))
    signed_by(said, release, envelope, keys, signature, encoding, (envelope, statement), release.options.signers)


def openpgp_signatures(said, release):
    """SHA256SUMS.asc and each RPM package's signature, judged with gpgv against the keys
    given, in a keyring of the check's own; each RPM package's digests, which rpm checks."""
    work, keyring = release.work, release.options.keyring
    os.environ["GNUPGHOME"] = home = os.path.join(work, "gnupg")
    os.makedirs(home, mode=0o700, exist_ok=True)
    try:
        code, output = run(["gpg", "--batch", "--quiet", "--import", keyring])
        if code != 0:
            said.failed(keyring, f"holds no OpenPGP key gpg can read: {last_line(output)}")
        keys = os.path.join(work, "keyring.gpg")
        with open(keys, "wb") as out:
            subprocess.run(["gpg", "--batch", "--export"], stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.DEVNULL, check=False)
    finally:
        run(["gpgconf", "--kill", "all"])
    if os.path.isfile(release.path("SHA256SUMS.asc")):
        with open(release.path("SHA256SUMS.asc"), "rb") as file:
            armor = file.read()
        model(said, "SHA256SUMS.asc", "openpgp_armor.py", lambda: openpgp_armor.faults(armor),
              "one armored block of signatures, as the release's signing writes it")
        signed_by(said, release, "SHA256SUMS.asc", keys, release.path("SHA256SUMS.asc"), release.path("SHA256SUMS"),
                  ("SHA256SUMS.asc", "SHA256SUMS"), release.options.signers)
    provenance_signed(said, release, keys)
    for file in release.downloads:
        if not file.endswith(".rpm"):
            continue
        code, output = run(["rpmkeys", "--dbpath", os.path.join(work, "rpmdb"), "--checksig", "--nosignature",
                            release.path(file)])
        if code == 0:
            said.ok(file, "its digests hold")
        else:
            said.failed(file, f"its digests do not hold: {last_line(output).strip()}")
        try:
            with open(release.path(file), "rb") as package:
                signature, header = rpm_signature.header_signature(package.read(), release.path(file))
        except (OSError, ValueError, struct.error) as error:
            said.failed(file, f"is not signed: {re.sub(r'^[^ ]* ', '', str(error))}")
            continue
        signature_path, header_path = os.path.join(work, "rpm-signature"), os.path.join(work, "rpm-header")
        for path, data in ((signature_path, signature), (header_path, header)):
            with open(path, "wb") as out:
                out.write(data)
        signed_by(said, release, file, keys, signature_path, header_path, (file, file))


def check_rebuild(said, release):
    """The release made again from its own source archive, with the tools it holds, in a
    sandbox whose one writable folder holds the release it makes, compared file by file."""
    archive = f"temperature_report-{release.version}.tar.gz"
    rebuilt = os.path.join(release.work, "rebuild", "release")
    present = os.listdir(release.dist)
    with_signatures = (["--signatures", release.dist]
                       if any(name.endswith(".sig") for name in present)
                       or set(targets.unlisted_signatures(release.version)) & set(present) else [])
    tools = os.path.join(release.source_tree, "tools")
    if not os.path.isfile(os.path.join(tools, "release.sh")):
        said.failed(archive, "holds no tools/release.sh to make the release again with")
        return
    if release.sandbox_refused:
        said.failed(archive, "was not made again: no sandbox can be made here")
        return
    # The archive's own tools are a download's code: they run in a sandbox whose one writable
    # folder holds the release they make.
    code, output = run(release.sandboxed(os.path.join(release.work, "rebuild"), [
        "bash", os.path.join(tools, "release.sh"), "--source", release.path(archive), *with_signatures, rebuilt]))
    if code != 0:
        said.failed(archive, f"does not make a release here: {last_line(output)}")
        return
    compare_rebuilt(said, release, rebuilt)


def compare_rebuilt(said, release, rebuilt):
    """Every file of the release is byte for byte the one in REBUILT, which holds no other;
    where one differs, the packages of the .buildinfo that differ here are named."""
    differ = False
    for name in release.files:
        if not os.path.isfile(os.path.join(rebuilt, name)):
            said.failed(name, "is no file of the release made again")
        elif not filecmp.cmp(release.path(name), os.path.join(rebuilt, name), shallow=False):
            said.failed(name, "differs from the one made again here")
            differ = True
    for name in files_in(rebuilt, recursive=True):
        if name not in release.files:
            said.failed(name, f"is in the release made again, but not in {release.given}")
    if not differ:
        said.ok(release.given, "every file is byte for byte the one made again here")
        return
    code, output = run(["bash", os.path.join(TOOLS, "buildinfo.sh"), "compare", release.path(release.buildinfo)])
    if code == 0:
        said.failed(release.buildinfo, "this machine has every package it lists at its version, yet the files differ")
    else:
        for line in output.splitlines():
            if line and not re.match(r"[0-9]* packages differ", line):
                said.failed(release.buildinfo, line)


def options_of(arguments):
    """The check's options, or None where they are none that it takes."""
    parser = argparse.ArgumentParser(add_help=False, allow_abbrev=False)
    parser.add_argument("--rebuild", action="store_true")
    for option in ("--keyring", "--ca", "--certs", "--tsa-ca", "--repository"):
        parser.add_argument(option, type=os.path.realpath)
    parser.add_argument("--signers")
    parser.add_argument("--not-before")
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("folder")
    parser.error = lambda message: (_ for _ in ()).throw(ValueError(message))
    try:
        options = parser.parse_args(arguments)
    except ValueError:
        return None
    signers_given = options.signers is not None
    if signers_given and not re.fullmatch(r"[1-9][0-9]?", options.signers):
        return None
    options.signers = int(options.signers or 1)
    if options.not_before is not None:
        done = subprocess.run(["date", "-u", "-d", options.not_before, "+%s"], capture_output=True, text=True,
                              check=False)
        if done.returncode != 0:
            return None
        options.not_before = int(done.stdout)
    if any(not re.fullmatch(r"[A-Za-z0-9._+~-]+", name) for name in options.only):
        return None
    wrong = ((options.ca or signers_given) and not options.keyring
             or (options.certs or options.tsa_ca) and not options.ca)
    if wrong or not os.path.isdir(options.folder):
        return None
    return options


def copied(release):
    """The release as it is now, the checks' own scripts beside it, so that a DIR that changes
    while the check runs, or a tree that nobody may read, changes nothing of what is checked;
    the names that DIR holds."""
    names = sorted(os.listdir(release.given), key=os.fsencode)
    os.makedirs(release.dist)
    for name in names:
        path = os.path.join(release.given, name)
        if stat.S_ISREG(os.lstat(path).st_mode):
            shutil.copyfile(path, release.path(name))
            os.chmod(release.path(name), 0o644)
    os.chmod(release.dist, 0o755)
    os.makedirs(release.suite)
    for name in ("tests", "tools"):
        shutil.copytree(os.path.join(ROOT, name), os.path.join(release.suite, name), symlinks=True,
                        ignore=shutil.ignore_patterns("__pycache__", "node_modules"))
    for name in ("targets.txt", "packages.txt", "package_info.txt"):
        shutil.copy(os.path.join(ROOT, name), release.suite)
    return names


def check(options, work):
    """The whole check of the release; its status."""
    os.umask(0o022)
    # What the checkers leave in TMPDIR and HOME (lintian's caches, rpm's database, rpmlint's
    # dictionaries) goes with the check's own folder.  The sandboxes run as nobody, and see
    # the folder read-only: it holds nothing but a public release and what is made of it.
    os.chmod(work, 0o755)
    for folder in ("tmp", "home", "unpacked"):
        os.mkdir(os.path.join(work, folder))
    os.environ.update(TMPDIR=os.path.join(work, "tmp"), HOME=os.path.join(work, "home"), LC_ALL="C",
                      PYTHONDONTWRITEBYTECODE="1")
    release = Release(options, work)
    said = Said(sys.stdout)
    given_names = copied(release)
    why = sandbox.probe(os.path.join(work, "probe"), [work])
    if why:
        release.sandbox_refused = why = f"{why}; no downloaded program runs outside one"
        # Root's sandboxes run as nobody, who must be able to enter the check's folder.
        if os.geteuid() == 0:
            why += " (as root, give TMPDIR a folder that every user may enter)"
        said.failed("this machine", f"runs no program of a download: {why}")

    # The wine prefix that the Windows downloads' sandboxes copy is booted while the records
    # and the source archive are checked.
    if not why and any(judged(release, name) and name.endswith((".zip", ".msi")) for name in given_names):
        threading.Thread(target=release.wine_prefix, daemon=True).start()
    said.section("The tools of the check")
    check_tools(said, release)
    said.section("The records")
    if not check_records(said, release):
        return 1
    check_files(said, release, given_names)
    said.section("The source archive")
    check_source(said, release)

    # The rows' downloads are checked side by side, each row's with a scratch folder of its
    # own; their lines are shown in the table's order, each row's once it has ended.
    rows = targets.rows()
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(rows)) as pool:
        for row_said in pool.map(lambda row: check_row(release, row), rows):
            for line in row_said.lines:
                said.say(line)
            said.failures += row_said.failures

    said.section("The bill of materials and the provenance")
    check_records_of_builds(said, release)
    if release.authenticode or release.openpgp:
        said.section("The signatures")
        check_signatures(said, release)
    if options.rebuild:
        said.section(f"The release made again from temperature_report-{release.version}.tar.gz")
        check_rebuild(said, release)

    unjudged = [file for file in release.downloads
                if os.path.isfile(release.path(file)) and not judged(release, file)]
    if unjudged:
        said.note(f"{release.given}: these downloads were not judged (--only): {' '.join(unjudged)}")
    if not options.repository:
        said.note(f"{release.given}: the source archive was not compared with the project's repository;"
                  " give --repository REPOSITORY")
        if not options.rebuild:
            said.note(f"{release.given}: the check vouches for each download's structure, records and behaviour;"
                      " only --rebuild, or the signatures of builders who made the release again, tie the"
                      " programs' code to the source archive")
    if said.failures:
        print(f"{release.given}: checks failed: {said.failures}")
        return 1
    if not options.keyring:
        print(f"{release.given}: every check holds, but no signature was checked; give --keyring KEYS to check them")
    elif not options.ca:
        print(f"{release.given}: every check holds, but no Authenticode signature was checked;"
              " give --ca CA.pem to check them")
    else:
        print(f"{release.given}: every check holds")
    return 0


def main(arguments):
    options = options_of(arguments[1:]) if arguments else None
    if options is None:
        print(USAGE, file=sys.stderr)
        return 2
    return check(options, os.path.realpath(arguments[0]))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
