#!/usr/bin/env bash
# Checks that the whole report leaves in one write when standard output is a file:
# the output is not split into a system call per line.
#
# usage: check_single_write.sh STRACE PROGRAM REPORT
set -uo pipefail

strace=$1 program=$2 report=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$strace" -qq -e trace=write -e signal=none -o "$work/trace" "$program" >"$work/out" </dev/null || exit 1
writes=$(grep -c '^write(1,' "$work/trace")
bytes=$(wc -c <"$report")
if [ "$writes" -eq 1 ] && grep -q "^write(1, .*) = $bytes\$" "$work/trace" && cmp -s "$work/out" "$report"; then
    echo "ok: the report left in one write of $bytes bytes"
else
    echo "FAILED: expected one write of $bytes bytes to standard output; the trace shows:"
    cat "$work/trace"
    exit 1
fi
