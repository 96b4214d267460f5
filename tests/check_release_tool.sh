#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that tools/release.sh never loses a file and never passes a suite that did not
# finish, each time on a copy of a release it made, in a clone of this work tree:
#   - the release's .buildinfo names the package of each library that the packers load
#     (wixl, msibuild and rpmbuild, as ldd lists them) and of the shell that runs rpmbuild's
#     scripts, which only the trace of the packing shows;
#   - without a temporary folder, it stops before it writes anything;
#   - a folder that holds files of no release is refused, naming them, and left as it was;
#   - what a killed release left beside the folder is removed where it holds a release's
#     files alone, and named either way;
#   - a second release into the folder while one runs refuses at once, naming the first;
#   - a SOURCE_DATE_EPOCH before the commit is refused;
#   - a SHA256SUMS that lists what is no file of a release (a file outside the folder, another
#     version's, an odd name) is refused, and the folder and what is beside it stay as they
#     were;
#   - a test run killed by SIGKILL fails the release, naming the preset, and the copy stays;
#   - an interrupt during the last step (SHA256SUMS) leaves the copy the earlier release;
#   - then, after tools/prepare_release.sh has made 1.0.1 on the day of the newest release,
#     the release replaces the earlier one whole, and tools/check_release.sh passes it (or,
#     given KEEP, the test that KEEP is for checks it, signed).
# After each, nothing of the tool is left running, beside the copy, or in TMPDIR.
#
# usage: check_release_tool.sh DIR [KEEP]   (DIR: a release of this work tree's last commit)
#   KEEP  a folder, not there yet, that 1.0.1 is copied to at the end, for the test that
#         publishes it (tests/check_publishing.sh), whose publishing checks it signed
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

dist=$(realpath "$1")
keep=${2:+$(realpath -m -- "$2")}
make_work
git clone -q "$tests_dir/.." "$work/clone"
git -C "$work/clone" config user.name "The temperature_report developers"
git -C "$work/clone" config user.email temperature-report@example.org
release=$work/clone/tools/release.sh
mkdir "$work/tmp" "$work/bin"

# owner FILE: the package that owns FILE, as dpkg names it; with a merged /usr, dpkg may know
# it by its path without the /usr.
owner() {
    local line
    line=$(dpkg -S "$1" 2>/dev/null || dpkg -S "${1#/usr}" 2>/dev/null) || return 1
    echo "${line%%: /*}"
}
unlisted=()
for file in $(ldd /usr/bin/wixl /usr/bin/msibuild /usr/bin/rpmbuild | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' |
    xargs realpath | sort -u) "$(realpath /bin/sh)"; do
    package=$(owner "$file") || { unlisted+=("$file (no package)") && continue; }
    grep -q "^ $package (= " "$dist"/*.buildinfo || unlisted+=("$package")
done
if [ ${#unlisted[@]} -eq 0 ]; then
    echo "ok: the .buildinfo names the packages of the packers' libraries and of the shell of rpmbuild's scripts"
else
    echo "FAILED: the .buildinfo names no package of what the packers load: $(printf '%s\n' "${unlisted[@]}" | sort -u | paste -sd ' ')"
    status=1
fi

# copy NAME: a copy of the release, as $work/NAME.
copy() {
    cp -a "$dist" "$work/$1"
}

# releases NAME EXPECTED_STATUS [ENV...]: runs the release into the copy NAME, with TMPDIR
# $work/tmp and the environment ENV; it must end with EXPECTED_STATUS, and leave nothing
# in TMPDIR, beside the copy, or running.
releases() {
    local name=$1 expected=$2 code=0 left
    shift 2
    # The release gets SIGINT's own disposition, whatever this test was started with: a shell
    # cannot catch a signal that was ignored when it started, as a job in the background's is.
    env --default-signal=INT TMPDIR="$work/tmp" "$@" bash "$release" "$work/$name" >"$work/$name.log" 2>&1 || code=$?
    expect_line "$name: status $expected" "$code" "^$expected\$"
    # What the release said last, where it ended otherwise than it must, after the first lines
    # that its suites' failing cases printed.
    [ "$code" -eq "$expected" ] || { grep -m5 -A3 'FAILED: ' "$work/$name.log"; tail -5 "$work/$name.log"; } | sed 's/^/    /'
    left=$(find "$work/tmp" "$work" -maxdepth 1 -mindepth 1 \( -name ".$name.new.*" -o \
        -path "$work/tmp/*" \) -print)
    expect_line "$name: nothing left in TMPDIR or beside the folder" "${left:-nothing}" '^nothing$'
    left=$(pgrep -af "$work/(clone|tmp)" || true)
    expect_line "$name: nothing left running" "${left:-nothing}" '^nothing$'
}

# unchanged NAME: the copy NAME is still the release.
unchanged() {
    if diff -r "$dist" "$work/$1" >"$work/$1.diff"; then
        echo "ok: $1: the folder holds the earlier release, as it was"
    else
        echo "FAILED: $1: the folder changed:"
        cat "$work/$1.diff"
        status=1
    fi
}

# says NAME TEXT: the release's messages hold TEXT.
says() {
    expect_line "$1: says '$2'" "$(cat "$work/$1.log")" "$2"
}

copy "no temporary folder"
releases "no temporary folder" 2 TMPDIR="$work/none"
says "no temporary folder" "release.sh: cannot make a temporary folder in $work/none"
unchanged "no temporary folder"

copy strays
touch "$work/strays/NOTES.txt"
mkdir "$work/strays/keep"
touch "$work/strays/keep/file"
releases strays 1
says strays "release.sh: .*/strays holds what is no part of a release that its SHA256SUMS lists: NOTES.txt keep;"
[ -f "$work/strays/NOTES.txt" ] && [ -f "$work/strays/keep/file" ] && rm -r "$work/strays/NOTES.txt" "$work/strays/keep"
unchanged strays

# What a killed release left beside the folder: named, and removed only where it holds
# nothing but files of a release, with the lock that a tool took on it.
copy leftovers
mkdir "$work/.leftovers.new.killed" "$work/.leftovers.signed.other"
cp "$dist/SHA256SUMS" "$dist"/*.deb "$work/.leftovers.new.killed"
touch "$work/..leftovers.new.killed.lock"
touch "$work/.leftovers.signed.other/NOTES.txt"
touch "$work/leftovers/NOTES.txt"
releases leftovers 1
says leftovers "release.sh: removed .*/\.leftovers\.new\.killed, which a release tool that was stopped left"
says leftovers "release.sh: left .*/\.leftovers\.signed\.other, which a release tool that was stopped left, as it holds what no release does: NOTES.txt"
expect_line "leftovers: what holds more than a release is kept" "$(ls "$work/.leftovers.signed.other")" '^NOTES\.txt$'
if [ -e "$work/..leftovers.new.killed.lock" ]; then
    echo "FAILED: leftovers: the lock of the folder removed is left"
    status=1
else
    echo "ok: leftovers: the lock of the folder removed goes with it"
fi
rm -r "$work/.leftovers.signed.other" "$work/leftovers/NOTES.txt"
unchanged leftovers

# Two releases at once into one folder: the second refuses at once, naming the first, which
# is then stopped.
copy "two at once"
env TMPDIR="$work/tmp" bash "$release" "$work/two at once" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 100); do
    flock --nonblock "$work/.two at once.lock" true || break
    sleep 0.1
done
code=0
env TMPDIR="$work/tmp" bash "$release" "$work/two at once" >"$work/second.log" 2>&1 || code=$?
expect_line "two at once: the second one refuses" "$code" '^1$'
expect_line "two at once: the second one names the first" "$(cat "$work/second.log")" \
    "^release\.sh: another release tool works on .*/two at once: process $first, bash .*release\.sh"
# The first is stopped once it builds.  Debian 12's bash, given a signal while it reads what
# a command substitution writes, fails to read the trap's own command ("unexpected EOF while
# looking for matching `)'"), and ends with status 2, its exit trap run but not the signal's;
# a build runs through no command substitution.
for _ in $(seq 600); do
    if grep -q '^== [^ ]*$' "$work/first.log" || ! kill -0 "$first" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
kill -TERM "$first"
code=0
wait "$first" || code=$?
expect_line "two at once: the first one, stopped, ends with status 143" "$code" '^143$'
expect_line "two at once: the first one says so" "$(cat "$work/first.log")" '^release\.sh: stopped by SIGTERM$'
left=$(find "$work/tmp" "$work" -maxdepth 1 -mindepth 1 \( -name ".two at once.new.*" -o -path "$work/tmp/*" \) -print)
expect_line "two at once: nothing left in TMPDIR or beside the folder" "${left:-nothing}" '^nothing$'
unchanged "two at once"

copy "an old SOURCE_DATE_EPOCH"
releases "an old SOURCE_DATE_EPOCH" 1 SOURCE_DATE_EPOCH=86400
says "an old SOURCE_DATE_EPOCH" "release\.sh: SOURCE_DATE_EPOCH=86400 is no time after the source's"
unchanged "an old SOURCE_DATE_EPOCH"

# Records that lie: a line of SHA256SUMS that names what is no file of a release, above all a
# file outside the folder, which the release would remove once it has swapped the folders.
lies=("../victim.txt" "bin/../../victim.txt" "temperature_report-0.9.0.tar.gz" $'name\twith a tab' "-rf")
for index in "${!lies[@]}"; do
    name="a lying record $index"
    copy "$name"
    echo "a file of someone else's" >"$work/victim.txt"
    printf '%064d  %s\n' 0 "${lies[index]}" >>"$work/$name/SHA256SUMS"
    releases "$name" 1
    says "$name" "release.sh: .*/SHA256SUMS lists .*, which is no file of a release of 1\.0\.0"
    expect_line "$name: the file beside the folder is still there" "$(cat "$work/victim.txt" 2>&1)" "^a file of someone else's\$"
    sed -i '$d' "$work/$name/SHA256SUMS"
    unchanged "$name"
done

# ctest, killed by SIGKILL while its tests run.
ctest_program=$(command -v ctest)
printf '%s\n' '#!/bin/sh' "(sleep 0.3 && kill -KILL \$\$) &" "exec $ctest_program \"\$@\"" >"$work/bin/ctest"
chmod 755 "$work/bin/ctest"
copy "a killed suite"
releases "a killed suite" 1 PATH="$work/bin:$PATH"
says "a killed suite" "workflow.sh: the test run of the preset [^ ]* died of SIGKILL"
unchanged "a killed suite"
rm "$work/bin/ctest"

# 1.0.1, on the day of the newest release, as a maintainer makes it: after a last change
# that morning, since a release is not older than the commit it releases.
newest_date=$(sed -n '/^## [0-9]/{ s/^## [0-9.]* - \([0-9-]*\).*/\1/p; q; }' "$work/clone/CHANGELOG.md")
GIT_COMMITTER_DATE="$newest_date 11:00:00 +0000" git -C "$work/clone" commit -q --allow-empty \
    -m "The last change before 1.0.1" || { echo "FAILED: cannot commit in $work/clone"; exit 1; }
if ! (cd "$work/clone" && TZ=UTC faketime "$newest_date 12:00:00" bash tools/prepare_release.sh 1.0.1 \
    >"$work/prepare.log" 2>&1); then
    echo "FAILED: prepare_release.sh 1.0.1:"
    cat "$work/prepare.log"
    exit 1
fi
expect_line "prepare_release.sh tags v1.0.1" "$(git -C "$work/clone" tag)" '^v1\.0\.1$'

# sha256sum, which writes SHA256SUMS last of all, interrupts the release as it does.
sha256sum_program=$(command -v sha256sum)
printf '%s\n' '#!/bin/sh' "[ \"\$1\" != -- ] || { kill -INT \$PPID; sleep 1; }" \
    "exec $sha256sum_program \"\$@\"" >"$work/bin/sha256sum"
# What this case holds is the last step: the suites, which the release after it runs whole,
# stand in for by a ctest that passes at once.
printf '%s\n' '#!/bin/sh' 'exit 0' >"$work/bin/ctest"
chmod 755 "$work/bin/sha256sum" "$work/bin/ctest"
copy "an interrupt"
releases "an interrupt" 130 PATH="$work/bin:$PATH"
rm "$work/bin/ctest"
says "an interrupt" "release.sh: stopped by SIGINT"
unchanged "an interrupt"

releases "an interrupt" 0
expect_line "1.0.1 replaces the earlier release" "$(cd "$work/an interrupt" && ls)" 'temperature_report-1\.0\.1\.buildinfo'
expect_no_line "1.0.1 leaves no file of the earlier release" "$(cd "$work/an interrupt" && ls)" '1\.0\.0'
# Given KEEP, 1.0.1 goes on to a test that signs it, and checks it signed.
if [ -n "$keep" ]; then
    cp -a "$work/an interrupt" "$keep" || status=1
elif bash "$tests_dir/../tools/check_release.sh" "$work/an interrupt" >"$work/check.log" 2>&1; then
    echo "ok: 1.0.1, made on the day of the newest release, passes the release check"
else
    echo "FAILED: the release check of 1.0.1:"
    grep -E '^(FAILED|    )' "$work/check.log"
    status=1
fi
exit "$status"
