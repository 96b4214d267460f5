#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that the manual page renders without a warning and shows the report as the
# program prints it, line for line.
#
# usage: check_manual.sh GROFF PAGE REPORT   (GROFF empty where groff is not installed)
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

groff=$1 page=$2 report=$3
[ -n "$groff" ] || skip "groff is not installed (Debian package groff-base)"

warnings=$("$groff" -man -ww -z "$page" 2>&1) || { echo "FAILED: groff failed: $warnings"; exit 1; }
if [ -n "$warnings" ]; then
    echo "FAILED: groff warns:"
    echo "$warnings"
    exit 1
fi
echo "ok: renders without warnings"

# The rendered text, each line without its indent.
rendered=$("$groff" -man -Tutf8 -P-c "$page" 2>/dev/null | sed 's/^[[:space:]]*//')
status=0
while IFS= read -r line; do
    if grep -qxF -- "$line" <<<"$rendered"; then
        echo "ok: shows '$line'"
    else
        echo "FAILED: does not show '$line'"
        status=1
    fi
done <"$report"
exit "$status"
