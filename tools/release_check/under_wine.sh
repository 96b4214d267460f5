#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Runs a command that runs Windows programs in PREFIX, under one wineserver for the whole
# command, as the suite does (tests/wine_prefix.sh); the prefix is made on the first run, and
# its server is ended when the command ends.  Meant for a sandbox (sandbox.py), whose end
# ends everything of wine's that is left.
#
# usage: under_wine.sh PREFIX LOADER COMMAND [ARG...]   the status is COMMAND's
# Writes PREFIX alone.
set -uo pipefail

prefix=$1 loader=$2
shift 2
wine_prefix=$(dirname "$0")/../../tests/wine_prefix.sh
wineserver=/usr/lib/wine/wineserver
bash "$wine_prefix" start "$prefix" "$wineserver" "$loader" >"$prefix.log" 2>&1 ||
    { echo "wine does not start: $(tail -1 "$prefix.log")" && exit 1; }
code=0
"$@" || code=$?
bash "$wine_prefix" kill "$prefix" "$wineserver"
exit "$code"
