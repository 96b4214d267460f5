#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks how tools/buildinfo.sh compares this machine with a .buildinfo: against this
# machine's own packages, a record that they match, status 0; then, against a dpkg database
# of its own (DPKG_ADMINDIR), a record whose packages are there at their version, at another
# version, with only their configuration files left, half-configured, or not at all, each of
# which it must name in true words, with status 1.  Then how it reads a trace of a packing:
# the package of a program run and of a file opened, whatever the width of the process IDs,
# and of the interpreter of a script run; none for a file that no package owns, a relative
# name, a file opened through a folder's descriptor or one that is not there; and a trace
# that names no file of a package is refused.
#
# usage: check_buildinfo.sh BUILDINFO_TOOL
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

tool=$1
command -v dpkg-query >/dev/null || skip "dpkg-query is not installed (Debian package dpkg)"
make_work

# record PACKAGE=VERSION...: a .buildinfo that lists these packages.
record() {
    echo "Format: 1.0"
    echo "Installed-Build-Depends:"
    printf ' %s,\n' "$@" | sed -e 's/=\(.*\),$/ (= \1),/' -e '$s/,$//'
    echo "Environment:"
    echo ' SOURCE_DATE_EPOCH="0"'
}

# compares NAME EXPECTED_STATUS: the tool's report on $work/NAME.buildinfo, which must end
# with EXPECTED_STATUS.
compares() {
    local code=0
    compared=$(bash "$tool" compare "$work/$1.buildinfo" 2>&1) || code=$?
    expect_line "$1: status $2" "$code" "^$2\$"
}

# shellcheck disable=SC2016 # the fields are dpkg-query's
mapfile -t here < <(dpkg-query -W -f='${binary:Package}=${Version}\n' dpkg coreutils bash)
record "${here[@]}" >"$work/same.buildinfo"
compares same 0
expect_line "the same packages" "$compared" '^This machine has every package of same\.buildinfo at its version\.$'

# A dpkg database of five packages in their states; a sixth is unknown to it.
mkdir -p "$work/dpkg/updates" "$work/dpkg/info"
for package in "matching install ok installed 1.0" "newer install ok installed 2.0" \
    "removed deinstall ok config-files 1.0" "broken install ok half-configured 1.0" \
    "unpacked install ok unpacked 1.0"; do
    read -r name want flag state version <<<"$package"
    printf '%s\n' "Package: $name" "Status: $want $flag $state" "Architecture: all" \
        "Version: $version" "Maintainer: A <a@example.org>" "Description: a package" ""
done >"$work/dpkg/status"
record matching=1.0 newer=1.0 removed=1.0 broken=1.0 unpacked=1.0 absent=1.0 >"$work/other.buildinfo"
DPKG_ADMINDIR=$work/dpkg compares other 1
expect_line "a package at another version" "$compared" \
    '^another version here: newer 2\.0, where other\.buildinfo has 1\.0$'
expect_line "a package with only its configuration files" "$compared" \
    '^not installed here, only its configuration files: removed \(= 1\.0\)$'
expect_line "a half-configured package" "$compared" \
    '^not fully installed here: broken 1\.0, where other\.buildinfo has 1\.0$'
expect_line "an unpacked package" "$compared" \
    '^not fully installed here: unpacked 1\.0, where other\.buildinfo has 1\.0$'
expect_line "a package that is not there" "$compared" '^not installed here: absent \(= 1\.0\)$'
expect_line "the count" "$compared" '^5 packages differ from other\.buildinfo'
expect_no_line "no word of the package that matches" "$compared" matching

bash "$tool" compare "$work/missing.buildinfo" >/dev/null 2>&1
expect_line "a record that is not there: status 2" "$?" '^2$'

# version PACKAGE: the line that a record gives PACKAGE, as this machine has it.
version() {
    # shellcheck disable=SC2016 # the fields are dpkg-query's
    dpkg-query -W -f='${binary:Package} (= ${Version})\n' "$1"
}
# The package of the shell that runs a script of '#!/bin/sh'; with a merged /usr, dpkg may
# know the file by its path without the /usr.
shell=$(realpath /bin/sh)
shell_package=$({ dpkg -S "$shell" 2>/dev/null || dpkg -S "${shell#/usr}"; } | sed 's/: .*//')
printf '#!/bin/sh\ntrue\n' >"$work/script"
cat >"$work/trace" <<EOF
7     execve("/usr/bin/true", ["true"], 0x55d578456f90 /* 7 vars */) = 0
24869 openat(AT_FDCWD, "/usr/bin/gzip", O_RDONLY|O_CLOEXEC) = 3
24870 execve("$work/script", ["$work/script"], 0x55d578456f90 /* 7 vars */) = 0
24871 openat(AT_FDCWD, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3
24872 openat(AT_FDCWD, "usr/bin/dpkg", O_RDONLY) = 3
24873 openat(3, "/usr/bin/dpkg-query", O_RDONLY) = 4
24874 openat(AT_FDCWD, "/usr/share/no such file", O_RDONLY) = 3
EOF
traced=$(bash "$tool" traced "$work/trace" 2>&1)
# listed PACKAGE: how many lines of the trace's packages give PACKAGE as this machine has it.
listed() {
    grep -cxF "$(version "$1")" <<<"$traced"
}
expect_line "a trace: the package of a program run, with a narrow process ID" "$(listed coreutils)" '^1$'
expect_line "a trace: the package of a file opened" "$(listed gzip)" '^1$'
expect_line "a trace: the package of a script's interpreter" "$(listed "$shell_package")" '^1$'
expect_line "a trace: no other package" "$(wc -l <<<"$traced")" '^3$'
sed -n '4,$p' "$work/trace" >"$work/unowned-trace"
bash "$tool" traced "$work/unowned-trace" >/dev/null 2>&1
expect_line "a trace that names no file of a package: status 2" "$?" '^2$'
exit "$status"
