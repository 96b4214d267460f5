#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The record of what made a release, in Debian's .buildinfo format (deb-buildinfo(5)): the
# source, its version and commit, SOURCE_DATE_EPOCH, the checksums of the artifacts, and the
# Debian packages, at their versions, that shape a byte of them.  A static program carries
# its C library, so a rebuild that checks a download needs the same packages; the record
# holds no date, path or host name, and is as reproducible as the artifacts.
#
# usage: tools/buildinfo.sh write BUILDINFO SOURCE VERSION COMMIT BUILD_DIR... [--traced TRACE...] -- ARTIFACT...
#        tools/buildinfo.sh checksums BUILDINFO EARLIER ARTIFACT...
#        tools/buildinfo.sh traced TRACE...
#        tools/buildinfo.sh compare BUILDINFO
#   write    BUILD_DIR is a configured and built preset's folder, made by the Unix Makefiles
#            generator that the presets name: its compiler, linker and the headers and
#            libraries its build read name the toolchain's packages, with the packages of the
#            commands as the build calls them; the tools that pack the artifacts are added,
#            and with --traced, the packages of what each TRACE says the packing opened or
#            ran (strace -f -e trace=openat,execve -e status=successful): its tools, their
#            libraries, the interpreters of its scripts and what they read.  It stops, saying
#            why, wherever it cannot tell what built a program.
#   checksums  BUILDINFO is EARLIER, which write wrote, with the checksums of ARTIFACT...
#            instead of its own: the artifacts of the same builds, signed since
#   traced   the packages, as write lists them, of what each TRACE says was opened or run
#   compare  says which of the packages that BUILDINFO lists this machine lacks, has at
#            another version or has not fully installed, asking the one dpkg database
#            (DPKG_ADMINDIR, else /var/lib/dpkg); status 0 when it has every one at its
#            version, 1 when not
# Reads the build folders (or EARLIER and the artifacts) and dpkg's database; writes BUILDINFO alone.  Status 2 when it
# cannot do what it was asked.
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C
# shellcheck source=SCRIPTDIR/script.sh
source "$(dirname "$0")/script.sh"
# shellcheck source=SCRIPTDIR/targets.sh
source "$(dirname "$0")/targets.sh"
make_work

fail() {
    echo "buildinfo.sh: $*" >&2
    exit 2
}

# cache_value BUILD_DIR NAME: a value of the build's CMake cache.
cache_value() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# compiler_value BUILD_DIR NAME: a value that CMake found for the build's C++ compiler.
compiler_value() {
    local value
    value=$(sed -n "s/^set($2 \"\(.*\)\")\$/\1/p" "$1"/CMakeFiles/[0-9]*/CMakeCXXCompiler.cmake)
    [ -n "$value" ] || fail "$1: CMake found no $2"
    echo "$value"
}

# build_files BUILD_DIR: the files of this machine that the build called or read, the commands
# both by the path the build calls them and by the file that path resolves to.
build_files() {
    local build=$1 compiler linker generator link dependencies
    [ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build folder"
    generator=$(cache_value "$build" CMAKE_GENERATOR)
    [ "$generator" = "Unix Makefiles" ] ||
        fail "$build was made by the generator '$generator'; the record reads what the Unix" \
            "Makefiles generator writes, which the presets name"
    compiler=$(compiler_value "$build" CMAKE_CXX_COMPILER)
    linker=$(compiler_value "$build" CMAKE_LINKER)
    echo "$compiler"
    echo "$linker"
    realpath "$compiler" "$linker"
    "$compiler" -print-prog-name=cc1plus
    "$compiler" -print-prog-name=collect2
    # The assembler and the linker, as the compiler calls them: from its own folders, or
    # where it finds none there, from PATH (ld of binutils).
    local tool path
    for tool in as ld; do
        path=$("$compiler" -print-prog-name=$tool)
        [[ $path == /* ]] || path=$(command -v "$path") || fail "$compiler calls $tool, which is not installed"
        realpath --no-symlinks "$path"
        realpath "$path"
    done
    # The headers of the compile: the C library's, the kernel's and the compiler's own.
    dependencies=("$build"/CMakeFiles/temperature_report.dir/src/*.d)
    [ -f "${dependencies[0]}" ] || fail "$build: the compile wrote no list of the headers it read"
    sed -e 's/^[^ ]*: //' -e 's/ \\$//' "${dependencies[@]}" | tr ' ' '\n' | { grep '^/usr/' || true; } \
        >"$work/headers"
    [ -s "$work/headers" ] || fail "$build: the compile read no header of this machine's"
    xargs realpath <"$work/headers"
    # What the link loads: start files, the C library, libgcc.  The link is made once more,
    # with the linker's trace, into a file of its own.
    link=$(tail -1 "$build/CMakeFiles/temperature_report.dir/link.txt")
    (cd "$build" && eval "$link -Wl,--trace -o $work/linked") >"$work/trace"
    sed -n 's/^(\{0,1\}\(\/[^()]*\).*/\1/p' "$work/trace" >"$work/loaded"
    [ -s "$work/loaded" ] || fail "$build: the link loaded no file of this machine's"
    xargs realpath <"$work/loaded"
    # A dynamic program's package depends on the target's C library, whose symbols
    # dpkg-shlibdeps reads from the target's libc6.
    if grep -q '/libc\.so\.6' "$work/trace"; then
        echo "/lib/$("$compiler" -dumpmachine)/libc.so.6"
    fi
}

# packer_files ARTIFACT...: the packers, with rpm's settings, and CPack's own module; what
# they load and read as they pack is in the trace of the packing.
packer_files() {
    local command path commands=(cmake gzip git dpkg-shlibdeps dpkg-deb rpmbuild)
    [[ " $* " != *".msi "* ]] || commands+=(wixl msibuild)
    for command in "${commands[@]}"; do
        path=$(command -v "$command") || fail "$command is not installed"
        echo "$path"
        realpath "$path"
    done
    echo /usr/lib/rpm/macros
    echo /usr/lib/rpm/elfdeps
    # shellcheck disable=SC2016 # the variable is cmake's
    echo 'message("${CMAKE_ROOT}/Modules/CPack.cmake")' >"$work/cmake_root.cmake"
    cmake -P "$work/cmake_root.cmake" 2>&1
    perl -MDpkg::Shlibs -e 'print $INC{"Dpkg/Shlibs.pm"}, "\n"'
}

# traced_files TRACE...: the files of this machine's /usr and /etc that the traces say were
# opened or run, as the paths they resolve to, with the interpreter that each script run
# names (the kernel, not a traced call, opens it).
traced_files() {
    local path interpreter
    sed -n 's/^[0-9]\+ \+\(openat(AT_FDCWD, \|execve(\)"\(\/[^"]*\)".*/\2/p' "$@" | sort -u |
        while IFS= read -r path; do
            [ -f "$path" ] || continue
            realpath "$path"
            if [ "$(head -c 2 "$path" | tr -d '\0')" = '#!' ]; then
                read -r interpreter _ < <(head -1 "$path" | cut -c 3-)
                [ ! -f "$interpreter" ] || realpath "$interpreter"
            fi
        done | { grep -E '^/(usr|etc)/' || true; } | sort -u
}

# shellcheck disable=SC2016 # the fields in single quotes are dpkg-query's
# packages FILES [TRACE...]: the installed packages that own the files listed in FILES and
# the files that the traces name (traced_files), with their versions.  With a merged /usr,
# dpkg may know a file by its path without the /usr.  A command that is an alternative
# (/etc/alternatives) belongs to no package, and stands for the file it resolves to, which the
# list holds too; any other file of FILES that no package owns stops the record.  Of the
# traced files, one that no package owns (a cache, the machine's own settings) names none.
packages() {
    local file unowned=()
    : >"$work/traced"
    [ $# -eq 1 ] || traced_files "${@:2}" >"$work/traced"
    : >"$work/owners"
    owners "$1" "$work/unowned"
    while read -r file; do
        [[ $(readlink "$file") == /etc/alternatives/* ]] || unowned+=("$file")
    done <"$work/unowned"
    [ ${#unowned[@]} -eq 0 ] || fail "no package owns ${unowned[*]}"
    owners "$work/traced" /dev/null
    { grep -v '^diversion by ' "$work/owners" || true; } | sed -n 's/^\(.*\): \/.*/\1/p' | sed 's/, /\n/g' |
        sort -u >"$work/names"
    [ -s "$work/names" ] || fail "no package owns the toolchain's files"
    xargs dpkg-query -W -f='${binary:Package} (= ${Version})\n' <"$work/names" | sort -u
}

# owners FILES UNOWNED: dpkg's lines on the owners of the files listed in FILES, added to
# $work/owners; the files that no package owns into UNOWNED.
owners() {
    local file
    : >"$2"
    [ -s "$1" ] || return 0
    xargs dpkg -S <"$1" >>"$work/owners" 2>"$work/search" || true
    while read -r file; do
        if [[ $file != /usr/* ]] || ! dpkg -S "${file#/usr}" >>"$work/owners" 2>/dev/null; then
            echo "$file" >>"$2"
        fi
    done < <(sed -n 's/.* matching pattern //p' "$work/search")
}

# checksums COMMAND ARTIFACT...: one line per artifact: its checksum, size and name.
checksums() {
    local command=$1 artifact
    shift
    for artifact in "$@"; do
        printf ' %s %s %s\n' "$("$command" "$artifact" | cut -d' ' -f1)" \
            "$(stat -c %s "$artifact")" "$(basename "$artifact")"
    done
}

write() {
    local buildinfo=$1 source=$2 version=$3 commit=$4 builds=() traces=() artifacts build artifact
    shift 4
    while [ $# -gt 0 ] && [ "$1" != -- ] && [ "$1" != --traced ]; do
        builds+=("$1")
        shift
    done
    if [ "${1-}" = --traced ]; then
        shift
        while [ $# -gt 0 ] && [ "$1" != -- ]; do
            [ -s "$1" ] || fail "write: the trace $1 is empty or missing"
            traces+=("$1")
            shift
        done
    fi
    [ "${1-}" = -- ] || fail "write: the artifacts must follow '--'"
    shift
    artifacts=("$@")
    if [ ${#builds[@]} -eq 0 ] || [ ${#artifacts[@]} -eq 0 ]; then
        fail "write: name the builds and the artifacts"
    fi
    for build in "${builds[@]}"; do
        build_files "$build"
    done >"$work/files"
    packer_files "${artifacts[@]}" >>"$work/files"
    sort -u "$work/files" -o "$work/files"
    packages "$work/files" "${traces[@]}" >"$work/packages"
    # The Debian architectures of the Linux builds' targets (Windows is none of Debian's), and
    # the Debian packages among the artifacts.
    local architectures binaries target
    architectures=$(for build in "${builds[@]}"; do
        target=$(cache_value "$build" TEMPERATURE_REPORT_TARGET)
        [ -n "$target" ] || fail "$build builds no target of targets.txt"
        target_row "$target"
        [ -z "$target_debian" ] || echo "$target_debian"
    done | sort -u | paste -sd ' ')
    binaries=$(for artifact in "${artifacts[@]}"; do
        [[ $artifact != *.deb ]] || dpkg-deb --field "$artifact" Package
    done | sort -u | paste -sd ' ')
    {
        echo "Format: 1.0"
        echo "Source: $source"
        echo "Binary: $binaries"
        echo "Architecture: source $architectures"
        echo "Version: $version"
        echo "Git-Commit: $commit"
        echo "Build-Origin: $(dpkg-vendor --query Vendor)"
        echo "Build-Architecture: $(dpkg --print-architecture)"
        checksum_fields "${artifacts[@]}"
        echo "Installed-Build-Depends:"
        sed -e 's/^/ /' -e '$!s/$/,/' "$work/packages"
        echo "Environment:"
        echo " SOURCE_DATE_EPOCH=\"$SOURCE_DATE_EPOCH\""
    } >"$buildinfo"
}

# checksum_fields ARTIFACT...: the three fields of checksums, in the order write gives them.
checksum_fields() {
    echo "Checksums-Md5:"
    checksums md5sum "$@"
    echo "Checksums-Sha1:"
    checksums sha1sum "$@"
    echo "Checksums-Sha256:"
    checksums sha256sum "$@"
}

rewrite_checksums() {
    local buildinfo=$1 earlier=$2
    shift 2
    if [ ! -f "$earlier" ] || ! grep -qx 'Checksums-Md5:' "$earlier" || ! grep -qx 'Installed-Build-Depends:' "$earlier"; then
        fail "$earlier is not a record that buildinfo.sh write wrote"
    fi
    [ $# -gt 0 ] || fail "checksums: name the artifacts"
    # The fields before the checksums and from the packages on, as write wrote them.
    {
        sed '/^Checksums-Md5:$/,$d' "$earlier"
        checksum_fields "$@"
        sed -n '/^Installed-Build-Depends:$/,$p' "$earlier"
    } >"$buildinfo"
}

# shellcheck disable=SC2016 # the fields in single quotes are dpkg-query's
compare() {
    local buildinfo=$1 record name version state here differences=0
    local -A states=() versions=()
    record=$(basename "$buildinfo")
    [ -f "$buildinfo" ] || fail "there is no file $buildinfo"
    sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),\{0,1\}$/\1 \2/p' "$buildinfo" \
        >"$work/recorded"
    [ -s "$work/recorded" ] || fail "$buildinfo lists no package"
    # One question for every package; a package that dpkg does not know has no line.
    cut -d' ' -f1 "$work/recorded" | xargs dpkg-query --admindir="${DPKG_ADMINDIR:-/var/lib/dpkg}" \
        -W -f='${binary:Package} ${db:Status-Abbrev} ${Version}\n' >"$work/here" 2>"$work/unknown" || true
    if grep -qv 'no packages found matching' "$work/unknown"; then
        fail "dpkg-query failed: $(cat "$work/unknown")"
    fi
    # The abbreviated status is three letters: wanted, state and error, which is a space
    # where there is none (read here as _); "ii " is installed.
    while read -r name state version; do
        states[$name]=$state
        versions[$name]=$version
    done < <(sed 's/^\([^ ]*\) \(..\) /\1 \2_ /' "$work/here")
    while read -r name version; do
        state=${states[$name]-}
        here=${versions[$name]-}
        case $state in
        ?i_)
            [ "$here" != "$version" ] || continue
            echo "another version here: $name $here, where $record has $version"
            ;;
        '' | ?n?) echo "not installed here: $name (= $version)" ;;
        ?c?) echo "not installed here, only its configuration files: $name (= $version)" ;;
        *) echo "not fully installed here: $name ${here:-(no version)}, where $record has $version" ;;
        esac
        differences=$((differences + 1))
    done <"$work/recorded"
    if [ "$differences" -eq 0 ]; then
        echo "This machine has every package of $record at its version."
        return 0
    fi
    echo "$differences packages differ from $record: where they shape an artifact, its" \
        "checksum differs too."
    return 1
}

case ${1-} in
write) shift && write "$@" ;;
checksums) shift && rewrite_checksums "$@" ;;
traced)
    shift
    [ $# -gt 0 ] || fail "usage: tools/buildinfo.sh traced TRACE..."
    : >"$work/files"
    packages "$work/files" "$@"
    ;;
compare) shift && compare "$@" ;;
*) echo "usage: tools/buildinfo.sh write|checksums|traced|compare ..." >&2 && exit 2 ;;
esac
