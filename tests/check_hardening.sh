#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Reads the hardening of the built program back from the binary: what its C library's
# start-up really applies, and no claim beyond it.
#
# usage: check_hardening.sh glibc DUMP_TOOL BINARY COMPILER [FLAG...]
#        check_hardening.sh musl|msvcrt DUMP_TOOL BINARY
#   glibc:  DUMP_TOOL is readelf; the program must be position-independent, with read-only
#           relocations bound at start-up, and must print through the fortified printf where
#           COMPILER, given the build's FLAGs, fortifies the printf of a program of its own
#   musl:   DUMP_TOOL is readelf; the program must be a static position-independent
#           executable without text relocations, and must carry no RELRO segment, which
#           musl's static start-up would not apply
#   msvcrt: DUMP_TOOL is objdump; the .exe must allow address randomisation, high-entropy in
#           a 64-bit program, and forbid executing data
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

c_library=$1 tool=$2 binary=$3
shift 3

# fortifies_printf COMPILER [FLAG...]: whether the compiler, with these flags, makes a printf
# with a format to check into __printf_chk.
fortifies_printf() {
    local probe
    probe=$(mktemp -d) || return 2
    printf '#include <stdio.h>\nint main(int count, char **words) { return printf("%%s %%d\\n", words[0], count) < 0; }\n' \
        >"$probe/probe.cpp"
    local symbols
    # The symbols are read whole before the search: grep -q in a pipe would end early, and
    # the reader's next write would die of SIGPIPE, a failure under pipefail.
    symbols=$("$@" -o "$probe/probe" "$probe/probe.cpp" && "$tool" --syms --wide "$probe/probe") ||
        { rm -rf "$probe"; return 2; }
    rm -rf "$probe"
    grep -Eq ' __printf_chk(@|$)' <<<"$symbols"
}

case $c_library in
glibc | musl)
    header=$("$tool" --file-header "$binary") || exit 2
    segments=$("$tool" --program-headers --wide "$binary") || exit 2
    dynamic=$("$tool" --dynamic "$binary") || exit 2
    expect_line "position-independent (ELF type)" "$header" '^ *Type: +DYN '
    expect_line "position-independent (dynamic flag)" "$dynamic" '\(FLAGS_1\).* PIE'
    if [ "$c_library" = glibc ]; then
        [ $# -gt 0 ] || { echo "check_hardening.sh: glibc needs the compiler and its flags" >&2; exit 2; }
        expect_line "read-only relocations" "$segments" '^ *GNU_RELRO '
        expect_line "immediate binding" "$dynamic" '\(FLAGS\).* BIND_NOW'
        fortifies_printf "$@"
        case $? in
        0)
            symbols=$("$tool" --syms --wide "$binary") || exit 2
            expect_line "fortified printf" "$symbols" ' __printf_chk(@|$)'
            ;;
        1) echo "ok: no fortified printf, as $1 with these flags fortifies no printf of its own either" ;;
        *) echo "FAILED: $1 could not build a program to compare with" && status=1 ;;
        esac
    else
        expect_no_line "no program interpreter" "$segments" '^ *INTERP '
        expect_no_line "no text relocations" "$dynamic" '\(TEXTREL\)|\(FLAGS\).* TEXTREL'
        expect_no_line "no RELRO segment" "$segments" '^ *GNU_RELRO '
    fi
    ;;
msvcrt)
    headers=$("$tool" -p "$binary") || exit 2
    flags=(DYNAMIC_BASE NX_COMPAT)
    if grep -Eq '^Magic[[:space:]]+020b' <<<"$headers"; then
        flags+=(HIGH_ENTROPY_VA)
    else
        echo "does not apply: HIGH_ENTROPY_VA: a 32-bit program has no 64-bit addresses to randomise"
    fi
    for flag in "${flags[@]}"; do
        expect_line "$flag" "$headers" "^[[:space:]]+$flag\$"
    done
    ;;
*)
    echo "check_hardening.sh: the C library must be glibc, musl or msvcrt, not '$c_library'" >&2
    exit 2
    ;;
esac
exit "$status"
