#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that the report the README shows, in its first block, is the report the program
# prints.
#
# usage: check_readme_report.sh README REPORT
set -uo pipefail

readme=$1 report=$2
shown=$(awk '/^```$/ { if (inside) exit; inside = 1; next } inside' "$readme")
if [ "$shown" = "$(cat "$report")" ]; then
    echo "ok: the README shows the report"
    exit 0
fi
echo "FAILED: the README's first block is not the report:"
diff <(echo "$shown") "$report"
exit 1
