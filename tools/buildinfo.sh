#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The record of what made a release, in Debian's .buildinfo format (deb-buildinfo(5)): the
# source, its version and commit, SOURCE_DATE_EPOCH, the checksums of the artifacts, and the
# Debian packages, at their versions, that shape a byte of them.  A static program carries
# its C library, so a rebuild that checks a download needs the same packages; the record
# holds no date, path or host name, and is as reproducible as the artifacts.
#
# usage: tools/buildinfo.sh write BUILDINFO SOURCE VERSION COMMIT BUILD_DIR... -- ARTIFACT...
#        tools/buildinfo.sh compare BUILDINFO
#   write    BUILD_DIR is a configured and built preset's folder: its compiler, linker and
#            the headers its compile read name the toolchain's packages; the tools that
#            pack the artifacts are added
#   compare  says which of the packages that BUILDINFO lists this machine lacks or has at
#            another version
set -euo pipefail
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# compiler_value BUILD_DIR NAME: a value that CMake found for the build's C++ compiler.
compiler_value() {
    sed -n "s/^set($2 \"\(.*\)\")\$/\1/p" "$1"/CMakeFiles/[0-9]*/CMakeCXXCompiler.cmake
}

# toolchain_files BUILD_DIR...: the files of this machine that go into an artifact or make one.
toolchain_files() {
    local build compiler link
    for build in "$@"; do
        compiler=$(compiler_value "$build" CMAKE_CXX_COMPILER)
        realpath "$compiler" "$(compiler_value "$build" CMAKE_LINKER)"
        "$compiler" -print-prog-name=cc1plus
        "$compiler" -print-prog-name=collect2
        # The headers of the compile: the C library's, the kernel's and the compiler's own.
        sed -e 's/^[^ ]*: //' -e 's/ \\$//' "$build"/CMakeFiles/temperature_report.dir/src/*.d |
            tr ' ' '\n' | grep '^/usr/' | xargs realpath
        # What the link loads: start files, the C library, libgcc.  The link is made once
        # more, with the linker's trace, into a file of its own.
        link=$(tail -1 "$build/CMakeFiles/temperature_report.dir/link.txt")
        (cd "$build" && eval "$link -Wl,--trace -o $work/linked") >"$work/trace"
        sed -n 's/^(\{0,1\}\(\/[^()]*\).*/\1/p' "$work/trace" | xargs realpath
        # A dynamic program's package depends on the target's C library, whose symbols
        # dpkg-shlibdeps reads from the target's libc6.
        if grep -q '/libc\.so\.6' "$work/trace"; then
            echo "/lib/$("$compiler" -dumpmachine)/libc.so.6"
        fi
    done
    # The packers, with rpm's libraries and its settings, and the libraries that cmake writes
    # and compresses archives with.
    realpath "$(command -v cmake)" "$(command -v gzip)" "$(command -v git)" \
        "$(command -v dpkg-shlibdeps)" "$(command -v dpkg-deb)" "$(command -v rpmbuild)" \
        /usr/lib/rpm/macros /usr/lib/rpm/elfdeps
    ldd "$(command -v rpmbuild)" | sed -n 's/.*\(librpm[a-z]*\)\.so.* => \(\/[^ ]*\) .*/\2/p' |
        xargs realpath
    # shellcheck disable=SC2016 # the variable is cmake's
    echo 'message("${CMAKE_ROOT}/Modules/CPack.cmake")' >"$work/cmake_root.cmake"
    cmake -P "$work/cmake_root.cmake" 2>&1
    perl -MDpkg::Shlibs -e 'print $INC{"Dpkg/Shlibs.pm"}, "\n"'
    ldd "$(command -v cmake)" | sed -n 's/.*\(libarchive\|libz\)\.so.* => \(\/[^ ]*\) .*/\2/p' |
        xargs realpath
}

# shellcheck disable=SC2016 # the fields in single quotes are dpkg-query's
# packages FILE...: the installed packages that own these files, with their versions.  With a
# merged /usr, dpkg may know a file by its path without the /usr.
packages() {
    local unowned
    dpkg -S "$@" >"$work/owners" 2>"$work/unowned" || true
    mapfile -t unowned < <(sed -n 's/.* matching pattern \/usr//p' "$work/unowned")
    [ ${#unowned[@]} -eq 0 ] || dpkg -S "${unowned[@]}" >>"$work/owners"
    sed -n 's/^\([^ ,]*\): \/.*/\1/p' "$work/owners" | sort -u |
        xargs dpkg-query -W -f='${binary:Package} (= ${Version})\n' | sort -u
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
    local buildinfo=$1 source=$2 version=$3 commit=$4 builds=() artifacts
    shift 4
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        builds+=("$1")
        shift
    done
    shift
    artifacts=("$@")
    mapfile -t files < <(toolchain_files "${builds[@]}" | sort -u)
    # The Debian architectures of the Linux builds (Windows is none of Debian's), and the
    # Debian packages among the artifacts.
    local architectures binaries build artifact
    architectures=$(for build in "${builds[@]}"; do
        dpkg-architecture -t "$("$(compiler_value "$build" CMAKE_CXX_COMPILER)" -dumpmachine)" \
            -qDEB_HOST_ARCH 2>/dev/null || true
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
        echo "Checksums-Md5:"
        checksums md5sum "${artifacts[@]}"
        echo "Checksums-Sha1:"
        checksums sha1sum "${artifacts[@]}"
        echo "Checksums-Sha256:"
        checksums sha256sum "${artifacts[@]}"
        echo "Installed-Build-Depends:"
        packages "${files[@]}" | sed -e 's/^/ /' -e '$!s/$/,/'
        echo "Environment:"
        echo " SOURCE_DATE_EPOCH=\"$SOURCE_DATE_EPOCH\""
    } >"$buildinfo"
}

compare() {
    local buildinfo=$1 name version here differences=0
    while read -r name version; do
        here=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true)
        if [ -z "$here" ]; then
            echo "not installed here: $name (= $version)"
            differences=$((differences + 1))
        elif [ "$here" != "$version" ]; then
            echo "another version here: $name $here, where $(basename "$buildinfo") has $version"
            differences=$((differences + 1))
        fi
    done < <(sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),\{0,1\}$/\1 \2/p' "$buildinfo")
    if [ "$differences" -eq 0 ]; then
        echo "This machine has every package of $(basename "$buildinfo") at its version."
    else
        echo "$differences packages differ from $(basename "$buildinfo"): where they shape an" \
            "artifact, its checksum differs too."
    fi
}

case ${1-} in
write) shift && write "$@" ;;
compare) shift && compare "$@" ;;
*) echo "usage: tools/buildinfo.sh write|compare ..." >&2 && exit 2 ;;
esac
