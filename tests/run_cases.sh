#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Runs one table of cases against the program.  Each case checks the exact bytes on
# standard output, the exact bytes on standard error and the exit status.
#
# usage: run_cases.sh TABLE REPORT C_LIBRARY PROGRAM [ARG...]
#   TABLE      report | arguments | input | environment | failed_output
#   REPORT     the expected report, with a line feed ending each line
#   C_LIBRARY  glibc, musl, or msvcrt: the Windows CRT, whose text-mode output writes a
#              carriage return before each line feed, and whose process cannot start with a
#              closed descriptor
#   PROGRAM    the command that runs the program, launcher words (wine, qemu, valgrind) first
#
# In the environment, STRACE names strace for the case of a failing close, and SCRIPT names
# script(1) for the case of a terminal.  Where strace cannot trace this build's program,
# CLOSE_ERROR_UNAVAILABLE says why, and the case does not apply.  Where a tool is missing, or
# the system refuses it ptrace or a pseudo-terminal, the table runs its other cases and, if
# they pass, ends as skipped.
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

table=$1 report=$2 c_library=$3
shift 3
program=("$@")

# A run that outlives this is a hang, not a slow start (wine and valgrind take about a second).
case_timeout=${CASE_TIMEOUT:-30}

make_work

# text_file NAME: standard input, with the C library's line ends, as the file $work/NAME.
text_file() {
    with_line_ends "$c_library" >"$work/$1"
}
text_file report <"$report" || exit 2
text_file nothing </dev/null
# Each C library words an error its own way; these two agree on the others.
io_error_reason=$([ "$c_library" = musl ] && echo "I/O error" || echo "Input/output error")
echo "temperature_report: write error: No space left on device" | text_file no_space
echo "temperature_report: write error: Bad file descriptor" | text_file bad_descriptor
echo "temperature_report: write error: $io_error_reason" | text_file io_error

failures=0
cases=0
skipped=()

# run ARG...: runs the program with these arguments, standard output and input as the caller
# redirected them, standard error into $work/err; sets $status.
run() {
    timeout --kill-after=5 "$case_timeout" "${program[@]}" "$@" 2>"$work/err"
    status=$?
}

# differences STATUS STDOUT_FILE STDERR_FILE: sets $problems to how the last run differs from
# what it should give.  STDOUT_FILE is '-' where standard output went somewhere that cannot be
# read back.
differences() {
    local want_status=$1 want_out=$2 want_err=$3
    problems=()
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        problems+=("did not end within ${case_timeout}s")
    elif [ "$status" -ne "$want_status" ]; then
        problems+=("exit status $status, expected $want_status")
    fi
    if [ "$want_out" != - ] && ! cmp -s "$work/out" "$want_out"; then
        problems+=("standard output differs from $(basename "$want_out"): $(as_text "$work/out")")
    fi
    if ! cmp -s "$work/err" "$want_err"; then
        problems+=("standard error differs from $(basename "$want_err"): $(as_text "$work/err")")
    fi
}

# verdict NAME: says ok or FAILED for the case NAME, from $problems.
verdict() {
    cases=$((cases + 1))
    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok: $1"
    else
        failures=$((failures + 1))
        echo "FAILED: $1"
        printf '  %s\n' "${problems[@]}"
    fi
}

# expect_case NAME STATUS STDOUT_FILE STDERR_FILE: says whether the last run gave what it
# should.
expect_case() {
    local name=$1
    shift
    differences "$@"
    verdict "$name"
}

# The usual run: given arguments, nothing on standard input, the whole report out, status 0.
report_case() {
    local name=$1
    shift
    run "$@" </dev/null >"$work/out"
    expect_case "$name" 0 "$work/report" "$work/nothing"
}

# The usual run under an environment changed by env(1) with these words.
env_case() {
    local name=$1
    shift
    timeout --kill-after=5 "$case_timeout" env "$@" "${program[@]}" </dev/null >"$work/out" 2>"$work/err"
    status=$?
    expect_case "$name" 0 "$work/report" "$work/nothing"
}

case $table in
report)
    bytes=$(wc -c <"$work/report")
    want_bytes=$([ "$c_library" = msvcrt ] && echo 149 || echo 144)
    if [ "$bytes" -ne "$want_bytes" ]; then
        echo "FAILED: the expected report is $bytes bytes, not $want_bytes"
        failures=$((failures + 1))
    fi
    report_case "no arguments: the report, byte for byte"
    ;;
arguments)
    report_case "several words" one two three
    report_case "option-like words" --help --version -
    report_case "an empty argument" ""
    report_case "bytes that are not UTF-8" $'\xff\xfe' $'\xce' $'\xc0\xaf'
    # Long, yet within the 32767 characters of a Windows command line.
    mapfile -t many < <(seq 5000)
    report_case "5000 arguments" "${many[@]}"
    ;;
input)
    run <&- >"$work/out"
    expect_case "standard input closed" 0 "$work/report" "$work/nothing"
    run </dev/null >"$work/out"
    expect_case "standard input is /dev/null" 0 "$work/report" "$work/nothing"
    # Opened for reading and writing, the fifo has a writer that never writes and never closes.
    mkfifo "$work/silent"
    exec {silent}<>"$work/silent"
    run <&"$silent" >"$work/out"
    expect_case "standard input is a pipe that never sends" 0 "$work/report" "$work/nothing"
    # A terminal that never sends, as a user's shell would leave it: a pseudo-terminal made by
    # script(1), whose own input is the same silent fifo.  Nothing may reach the terminal: the
    # report belongs on standard output.
    terminal_case="standard input is a terminal that never sends"
    printf -v command '%q ' "${program[@]}"
    on_terminal() {
        timeout --kill-after=5 "$case_timeout" env SHELL="$BASH" \
            "$SCRIPT" --quiet --return --command "$command >'$work/out' 2>'$work/err'" /dev/null \
            <&"$silent" >"$work/terminal" 2>&1
        status=$?
        differences 0 "$work/report" "$work/nothing"
        if [ -s "$work/terminal" ]; then
            problems+=("the terminal got: $(as_text "$work/terminal")")
        fi
    }
    if [ -z "${SCRIPT-}" ]; then
        skipped+=("$terminal_case: script is not installed (Debian package bsdutils)")
    else
        on_terminal
        refused=$(refusal "$work/terminal")
        if [ -n "$refused" ]; then
            skipped+=("$terminal_case: $refused")
        else
            verdict "$terminal_case"
        fi
    fi
    exec {silent}>&-
    ;;
environment)
    env_case "an empty environment" -i
    env_case "a Greek UTF-8 locale" LANG=el_GR.UTF-8 LC_ALL=el_GR.UTF-8
    env_case "a Greek 8-bit locale" LANG=el_GR.ISO-8859-7 LC_ALL=el_GR.ISO-8859-7
    env_case "the C locale" LANG=C LC_ALL=C
    env_case "a locale with other digits and separators" LC_ALL=ar_EG.UTF-8 LC_NUMERIC=de_DE.UTF-8
    ;;
failed_output)
    run </dev/null >/dev/full
    expect_case "standard output is /dev/full" 1 - "$work/no_space"
    if [ "$c_library" != msvcrt ]; then
        run </dev/null >&-
        expect_case "standard output closed" 1 - "$work/bad_descriptor"
    else
        echo "does not apply: standard output closed: a Windows process starts with its standard" \
            "handles in place, and the launcher reopens a closed one on /dev/null"
    fi
    # Some file systems report a failed write only when the file is closed.
    close_case="closing standard output fails"
    if [ "$c_library" = msvcrt ]; then
        echo "does not apply: $close_case: under wine, closing the program's handle makes no" \
            "close(2) of the file, so there is no system call to fail"
    elif [ -n "${CLOSE_ERROR_UNAVAILABLE-}" ]; then
        echo "does not apply: $close_case: $CLOSE_ERROR_UNAVAILABLE"
    elif [ -z "${STRACE-}" ]; then
        skipped+=("$close_case: strace is not installed (Debian package strace)")
    else
        # strace is told which file's close fails; only the program writes it.
        # shellcheck disable=SC2094
        timeout --kill-after=5 "$case_timeout" "$STRACE" -f -qq -o /dev/null -P "$work/out" \
            -e trace=close -e inject=close:error=EIO "${program[@]}" </dev/null >"$work/out" 2>"$work/err"
        status=$?
        refused=$(refusal "$work/err")
        if [ -n "$refused" ]; then
            skipped+=("$close_case: $refused")
        else
            expect_case "$close_case" 1 - "$work/io_error"
        fi
    fi
    ;;
*)
    echo "run_cases.sh: no table named '$table'" >&2
    exit 2
    ;;
esac

echo "$table: $cases cases, $failures failed, ${#skipped[@]} skipped"
[ "$cases" -gt 0 ] && [ "$failures" -eq 0 ] || exit 1
[ ${#skipped[@]} -eq 0 ] || skip "${skipped[@]}"
