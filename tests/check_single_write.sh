#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that the whole report leaves in one write, whatever standard output is: a file, a
# pipe or a terminal, which a C library would otherwise write a line at a time; and, where
# the program runs on its own, a file under a limit of memory that leaves a C library no room
# for a buffer of its own.
#
# usage: check_single_write.sh REPORT C_LIBRARY PROGRAM [ARG...]
#   C_LIBRARY  glibc, musl, or msvcrt, whose text-mode output ends each line in CR LF
#   PROGRAM    the command that runs the program, launcher words (wine, qemu, valgrind) first;
#              an emulator passes the program's writes through as its own, and wine writes
#              them to the descriptor it holds for the program's handle, so the writes that
#              count are those that carry the report's lines, to whichever descriptor
# In the environment, STRACE names strace and SCRIPT names script(1); without strace, or where
# the system refuses ptrace, the check is skipped; without script, or a pseudo-terminal, the
# check of a terminal is.
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

report=$1 c_library=$2
shift 2
[ -n "${STRACE-}" ] || skip "strace is not installed (Debian package strace)"
make_work
with_line_ends "$c_library" <"$report" >"$work/report" || exit 2
bytes=$(wc -c <"$work/report")
# A line's numbers and its line end, as strace shows them.
numbers=$(sed -n 's/.*\(: [0-9]* [0-9]*\)\r\{0,1\}$/\1/p' "$report" | sort -u | paste -sd '|')
line="($numbers)(\\\\r)?\\\\n"
# A trace file for each process, so that no call is cut in two by another's.
# shellcheck disable=SC2054 # the comma is strace's
trace=("$STRACE" -ff -qq -s 4096 -e trace=write,writev -e signal=none -o "$work/trace")
printf -v traced '%q ' "${trace[@]}" "$@"
skipped=()

# writes_once WHAT: the trace of the last run shows one write of the report's lines, all of
# them, and $work/out holds what standard output received.
writes_once() {
    local writes refused
    refused=$(refusal "$work/err")
    [ -z "$refused" ] || skip "$refused"
    writes=$(cat "$work"/trace.* 2>/dev/null | grep -E "^writev?\\(.*$line")
    rm -f "$work"/trace.*
    if [ "$(grep -c . <<<"$writes")" -eq 1 ] && grep -Eq "\\) = $bytes\$" <<<"$writes" &&
        cmp -s "$work/out" "$work/report"; then
        echo "ok: to $1, the report left in one write of $bytes bytes"
    else
        echo "FAILED: to $1, expected one write of the report's $bytes bytes; the writes of its lines:"
        echo "$writes"
        cat "$work/err"
        status=1
    fi
}

eval "$traced" >"$work/out" </dev/null 2>"$work/err"
writes_once "a file"

eval "$traced" </dev/null 2>"$work/err" | cat >"$work/out"
writes_once "a pipe"

# 150000 bytes of data leave glibc's start-up just enough, and no room for a buffer of 8 KiB.
if [ $# -eq 1 ]; then
    printf -v limited '%q ' "${trace[@]}" prlimit --data=150000 "$@"
    eval "$limited" >"$work/out" </dev/null 2>"$work/err"
    writes_once "a file, under a limit of 150000 bytes of data"
else
    echo "does not apply: a limit of data: it would bind the launcher, not the program alone"
fi

if [ "$c_library" = msvcrt ]; then
    echo "does not apply: to a terminal: under wine, wine's console host writes what the" \
        "program writes to a terminal, in pieces of its own"
elif [ -z "${SCRIPT-}" ]; then
    skipped+=("to a terminal: script is not installed (Debian package bsdutils)")
else
    # A pseudo-terminal made by script(1); the terminal turns each line feed into CR LF.
    SHELL=$BASH "$SCRIPT" --quiet --return --command "$traced </dev/null" /dev/null \
        </dev/null >"$work/terminal" 2>"$work/err"
    refused=$(refusal "$work/err")
    if [ -n "$refused" ]; then
        skipped+=("to a terminal: $refused")
        rm -f "$work"/trace.*
    else
        sed 's/\r$//' "$work/terminal" >"$work/out"
        writes_once "a terminal"
    fi
fi
[ "$status" -ne 0 ] || [ ${#skipped[@]} -eq 0 ] || skip "${skipped[@]}"
exit "$status"
