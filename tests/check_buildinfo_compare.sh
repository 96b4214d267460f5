#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks how tools/buildinfo.sh compares this machine with a .buildinfo: against this
# machine's own packages, a record that they match, status 0; then, against a dpkg database
# of its own (DPKG_ADMINDIR), a record whose packages are there at their version, at another
# version, with only their configuration files left, half-configured, or not at all, each of
# which it must name in true words, with status 1.
#
# usage: check_buildinfo_compare.sh BUILDINFO_TOOL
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
exit "$status"
