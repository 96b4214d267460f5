#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Installs the build as a package of each of its kinds installs it, and checks that each
# component installs the files its kind's list (tests/contents/) names and no other (a
# compressed one must decompress); a plain install must install the component "program"
# alone.  Every install goes below a fresh DESTDIR, with the prefix /usr, so that a folder
# given as an absolute path (CMAKE_INSTALL_MANDIR=/usr/share/man) stays below it too.  The
# installed program then runs the report.
#
# usage: check_install.sh CMAKE BUILD_DIR CONFIG REPORT C_LIBRARY PROGRAM KIND... -- [LAUNCHER...]
#   PROGRAM  the program's path below the prefix, e.g. bin/temperature_report
#   KIND     a kind of package that the build makes: deb, rpm, static, zip
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

cmake=$1 build_dir=$2 config=$3 report=$4 c_library=$5 program=$6
shift 6
kinds=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    kinds+=("$1")
    shift
done
[ "${1-}" = -- ] || { echo "check_install.sh: the launcher words must follow '--'" >&2; exit 2; }
shift
launcher=("$@")
program=${program#./}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# install_into ROOT [--component NAME]: installs below ROOT, and lists the files it installed,
# below the prefix, in ROOT.files.
install_into() {
    local root=$1 file
    shift
    if ! DESTDIR=$root "$cmake" --install "$build_dir" --config "$config" --prefix /usr "$@" \
        >"$work/log" 2>&1; then
        echo "FAILED: the install ($*) failed:"
        cat "$work/log"
        exit 1
    fi
    (cd "$root" && find . -type f -printf '%P\n' | sed 's|^usr/||' | LC_ALL=C sort) >"$root.files"
    while read -r file; do
        if [[ $file == *.gz ]] && ! gzip -t "$root/usr/$file"; then
            echo "FAILED: installs $file, which does not decompress"
            status=1
        fi
    done <"$root.files"
}

# holds WHAT LIST FILES: WHAT must install exactly the files of LIST, which FILES lists.
holds() {
    if diff "$2" "$3" >"$work/diff"; then
        echo "ok: $1 installs $(paste -sd ' ' "$2")"
    else
        echo "FAILED: $1 installs other files than $(paste -sd ' ' "$2") (< missing, > unexpected):"
        cat "$work/diff"
        status=1
    fi
}

install_into "$work/plain"
for kind in "${kinds[@]}"; do
    package_contents "$kind" program >"$work/list" || exit 2
    holds "a plain install, as the $kind package's program," "$work/list" "$work/plain.files"
    awk '$1 != "program" { print $1 }' "$tests_dir/contents/$kind.txt" | sort -u >"$work/components"
    while read -r component; do
        rm -rf "$work/component"
        install_into "$work/component" --component "$component"
        package_contents "$kind" "$component" >"$work/list"
        holds "the $kind package's component $component" "$work/list" "$work/component.files"
    done <"$work/components"
done

bash "$tests_dir/run_cases.sh" report "$report" "$c_library" "${launcher[@]}" "$work/plain/usr/$program" ||
    status=1
exit "$status"
