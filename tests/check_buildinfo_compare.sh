#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks how tools/buildinfo.sh compares this machine with a .buildinfo: a record of packages
# that this machine has at their versions, then one with a package at another version and a
# package that this machine lacks, each of which it must name.
#
# usage: check_buildinfo_compare.sh BUILDINFO_TOOL
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

tool=$1
command -v dpkg-checkbuilddeps >/dev/null ||
    skip "dpkg-checkbuilddeps is not installed (Debian package dpkg-dev)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# record PACKAGE...: a .buildinfo that lists these packages, as dpkg-query names them.
record() {
    echo "Format: 1.0"
    echo "Installed-Build-Depends:"
    # shellcheck disable=SC2016 # the fields are dpkg-query's
    dpkg-query -W -f=' ${binary:Package} (= ${Version}),\n' "$@" | sed '$s/,$//'
    echo "Environment:"
    echo ' SOURCE_DATE_EPOCH="0"'
}

record dpkg coreutils bash >"$work/same.buildinfo"
compared=$(bash "$tool" compare "$work/same.buildinfo" 2>&1)
expect_line "the same packages" "$compared" '^This machine has every package of same\.buildinfo at its version\.$'

sed -e 's/^ coreutils (= [^)]*)/ coreutils (= 0.1-1)/' \
    -e '/^Installed-Build-Depends:/a\ not-a-package (= 1.0),' "$work/same.buildinfo" >"$work/other.buildinfo"
compared=$(bash "$tool" compare "$work/other.buildinfo" 2>&1)
expect_line "a package at another version" "$compared" \
    '^another version here: coreutils .*, where other\.buildinfo has 0\.1-1$'
expect_line "a package this machine lacks" "$compared" '^not installed here: not-a-package \(= 1\.0\)$'
expect_line "the count" "$compared" '^2 packages differ from other\.buildinfo'
expect_no_line "no other package" "$compared" '(bash|dpkg) '
exit "$status"
