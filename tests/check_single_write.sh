#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that the whole report leaves in one write, whatever standard output is: a file, a
# pipe or a terminal, which a C library would otherwise write a line at a time.
#
# usage: check_single_write.sh STRACE REPORT C_LIBRARY PROGRAM [ARG...]
#   C_LIBRARY  glibc, musl, or msvcrt, whose text-mode output ends each line in CR LF
#   PROGRAM    the command that runs the program, launcher words (wine, qemu, valgrind) first;
#              an emulator passes the program's writes through as its own, and wine writes
#              them to the descriptor it holds for the program's handle, so the writes that
#              count are those that carry the report's lines, to whichever descriptor
set -uo pipefail

strace=$1 report=$2 c_library=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$c_library" = msvcrt ]; then
    sed 's/$/\r/' "$report" >"$work/report"
else
    cp "$report" "$work/report"
fi
bytes=$(wc -c <"$work/report")
# A line's numbers and its line end, as strace shows them.
numbers=$(sed -n 's/.*\(: [0-9]* [0-9]*\)\r\{0,1\}$/\1/p' "$report" | sort -u | paste -sd '|')
line="($numbers)(\\\\r)?\\\\n"
# A trace file for each process, so that no call is cut in two by another's.
printf -v traced '%q ' "$strace" -ff -qq -s 4096 -e trace=write,writev -e signal=none \
    -o "$work/trace" "$@"

status=0
# writes_once WHAT: the trace of the last run shows one write of the report's lines, all of
# them, and $work/out holds what standard output received.
writes_once() {
    local writes
    writes=$(cat "$work"/trace.* | grep -E "^writev?\\(.*$line")
    rm -f "$work"/trace.*
    if [ "$(grep -c . <<<"$writes")" -eq 1 ] && grep -Eq "\\) = $bytes\$" <<<"$writes" &&
        cmp -s "$work/out" "$work/report"; then
        echo "ok: to $1, the report left in one write of $bytes bytes"
    else
        echo "FAILED: to $1, expected one write of the report's $bytes bytes; the writes of its lines:"
        echo "$writes"
        status=1
    fi
}

eval "$traced" >"$work/out" </dev/null
writes_once "a file"

eval "$traced" </dev/null | cat >"$work/out"
writes_once "a pipe"

if [ "$c_library" = msvcrt ]; then
    echo "skipped: to a terminal: under wine, wine's console host writes what the program" \
        "writes to a terminal, in pieces of its own"
else
    # A pseudo-terminal made by script(1); the terminal turns each line feed into CR LF.
    SHELL=$BASH script --quiet --return --command "$traced </dev/null" /dev/null \
        </dev/null >"$work/terminal"
    sed 's/\r$//' "$work/terminal" >"$work/out"
    writes_once "a terminal"
fi
exit "$status"
