# SPDX-License-Identifier: MIT
#
# The one reader, outside CMake, of the table of targets (targets.txt) and of the packages
# that each kind of work needs (packages.txt): what a row says, the files of its downloads,
# and what building or checking it needs on a builder of a given Debian architecture.
# tools/targets.sh asks it for the shell's tools; records.py imports it.
#
# usage: python3 -m release_check.targets names
#        python3 -m release_check.targets row NAME       the row's columns, tab-separated, "-"
#                                                        where a column is empty
#        python3 -m release_check.targets files NAME VERSION
#        python3 -m release_check.targets row-of FILE VERSION   the name of the row whose
#                                                        downloads in a release of VERSION hold FILE
#        python3 -m release_check.targets release-files VERSION [authenticode] [openpgp]
#        python3 -m release_check.targets needs [--check] NAME   one line each: a command or
#                                                        a file, and the package that brings it
#        python3 -m release_check.targets packages [--targets build|check] [KIND...]
#                                                        one Build-Depends list
# Reads targets.txt and packages.txt beside tools/, and dpkg's architecture; writes nothing.
# Status 1, saying why, for a row or kind that the tables do not have.
import os
import subprocess
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
TARGETS = os.path.join(ROOT, "targets.txt")
PACKAGES = os.path.join(ROOT, "packages.txt")
COLUMNS = ["name", "arch", "system", "triple", "musl", "runner", "debian", "rpm", "oci",
           "downloads", "header"]


def rows(path=TARGETS):
    """The rows of targets.txt, each a dict of its columns, "-" read as empty; downloads a
    list of kinds."""
    found = []
    with open(path, encoding="utf-8") as file:
        for line in file:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if len(words) != len(COLUMNS):
                raise ValueError(f"{path}: a row of {len(words)} columns: {line.strip()}")
            row = {column: "" if word == "-" else word for column, word in zip(COLUMNS, words)}
            row["downloads"] = row["downloads"].split(",")
            found.append(row)
    return found


def row_named(name, path=TARGETS):
    for row in rows(path):
        if row["name"] == name:
            return row
    raise LookupError(f"no target named '{name}' in {path}")


def files(row, version):
    """The files of the row's downloads in a release of VERSION."""
    names = {
        "static": f"temperature_report-{version}-{row['name']}.tar.gz",
        "deb": f"temperature-report_{version}_{row['debian']}.deb",
        "rpm": f"temperature_report-{version}-1.{row['rpm']}.rpm",
        "zip": f"temperature_report-{version}-{row['name']}.zip",
        "msi": f"temperature_report-{version}-{row['name']}.msi",
    }
    for kind in row["downloads"]:
        if kind not in names:
            raise LookupError(f"targets.txt: {row['name']} has downloads of an unknown kind, '{kind}'")
        yield names[kind]


def row_of(file, version, path=TARGETS):
    """The row whose downloads in a release of VERSION hold FILE."""
    for row in rows(path):
        if file in files(row, version):
            return row
    raise LookupError(f"no download of a release of {version} is named '{file}'")


def envelope(version):
    """The DSSE envelope of the provenance of a release of VERSION, which holds its signatures."""
    return f"temperature_report-{version}.intoto.jsonl"


def unlisted_signatures(version):
    """The signatures of a release of VERSION that its SHA256SUMS does not list, since each
    signer adds to them: SHA256SUMS.asc, of SHA256SUMS, and the provenance's DSSE envelope."""
    return ["SHA256SUMS.asc", envelope(version)]


def release_files(version, authenticode=False, openpgp=False, path=TARGETS):
    """Every file of a release of VERSION, sorted; with AUTHENTICODE the programs' and
    installers' detached signatures, with OPENPGP the RPM packages' and the unlisted ones."""
    downloads = [name for row in rows(path) for name in files(row, version)]
    names = [f"temperature_report-{version}.{suffix}"
             for suffix in ("tar.gz", "buildinfo", "cdx.json", "intoto.json")]
    names += ["SHA256SUMS"] + downloads
    if authenticode:
        names += [name[:-len(".zip")] + ".exe.sig" for name in downloads if name.endswith(".zip")]
        names += [name + ".sig" for name in downloads if name.endswith(".msi")]
    if openpgp:
        names += [name + ".sig" for name in downloads if name.endswith(".rpm")]
        names += unlisted_signatures(version)
    return sorted(names, key=os.fsencode)


def debian_package_part(name):
    """A GNU name (a triple, an architecture) as Debian spells it in a package's name:
    g++-x86-64-linux-gnu, binutils-mingw-w64-x86-64."""
    return name.replace("_", "-")


def builder_architecture():
    return subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                          text=True).stdout.strip()


def native(row, builder):
    return row["system"] == "linux" and row["debian"] == builder


def check_needs(row, builder):
    """(COMMAND OR FILE, PACKAGE) that checking the row's downloads needs on BUILDER: its
    runner, and the reader of a Windows program's version resource."""
    if row["system"] == "linux":
        if not native(row, builder):
            yield row["runner"], "qemu-user"
    elif row["system"] == "windows":
        yield f"{row['triple']}-windres", f"binutils-mingw-w64-{debian_package_part(row['arch'])}"
        yield {"wine64": ("/usr/lib/wine/wine64", "wine64"),
               "wine": ("/usr/lib/wine/wine", "wine32:i386")}[row["runner"]]


def toolchain(row, builder):
    """The packages of the compiler and binutils that build a Linux row on BUILDER: the
    native ones for its own architecture, the cross ones, named after the row's triple, for
    the others."""
    if row["system"] != "linux":
        return []
    if native(row, builder):
        return ["g++", "binutils"]
    triple = debian_package_part(row["triple"])
    return [f"g++-{triple}", f"binutils-{triple}"]


def needs(row, builder):
    """(COMMAND OR FILE, PACKAGE) that building and checking the row needs on BUILDER."""
    yield from check_needs(row, builder)
    foreign = "" if native(row, builder) else f":{row['debian']}"
    if row["system"] == "linux":
        compiler = toolchain(row, builder)[0]
        yield ("g++" if compiler == "g++" else f"{row['triple']}-g++"), compiler
        if "static" in row["downloads"]:
            yield f"/usr/lib/{row['musl']}/rcrt1.o", f"musl-dev{foreign}"
        if "deb" in row["downloads"] or "rpm" in row["downloads"]:
            # qemu runs the programs with the target's C library, and dpkg-shlibdeps reads the
            # package's dependency from it.
            yield f"/lib/{row['triple']}/libc.so.6", f"libc6{foreign}"
    elif row["system"] == "windows":
        yield f"{row['triple']}-g++", f"g++-mingw-w64-{debian_package_part(row['arch'])}"


def work_packages(kinds, path=PACKAGES):
    """The packages of the kinds of work of packages.txt."""
    lines = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            if line.startswith("#") or ":" not in line:
                continue
            kind, listed = line.split(":", 1)
            lines[kind.strip()] = [word.strip() for word in listed.split(",") if word.strip()]
    for kind in kinds:
        if kind not in lines:
            raise LookupError(f"packages.txt has no kind of work named '{kind}'")
        yield from lines[kind]


def as_list(packages):
    return ", ".join(sorted(set(packages)))


USAGE = ("usage: targets.py names | row NAME | files NAME VERSION | row-of FILE VERSION | "
         "release-files VERSION [authenticode] [openpgp] | unlisted-signatures VERSION | needs [--check] NAME | "
         "packages [--targets build|check] [KIND...]")


def main(arguments):
    verb, words = (arguments[0], arguments[1:]) if arguments else ("", [])
    try:
        if verb == "names" and not words:
            print("\n".join(row["name"] for row in rows()))
        elif verb == "row" and len(words) == 1:
            row = row_named(words[0])
            print("\t".join((",".join(row[column]) if column == "downloads" else row[column]) or "-"
                            for column in COLUMNS))
        elif verb == "files" and len(words) == 2:
            print("\n".join(files(row_named(words[0]), words[1])))
        elif verb == "row-of" and len(words) == 2:
            print(row_of(*words)["name"])
        elif verb == "release-files" and len(words) >= 1 and set(words[1:]) <= {"authenticode", "openpgp"}:
            print("\n".join(release_files(words[0], "authenticode" in words[1:], "openpgp" in words[1:])))
        elif verb == "unlisted-signatures" and len(words) == 1:
            print("\n".join(unlisted_signatures(words[0])))
        elif verb == "needs" and len(words) in (1, 2) and (len(words) == 1 or words[0] == "--check"):
            judged = check_needs if len(words) == 2 else needs
            for need, package in judged(row_named(words[-1]), builder_architecture()):
                print(need, package)
        elif verb == "packages" and words:
            packages = []
            if words[0] == "--targets" and len(words) >= 2 and words[1] in ("build", "check"):
                judged = check_needs if words[1] == "check" else needs
                builder = builder_architecture()
                packages = [package for row in rows() for _, package in judged(row, builder)]
                words = words[2:]
            print(as_list(packages + list(work_packages(words))))
        else:
            print(USAGE, file=sys.stderr)
            return 2
    except (LookupError, ValueError) as error:
        print(error.args[0], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
