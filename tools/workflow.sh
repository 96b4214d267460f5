#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Runs the workflow of each preset named, in the source folder it stands in: configure, build
# and test, each a step of its own whose status is read from the step itself.  (Every workflow
# of CMakePresets.json is these three steps of its own name, which the targets test holds.)
# cmake --workflow of CMake 3.25 exits 0 when its test run dies of a signal: a suite that was
# killed, ran out of memory or crashed would count as passed.
#
# usage: tools/workflow.sh [--no-tests] PRESET...
#   --no-tests  configure and build alone
# Writes each preset's build folder, and its own temporary folder.  The status is 0 when
# every step of every preset passed; at the first step that fails, it names the preset and
# the step, and how it ended, and exits 1.
set -euo pipefail
shopt -s inherit_errexit

tests=1
[ "${1-}" != --no-tests ] || { tests='' && shift; }
[ $# -gt 0 ] || { echo "usage: tools/workflow.sh [--no-tests] PRESET..." >&2; exit 2; }
unset CDPATH
# shellcheck source=SCRIPTDIR/script.sh
source "$(dirname "$0")/script.sh"
# Its own folder keeps what each step says.
make_work
cd "$(dirname "$0")/.."

# step PRESET WHAT COMMAND...: runs one step, and stops the workflow when it fails.  What it
# says is kept too, so that a step that ran out of space is told from any other failure.
step() {
    local preset=$1 what=$2 code=0 signal out err readers=() why=''
    shift 2
    : >"$work/step.log"
    exec {out}> >(tee -a "$work/step.log")
    readers+=($!)
    exec {err}> >(tee -a "$work/step.log" >&2)
    readers+=($!)
    "$@" 1>&"$out" 2>&"$err" || code=$?
    exec {out}>&- {err}>&-
    wait "${readers[@]}" 2>/dev/null || true
    [ "$code" -ne 0 ] || return 0
    ! grep -q 'No space left on device' "$work/step.log" || why=": it ran out of space (No space left on device)"
    if [ "$code" -gt 128 ] && signal=$(kill -l "$((code - 128))" 2>/dev/null); then
        echo "workflow.sh: the $what of the preset $preset died of SIG$signal$why" >&2
    else
        echo "workflow.sh: the $what of the preset $preset failed, with status $code$why" >&2
    fi
    exit 1
}

for preset in "$@"; do
    step "$preset" configuration cmake --preset "$preset"
    step "$preset" build cmake --build --preset "$preset"
    [ -z "$tests" ] || step "$preset" "test run" ctest --preset "$preset"
done
