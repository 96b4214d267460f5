#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Installs the build into a fresh prefix, checks that it installs the files named and no
# other (a compressed one must decompress), and runs the installed program.
#
# usage: check_install.sh CMAKE BUILD_DIR CONFIG REPORT C_LIBRARY PROGRAM [FILE...] -- [LAUNCHER...]
#   PROGRAM  the program's path below the prefix, e.g. bin/temperature_report
#   FILE     another file's path below the prefix
set -uo pipefail

cmake=$1 build_dir=$2 config=$3 report=$4 c_library=$5 program=$6
shift 6
files=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    files+=("$1")
    shift
done
[ "${1-}" = -- ] || { echo "check_install.sh: the launcher words must follow '--'" >&2; exit 2; }
shift
launcher=("$@")
program=${program#./}
here=$(dirname "$0")

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build_dir" --config "$config" --prefix "$prefix" || exit 1
status=0
for file in "$program" "${files[@]}"; do
    if [ ! -f "$prefix/$file" ]; then
        echo "FAILED: does not install $file"
        status=1
    elif [[ $file == *.gz ]] && ! gzip -t "$prefix/$file"; then
        echo "FAILED: installs $file, which does not decompress"
        status=1
    else
        echo "ok: installs $file"
    fi
done
unexpected=$(cd "$prefix" && find . -type f -printf '%P\n' | grep -vxF -f <(printf '%s\n' "$program" "${files[@]}"))
if [ -n "$unexpected" ]; then
    echo "FAILED: installs files it should not: ${unexpected//$'\n'/ }"
    status=1
fi
bash "$here/run_cases.sh" report "$report" "$c_library" "${launcher[@]}" "$prefix/$program" || status=1
exit "$status"
