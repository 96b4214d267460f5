#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Times the installed program against the two things a user could run instead for the same
# bytes, cat(1) of a file and printf(1), and counts the instructions each one executes.
# It prints figures; it asserts nothing.
#
# usage: bench/run.sh [BUILD_DIR]   (default: build/default, configured and built if needed)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/default}

for tool in hyperfine valgrind; do
    if ! command -v "$tool" >/dev/null; then
        if [ "$(id -u)" -eq 0 ]; then
            apt-get update -qq && apt-get install -y -qq "$tool" >/dev/null
        else
            echo "bench/run.sh: needs $tool (Debian package $tool)" >&2
            exit 1
        fi
    fi
done

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake --preset default -S "$source_dir" >/dev/null
fi
cmake --build "$build_dir" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/temperature_report
report=$work/report.txt
cp "$source_dir/tests/expected_report.txt" "$report"
# printf(1) gets the same five lines as its format, with \n for each line end.
format=$(sed 's/$/\\n/' "$report" | tr -d '\n')
printf_command="printf '$format'"

"$program" | cmp -s - "$report" || { echo "bench/run.sh: the program's output is not the report" >&2; exit 1; }

hyperfine --shell=none --warmup 50 --min-runs 500 --export-csv "$work/times.csv" \
    --command-name temperature_report "$program" \
    --command-name cat "cat $report" \
    --command-name printf "$printf_command"

echo
echo "Mean wall time per run, and how many times longer each alternative takes:"
awk -F, 'NR > 1 { mean[$1] = $2 }
    END {
        printf "  %-20s %9.1f µs\n", "temperature_report", mean["temperature_report"] * 1e6
        printf "  %-20s %9.1f µs   %.2f x\n", "cat", mean["cat"] * 1e6, mean["cat"] / mean["temperature_report"]
        printf "  %-20s %9.1f µs   %.2f x\n", "printf", mean["printf"] * 1e6, mean["printf"] / mean["temperature_report"]
    }' "$work/times.csv"

# Instructions executed, counted by callgrind: the same on every run of the same binaries.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
echo
echo "Instructions executed (callgrind), from the first instruction to exit:"
printf '  %-20s %12s\n' temperature_report "$(instructions "$program")"
printf '  %-20s %12s\n' cat "$(instructions cat "$report")"
printf '  %-20s %12s\n' printf "$(instructions printf "$format")"
