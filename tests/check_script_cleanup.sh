#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that a tool's cleanup (tools/script.sh) survives a second signal: a script that
# ends (by exit, or by SIGINT, SIGTERM or SIGHUP) and then gets SIGTERM, SIGINT or SIGHUP
# sent to its whole process group as its cleanup starts, as a terminal or a supervisor sends
# it, still removes its temporary folder, ends with the status of how it ended, and leaves
# nothing in TMPDIR.
#
# usage: check_script_cleanup.sh SCRIPT_SH
# Writes only its own temporary folder.
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

script_sh=$(realpath "$1")
make_work
# The tool: a folder of many files, so that its removal takes a while, and a command of its
# cleanup that signals its process group.
cat >"$work/tool.sh" <<'EOF'
source "$1"
make_work
for i in $(seq 2000); do : >"$work/file-$i"; done
signal_group() {
    kill -"$SECOND" 0
    sleep 0.1
}
on_exit signal_group
case $2 in
exit) exit 3 ;;
*) kill -"$2" $$ && sleep 10 ;;
esac
EOF

# ending SECOND STATUS: the tool's end, the signal its cleanup gets, and its status.
while read -r ending second expected; do
    mkdir "$work/tmp"
    code=0
    # A session of its own, so that its process group is its alone.
    SECOND=$second TMPDIR=$work/tmp setsid --wait bash "$work/tool.sh" "$script_sh" "$ending" \
        >"$work/log" 2>&1 || code=$?
    left=$(find "$work/tmp" -mindepth 1 -maxdepth 1 | wc -l)
    if [ "$code" -eq "$expected" ] && [ "$left" -eq 0 ]; then
        echo "ok: ended by $ending, then SIG$second in its cleanup: status $code, TMPDIR empty"
    else
        echo "FAILED: ended by $ending, then SIG$second in its cleanup: status $code (not $expected)," \
            "$left entries left in TMPDIR"
        status=1
    fi
    rm -rf "$work/tmp"
done <<'EOF'
exit TERM 3
exit INT 3
exit HUP 3
TERM TERM 143
INT TERM 130
HUP INT 129
TERM HUP 143
EOF
exit "$status"
