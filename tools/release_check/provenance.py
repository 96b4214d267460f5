# SPDX-License-Identifier: MIT
#
# The release's provenance, temperature_report-VERSION.intoto.json: an in-toto Statement v1
# whose predicate is a SLSA provenance v1, saying that the release's files were built from
# its source by the project's release process:
#   subject               every file that SHA256SUMS lists but this statement, with its
#                         SHA-256: the downloads, the source archive, the .buildinfo, the bill
#                         of materials and the signatures it lists (not SHA256SUMS.asc, nor
#                         the DSSE envelope that signs this statement: dsse.py)
#   buildType             the release process, as CONTRIBUTING.md describes it
#   externalParameters    the version, the commit and the source archive it was built from
#   internalParameters    the SOURCE_DATE_EPOCH that stamps every file
#   resolvedDependencies  the commit, the source archive, and every package of the .buildinfo
#                         at its version, with the architecture and system that the bill of
#                         materials gives it
#   builder               the release tool
# Every value is read from the release's files, its .buildinfo and PACKAGE_INFO, so that one
# release gives one statement, byte for byte.
#
# usage: provenance.py write OUT FOLDER PACKAGE_INFO
#        provenance.py check STATEMENT FOLDER PACKAGE_INFO
#   check  holds STATEMENT to what write makes of FOLDER's files
#   status 0: it holds, said in one line; 1: each fault, one a line, "NAME: reason"; 2: a
#   file cannot be read
# Reads FOLDER's files and PACKAGE_INFO; writes OUT alone.
import hashlib
import json
import os
import sys

from .sbom import base_name, buildinfo_of, claimed_builder, debian_purl, document_faults, text, written
from .targets import unlisted_signatures
from .verdict import package_info, said



def build_type(info):
    return f"{info['Homepage']}release-process/v1"


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def builder_of(folder, buildinfo):
    """What the release's bill of materials says of the builder, which its check holds to the
    .buildinfo: the statement names each package as the bill does."""
    bom = f"temperature_report-{buildinfo.version}.cdx.json"
    with open(os.path.join(folder, bom), encoding="utf-8") as file:
        builder = claimed_builder(json.load(file), buildinfo)
    unknown = sorted(set(buildinfo.packages) - set(builder.installed))
    if unknown:
        raise ValueError(f"{bom} says nothing of {', '.join(unknown)}, which {buildinfo.name} lists")
    return builder


def statement(folder, info, own_name):
    """The statement of the release in FOLDER, whose own file is OWN_NAME."""
    buildinfo = buildinfo_of(folder)
    version, commit, built_with, epoch = buildinfo.version, buildinfo.commit, buildinfo.packages, buildinfo.epoch
    builder = builder_of(folder, buildinfo)
    source = f"temperature_report-{version}.tar.gz"
    not_subjects = {"SHA256SUMS", own_name, *unlisted_signatures(version)}
    names = sorted(name for name in os.listdir(folder)
                   if os.path.isfile(os.path.join(folder, name)) and name not in not_subjects)
    archive = {"name": source, "digest": {"sha256": digest(os.path.join(folder, source))}}
    return {
        "_type": "https://in-toto.io/Statement/v1",
        "subject": [{"name": name, "digest": {"sha256": digest(os.path.join(folder, name))}} for name in names],
        "predicateType": "https://slsa.dev/provenance/v1",
        "predicate": {
            "buildDefinition": {
                "buildType": build_type(info),
                "externalParameters": {"version": version, "commit": commit, "sourceArchive": archive},
                "internalParameters": {"SOURCE_DATE_EPOCH": str(epoch)},
                "resolvedDependencies": [
                    {"name": "commit", "digest": {"gitCommit": commit}},
                    archive,
                    *({"uri": debian_purl(builder, base_name(package), package_version,
                                          builder.installed[package].architecture), "name": package}
                      for package, package_version in built_with.items()),
                ],
            },
            "runDetails": {"builder": {"id": f"{info['Homepage']}tools/release.sh"}},
        },
    }


def faults(path, folder, info_path):
    with open(path, encoding="utf-8") as file:
        shipped_text = file.read()
    shipped = json.loads(shipped_text)
    name = os.path.basename(path)
    wanted = statement(folder, package_info(info_path), name)
    if shipped_text == text(wanted):
        return
    have = {subject.get("name"): subject.get("digest") for subject in shipped.get("subject", [])
            if isinstance(subject, dict)}
    want = {subject["name"]: subject["digest"] for subject in wanted["subject"]}
    for subject in sorted(set(want) - set(have)):
        yield f"{subject}: is not a subject of {name}"
    for subject in sorted(set(have) - set(want), key=str):
        yield f"{subject}: is a subject of {name}, but no file of the release"
    for subject in sorted(set(want) & set(have)):
        if have[subject] != want[subject]:
            yield f"{subject}: its digest in {name} is not the file's"
    yield from document_faults(name, shipped, wanted, ("_type", "predicateType", "predicate"))


def main(arguments):
    if len(arguments) == 4 and arguments[0] == "write":
        out, folder, info_path = arguments[1:]
        return written("provenance.py", out, folder,
                       lambda: statement(folder, package_info(info_path), os.path.basename(out)))
    if len(arguments) == 4 and arguments[0] == "check":
        path, folder, info_path = arguments[1:]
        return said("provenance.py", path, lambda: faults(path, folder, info_path),
                    "names every file of the release with its digest, its source, commit and packages")
    print("usage: provenance.py write OUT FOLDER PACKAGE_INFO | provenance.py check STATEMENT FOLDER PACKAGE_INFO",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
