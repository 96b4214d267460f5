#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that the whole report leaves in one write when standard output is a file:
# the output is not split into a system call per line.
#
# usage: check_single_write.sh STRACE REPORT PROGRAM [ARG...]
#   PROGRAM  the command that runs the program, launcher words (qemu, valgrind) first; an
#            emulator passes the program's writes through as its own
set -uo pipefail

strace=$1 report=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$strace" -f -qq -e trace=write -e signal=none -o "$work/trace" "$@" >"$work/out" </dev/null || exit 1
# With -f each line starts with the number of the thread that made the call.
writes=$(grep -Ec '^([0-9]+ +)?write\(1,' "$work/trace")
bytes=$(wc -c <"$report")
if [ "$writes" -eq 1 ] && grep -Eq "^([0-9]+ +)?write\\(1, .*\\) = $bytes\$" "$work/trace" &&
    cmp -s "$work/out" "$report"; then
    echo "ok: the report left in one write of $bytes bytes"
else
    echo "FAILED: expected one write of $bytes bytes to standard output; the trace shows:"
    cat "$work/trace"
    exit 1
fi
