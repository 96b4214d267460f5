#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that the program links no shared library beyond the ones named, so that it runs
# on a stock system without extra files (and loads no C++ runtime).
#
# usage: check_libraries.sh elf|pe DUMP_TOOL BINARY [ALLOWED...]
#   elf: DUMP_TOOL is readelf, and the NEEDED entries are checked; with no library allowed,
#        the program must be static: no library and no program interpreter
#   pe:  DUMP_TOOL is objdump, and the imported DLLs are checked (names compared without case)
set -uo pipefail

format=$1 tool=$2 binary=$3
shift 3
allowed=("$@")

case $format in
elf) libraries=$("$tool" --dynamic "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') ;;
pe) libraries=$("$tool" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p') ;;
*) echo "check_libraries.sh: format must be elf or pe, not '$format'" >&2; exit 2 ;;
esac || exit 2

if [ ${#allowed[@]} -eq 0 ]; then
    [ "$format" = elf ] || { echo "check_libraries.sh: a $format binary needs its libraries named" >&2; exit 2; }
    segments=$("$tool" --program-headers --wide "$binary") || exit 2
    status=0
    if grep -q '^ *INTERP ' <<<"$segments"; then
        echo "FAILED: names a program interpreter: $(grep -o '\[Requesting .*\]' <<<"$segments")"
        status=1
    else
        echo "ok: needs no program interpreter"
    fi
    if [ -n "$libraries" ]; then
        echo "FAILED: links ${libraries//$'\n'/ }"
        status=1
    else
        echo "ok: links no shared library"
    fi
    exit "$status"
fi

if [ -z "$libraries" ]; then
    echo "FAILED: found no shared library in $binary; is it the right kind of file?"
    exit 1
fi

status=0
while IFS= read -r library; do
    verdict="FAILED: links"
    for name in "${allowed[@]}"; do
        if [ "${library,,}" = "${name,,}" ]; then
            verdict="ok: links"
        fi
    done
    echo "$verdict $library"
    [[ $verdict == ok* ]] || status=1
done <<<"$libraries"
exit "$status"
