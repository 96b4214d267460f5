# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# For the checkers that read a property back from a tool's report; sourced, not run.
# expect WHAT TEXT PATTERN: TEXT must have a line that matches the extended regular
# expression PATTERN.  expect_none WHAT TEXT PATTERN: TEXT must have no such line.  Each says
# ok or FAILED for WHAT; a failure sets status to 1, which the checker exits with.
# shellcheck disable=SC2034
status=0

expect() {
    if grep -Eq -- "$3" <<<"$2"; then
        echo "ok: $1"
    else
        echo "FAILED: $1 (no line matches '$3')"
        status=1
    fi
}

expect_none() {
    local found
    if found=$(grep -E -- "$3" <<<"$2"); then
        echo "FAILED: $1 (found: $found)"
        status=1
    else
        echo "ok: $1"
    fi
}
