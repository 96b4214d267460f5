# SPDX-License-Identifier: MIT
#
# The release's bill of materials, temperature_report-VERSION.cdx.json, in CycloneDX 1.6:
#   - each download of the release, the source archive among them, as a component with its
#     SHA-256, the licence MIT and a package URL; in each, its program and the notices it
#     carries, with theirs; in each program, the packages whose code it embeds, at the
#     versions that the .buildinfo lists, with the licence their copyright file states;
#   - what a .deb or RPM package needs at run time, the C library, at the least version that
#     its Depends or Requires gives, with the relation itself;
#   - every package of the .buildinfo, as a component excluded from the downloads: what
#     built them.
# Each value is read from the release's files and its .buildinfo, and what each program
# embeds from its build's list (cmake/scripts/embedded_notices.cmake); the time is the
# release's SOURCE_DATE_EPOCH, and the serial number follows from the files' checksums, so
# that one release gives one document, byte for byte.
#
# usage: sbom.py write OUT FOLDER PACKAGE_INFO DOWNLOAD=EMBEDDED...
#        sbom.py check SBOM FOLDER PACKAGE_INFO DOWNLOAD...
#   write  FOLDER holds the source archive, the .buildinfo and each DOWNLOAD (a file name),
#          whose build listed in EMBEDDED the packages its program embeds
#   check  holds SBOM to the document that write makes of FOLDER's files, with the packages
#          that SBOM says each program embeds, and each download that carries notices to
#          them: one notice for each package its program embeds, and no other.  What the
#          programs embed is the build's to tell: the notices themselves are held to the
#          packages by the release check.
#   status 0: it holds, said in one line; 1: each fault, one a line, "NAME: reason"; 2: a
#   file cannot be read
# Reads FOLDER's files, PACKAGE_INFO and EMBEDDED; writes OUT alone.
import hashlib
import json
import os
import re
import sys
import uuid
from datetime import datetime, timezone

from .rpm_package import header_of
from .unpack import members
from .verdict import package_info, said

PROPERTY = "temperature_report:package"
# The project's own namespace of names derived from a release (RFC 4122, SHA-1).
NAMESPACE = uuid.UUID("6a1f3c52-9d0e-4b7a-8e35-2c4d7f90b1a6")
MIT = [{"license": {"id": "MIT"}}]
INSTALLED_BY = {".msi": ".zip"}  # an installer installs the program and notices of its zip


class Unlisted(ValueError):
    """A package that the .buildinfo does not list."""


def sha256(data):
    return [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}]


def buildinfo_of(folder):
    from debian import deb822
    names = [name for name in os.listdir(folder) if name.endswith(".buildinfo")]
    if len(names) != 1:
        raise ValueError(f"{folder} holds {len(names)} .buildinfo files, not one")
    with open(os.path.join(folder, names[0]), encoding="utf-8") as file:
        fields = deb822.Deb822(file)
    packages = {}
    for line in fields["Installed-Build-Depends"].split(","):
        match = re.fullmatch(r"\s*(\S+) \(= (\S+)\)\s*", line)
        if match is None:
            raise ValueError(f"{names[0]}: a package that is not 'NAME (= VERSION)': {line.strip()!r}")
        packages[match.group(1)] = match.group(2)
    epoch = re.search(r'SOURCE_DATE_EPOCH="([0-9]+)"', fields["Environment"]).group(1)
    return names[0], fields["Version"], fields["Git-Commit"], packages, int(epoch)


def debian_purl(package, version=None):
    """The package URL of a Debian package, PACKAGE as dpkg names it (NAME or NAME:ARCH)."""
    name, _, arch = package.partition(":")
    return f"pkg:deb/debian/{name}" + (f"@{version}" if version else "") + (f"?arch={arch}" if arch else "")


def stated_licence(notice, where):
    """The licence that a copyright file states of its package's files: the machine-readable
    format's licence of 'Files: *', or else the file it is stated in."""
    from debian import copyright as debian_copyright
    try:
        paragraph = debian_copyright.Copyright(notice.decode("utf-8").splitlines(True)).find_files_paragraph("*")
        if paragraph is not None and paragraph.license is not None and paragraph.license.synopsis:
            return [{"license": {"name": paragraph.license.synopsis}}]
    except (debian_copyright.Error, UnicodeDecodeError, ValueError):
        pass
    return [{"license": {"name": f"as {where} states"}}]


def download_purl(name, version):
    if name.endswith(".deb"):
        arch = name[:-4].rsplit("_", 1)[1]
        return f"pkg:deb/temperature-report/temperature-report@{version}?arch={arch}"
    if name.endswith(".rpm"):
        release, arch = name[:-4].rsplit("-", 1)[1].split(".")
        return f"pkg:rpm/temperature-report/temperature_report@{version}-{release}?arch={arch}"
    return f"pkg:generic/temperature_report@{version}?file_name={name}"


def plain(name):
    return name[2:] if name.startswith("./") else name


def program_and_notices(folder, name):
    """(PATH, DATA) of the program that the download NAME holds, and of each notice, by path."""
    if os.path.splitext(name)[1] in INSTALLED_BY:
        zip_name = name[:-4] + INSTALLED_BY[os.path.splitext(name)[1]]
        program, notices = program_and_notices(folder, zip_name)
        return ((os.path.basename(program[0]), program[1]),
                {os.path.basename(path): data for path, data in notices.items()})
    entries = [entry for entry in members(os.path.join(folder, name))
               if entry.kind == "f" and not entry.folder]
    programs = [(plain(entry.name), entry.data) for entry in entries if entry.mode & 0o111]
    if len(programs) != 1:
        raise ValueError(f"{name} holds {len(programs)} programs, not one")
    notices = {plain(entry.name): entry.data for entry in entries if entry.name.endswith(".copyright")}
    return programs[0], notices


def requirements(folder, name):
    """(NAME, LEAST, RELATION, PURL) of what a .deb or RPM package needs at run time: the least
    version it takes, and the relation that says so."""
    path = os.path.join(folder, name)
    if name.endswith(".deb"):
        from debian import debfile, deb822
        depends = debfile.DebFile(path).debcontrol().get("Depends", "")
        arch = name[:-4].rsplit("_", 1)[1]
        for alternatives in deb822.PkgRelation.parse_relations(depends):
            relation = alternatives[0]
            operator, version = relation["version"] or ("", "")
            yield (relation["name"], version if operator in (">=", "=") else None,
                   f"{relation['name']} ({operator} {version})" if version else relation["name"],
                   debian_purl(f"{relation['name']}:{arch}"))
    elif name.endswith(".rpm"):
        rpm, header = header_of(path)
        needed = [require for require in header[rpm.RPMTAG_REQUIRENAME] if require.startswith("libc.so.6")]
        versions = [tuple(int(part) for part in match.group(1).split("."))
                    for require in needed
                    for match in [re.match(r"libc\.so\.6\(GLIBC_([0-9.]+)\)", require)] if match]
        least = ".".join(map(str, max(versions))) if versions else None
        yield ("glibc", least, ", ".join(needed), None)


def document(folder, info, downloads):
    """The bill of materials of the release in FOLDER; DOWNLOADS maps each download's name to
    the packages, as dpkg names them, whose code its program embeds."""
    buildinfo, version, _, built_with, epoch = buildinfo_of(folder)
    source = f"temperature_report-{version}.tar.gz"
    described = sorted([source, *downloads])
    digests, components, dependencies = {}, [], []
    for name in described:
        with open(os.path.join(folder, name), "rb") as file:
            data = file.read()
        digests[name] = hashlib.sha256(data).hexdigest()
        component = {"type": "application", "bom-ref": name, "name": "temperature_report",
                     "version": version, "hashes": sha256(data), "licenses": MIT,
                     "purl": download_purl(name, version)}
        if name == source:
            component["type"] = "file"
            components.append(component)
            continue
        (program_path, program), notices = program_and_notices(folder, name)
        embedded = []
        for package in downloads[name]:
            if package not in built_with:
                raise Unlisted(f"{name}: its program embeds {package}, which {buildinfo} does not list")
            base = package.partition(":")[0]
            notice = next((path for path in notices if os.path.basename(path) == f"{base}.copyright"), None)
            licence = (stated_licence(notices[notice], notice) if notice
                       else [{"license": {"name": f"as /usr/share/doc/{base}/copyright states"}}])
            embedded.append({"type": "library", "bom-ref": f"{name}#{program_path}#{package}", "name": base,
                             "version": built_with[package], "licenses": licence,
                             "purl": debian_purl(package, built_with[package]),
                             "properties": [{"name": PROPERTY, "value": package}]})
        component["components"] = [
            {"type": "application", "bom-ref": f"{name}#{program_path}", "name": program_path,
             "version": version, "hashes": sha256(program), "licenses": MIT, "components": embedded},
            *({"type": "file", "bom-ref": f"{name}#{path}", "name": path, "hashes": sha256(notices[path])}
              for path in sorted(notices))]
        components.append(component)
        needs = []
        for needed, least, relation, purl in requirements(folder, name):
            reference = f"{name}#requires#{needed}"
            needs.append(reference)
            components.append({"type": "library", "bom-ref": reference, "name": needed,
                               **({"version": least} if least else {}), "scope": "required",
                               **({"purl": purl} if purl else {}),
                               "properties": [{"name": "temperature_report:requires", "value": relation}]})
        if needs:
            dependencies.append({"ref": name, "dependsOn": needs})
    for package, package_version in built_with.items():
        components.append({"type": "application", "bom-ref": f"{buildinfo}#{package}",
                           "name": package.partition(":")[0], "version": package_version,
                           "scope": "excluded", "purl": debian_purl(package, package_version)})
    serial = uuid.uuid5(NAMESPACE, "bill of materials\n" + "".join(
        f"{digests[name]}  {name}\n" for name in described))
    return {
        "bomFormat": "CycloneDX", "specVersion": "1.6", "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": {
            "timestamp": datetime.fromtimestamp(epoch, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "lifecycles": [{"phase": "build"}],
            "component": {"type": "application", "bom-ref": "temperature_report",
                          "supplier": {"name": info["Vendor"], "url": [info["Homepage"]]},
                          "name": "temperature_report", "version": version,
                          "description": info["Summary"], "licenses": MIT,
                          "purl": f"pkg:generic/temperature_report@{version}",
                          "externalReferences": [{"type": "website", "url": info["Homepage"]}]},
        },
        "components": components,
        "dependencies": dependencies,
    }


def text(document):
    """A document as the release writes it."""
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def written(tool, out, folder, make):
    """Writes OUT, the document that MAKE gives; status 2, saying why, where it cannot."""
    try:
        document = text(make())
    except Exception as error:  # pylint: disable=broad-except
        print(f"{tool}: {folder}: {type(error).__name__}: {error}", file=sys.stderr)
        return 2
    with open(out, "w", encoding="utf-8") as file:
        file.write(document)
    return 0


def document_faults(name, shipped, wanted, keys):
    """The faults of the document NAME, SHIPPED, against WANTED, which the release gives: its
    top-level KEYS, any other, and the way it is written."""
    for key in keys:
        if shipped.get(key) != wanted[key]:
            yield f"{name}: its {key} is not the release's"
    if set(shipped) - set(wanted):
        yield f"{name}: holds {', '.join(sorted(set(shipped) - set(wanted)))}, which a release's does not"
    if shipped == wanted:
        yield f"{name}: is not written as the release writes it"


def claimed_embedded(bom, names):
    """{DOWNLOAD: [PACKAGE...]} that the document says each program of NAMES embeds."""
    claimed = {name: [] for name in names}
    for component in bom.get("components", []):
        if component.get("bom-ref") in claimed:
            for program in component.get("components", [])[:1]:
                for library in program.get("components", []):
                    claimed[component["bom-ref"]] += [prop["value"] for prop in library.get("properties", [])
                                                      if prop.get("name") == PROPERTY]
    return claimed


def by_reference(components, found=None):
    """Every component and the ones inside it, by bom-ref, without the ones inside."""
    found = {} if found is None else found
    for component in components:
        found[component.get("bom-ref")] = {key: value for key, value in component.items() if key != "components"}
        by_reference(component.get("components", []), found)
    return found


def faults(path, folder, info_path, names):
    with open(path, encoding="utf-8") as file:
        shipped_text = file.read()
    shipped = json.loads(shipped_text)
    claimed = claimed_embedded(shipped, names)
    sbom = os.path.basename(path)
    try:
        wanted = document(folder, package_info(info_path), claimed)
    except Unlisted as error:
        yield f"{sbom}: {error}"
        return
    for name in names:
        if not os.path.splitext(name)[1] in (".deb", ".rpm"):
            _, notices = program_and_notices(folder, name)
            carried = {os.path.basename(notice)[:-len(".copyright")] for notice in notices}
            embedded = {package.partition(":")[0] for package in claimed[name]}
            for package in sorted(embedded - carried):
                yield f"{name}: lacks the notice of {package}, whose code its program embeds"
            for package in sorted(carried - embedded):
                yield f"{name}: holds the notice of {package}, whose code its program does not embed, as {sbom} says"
    if shipped_text == text(wanted):
        return
    have, want = by_reference(shipped.get("components", [])), by_reference(wanted["components"])
    for reference in sorted(set(want) - set(have)):
        yield f"{sbom}: lacks the component {reference}"
    for reference in sorted(set(have) - set(want), key=str):
        yield f"{sbom}: holds the component {reference}, which is no part of the release"
    for reference in sorted(set(have) & set(want)):
        for key in sorted(set(have[reference]) | set(want[reference])):
            if have[reference].get(key) != want[reference].get(key):
                yield f"{sbom}: the {key} of its component {reference} is not the release's"
    yield from document_faults(sbom, shipped, wanted, ("bomFormat", "specVersion", "serialNumber", "version",
                                                       "metadata", "dependencies"))


def main(arguments):
    if arguments[:1] == ["write"] and len(arguments) >= 4:
        out, folder, info_path = arguments[1:4]
        downloads = {}
        for pair in arguments[4:]:
            name, _, embedded = pair.partition("=")
            with open(embedded, encoding="utf-8") as file:
                downloads[name] = file.read().split()
        return written("sbom.py", out, folder, lambda: document(folder, package_info(info_path), downloads))
    if arguments[:1] == ["check"] and len(arguments) >= 4:
        path, folder, info_path = arguments[1:4]
        return said("sbom.py", path, lambda: faults(path, folder, info_path, arguments[4:]),
                    "lists every download, its program and notices and what the program embeds, as the release holds them")
    print("usage: sbom.py write OUT FOLDER PACKAGE_INFO DOWNLOAD=EMBEDDED... |"
          " sbom.py check SBOM FOLDER PACKAGE_INFO DOWNLOAD...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
