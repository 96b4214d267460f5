#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Installs the build as a package of each of its kinds installs it, and checks that each
# component installs the files its kind's list (tools/release_check/contents/) names and no
# other (a compressed one must decompress); a plain install must install the component
# "program" alone.  Every install goes below a fresh DESTDIR, with the prefix /usr.  The lists name
# the files as a package lays them out, below the prefix, with the notices of what the program
# embeds that the build lists in BUILD_DIR/embedded.txt; each is looked for where the
# build's folders put it, relative to the prefix or absolute, inside it or outside.  The
# installed program then runs the report.
#
# usage: check_install.sh CMAKE BUILD_DIR CONFIG REPORT C_LIBRARY BINDIR MANDIR DATAROOTDIR
#                         PROGRAM KIND... -- [LAUNCHER...]
#   BINDIR...  the build's CMAKE_INSTALL_BINDIR, CMAKE_INSTALL_MANDIR, CMAKE_INSTALL_DATAROOTDIR
#   PROGRAM    the program's file name, e.g. temperature_report
#   KIND     a kind of package that the build makes: deb, rpm, static, zip
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

cmake=$1 build_dir=$2 config=$3 report=$4 c_library=$5 program=$9
# folder DIR: the install folder DIR, absolute.
folder() {
    if [[ $1 == /* ]]; then realpath -ms "$1"; else realpath -ms "/usr/$1"; fi
}
bindir=$(folder "$6") mandir=$(folder "$7") datarootdir=$(folder "$8")
shift 9
kinds=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    kinds+=("$1")
    shift
done
[ "${1-}" = -- ] || { echo "check_install.sh: the launcher words must follow '--'" >&2; exit 2; }
shift
launcher=("$@")
make_work

# installed_at <LIST >PATHS: where the build installs the files of a list, as a package lays
# them out (laid_out), a file at the top in the prefix.
installed_at() {
    laid_out "$bindir" "$mandir" "$datarootdir" | sed 's|^\([^/]\)|/usr/\1|' | LC_ALL=C sort
}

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
    (cd "$root" && find . -type f -printf '/%P\n' | LC_ALL=C sort) >"$root.files"
    while read -r file; do
        if [[ $file == *.gz ]] && ! gzip -t "$root$file"; then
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

mapfile -t notices < <(build_notices "$build_dir")
install_into "$work/plain"
for kind in "${kinds[@]}"; do
    package_contents "$kind" program "${notices[@]}" | installed_at >"$work/list" || exit 2
    holds "a plain install, as the $kind package's program," "$work/list" "$work/plain.files"
    package_components "$kind" >"$work/components"
    while read -r component; do
        rm -rf "$work/component"
        install_into "$work/component" --component "$component"
        package_contents "$kind" "$component" "${notices[@]}" | installed_at >"$work/list"
        holds "the $kind package's component $component" "$work/list" "$work/component.files"
    done <"$work/components"
done

bash "$tests_dir/run_cases.sh" report "$report" "$c_library" "${launcher[@]}" "$work/plain$bindir/$program" ||
    status=1
exit "$status"
