# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# The helpers that the checkers share; sourced, not run.  A checker exits with $status: 0
# when every check held, 1 when one failed; skip ends it with 77, which CTest counts as
# skipped.  Its temporary folder is make_work's (tools/script.sh).
# shellcheck disable=SC2034
status=0
tests_dir=$(CDPATH='' cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/../tools/script.sh
source "$tests_dir/../tools/script.sh"

# build_notices BUILD_DIR: the file names of the notices of what the build's program embeds,
# PACKAGE.copyright, one a line, from the list the build wrote (none where it wrote none).
build_notices() {
    [ ! -f "$1/embedded.txt" ] || sed 's/:.*//; s/$/.copyright/' "$1/embedded.txt"
}

# laid_out BINDIR MANDIR DATAROOTDIR <LIST: where a build with those install folders puts each
# file of a contents list (tools/release_check/contents/), one a line: bin/ goes to the bindir,
# share/man/ to the mandir, the rest of share/ to the datarootdir, and a file at the top stays
# there, as the bindir of a zip is.
laid_out() {
    local file
    while read -r file; do
        case $file in
        bin/*) echo "$1/${file#bin/}" ;;
        share/man/*) echo "$2/${file#share/man/}" ;;
        share/*) echo "$3/${file#share/}" ;;
        *) echo "$file" ;;
        esac
    done
}

# expect_line WHAT TEXT PATTERN: TEXT must have a line that matches the extended regular
# expression PATTERN.  expect_no_line WHAT TEXT PATTERN: TEXT must have no such line.  Each
# says ok or FAILED for WHAT.
expect_line() {
    if grep -Eq -- "$3" <<<"$2"; then
        echo "ok: $1"
    else
        echo "FAILED: $1 (no line matches '$3')"
        status=1
    fi
}

expect_no_line() {
    local found
    if found=$(grep -E -- "$3" <<<"$2"); then
        echo "FAILED: $1 (found: $found)"
        status=1
    else
        echo "ok: $1"
    fi
}

# as_text FILE: the start of FILE as one line of text to read, quoted: each line ends in '$',
# a control character or a byte outside ASCII is written as an escape (\r, \316).
as_text() {
    if [ ! -s "$1" ]; then
        echo "nothing"
    else
        printf '"%s"%s\n' "$(head -c 300 "$1" | LC_ALL=C sed -n 'l 0' | paste -sd ' ')" \
            "$([ "$(stat -c %s "$1")" -le 300 ] || echo ' ...')"
    fi
}

# with_line_ends C_LIBRARY <TEXT >OUTPUT: TEXT with the line ends the C library writes; the
# Windows CRT writes standard output in text mode, a carriage return before each line feed.
with_line_ends() {
    case $1 in
    glibc | musl) cat ;;
    msvcrt) sed 's/$/\r/' ;;
    *) echo "the C library must be glibc, musl or msvcrt, not '$1'" >&2 && return 2 ;;
    esac
}

# skip REASON...: ends the checker as skipped, for reasons outside the program, one a line.
skip() {
    printf 'skipped: %s\n' "$@"
    exit 77
}

# refusal FILE: what the standard error in FILE says the system refused a tool, if it does:
# ptrace (in a build under a tracer, in some containers) or a pseudo-terminal (without
# /dev/pts).  Any other failure of a tool is no refusal, and fails its check.
refusal() {
    if grep -q 'ptrace(PTRACE_TRACEME, .*): Operation not permitted' "$1"; then
        echo "this system refuses ptrace, which strace needs"
    elif grep -q 'failed to create pseudo-terminal' "$1"; then
        echo "this system makes no pseudo-terminal, which script needs"
    fi
}
