#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that the tools (tools/*.sh) read their own folder, their arguments and TMPDIR alike
# in the environments users have: a CDPATH that holds a folder named like the tree's, a
# relative call, a missing TMPDIR, a relative TMPDIR, a DIR whose name begins with '-' or is
# too long for the folders made beside it, a step that runs out of space.  Each case stops early, before any build, with the status and
# message the tool gives anywhere.
#
# usage: check_tool_environments.sh SOURCE_DIR
# Writes only its own temporary folder.
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

source_dir=$(realpath -- "$1")
make_work
# A CDPATH folder with a tools/ of its own, where a relative 'cd tools/..' would lead.
mkdir -p "$work/cdpath/tools" "$work/release" "$work/caller" "$work/full"
# A cmake whose disk is full, as it says so.
printf '%s\n' '#!/bin/sh' 'echo "cmake: cannot write build.ninja: No space left on device" >&2' 'exit 1' \
    >"$work/full/cmake"
chmod 755 "$work/full/cmake"
missing=$work/no-such-folder

# name | environment | command, run in SOURCE_DIR | status | a line of what it says
while IFS='|' read -r name environment command expected said; do
    code=0
    # shellcheck disable=SC2086 # the environment's words
    (cd "$source_dir" && env $environment bash -c "$command") >"$work/log" 2>&1 || code=$?
    if [ "$code" -eq "$expected" ] && grep -Eq -- "$said" "$work/log"; then
        echo "ok: $name: status $code"
    else
        echo "FAILED: $name: status $code (not $expected), and no line '$said' among:"
        head -5 "$work/log" | sed 's/^/    /'
        status=1
    fi
done <<EOF
release.sh, CDPATH set|CDPATH=$work/cdpath TMPDIR=$missing|bash tools/release.sh $work/release|2|^release\.sh: cannot make a temporary folder in $missing
sign_release.sh, CDPATH set|CDPATH=$work/cdpath TMPDIR=$missing|bash tools/sign_release.sh --openpgp KEY $work/release|2|^sign_release\.sh: cannot make a temporary folder in $missing
check_release.sh, CDPATH set|CDPATH=$work/cdpath TMPDIR=$missing|bash tools/check_release.sh $work/release|2|^check_release\.sh: cannot make a temporary folder in $missing
prepare_release.sh, CDPATH set|CDPATH=$work/cdpath|bash tools/prepare_release.sh 1.x|1|^prepare_release\.sh: a version is MAJOR\.MINOR\.PATCH, .*, not '1\.x'
workflow.sh, CDPATH set|CDPATH=$work/cdpath|bash tools/workflow.sh no-such-preset|1|No such preset in $source_dir
workflow.sh, no TMPDIR|TMPDIR=$missing|bash tools/workflow.sh no-such-preset|2|^workflow\.sh: cannot make a temporary folder in $missing
workflow.sh, a full disk|PATH=$work/full:$PATH|bash tools/workflow.sh default|1|^workflow\.sh: the configuration of the preset default failed, with status 1: it ran out of space \(No space left on device\)
release.sh, a name of 250 bytes|LC_ALL=C|bash tools/release.sh $work/$(printf '%0250d' 0)|1|^release\.sh: the name of .* is too long for the folders made beside it
release.sh, a DIR named -x|TMPDIR=$missing|bash tools/release.sh -x|2|^release\.sh: cannot make a temporary folder in $missing
a relative TMPDIR|TMPDIR=tmp|cd $work/caller && mkdir tmp && bash -c 'source $source_dir/tools/script.sh && make_work && cd / && echo "\$work"'|0|^$work/caller/tmp/tmp\.
EOF
exit "$status"
