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
#   release_files VERSION [authenticode] [openpgp]  every file of a release of VERSION, sorted:
#                                the source archive, the .buildinfo, the bill of materials, the
#                                provenance, SHA256SUMS and each row's downloads; with authenticode, the programs' and installers'
#                                detached signatures; with openpgp, the RPM packages' and
#                                SHA256SUMS.asc
#   listed_files SHA256SUMS      the names that SHA256SUMS lists, one a line; status 1, saying
#                                which on standard error, where one is no file of a release
#                                of the version of the .buildinfo it lists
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
targets_file=$(CDPATH='' cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/targets.txt
packages_file=${targets_file%/*}/packages.txt

target_names() {
    awk '!/^#/ && NF { print $1 }' "$targets_file"
}

target_row() {
    local row
    row=$(awk -v name="$1" '!/^#/ && $1 == name' "$targets_file")
    if [ -z "$row" ]; then
        echo "no target named '$1' in $targets_file" >&2
        return 1
    fi
    # shellcheck disable=SC2034 # the fields are the callers'
    read -r _ target_arch target_system target_triple target_musl target_runner target_debian \
        target_rpm target_oci target_downloads target_header <<<"${row//	/ }"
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
    local name=$1 version=$2 kind
    target_row "$name" || return 1
    for kind in $target_downloads; do
        case $kind in
        static) echo "temperature_report-$version-$name.tar.gz" ;;
        deb) echo "temperature-report_${version}_$target_debian.deb" ;;
        rpm) echo "temperature_report-$version-1.$target_rpm.rpm" ;;
        zip | msi) echo "temperature_report-$version-$name.$kind" ;;
        *) echo "targets.txt: $name has downloads of an unknown kind, '$kind'" >&2 && return 1 ;;
        esac
    done
}

release_files() {
    local version=$1 name downloads
    downloads=$(for name in $(target_names); do target_files "$name" "$version" || return 1; done) || return 1
    {
        echo "temperature_report-$version.tar.gz"
        echo "temperature_report-$version.buildinfo"
        echo "temperature_report-$version.cdx.json"
        echo "temperature_report-$version.intoto.json"
        echo SHA256SUMS
        echo "$downloads"
        [[ " ${*:2} " != *" authenticode "* ]] || sed -n 's/\.zip$/.exe.sig/p; s/\.msi$/.msi.sig/p' <<<"$downloads"
        [[ " ${*:2} " != *" openpgp "* ]] || { sed -n 's/\.rpm$/.rpm.sig/p' <<<"$downloads" && echo SHA256SUMS.asc; }
    } | LC_ALL=C sort
}

listed_files() {
    local names version name files
    names=$(sed 's/^[0-9a-f]* [ *]//' "$1")
    version=$(sed -n 's/^temperature_report-\([0-9]*\.[0-9]*\.[0-9]*\)\.buildinfo$/\1/p' <<<"$names")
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
    if [ "$target_system" = linux ] && [ "$target_arch" = "$(uname -m)" ]; then
        return 0
    fi
    command -v "$target_runner" || command -v "/usr/lib/wine/$target_runner" ||
        { echo "$1: $target_runner is not installed" >&2 && return 1; }
}

target_check_needs() {
    target_row "$1" || return 1
    case $target_system in
    linux) [ "$target_arch" = "$(uname -m)" ] || echo "$target_runner qemu-user" ;;
    windows)
        echo "$target_triple-windres binutils-mingw-w64-${target_arch//_/-}"
        case $target_runner in
        wine64) echo "/usr/lib/wine/wine64 wine64" ;;
        wine) echo "/usr/lib/wine/wine wine32:i386" ;;
        esac
        ;;
    esac
}

target_needs() {
    target_check_needs "$1" || return 1
    local foreign=
    [ "$target_arch" = "$(uname -m)" ] || foreign=":$target_debian"
    case $target_system in
    linux)
        if [ -n "$foreign" ]; then
            # Debian names a cross compiler after its triple, with - for _ (g++-x86-64-linux-gnu).
            echo "$target_triple-g++ g++-${target_triple//_/-}"
        else
            echo "g++ g++"
        fi
        if has_download static; then
            echo "/usr/lib/$target_musl/rcrt1.o musl-dev$foreign"
        fi
        if has_download deb || has_download rpm; then
            # qemu runs the programs with the target's C library, and dpkg-shlibdeps reads
            # the package's dependency from it.
            echo "/lib/$target_triple/libc.so.6 libc6$foreign"
        fi
        ;;
    windows) echo "$target_triple-g++ g++-mingw-w64-${target_arch//_/-}" ;;
    esac
}

# as_list: the words of standard input, one a line, as a sorted Build-Depends list.
as_list() {
    sort -u | paste -sd ',' | sed 's/,/, /g'
}

all_target_packages() {
    local needs=target_needs name
    [ "$1" != check ] || needs=target_check_needs
    for name in $(target_names); do
        "$needs" "$name" || return 1
    done | awk '{ print $2 }' | as_list
}

work_packages() {
    local kind list
    for kind in "$@"; do
        list=$(sed -n "s/^$kind: *//p" "$packages_file")
        [ -n "$list" ] || { echo "packages.txt has no kind of work named '$kind'" >&2 && return 1; }
        tr ',' '\n' <<<"$list" | tr -d ' '
    done | as_list
}
