#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Times the program, in its static build on musl and its dynamic build, against the floor
# (the cheapest process that can print the report, bench/floor.S), against a static musl
# program that does nothing (what the C library's own start-up and exit cost), and against
# what a user could run instead for the same bytes: cat(1) of a file and printf(1).  Each
# row is run in turn with the floor, pair after pair (bench/pairs.c), and its ratio to the
# floor is the median of the pairs' ratios.  Prints that ratio, the median time, the
# instructions each process executes (valgrind's callgrind, the same on every run) and the
# size of the stripped binary.  It asserts nothing.
#
# usage: bench/run.sh [PAIRS]   (default 3000; builds the presets default and
#                                linux-x86_64-static where needed)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-3000}

if ! command -v valgrind >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq && apt-get install -y -qq valgrind >/dev/null
    else
        echo "bench/run.sh: needs valgrind (Debian package valgrind)" >&2
        exit 1
    fi
fi

# shellcheck source=SCRIPTDIR/../tools/script.sh
source "$(dirname "$0")/../tools/script.sh"
make_work
cd "$source_dir"
for preset in default linux-x86_64-static; do
    [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" >/dev/null
    cmake --install "build/$preset" --prefix "$work/$preset" --strip >/dev/null
done
dynamic=$work/default/bin/temperature_report
static=$work/linux-x86_64-static/bin/temperature_report
floor=$work/floor
cc -nostdlib -static -s -Wa,-I,"$source_dir/tests" -o "$floor" bench/floor.S
empty=$work/empty
echo 'int main() { return 0; }' |
    g++ -specs=build/linux-x86_64-static/musl-static-pie.specs -O2 -s -x c++ -o "$empty" -
pairs_program=$work/pairs
cc -O2 -o "$pairs_program" bench/pairs.c
report=$work/report.txt
cp tests/expected_report.txt "$report"
# printf(1) gets the same five lines as its format, with \n for each line end.
format=$(sed 's/$/\\n/' "$report" | tr -d '\n')

for program in "$floor" "$static" "$dynamic"; do
    "$program" | cmp -s - "$report" || { echo "bench/run.sh: $program does not print the report" >&2; exit 1; }
done
/usr/bin/printf "$format" | cmp -s - "$report" || { echo "bench/run.sh: printf(1) differs" >&2; exit 1; }

# row DESCRIPTION BINARY COMMAND...: one line of the table.
row() {
    local description=$1 binary=$2 ratio time instructions
    shift 2
    read -r ratio _ time < <("$pairs_program" "$pairs" "$floor" -- "$@")
    instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    printf '| %s | %.2f | %d µs | %d | %d B |\n' "$description" "$ratio" "$time" \
        "$instructions" "$(stat -L -c %s "$binary")"
}

bytes=$(wc -c <"$report")
echo "Each process but the empty one prints the same $bytes bytes; $pairs pairs a row."
echo
echo "| process | × the floor | median time | instructions (callgrind) | stripped size |"
echo "|---|---|---|---|---|"
row "floor: one write(2) and exit, no C library" "$floor" "$floor"
row "temperature_report, static-pie on musl (the tarball)" "$static" "$static"
row "a program that does nothing, static-pie on musl" "$empty" "$empty"
row "temperature_report, dynamic on glibc (the .deb)" "$dynamic" "$dynamic"
row "cat of the same $bytes-byte file" "$(command -v cat)" cat "$report"
row "printf(1) of the same five lines" /usr/bin/printf /usr/bin/printf "$format"
