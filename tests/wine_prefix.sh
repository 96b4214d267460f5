#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# A wine prefix, and the one wineserver that serves all that runs in it: a Windows build's
# suite, the release check, the installer check.  Each run under wine would otherwise start a
# wineserver of its own, which can meet one that is still shutting down.
#
# usage: wine_prefix.sh start PREFIX WINESERVER LOADER   makes the prefix, starts the server
#        wine_prefix.sh stop PREFIX WINESERVER           stops the server
set -euo pipefail

action=$1 prefix=$2 wineserver=$3
export WINEPREFIX=$prefix WINEDEBUG=-all
case $action in
start)
    # The server and wine's own processes outlive this script; they keep no descriptor of
    # the caller's, so that the caller sees the script end.
    mkdir -p "$prefix"
    "$wineserver" --kill 2>/dev/null || true
    "$wineserver" --persistent </dev/null >/dev/null 2>&1
    "$4" wineboot --init </dev/null >"$prefix/wineboot.log" 2>&1 || { cat "$prefix/wineboot.log"; exit 1; }
    ;;
stop) "$wineserver" --kill ;;
*) echo "wine_prefix.sh: start or stop, not '$action'" >&2 && exit 2 ;;
esac
