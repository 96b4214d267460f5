#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Reads the hardening of the built program back from the binary: what its C library's
# start-up really applies, and no claim beyond it.
#
# usage: check_hardening.sh glibc|musl|msvcrt DUMP_TOOL BINARY
#   glibc:  DUMP_TOOL is readelf; the program must be position-independent, with read-only
#           relocations bound at start-up, and must print through the fortified printf
#   musl:   DUMP_TOOL is readelf; the program must be a static position-independent
#           executable without text relocations, and must carry no RELRO segment, which
#           musl's static start-up would not apply
#   msvcrt: DUMP_TOOL is objdump; the .exe must allow high-entropy address randomisation and
#           forbid executing data
set -uo pipefail
# shellcheck source=SCRIPTDIR/expect_line.sh
source "$(dirname "$0")/expect_line.sh"

c_library=$1 tool=$2 binary=$3

case $c_library in
glibc | musl)
    header=$("$tool" --file-header "$binary") || exit 2
    segments=$("$tool" --program-headers --wide "$binary") || exit 2
    dynamic=$("$tool" --dynamic "$binary") || exit 2
    expect "position-independent (ELF type)" "$header" '^ *Type: +DYN '
    expect "position-independent (dynamic flag)" "$dynamic" '\(FLAGS_1\).* PIE'
    if [ "$c_library" = glibc ]; then
        symbols=$("$tool" --syms --wide "$binary") || exit 2
        expect "read-only relocations" "$segments" '^ *GNU_RELRO '
        expect "immediate binding" "$dynamic" '\(FLAGS\).* BIND_NOW'
        expect "fortified printf" "$symbols" ' __printf_chk(@|$)'
    else
        expect_none "no program interpreter" "$segments" '^ *INTERP '
        expect_none "no text relocations" "$dynamic" '\(TEXTREL\)|\(FLAGS\).* TEXTREL'
        expect_none "no RELRO segment" "$segments" '^ *GNU_RELRO '
    fi
    ;;
msvcrt)
    headers=$("$tool" -p "$binary") || exit 2
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        expect "$flag" "$headers" "^[[:space:]]+$flag\$"
    done
    ;;
*)
    echo "check_hardening.sh: the C library must be glibc, musl or msvcrt, not '$c_library'" >&2
    exit 2
    ;;
esac
exit "$status"
