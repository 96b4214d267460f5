# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Reads the table of targets (targets.txt) for the tools; sourced, not run.
#   target_names                 the rows' names, in the table's order
#   target_row NAME              sets target_arch, target_system, target_triple, target_musl,
#                                target_runner, target_debian, target_rpm, target_oci,
#                                target_downloads (space-separated) and target_header from
#                                the row, "-" read as empty
#   target_files NAME VERSION    the files of the row's downloads in a release of VERSION
#   target_of FILE VERSION       the name of the row whose downloads in a release of VERSION
#                                hold FILE; status 1, saying so, where none does
#   release_files VERSION [authenticode] [openpgp]  every file of a release of VERSION, sorted:
#                                the source archive, the .buildinfo, the bill of materials, the
#                                provenance, SHA256SUMS and each row's downloads; with authenticode, the programs' and installers'
#                                detached signatures; with openpgp, the RPM packages' and
#                                the unlisted signatures
#   unlisted_signatures VERSION  the signatures of a release of VERSION that its SHA256SUMS
#                                does not list, since each signer adds to them: SHA256SUMS.asc
#                                and the provenance's DSSE envelope
#   listed_files SHA256SUMS      the names that SHA256SUMS lists, one a line; status 1, saying
#                                which on standard error, where one is no file of a release
#                                of the version of the .buildinfo it lists
#   first_signature DIR VERSION NAMES  the first signature of any kind that the release of
#                                VERSION in DIR holds, NAMES being what its SHA256SUMS lists;
#                                status 1, printing nothing, where it is unsigned
#   target_runner_command NAME   what runs the row's programs on this machine: nothing for a
#                                program of its own kind, else the path of the runner
#   target_needs NAME            what building and checking the row needs, one line each: a
#                                command or a file, and the Debian package that brings it
#   target_check_needs NAME      the same for checking the row's downloads alone: its runner,
#                                and the reader of a Windows program's version resource
#   all_target_packages build|check  the packages of every row's needs, or its check needs,
#                                as one Build-Depends list
#   work_packages KIND...        the packages of the kinds of work of packages.txt, as one
#                                Build-Depends list
# The tables' one reader is tools/release_check/targets.py, which these functions ask.
if ! declare -F release_module >/dev/null; then
    # shellcheck source=SCRIPTDIR/script.sh
    source "$(dirname "${BASH_SOURCE[0]}")/script.sh"
fi

target_names() {
    release_module targets names
}

target_row() {
    local row
    row=$(release_module targets row "$1") || return 1
    # shellcheck disable=SC2034 # the fields are the callers'
    IFS=$'\t' read -r _ target_arch target_system target_triple target_musl target_runner target_debian \
        target_rpm target_oci target_downloads target_header <<<"$row"
    local field
    for field in target_arch target_system target_triple target_musl target_runner target_debian \
        target_rpm target_oci; do
        [ "${!field}" != - ] || printf -v "$field" '%s' ''
    done
    target_downloads=${target_downloads//,/ }
}

# has_download KIND: whether the row last read has downloads of KIND.
has_download() {
    [[ " $target_downloads " == *" $1 "* ]]
}

target_files() {
    release_module targets files "$1" "$2"
}

target_of() {
    release_module targets row-of "$1" "$2"
}

release_files() {
    release_module targets release-files "$@"
}

unlisted_signatures() {
    release_module targets unlisted-signatures "$1"
}

# listed_version NAMES: the version of the .buildinfo among NAMES, one a line.
listed_version() {
    sed -n 's/^temperature_report-\([0-9]*\.[0-9]*\.[0-9]*\)\.buildinfo$/\1/p' <<<"$1"
}

listed_files() {
    local names version name files
    names=$(sed 's/^[0-9a-f]* [ *]//' "$1")
    version=$(listed_version "$names")
    if [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
        echo "$1 lists no .buildinfo of one release, so it is no release's" >&2
        return 1
    fi
    files=$(release_files "$version" authenticode openpgp) || return 1
    while IFS= read -r name; do
        if ! grep -qxF -- "$name" <<<"$files"; then
            echo "$1 lists $(printf '%q' "$name"), which is no file of a release of $version" >&2
            return 1
        fi
    done <<<"$names"
    echo "$names"
}

target_runner_command() {
    target_row "$1" || return 1
    if [ "$target_system" = linux ] && [ -z "$(target_check_needs "$1")" ]; then
        return 0
    fi
    command -v "$target_runner" || command -v "/usr/lib/wine/$target_runner" ||
        { echo "$1: $target_runner is not installed" >&2 && return 1; }
}

target_check_needs() {
    release_module targets needs --check "$1"
}

target_needs() {
    release_module targets needs "$1"
}

all_target_packages() {
    release_module targets packages --targets "$1"
}

work_packages() {
    release_module targets packages "$@"
}

first_signature() {
    local file
    if file=$(grep -m1 '\.sig$' <<<"$3"); then
        echo "$file"
        return 0
    fi
    for file in $(unlisted_signatures "$2"); do
        [ ! -e "$1/$file" ] || { echo "$file" && return 0; }
    done
    return 1
}
