#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that a tool's cleanup (tools/script.sh) survives a second signal: a script that
# ends (by exit, or by SIGINT, SIGTERM or SIGHUP) and then gets SIGTERM, SIGINT or SIGHUP
# sent to its whole process group as its cleanup starts, as a terminal or a supervisor sends
# it, still removes its temporary folder, ends with the status of how it ended, and leaves
# nothing in TMPDIR.  And that the temporary folder of a tool killed by SIGKILL while it held
# the lock of a folder is removed by the next tool that takes the lock, which says so, but
# that no folder is taken for it on the lock's word alone: one that does not name the lock
# back stays.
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

# The lock: a tool that takes it on a folder, and holds it (hold) or ends (end).
cat >"$work/locker.sh" <<'EOF'
source "$1"
make_work
hold_lock "$2"
[ "$3" = hold ] || exit 0
: >"$work/held"
# The shell becomes the process that holds the lock, so that SIGKILL ends the one holder.
exec sleep 30
EOF
mkdir "$work/dist" "$work/killed-tmp" "$work/next-tmp"
TMPDIR=$work/killed-tmp bash "$work/locker.sh" "$script_sh" "$work/dist" hold >"$work/killed.log" 2>&1 &
locker=$!
for _ in $(seq 100); do
    [ -z "$(find "$work/killed-tmp" -name held)" ] || break
    sleep 0.1
done
kill -KILL "$locker"
wait "$locker" 2>/dev/null
killed=$(find "$work/killed-tmp" -mindepth 1 -maxdepth 1)
# The next one removes the leftover as it takes the lock.
TMPDIR=$work/next-tmp bash "$work/locker.sh" "$script_sh" "$work/dist" end >"$work/next.log" 2>&1
if [ -n "$killed" ] && [ ! -e "$killed" ] && [ -z "$(ls -A "$work/next-tmp")" ] &&
    grep -qxF "locker.sh: removed $killed, the temporary folder of a release tool that was stopped" "$work/next.log"; then
    echo "ok: a tool killed while it held the lock leaves a folder in its TMPDIR, which the next one removes, saying so"
else
    echo "FAILED: the folder of a tool killed while it held the lock is not removed by the next one (${killed:-none made}): $(cat "$work/next.log")"
    status=1
fi
# A lock that names a folder which does not name it back, and one that names a link.
mkdir -p "$work/kept" "$work/named-back/inside"
echo "$work/.other.lock" >"$work/kept/.lock"
ln -s "$work/named-back" "$work/link"
echo "$work/.dist.lock" >"$work/named-back/.lock"
for named in "$work/kept" "$work/link"; do
    printf '%s\n' "1, a tool" "work: $named" >"$work/.dist.lock"
    TMPDIR=$work/next-tmp bash "$work/locker.sh" "$script_sh" "$work/dist" end >"$work/next.log" 2>&1
    if [ -e "$named/.lock" ] && ! grep -q removed "$work/next.log"; then
        echo "ok: a lock that names $(basename "$named") alone removes nothing"
    else
        echo "FAILED: a lock that names $(basename "$named") removed it: $(cat "$work/next.log")"
        status=1
    fi
done
exit "$status"
