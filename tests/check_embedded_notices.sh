#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Runs cmake/scripts/embedded_notices.cmake on link maps written here: a start file the
# linker loaded and an archive it took a member of give their packages and those packages'
# copyright files; a shared library, the program's own object and an archive that gave no
# member give none; a file that no package owns, and a map that names nothing of this
# machine, stop it, saying so.  The files are those of libc6-dev, libc6, libgcc and
# libstdc++ for this machine's architecture, which Debian's g++ brings.
#
# usage: check_embedded_notices.sh CMAKE SCRIPT
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

cmake=$1 script=$2
make_work
command -v dpkg-query >/dev/null || skip "dpkg-query is not installed (Debian package dpkg)"
# The packages of this machine's own architecture: a foreign one may be installed beside it.
native=$(dpkg --print-architecture)
# owned PACKAGE FILE: "PACKAGE:ARCH: PATH" of the file named FILE of the package PACKAGE (a
# name, or the start of one) for this machine's architecture.
owned() {
    dpkg-query -S "*/$2" 2>/dev/null | grep -m1 "^$1[^:]*:$native: "
}
start_file=$(owned libc6-dev crti.o) archive=$(owned libgcc- libgcc.a)
unused_archive=$(owned 'libstdc++-' 'libstdc++.a') shared=$(owned libc6 libc.so.6)
if [ -z "$start_file" ] || [ -z "$archive" ] || [ -z "$unused_archive" ] || [ -z "$shared" ]; then
    skip "g++ is not installed (Debian package g++)"
fi
owners=$(printf '%s\n' "${start_file%%: *}" "${archive%%: *}" | LC_ALL=C sort)
names=("${start_file%%:*}" "${archive%%:*}")
start_file=${start_file#*: } archive=${archive#*: } unused_archive=${unused_archive#*: } shared=${shared#*: }

# notices MAP: the script run on MAP, into $work/out; its status.
notices() {
    rm -rf "$work/out" && mkdir "$work/out"
    "$cmake" -DMAP="$1" -DEMBEDDED="$work/out/embedded.txt" -DNOTICES="$work/out/notices" \
        -P "$script" >"$work/out/log" 2>&1
}

cat >"$work/linked.map" <<MAP
Archive member included to satisfy reference by file (symbol)

$archive(_muldi3.o)
                              CMakeFiles/temperature_report.dir/src/temperature_report.cpp.o (__muldi3)

Discarded input sections

LOAD $start_file
LOAD CMakeFiles/temperature_report.dir/src/temperature_report.cpp.o
LOAD $shared
LOAD $unused_archive
LOAD linker stubs
MAP
if notices "$work/linked.map" && [ "$(cat "$work/out/embedded.txt")" = "$owners" ] &&
    [ "$(cd "$work/out/notices" && printf '%s\n' *)" = "$(printf '%s.copyright\n' "${names[@]}" | LC_ALL=C sort)" ] &&
    cmp -s "$work/out/notices/${names[0]}.copyright" "/usr/share/doc/${names[0]}/copyright" &&
    cmp -s "$work/out/notices/${names[1]}.copyright" "/usr/share/doc/${names[1]}/copyright"; then
    echo "ok: a start file and an archive's member give $(paste -sd ' ' <<<"$owners") and their copyright files, and nothing else"
else
    echo "FAILED: the map gave: $(paste -sd ' ' "$work/out/embedded.txt" 2>/dev/null), notices:" \
        "$(cd "$work/out/notices" 2>/dev/null && echo *); $(tail -3 "$work/out/log")"
    status=1
fi

touch "$work/own.o"
printf 'LOAD %s\nLOAD %s\n' "$start_file" "$work/own.o" >"$work/unowned.map"
printf 'LOAD %s\nLOAD %s\n' "$shared" "$unused_archive" >"$work/nothing.map"
for case in "unowned|a file that no package owns|files that no package owns: .*$work/own.o" \
    "nothing|a map of nothing this machine's|names no file of this machine"; do
    IFS='|' read -r map what said <<<"$case"
    if ! notices "$work/$map.map" && grep -Eq "$said" <(tr -s ' \n' ' ' <"$work/out/log") &&
        [ ! -e "$work/out/embedded.txt" ]; then
        echo "ok: $what stops it, saying so"
    else
        echo "FAILED: $what: $(tail -3 "$work/out/log")"
        status=1
    fi
done
exit "$status"
