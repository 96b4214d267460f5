# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# How every script of the project starts and ends; sourced, not run.
#   make_work            makes $work, the script's temporary folder in TMPDIR (or /tmp; a
#                        relative TMPDIR is read from the folder the script was called in),
#                        or stops the script, saying so, before it has written anything.  On
#                        any exit (success, failure, SIGINT, SIGTERM, SIGHUP) the commands
#                        given to on_exit run first, in the order given, then $work is
#                        removed; from the first signal on, or the exit, those signals are
#                        ignored, by the script and by what its cleanup runs, so that a
#                        second one cannot stop the cleanup halfway.
#   on_exit COMMAND      a command (a function of the script's) that stops something the
#                        script started
#   run_group CMD...     runs CMD in a session of its own, with no input, and waits for it; the
#                        status is CMD's.  What CMD leaves running when it ends is stopped;
#                        a signal that ends the script ends everything CMD started, and the
#                        script waits for all of it before it goes on.  Everything CMD starts
#                        carries a token of the run in its environment, so that it is found
#                        even in a session of its own: a tool's own run_group, killed before
#                        it could stop what it started.  When the script is killed (SIGKILL),
#                        CMD gets TERM, and stops what it started itself.
#   hold_lock DIR        takes the lock of DIR, a file .NAME.lock beside it (the folder it is
#                        in made where there is none), for the rest of the script, so that
#                        one release tool at a time writes DIR and beside it; where another
#                        holds it, stops the script at once, naming that one.  What the
#                        script starts holds the lock with it, for as long as it runs.  Then
#                        the folders that a killed release tool left beside DIR
#                        (.NAME.new.*, .NAME.signed.*) are named, and removed, with the lock
#                        that a tool took on one, where they hold nothing but files of a
#                        release.  So is the temporary folder that a release tool killed
#                        before it could clean up left: the lock names it, and it names the
#                        lock back.  Where DIR is not there yet, the lock goes on exit unless
#                        the script has made DIR.
#   release_module MODULE ARG...  runs the module MODULE of the release tools' package,
#                        tools/release_check/, with Debian's Python, which has the libraries
#                        that they read with; it writes no compiled module into the tree.
#                        "${release_python[@]}" release_check.MODULE ARG... is the same as a
#                        command, for run_group
#   own_gnupg_home       makes $work/gnupg the GNUPGHOME of the script and of what it runs, and
#                        stops on exit the agent that gpg starts for it
#   day SECONDS          the day and time, in UTC, of SECONDS since the epoch, for messages
#   drop_lock DIR        removes the lock beside DIR where no one holds it, once DIR is gone
#                        or was a tool's own temporary release
#   exchange_folders A B two folders on one file system swap names in one rename, so that
#                        each name holds one whole folder at every moment; from then on,
#                        INT, TERM and HUP no longer stop the script, which goes on to its
#                        end and says what it did
#   source_archive REPOSITORY COMMIT VERSION  writes to standard output the source archive
#                        of a release: git archive of COMMIT as temperature_report-VERSION/,
#                        gzipped, its modes 0755 and 0644 whatever git's configuration says
#   package_contents KIND [COMPONENT [NOTICE...]]  the files that a package of KIND holds
#                        (the lists in tools/release_check/contents/, which the suite holds
#                        to the build), below its prefix, sorted; with COMPONENT, that
#                        component's alone ("" for all); {notice} stands for each NOTICE, the
#                        copyright file of a package whose code the program embeds
#   package_components KIND  the components of a package of KIND other than the program's
script_name=${0##*/}
tools_folder=$(CDPATH='' cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
release_python=(env "PYTHONPATH=$tools_folder" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m)
exit_commands=()
group=

make_work() {
    # A relative TMPDIR names a folder below where the script was called, wherever it goes.
    case ${TMPDIR-} in
    '' | /*) ;;
    *) export TMPDIR=$PWD/$TMPDIR ;;
    esac
    work=$(mktemp -d 2>/dev/null) || {
        echo "$script_name: cannot make a temporary folder in ${TMPDIR:-/tmp}; set TMPDIR to a folder that exists" >&2
        exit 2
    }
    trap finish EXIT
    catch_signals
}
catch_signals() {
    trap 'ended_by INT 2' INT
    trap 'ended_by TERM 15' TERM
    trap 'ended_by HUP 1' HUP
}

# contents_list KIND: the list of the files of a package of KIND, or status 2, saying so.
contents_list() {
    local list
    list=$(dirname "${BASH_SOURCE[0]}")/release_check/contents/$1.txt
    [ -f "$list" ] || { echo "no list of the files of a $1 package" >&2 && return 2; }
    echo "$list"
}

package_contents() {
    local list
    list=$(contents_list "$1") || return 2
    awk -v component="${2-}" -v notices="${*:3}" '
        component != "" && $1 != component { next }
        $2 !~ /\{notice\}/ { print $2; next }
        { count = split(notices, notice, " ")
          for (i = 1; i <= count; i++) { name = $2; sub(/\{notice\}/, notice[i], name); print name } }
    ' "$list" | LC_ALL=C sort
}

package_components() {
    local list
    list=$(contents_list "$1") || return 2
    awk '$1 != "program" { print $1 }' "$list" | LC_ALL=C sort -u
}

source_archive() {
    git -C "$1" -c tar.umask=022 archive --format=tar.gz --prefix="temperature_report-$3/" "$2"
}

day() {
    date -u -d "@$1" '+%F %T UTC'
}

on_exit() {
    exit_commands+=("$1")
}

release_module() {
    [ -x /usr/bin/python3 ] || { echo "$script_name: needs /usr/bin/python3 (Debian's package python3)" >&2 && return 127; }
    "${release_python[@]}" "release_check.$1" "${@:2}"
}

own_gnupg_home() {
    export GNUPGHOME=$work/gnupg
    mkdir -m 700 "$GNUPGHOME"
    on_exit stop_gpg_agent
}
stop_gpg_agent() {
    gpgconf --kill all
}

run_group() {
    group_token=run-$$-$RANDOM-$SECONDS.
    # The group's leader gets TERM when the script dies, even of SIGKILL, so that it stops
    # what it started, as it would on the script's own TERM.
    TEMPERATURE_REPORT_RUNS="${TEMPERATURE_REPORT_RUNS-} $group_token" setsid setpriv --pdeathsig TERM "$@" </dev/null &
    group=$!
    local code=0
    wait "$group" || code=$?
    stop_group TERM
    return "$code"
}

# group_members SESSION TOKEN: the processes of the session, and those that carry the token
# in their environment.  The session, not the process group: ctest puts its tests in process
# groups of their own.
group_members() {
    { pgrep -s "$1"; grep -lsF -e "$2" /proc/[0-9]*/environ | cut -d/ -f3; } 2>/dev/null | sort -u
}

# stop_group SIGNAL: sends SIGNAL to every process of the running group and waits until none
# is left; what is still there after 30 seconds is killed.
stop_group() {
    [ -n "$group" ] || return 0
    # shellcheck disable=SC2046 # one word a process
    kill -"$1" $(group_members "$group" "$group_token") 2>/dev/null || true
    # Its signals as they are by default, whatever a cleanup ignores.
    # shellcheck disable=SC2016 # the script is the killer's
    setsid env --default-signal=TERM bash -c "$(declare -f group_members)"'
        sleep 30 && kill -KILL $(group_members "$1" "$2")' killer "$group" "$group_token" 2>/dev/null &
    local killer=$!
    wait "$group" 2>/dev/null || true
    # The leader is gone; the others may still be ending.
    while [ -n "$(group_members "$group" "$group_token")" ]; do
        sleep 0.1
    done
    pkill -s "$killer" 2>/dev/null || true
    wait "$killer" 2>/dev/null || true
    group=
}

hold_lock() {
    local parent name lock holder leftover entries
    parent=$(dirname -- "$1") name=$(basename -- "$1")
    lock=$parent/.$name.lock
    # The longest name made beside DIR, .NAME.signed.XXXXXX, within a file name's 255 bytes.
    if [ "$(printf %s "$name" | wc -c)" -gt 240 ]; then
        echo "$script_name: the name of $1 is too long for the folders made beside it; give one of 240 bytes at most" >&2
        exit 1
    fi
    if ! mkdir -p -- "$parent" 2>/dev/null || ! { exec {lock_fd}>>"$lock"; } 2>/dev/null; then
        echo "$script_name: cannot write in $parent, where $1 is: the release is made beside it" >&2
        exit 1
    fi
    if ! flock --nonblock "$lock_fd"; then
        holder=$(head -n 1 -- "$lock" | head -c 4096 | tr -cd '[:print:]')
        echo "$script_name: another release tool works on $1${holder:+: process $holder};" \
            "wait until it ends" >&2
        exit 1
    fi
    # The temporary folder of the one that held it before, where it could not remove it
    # (SIGKILL): the lock names it, and only a folder that names this lock back is taken
    # for it.
    leftover=$(sed -n '2s/^work: //p' -- "$lock" | head -c 4096)
    if [ -n "$leftover" ] && [ -d "$leftover" ] && [ ! -L "$leftover" ] &&
        [ "$(head -c 4096 -- "$leftover/.lock" 2>/dev/null)" = "$lock" ]; then
        rm -rf -- "$leftover"
        echo "$script_name: removed $leftover, the temporary folder of a release tool that was stopped" >&2
    fi
    # Who holds it, for the one that finds it held, and the folder it works in.
    printf '%s\n' "$$, $(ps -o args= -p $$)" "work: ${work-}" >"$lock"
    [ -z "${work-}" ] || echo "$lock" >"$work/.lock"
    if [ ! -e "$1" ]; then
        lock_of_new_folder=$1
        on_exit drop_lock_of_new_folder
    fi
    for leftover in "$parent/.$name.new."* "$parent/.$name.signed."*; do
        if [ ! -d "$leftover" ] || [ -L "$leftover" ]; then
            continue
        fi
        entries=$(find "$leftover" -mindepth 1 \( -type f -regextype posix-extended \
            -regex '.*/(temperature_report|temperature-report_)[A-Za-z0-9._+~-]*|.*/SHA256SUMS(\.asc)?' \
            \) -o -printf '%P ')
        if [ -z "$entries" ]; then
            rm -rf -- "$leftover"
            echo "$script_name: removed $leftover, which a release tool that was stopped left" >&2
            drop_lock "$leftover"
        else
            echo "$script_name: left $leftover, which a release tool that was stopped left, as it holds what no release does: $entries" >&2
        fi
    done
}

# drop_lock_of_new_folder: the lock that hold_lock took beside a folder that was not there,
# removed by the script that holds it where the folder is still not there.
drop_lock_of_new_folder() {
    [ -e "$lock_of_new_folder" ] ||
        rm -f -- "$(dirname -- "$lock_of_new_folder")/.$(basename -- "$lock_of_new_folder").lock"
}

# drop_lock DIR: the lock beside DIR, that a release tool took on it, is removed where no one
# holds it: DIR is gone, or was never a release's own.
drop_lock() {
    local lock
    lock=$(dirname -- "$1")/.$(basename -- "$1").lock
    if [ -f "$lock" ] && [ ! -L "$lock" ] && flock --nonblock "$lock" true; then
        rm -f -- "$lock"
    fi
}
exchange_folders() {
    # Once the folders have swapped, the new one is in place and the script has only to
    # empty the old: a signal from then on does not stop it, lest it say that it stopped.
    trap '' INT TERM HUP
    # renameat2 with RENAME_EXCHANGE; Debian 12's mv has no --exchange.
    /usr/bin/python3 -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
if libc.renameat2(-100, os.fsencode(sys.argv[1]), -100, os.fsencode(sys.argv[2]), 2) != 0:
    sys.exit(os.strerror(ctypes.get_errno()))' "$1" "$2" || { catch_signals && return 1; }
}

ended_by() {
    trap '' INT TERM HUP
    echo "$script_name: stopped by SIG$1" >&2
    # TERM, whatever stopped the script: a shell without job control starts what runs in the
    # background with INT ignored, so the group would not stop on it.
    stop_group TERM
    exit $((128 + $2))
}

finish() {
    local code=$? command
    trap '' INT TERM HUP
    trap - EXIT
    stop_group TERM
    for command in "${exit_commands[@]}"; do
        "$command" || true
    done
    [ -z "${work:-}" ] || rm -rf "$work"
    exit "$code"
}
