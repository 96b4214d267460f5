#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Reads the hardening of the built program back from the binary.
#
# usage: check_hardening.sh elf|pe DUMP_TOOL BINARY
#   elf: DUMP_TOOL is readelf; the program must be position-independent, with read-only
#        relocations bound at start-up, and must print through the fortified printf
#   pe:  DUMP_TOOL is objdump; the .exe must allow high-entropy address randomisation and
#        forbid executing data
set -uo pipefail
# shellcheck source=SCRIPTDIR/expect_line.sh
source "$(dirname "$0")/expect_line.sh"

format=$1 tool=$2 binary=$3

case $format in
elf)
    header=$("$tool" --file-header "$binary") || exit 2
    segments=$("$tool" --program-headers --wide "$binary") || exit 2
    dynamic=$("$tool" --dynamic "$binary") || exit 2
    symbols=$("$tool" --syms --wide "$binary") || exit 2
    expect "position-independent (ELF type)" "$header" '^ *Type: +DYN '
    expect "position-independent (dynamic flag)" "$dynamic" '\(FLAGS_1\).* PIE'
    expect "read-only relocations" "$segments" '^ *GNU_RELRO '
    expect "immediate binding" "$dynamic" '\(FLAGS\).* BIND_NOW'
    expect "fortified printf" "$symbols" ' __printf_chk(@|$)'
    ;;
pe)
    headers=$("$tool" -p "$binary") || exit 2
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        expect "$flag" "$headers" "^[[:space:]]+$flag\$"
    done
    ;;
*)
    echo "check_hardening.sh: format must be elf or pe, not '$format'" >&2
    exit 2
    ;;
esac
exit "$status"
