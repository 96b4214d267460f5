#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Times the program, in its dynamic build and its static build, against the floor (the
# cheapest process that can print the report, bench/floor.S), against a static C program
# that does nothing (what the C library's own start-up and exit cost), and against what a
# user could run instead for the same bytes: cat(1) of a file and printf(1).  Prints each
# command's mean time, its ratio to the floor and the instructions it executes.  It asserts
# nothing.
#
# usage: bench/run.sh   (builds the presets default and linux-static where needed)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)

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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source_dir"
for preset in default linux-static; do
    [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" >/dev/null
    cmake --install "build/$preset" --prefix "$work/$preset" --strip >/dev/null
done
dynamic=$work/default/bin/temperature_report
static=$work/linux-static/bin/temperature_report
floor=$work/floor
cc -nostdlib -static -Wa,-I,"$source_dir/tests" -o "$floor" bench/floor.S
empty=$work/empty
echo 'int main(void) { return 0; }' | cc -O2 -static-pie -x c -o "$empty" -
report=$work/report.txt
cp tests/expected_report.txt "$report"
# printf(1) gets the same five lines as its format, with \n for each line end.
format=$(sed 's/$/\\n/' "$report" | tr -d '\n')

for program in "$floor" "$static" "$dynamic"; do
    "$program" | cmp -s - "$report" || { echo "bench/run.sh: $program does not print the report" >&2; exit 1; }
done

names=(floor empty static dynamic cat printf)
commands=("$floor" "$empty" "$static" "$dynamic" "cat $report" "printf '$format'")
hyperfine_arguments=()
for i in "${!names[@]}"; do
    hyperfine_arguments+=(--command-name "${names[$i]}" "${commands[$i]}")
done
hyperfine --shell=none --warmup 100 --min-runs 1500 --export-csv "$work/times.csv" \
    "${hyperfine_arguments[@]}" >&2

# Instructions executed, counted by callgrind: the same on every run of the same binaries.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
{
    instructions "$floor"
    instructions "$empty"
    instructions "$static"
    instructions "$dynamic"
    instructions cat "$report"
    instructions printf "$format"
} >"$work/instructions"

echo
echo "Each process but the empty one prints the same 144 bytes; times are hyperfine's means."
echo
echo "| command | mean time | × the floor | instructions (callgrind) |"
echo "|---|---|---|---|"
awk -F, -v names="${names[*]}" '
    FILENAME == ARGV[1] { if (FNR > 1) mean[$1] = $2; next }
    { count[++n] = $1 }
    END {
        split(names, order, " ")
        descriptions["floor"] = "floor: one write(2) and exit, no C library"
        descriptions["empty"] = "a C program that does nothing, static-pie"
        descriptions["static"] = "temperature_report, static-pie"
        descriptions["dynamic"] = "temperature_report, dynamic (the .deb)"
        descriptions["cat"] = "cat of the same 144-byte file"
        descriptions["printf"] = "printf(1) of the same five lines"
        for (i = 1; i <= n; i++) {
            name = order[i]
            printf "| %s | %.0f µs | %.2f | %d |\n", descriptions[name], mean[name] * 1e6,
                mean[name] / mean["floor"], count[i]
        }
    }' "$work/times.csv" "$work/instructions"
