#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that the whole report leaves in one write, whatever standard output is: a file, a
# pipe or a terminal, which a C library would otherwise write a line at a time.
#
# usage: check_single_write.sh STRACE REPORT PROGRAM [ARG...]
#   PROGRAM  the command that runs the program, launcher words (qemu, valgrind) first; an
#            emulator passes the program's writes through as its own
set -uo pipefail

strace=$1 report=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bytes=$(wc -c <"$report")
printf -v traced '%q ' "$strace" -f -qq -e trace=write,writev -e signal=none -o "$work/trace" "$@"

status=0
# writes_once WHAT: the trace of the last run shows one write of the report's bytes to
# standard output, and $work/out holds what standard output received.
writes_once() {
    # With -f each line starts with the number of the thread that made the call; musl writes
    # its buffer with writev.
    local writes
    writes=$(grep -Ec '^([0-9]+ +)?writev?\(1,' "$work/trace")
    if [ "$writes" -eq 1 ] && grep -Eq "^([0-9]+ +)?writev?\\(1, .*\\) = $bytes\$" "$work/trace" &&
        cmp -s "$work/out" "$report"; then
        echo "ok: to $1, the report left in one write of $bytes bytes"
    else
        echo "FAILED: to $1, expected one write of $bytes bytes to standard output; the trace shows:"
        cat "$work/trace"
        status=1
    fi
}

eval "$traced" >"$work/out" </dev/null
writes_once "a file"

eval "$traced" </dev/null | cat >"$work/out"
writes_once "a pipe"

# A pseudo-terminal made by script(1); the terminal turns each line feed into CR LF.
SHELL=$BASH script --quiet --return --command "$traced </dev/null" /dev/null \
    </dev/null >"$work/terminal"
sed 's/\r$//' "$work/terminal" >"$work/out"
writes_once "a terminal"
exit "$status"
