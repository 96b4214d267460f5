#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed program.
#
# usage: check_install.sh CMAKE BUILD_DIR CONFIG REPORT PLATFORM PROGRAM MANUAL [LAUNCHER...]
#   PROGRAM  the program's path below the prefix, e.g. bin/temperature_report
#   MANUAL   the manual page's path below the prefix, or '-' where none is installed
set -uo pipefail

cmake=$1 build_dir=$2 config=$3 report=$4 platform=$5 program=$6 manual=$7
shift 7
launcher=("$@")
here=$(dirname "$0")

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build_dir" --config "$config" --prefix "$prefix" || exit 1
status=0
for file in "$program" "$manual"; do
    [ "$file" = - ] && continue
    if [ -f "$prefix/$file" ]; then
        echo "ok: installs $file"
    else
        echo "FAILED: does not install $file"
        status=1
    fi
done
bash "$here/run_cases.sh" report "$report" "$platform" "${launcher[@]}" "$prefix/$program" || status=1
exit "$status"
