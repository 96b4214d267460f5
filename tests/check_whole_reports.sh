#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that runs at once into one pipe give whole reports, one after another, each under a
# limit of memory that leaves a C library no room for a buffer of its own: a report that left
# in more than one write would be torn by the others'.
#
# usage: check_whole_reports.sh REPORT RUNS PROGRAM
set -uo pipefail

report=$1 runs=$2 program=$3
# shellcheck source=SCRIPTDIR/../tools/script.sh
source "$(dirname "$0")/../tools/script.sh"
make_work

for _ in $(seq "$runs"); do
    cat "$report"
done >"$work/expected"
for _ in $(seq "$runs"); do
    prlimit --data=150000 "$program" </dev/null &
done | cat >"$work/out"
wait

# The reports are all alike, so whole ones in any order make the same bytes.
if cmp -s "$work/out" "$work/expected"; then
    echo "ok: $runs runs into one pipe gave $runs whole reports"
    exit 0
fi
echo "FAILED: $runs runs into one pipe gave $(wc -c <"$work/out") bytes, not $runs whole reports; the lines that are not the report's:"
grep -vxF -f "$report" "$work/out" | head -20
exit 1
