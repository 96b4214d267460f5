#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# A wine prefix, and the one wineserver that serves all that runs in it: a Windows build's
# suite, the release check, the installer check.  Each run under wine would otherwise start a
# wineserver of its own, which can meet one that is still shutting down.  The server ends by
# itself a few seconds after the last program of the prefix, so that nothing of wine outlives
# a suite that was killed; two suites of one build folder share it.
#
# usage: wine_prefix.sh start PREFIX WINESERVER LOADER   makes the prefix, and starts its
#                                                        server unless one is running; with
#                                                        WINE_PREFIX_TEMPLATE, a prefix that
#                                                        start made, a new PREFIX is a copy
#                                                        of it, which boots in a second where
#                                                        a new one takes a dozen
#        wine_prefix.sh stop PREFIX WINESERVER           waits until the server has ended
#        wine_prefix.sh kill PREFIX WINESERVER           ends every program of the prefix and
#                                                        its server, and waits for them
# Reads WINE_PREFIX_TEMPLATE; writes the prefix alone.
set -euo pipefail

action=$1 prefix=$2 wineserver=$3
export WINEPREFIX=$prefix WINEDEBUG=-all
# The seconds that the server lasts after its last program; the tests of a suite follow
# each other closer than that.
linger=5
case $action in
start)
    # The server and wine's own processes outlive this script; they keep no descriptor of
    # the caller's, so that the caller sees the script end.  A server of the prefix that is
    # already running (another suite's) serves this one too.
    loader=$4
    mkdir -p "$prefix"
    template=${WINE_PREFIX_TEMPLATE-}
    if [ -n "$template" ] && [ -f "$template/system.reg" ] && [ ! -e "$prefix/system.reg" ]; then
        cp -a "$template/." "$prefix"
    fi
    boot() {
        "$wineserver" --persistent=$linger </dev/null >/dev/null 2>&1 || true
        "$loader" wineboot --init </dev/null >"$prefix/wineboot.log" 2>&1
    }
    # A fresh prefix's first boot has been seen to fail at once, under a release's load, with
    # "could not load kernel32.dll", and nothing else said.  It is tried once more, with a
    # server of its own; its first failure is told either way.
    if ! boot; then
        echo "wine_prefix.sh: wineboot failed in $prefix; ending its server and trying once more:" >&2
        cat "$prefix/wineboot.log" >&2
        "$wineserver" --kill 2>/dev/null || true
        "$wineserver" --wait
        boot || { cat "$prefix/wineboot.log"; exit 1; }
    fi
    ;;
stop) "$wineserver" --wait ;;
kill)
    # The server is gone already where it had nothing to serve.
    "$wineserver" --kill 2>/dev/null || true
    "$wineserver" --wait
    ;;
*) echo "wine_prefix.sh: start, stop or kill, not '$action'" >&2 && exit 2 ;;
esac
