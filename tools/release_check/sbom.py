# SPDX-License-Identifier: MIT
#
# The release's bill of materials, temperature_report-VERSION.cdx.json, in CycloneDX 1.6:
#   - each download of the release, the source archive among them, as a component with its
#     SHA-256, the licence MIT, a package URL and the project's CPE; in each, its program and
#     the notices it carries; in each program, the packages whose code it embeds, at the
#     versions that the .buildinfo lists, with the licence of that code (licences.txt);
#   - what a .deb or RPM package needs at run time, the C library, with the range of versions
#     that its Depends or Requires gives, as a vers URI (no version: any in the range will do);
#   - the system that made the release, and every package of the .buildinfo, as components
#     excluded from the downloads: what built them, each with its architecture, its source
#     package and what it depends on among them, as the builder's dpkg database tells;
#   - the graph of all of these, which parts of it are complete, the tools that made the
#     document and who supplies the release.
# Each value is read from the release's files, its .buildinfo and the builder's own facts:
# what each program embeds from its build's list (cmake/scripts/embedded_notices.cmake), and
# the builder's system and packages from /etc/os-release and dpkg.  The time is the release's
# SOURCE_DATE_EPOCH, and the serial number follows from the files' checksums, so that one
# release gives one document, byte for byte.
#
# usage: sbom.py write OUT FOLDER PACKAGE_INFO DOWNLOAD=EMBEDDED...
#        sbom.py rewrite OUT FOLDER PACKAGE_INFO EARLIER DOWNLOAD...
#        sbom.py check SBOM FOLDER PACKAGE_INFO DOWNLOAD...
#   write  FOLDER holds the source archive, the .buildinfo and each DOWNLOAD (a file name),
#          whose build listed in EMBEDDED the packages its program embeds
#   rewrite  the document of FOLDER's files, changed since EARLIER described them (signed),
#          with what EARLIER says of the builder and of what each program embeds, which check
#          has held to the files before
#   check  holds SBOM to the document that write makes of FOLDER's files, with what SBOM
#          says of the builder and of what each program embeds, and each download that
#          carries notices to them: one notice for each package its program embeds, and no
#          other; a .deb's or an RPM's program, which carries no notices, embeds the start
#          files of glibc and libgcc of its architecture, whatever SBOM says.  What the builder had and what the programs embed are the build's to tell;
#          here they are held to the .buildinfo, and a rebuild (check_release.sh --rebuild)
#          makes the document again from its own.
#   status 0: it holds, said in one line; 1: each fault, one a line, "NAME: reason"; 2: a
#   file cannot be read
# Reads FOLDER's files, PACKAGE_INFO, EMBEDDED, licences.txt and, to write, /etc/os-release
# and dpkg's database (DPKG_ADMINDIR, else dpkg's own); writes OUT alone.
import collections
import fnmatch
import functools
import hashlib
import json
import os
import platform
import re
import subprocess
import sys
import uuid
from datetime import datetime, timezone
from urllib.parse import quote, unquote

from . import targets
from .rpm_package import header_of
from .unpack import members
from .verdict import package_info, said

PROPERTY = "temperature_report:package"
# The project's own namespace of names derived from a release (RFC 4122, SHA-1).
NAMESPACE = uuid.UUID("6a1f3c52-9d0e-4b7a-8e35-2c4d7f90b1a6")
MIT = [{"license": {"id": "MIT", "acknowledgement": "declared"}}]
INSTALLED_BY = {".msi": ".zip"}  # an installer installs the program and notices of its zip
LICENCES = os.path.join(os.path.dirname(__file__), "licences.txt")
SYSTEM = "builder#system"
# The packages of the .buildinfo that compile the programs: the document's tools, besides
# its own writer.
COMPILER = re.compile(r"(g\+\+|gcc)-[0-9]+(-.+)?|(g\+\+|gcc)-mingw-w64-.+")
DEBIAN_NAME = re.compile(r"[a-z0-9][a-z0-9+.-]+")
DEBIAN_VERSION = re.compile(r"([0-9]+:)?[0-9A-Za-z.+~-]+")

Buildinfo = collections.namedtuple("Buildinfo", "name version commit packages epoch architecture origin")
# What the builder's dpkg database says of a package of the .buildinfo: its architecture, its
# source package and version, and the packages of the .buildinfo it depends on.
Installed = collections.namedtuple("Installed", "architecture source source_version depends")
# The builder: its system's ID and VERSION_ID (os-release(5)), and {PACKAGE: Installed}.
Builder = collections.namedtuple("Builder", "system system_version installed")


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
    return Buildinfo(names[0], fields["Version"], fields["Git-Commit"], packages, int(epoch),
                     fields["Build-Architecture"], fields["Build-Origin"])


@functools.lru_cache(maxsize=None)
def licences(path=LICENCES):
    """[(PACKAGE PATTERN, SPDX EXPRESSION)] of licences.txt, in its order; ValueError where a
    row's licence is no SPDX expression."""
    with open(path, encoding="utf-8") as file:
        rows = [tuple(line.split(None, 1)) for line in (line.strip() for line in file)
                if line and not line.startswith("#")]
    for pattern, expression in rows:
        for fault in spdx_faults(expression):
            raise ValueError(f"{os.path.basename(path)}: the row of {pattern}: {fault}")
    return tuple(rows)


def spdx_faults(expression):
    """Why EXPRESSION is no SPDX expression, written as SPDX writes it, of the licence list that
    license-expression ships; LicenseRef-IDSTRING is SPDX's own form of a licence it does not
    list."""
    from license_expression import ExpressionError, get_spdx_licensing
    licensing = get_spdx_licensing()
    try:
        parsed = licensing.parse(expression, strict=True)
    except ExpressionError as error:
        yield f"{expression!r} is no SPDX expression: {error}"
        return
    unlisted = [key for key in licensing.unknown_license_keys(parsed)
                if not re.fullmatch(r"LicenseRef-[A-Za-z0-9.-]+", key)]
    if unlisted:
        yield f"{expression!r} is no SPDX expression: SPDX lists no {', '.join(unlisted)}"
    elif str(parsed) != expression:
        yield f"{expression!r} is not written as SPDX writes it: {str(parsed)!r}"


def licence_of(package):
    """The licence of what a program embeds of PACKAGE, as CycloneDX writes it."""
    expression = next((licence for pattern, licence in licences() if fnmatch.fnmatchcase(package, pattern)),
                      "NOASSERTION")
    if expression == "NOASSERTION":
        return [{"expression": expression}]
    if re.fullmatch(r"[A-Za-z0-9.+-]+", expression) and not expression.startswith("LicenseRef-"):
        return [{"license": {"id": expression, "acknowledgement": "concluded"}}]
    return [{"expression": expression, "acknowledgement": "concluded"}]


def base_name(package):
    return package.partition(":")[0]


def purl_version(version):
    return quote(version, safe=":~")


def debian_purl(builder, name, version=None, architecture=None):
    """The package URL of the Debian package NAME of the builder's system."""
    qualifiers = [*([f"arch={architecture}"] if architecture else []),
                  f"distro={builder.system}" + (f"-{builder.system_version}" if builder.system_version else "")]
    return (f"pkg:deb/{builder.system}/{name}" + (f"@{purl_version(version)}" if version else "")
            + "?" + "&".join(qualifiers))


def purl_qualifiers(purl):
    _, _, query = str(purl).partition("?")
    return dict(pair.partition("=")[::2] for pair in query.split("&") if pair)


def resolved(relations, architecture, built_with, build_architecture):
    """The packages of BUILT_WITH that RELATIONS (a Depends field) of a package of ARCHITECTURE
    name: of each group of alternatives, the first that the .buildinfo lists."""
    from debian import deb822
    found = []
    for alternatives in deb822.PkgRelation.parse_relations(relations):
        for relation in alternatives:
            wanted = relation.get("archqual")
            if wanted in (None, "any"):
                wanted = architecture if architecture != "all" else build_architecture
            candidates = [f"{relation['name']}:{wanted}", relation["name"]]
            listed = next((candidate for candidate in candidates if candidate in built_with), None)
            if listed is not None:
                found.append(listed)
                break
    return tuple(sorted(set(found)))


def builder_here(buildinfo):
    """What this machine, which made the release, says of itself and of the .buildinfo's
    packages."""
    system = platform.freedesktop_os_release()
    fields = "\t".join(["${binary:Package}", "${Architecture}", "${source:Package}", "${source:Version}",
                        "${Pre-Depends}, ${Depends}"])
    # One dpkg database, as tools/buildinfo.sh asks it: DPKG_ADMINDIR, else dpkg's own.
    admindir = [f"--admindir={os.environ['DPKG_ADMINDIR']}"] if os.environ.get("DPKG_ADMINDIR") else []
    result = subprocess.run(["dpkg-query", *admindir, "-W", f"-f={fields}\n", *buildinfo.packages],
                            capture_output=True, text=True, check=False, env={**os.environ, "LC_ALL": "C"})
    installed = {}
    for line in result.stdout.splitlines():
        package, architecture, source, source_version, relations = line.split("\t")
        installed[package] = Installed(architecture, source, source_version,
                                       resolved(relations.strip(", "), architecture, buildinfo.packages,
                                                buildinfo.architecture))
    unknown = sorted(set(buildinfo.packages) - set(installed))
    if unknown:
        raise ValueError(f"dpkg here has no package {', '.join(unknown)}, which {buildinfo.name} lists")
    return Builder(system["ID"], system.get("VERSION_ID"), installed)


def download_purl(name, version):
    if name.endswith(".deb"):
        arch = name[:-4].rsplit("_", 1)[1]
        return f"pkg:deb/temperature-report/temperature-report@{purl_version(version)}?arch={arch}"
    if name.endswith(".rpm"):
        release, arch = name[:-4].rsplit("-", 1)[1].split(".")
        return f"pkg:rpm/temperature-report/temperature_report@{purl_version(version)}-{release}?arch={arch}"
    return f"pkg:generic/temperature_report@{purl_version(version)}?file_name={name}"


def project_cpe(version):
    return f"cpe:2.3:a:temperature_report:temperature_report:{version}:*:*:*:*:*:*:*"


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
    """(NAME, RANGE, RELATION, ARCHITECTURE) of what a .deb or RPM package needs at run time:
    the versions it takes (a vers range), the relation that says so, and for a .deb the
    architecture of the package it needs."""
    path = os.path.join(folder, name)
    if name.endswith(".deb"):
        from debian import debfile, deb822
        depends = debfile.DebFile(path).debcontrol().get("Depends", "")
        arch = name[:-4].rsplit("_", 1)[1]
        for alternatives in deb822.PkgRelation.parse_relations(depends):
            relation = alternatives[0]
            operator, version = relation["version"] or ("", "")
            versions = {">=": f"vers:deb/>={version}", "=": f"vers:deb/{version}"}.get(operator, "vers:deb/*")
            yield (relation["name"], versions,
                   f"{relation['name']} ({operator} {version})" if version else relation["name"], arch)
    elif name.endswith(".rpm"):
        rpm, header = header_of(path)
        needed = [require for require in header[rpm.RPMTAG_REQUIRENAME] if require.startswith("libc.so.6")]
        versions = [tuple(int(part) for part in match.group(1).split("."))
                    for require in needed
                    for match in [re.match(r"libc\.so\.6\(GLIBC_([0-9.]+)\)", require)] if match]
        least = ".".join(map(str, max(versions))) if versions else None
        yield ("glibc", f"vers:rpm/>={least}" if least else "vers:rpm/*", ", ".join(needed), None)


def debian_component(builder, buildinfo, package, reference, **fields):
    """The component of PACKAGE of the .buildinfo, at its version, with its source package."""
    installed = builder.installed[package]
    version = buildinfo.packages[package]
    return {
        **fields, "bom-ref": reference, "name": base_name(package), "version": version,
        "purl": debian_purl(builder, base_name(package), version, installed.architecture),
        "pedigree": {"ancestors": [{
            "type": "library", "bom-ref": f"{reference}#source", "name": installed.source,
            "version": installed.source_version,
            "purl": debian_purl(builder, installed.source, installed.source_version, "source")}]},
        "properties": [{"name": PROPERTY, "value": package}],
    }


def document(folder, buildinfo, info, downloads, builder):
    """The bill of materials of the release in FOLDER, whose .buildinfo says BUILDINFO;
    DOWNLOADS maps each download's name to the packages, as dpkg names them, whose code its
    program embeds; BUILDER is what the machine that made it had."""
    version = buildinfo.version
    source = f"temperature_report-{version}.tar.gz"
    described = sorted([source, *downloads])
    digests, components, graph = {}, [], {}
    programs, parts = [], []
    for name in described:
        with open(os.path.join(folder, name), "rb") as file:
            data = file.read()
        digests[name] = hashlib.sha256(data).hexdigest()
        component = {"type": "application", "bom-ref": name, "name": "temperature_report",
                     "version": version, "hashes": sha256(data), "licenses": MIT,
                     "cpe": project_cpe(version), "purl": download_purl(name, version)}
        graph[name] = []
        if name == source:
            component["type"] = "file"
            components.append(component)
            continue
        (program_path, program), notices = program_and_notices(folder, name)
        program_reference = f"{name}#{program_path}"
        embedded = []
        for package in downloads[name]:
            if package not in buildinfo.packages:
                raise Unlisted(f"{name}: its program embeds {package}, which {buildinfo.name} does not list")
            reference = f"{program_reference}#{package}"
            embedded.append(debian_component(builder, buildinfo, package, reference, type="library",
                                             licenses=licence_of(package)))
            graph[reference] = []
        component["components"] = [
            {"type": "application", "bom-ref": program_reference, "name": program_path,
             "version": version, "hashes": sha256(program), "licenses": MIT, "cpe": project_cpe(version),
             "components": embedded},
            *({"type": "file", "bom-ref": f"{name}#{path}", "name": path, "hashes": sha256(notices[path])}
              for path in sorted(notices))]
        components.append(component)
        graph[program_reference] = [library["bom-ref"] for library in embedded]
        graph.update({f"{name}#{path}": [] for path in notices})
        programs.append(program_reference)
        parts.append(name)
        graph[name] = [program_reference]
        for needed, versions, relation, architecture in requirements(folder, name):
            reference = f"{name}#requires#{needed}"
            graph[name].append(reference)
            graph[reference] = []
            # Any version in the range will do, so the component has none: CycloneDX 1.6 has no
            # field for a range, a property gives it as a vers URI.
            components.append({"type": "library", "bom-ref": reference, "name": needed, "scope": "required",
                               **({"purl": debian_purl(builder, needed, architecture=architecture)}
                                  if architecture else {}),
                               "properties": [{"name": "temperature_report:requires", "value": relation},
                                              {"name": "temperature_report:versions", "value": versions}]})
    components.append({"type": "operating-system", "bom-ref": SYSTEM, "name": builder.system,
                       **({"version": builder.system_version} if builder.system_version else {}),
                       "scope": "excluded", "description": "the system that made the release"})
    graph[SYSTEM] = []
    tools = []
    for package in buildinfo.packages:
        reference = f"{buildinfo.name}#{package}"
        components.append(debian_component(builder, buildinfo, package, reference, type="application",
                                           scope="excluded"))
        graph[reference] = [f"{buildinfo.name}#{needed}" for needed in builder.installed[package].depends]
        if COMPILER.fullmatch(base_name(package)):
            tools.append({"type": "application", "bom-ref": f"tools#{package}", "name": base_name(package),
                          "version": buildinfo.packages[package],
                          "purl": debian_purl(builder, base_name(package), buildinfo.packages[package],
                                              builder.installed[package].architecture)})
    serial = uuid.uuid5(NAMESPACE, "bill of materials\n" + "".join(
        f"{digests[name]}  {name}\n" for name in described))
    maintainer = re.fullmatch(r"(.*?)\s*<([^>]+)>", info["Maintainer"])
    return {
        "bomFormat": "CycloneDX", "specVersion": "1.6", "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": {
            "timestamp": datetime.fromtimestamp(buildinfo.epoch, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": [
                {"type": "application", "bom-ref": "tools#sbom.py", "supplier": {"name": info["Vendor"]},
                 "name": "temperature_report release tools", "version": version,
                 "description": "tools/release_check/sbom.py of the release's source, which wrote this document"},
                *tools]},
            "authors": [{"name": maintainer.group(1), "email": maintainer.group(2)}],
            "component": {"type": "application", "bom-ref": "temperature_report",
                          "supplier": {"name": info["Vendor"], "url": [info["Homepage"]]},
                          "name": "temperature_report", "version": version,
                          "description": info["Summary"], "licenses": MIT, "cpe": project_cpe(version),
                          "purl": f"pkg:generic/temperature_report@{purl_version(version)}",
                          "externalReferences": [{"type": "website", "url": info["Homepage"]}],
                          "properties": [{"name": "temperature_report:commit", "value": buildinfo.commit}]},
            "supplier": {"name": info["Vendor"], "url": [info["Homepage"]]},
        },
        "components": components,
        "dependencies": [{"ref": "temperature_report", "dependsOn": described},
                         *({"ref": reference, "dependsOn": graph[reference]} for reference in sorted(graph))],
        "compositions": [
            # What each program embeds is read from its link's map: all of it.
            {"aggregate": "complete", "assemblies": programs, "dependencies": programs},
            # A download holds more than its program and notices (a manual page, a changelog).
            {"aggregate": "incomplete", "assemblies": parts},
            # The builder's packages and what they depend on, as far as the .buildinfo lists
            # them: not the whole system.
            {"aggregate": "incomplete",
             "dependencies": [f"{buildinfo.name}#{package}" for package in buildinfo.packages]},
        ],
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


def glibc_embedded(download, buildinfo):
    """What the program of DOWNLOAD, a .deb or an RPM package, embeds: linked with glibc at
    run time, it takes only the start files of the C library's and libgcc's development
    packages of its row's architecture, the builder's own or its cross compiler's, of those
    that the .buildinfo lists.  ValueError where these are not one each."""
    row = next(row for row in targets.rows() if download in targets.files(row, buildinfo.version))
    arch, cross = row["debian"], row["debian"] != buildinfo.architecture
    wanted = [re.compile(rf"libc6-dev-{arch}-cross" if cross else rf"libc6-dev:{arch}"),
              re.compile(rf"libgcc-[0-9]+-dev-{arch}-cross" if cross else rf"libgcc-[0-9]+-dev:{arch}")]
    found = [[package for package in buildinfo.packages if pattern.fullmatch(package)] for pattern in wanted]
    if any(len(packages) != 1 for packages in found):
        raise ValueError(f"{buildinfo.name} lists no one C library and libgcc of {arch}"
                         f" to tell what the program of {download} embeds")
    return sorted(packages[0] for packages in found)


def claimed_builder(bom, buildinfo):
    """The builder that the document BOM says made the release: its system, and of each
    package of the .buildinfo what its component and the graph say."""
    found = by_reference(bom.get("components", []))
    system = found.get(SYSTEM, {})
    prefix = f"{buildinfo.name}#"
    depends = {entry.get("ref"): entry.get("dependsOn", []) for entry in bom.get("dependencies", [])
               if isinstance(entry, dict) and isinstance(entry.get("ref"), str)}
    installed = {}
    for package in buildinfo.packages:
        component = found.get(prefix + package)
        if component is None:
            continue
        ancestors = (component.get("pedigree") or {}).get("ancestors") or [{}]
        ancestor = ancestors[0] if isinstance(ancestors[0], dict) else {}
        needed = tuple(reference[len(prefix):] for reference in depends.get(prefix + package, [])
                       if isinstance(reference, str) and reference.startswith(prefix))
        installed[package] = Installed(purl_qualifiers(component.get("purl", "")).get("arch"),
                                       ancestor.get("name"), ancestor.get("version"), needed)
    return Builder(system.get("name"), system.get("version"), installed)


def builder_faults(sbom, builder, buildinfo):
    """Where what SBOM says of the builder cannot be what the .buildinfo says: another system,
    a package it leaves out, an architecture that the package's name or the builder's rules
    out (an unqualified package is of the builder's architecture or of all), a source package
    that is no Debian name and version."""
    if builder.system != buildinfo.origin.lower():
        yield f"{sbom}: says the release was made on {builder.system!r}, where {buildinfo.name} says {buildinfo.origin}"
    if builder.system_version is not None and not re.fullmatch(r"[0-9]+(\.[0-9]+)*", str(builder.system_version)):
        yield f"{sbom}: gives the builder's system the version {builder.system_version!r}, which is no release of it"
    for package in buildinfo.packages:
        installed = builder.installed.get(package)
        if installed is None:
            yield f"{sbom}: says nothing of {package}, which {buildinfo.name} lists"
            continue
        qualifier = package.partition(":")[2]
        if installed.architecture not in ({qualifier} if qualifier else {buildinfo.architecture, "all"}):
            yield (f"{sbom}: gives {package} the architecture {installed.architecture!r}, which {buildinfo.name}"
                   f" rules out")
        if not (isinstance(installed.source, str) and DEBIAN_NAME.fullmatch(installed.source)
                and isinstance(installed.source_version, str) and DEBIAN_VERSION.fullmatch(installed.source_version)):
            yield f"{sbom}: gives {package} no source package as Debian names one"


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
    buildinfo = buildinfo_of(folder)
    # A tarball's, zip's or installer's notices are held to the claim below; a .deb's or an
    # RPM's program carries none, and what it embeds follows from how it is linked.
    for name in names:
        if name.endswith((".deb", ".rpm")):
            embedded = glibc_embedded(name, buildinfo)
            if sorted(claimed[name]) != embedded:
                yield (f"{sbom}: says that the program of {name} embeds {', '.join(sorted(claimed[name])) or 'nothing'},"
                       f" where a program linked with glibc embeds {', '.join(embedded)}")
            claimed[name] = embedded
    builder = claimed_builder(shipped, buildinfo)
    unlike = list(builder_faults(sbom, builder, buildinfo))
    if unlike:
        yield from unlike
        return
    try:
        wanted = document(folder, buildinfo, package_info(info_path), claimed, builder)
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
                                                       "metadata", "dependencies", "compositions"))


def main(arguments):
    if arguments[:1] == ["write"] and len(arguments) >= 4:
        out, folder, info_path = arguments[1:4]
        downloads = {}
        for pair in arguments[4:]:
            name, _, embedded = pair.partition("=")
            with open(embedded, encoding="utf-8") as file:
                downloads[name] = file.read().split()

        def made():
            buildinfo = buildinfo_of(folder)
            return document(folder, buildinfo, package_info(info_path), downloads, builder_here(buildinfo))
        return written("sbom.py", out, folder, made)
    if arguments[:1] == ["rewrite"] and len(arguments) >= 5:
        out, folder, info_path, earlier_path = arguments[1:5]

        def rewritten():
            with open(earlier_path, encoding="utf-8") as file:
                earlier = json.load(file)
            buildinfo = buildinfo_of(folder)
            return document(folder, buildinfo, package_info(info_path), claimed_embedded(earlier, arguments[5:]),
                            claimed_builder(earlier, buildinfo))
        return written("sbom.py", out, folder, rewritten)
    if arguments[:1] == ["check"] and len(arguments) >= 4:
        path, folder, info_path = arguments[1:4]
        return said("sbom.py", path, lambda: faults(path, folder, info_path, arguments[4:]),
                    "lists every download, its program and notices and what the program embeds, as the release holds them")
    print("usage: sbom.py write OUT FOLDER PACKAGE_INFO DOWNLOAD=EMBEDDED... |"
          " sbom.py rewrite OUT FOLDER PACKAGE_INFO EARLIER DOWNLOAD... |"
          " sbom.py check SBOM FOLDER PACKAGE_INFO DOWNLOAD...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
