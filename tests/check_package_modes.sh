#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Makes the build's packages under the umask 077, which a builder may well have, and checks
# every entry of each: folders 0755, and each file the mode that the list of its kind of
# package (tools/release_check/contents/) gives it, as whatever umask made them; {notice} in
# a list stands for each notice of what the program embeds, as the build's embedded.txt
# (beside CPACK_CONFIG) lists the packages.  Each list's paths are laid out in the build's
# install folders, relative to the prefix or absolute.
#
# usage: check_package_modes.sh CPACK CPACK_CONFIG BINDIR MANDIR DATAROOTDIR
#   BINDIR...  the build's CMAKE_INSTALL_BINDIR, CMAKE_INSTALL_MANDIR, CMAKE_INSTALL_DATAROOTDIR
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

cpack=$1 config=$2 bindir=$3 mandir=$4 datarootdir=$5
make_work
notices=$(build_notices "$(dirname "$config")" | paste -sd ' ')
umask 077
if ! "$cpack" --config "$config" -B "$work/packages" >"$work/cpack.log" 2>&1; then
    if grep -q 'dpkg-shlibdeps' "$work/cpack.log" && ! command -v dpkg-shlibdeps >/dev/null; then
        skip "the Debian package needs dpkg-shlibdeps (Debian package dpkg-dev)"
    fi
    echo "FAILED: cpack failed:"
    cat "$work/cpack.log"
    exit 1
fi

# entries PACKAGE: the package's entries, one a line: the mode as ls shows it, and the name.
entries() {
    case $1 in
    *.deb) dpkg-deb --fsys-tarfile "$1" | tar -tvf - | awk '{ print $1, $NF }' ;;
    *.rpm) rpm -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES}\n]' "$1" ;;
    *.tar.gz | *.zip) "$(dirname "$cpack")/cmake" -E tar tvf "$1" | awk '{ print $1, $NF }' ;;
    esac
}

checked=0
for package in "$work/packages"/*.deb "$work/packages"/*.rpm "$work/packages"/*.tar.gz \
    "$work/packages"/*.zip; do
    [ -f "$package" ] || continue
    checked=$((checked + 1))
    case $package in
    *.deb) kind=deb ;;
    *.rpm) kind=rpm ;;
    *.tar.gz) kind=static ;;
    *.zip) kind=zip ;;
    esac
    entries "$package" >"$work/entries" || { echo "FAILED: cannot list ${package##*/}"; status=1; continue; }
    # The list's paths where this build puts them, an absolute one without its first /, as
    # each entry's name is matched by its end.
    while read -r component path mode; do
        echo "$component $(laid_out "$bindir" "$mandir" "$datarootdir" <<<"$path" | sed 's|^/||') $mode"
    done <"$tests_dir/../tools/release_check/contents/$kind.txt" >"$work/contents"
    # A file's mode is that of the listed file its name ends with.
    awk '
        FNR == NR {
            count = $2 ~ /\{notice\}/ ? split(notices, notice, " ") : split($2, notice, " ")
            for (i = 1; i <= count; i++) {
                name = $2
                sub(/\{notice\}/, notice[i], name)
                want[name] = ($3 == "0755") ? "-rwxr-xr-x" : "-rw-r--r--"
            }
            next
        }
        $1 ~ /^d/ { if ($1 != "drwxr-xr-x") print "    " $2 " is " $1 ", not drwxr-xr-x"; next }
        {
            mode = ""
            for (name in want) if ($2 == name || substr($2, length($2) - length(name)) == "/" name) mode = want[name]
            if (mode == "") print "    " $2 " is no file of a " kind " package"
            else if ($1 != mode) print "    " $2 " is " $1 ", not " mode
        }' kind="$kind" notices="$notices" "$work/contents" "$work/entries" >"$work/wrong"
    if [ -s "$work/wrong" ]; then
        echo "FAILED: ${package##*/}, made under umask 077:"
        cat "$work/wrong"
        status=1
    else
        echo "ok: ${package##*/}, made under umask 077: $(wc -l <"$work/entries") entries at 0755 and 0644"
    fi
done
[ "$checked" -gt 0 ] || { echo "FAILED: cpack made no package"; status=1; }
exit "$status"
