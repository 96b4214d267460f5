#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks a release folder, as tools/release.sh makes it or as it was downloaded: its
# checksums (SHA256SUMS and the .buildinfo's), that it holds the files that targets.txt says
# a release has and nothing else, and each download: its file list (tests/contents/), lintian
# and rpmlint with the project's settings, the hardening of the programs, and each program,
# unpacked or installed, run under its runner through the suite's tables of cases.  Each
# failure names the file and says why; the status is 1 if any check failed.
#
# usage: tools/check_release.sh DIR
# It needs the Debian packages that packages.txt gives the check, and each target's runner
# and reader of the Windows version resource (tools/packages.sh); a check that cannot run
# for a missing tool fails, naming it.  Reads DIR; writes only its own temporary folder.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=SCRIPTDIR/targets.sh
source "$root/tools/targets.sh"
# shellcheck source=SCRIPTDIR/../tests/lib.sh
source "$root/tests/lib.sh"
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: tools/check_release.sh DIR" >&2
    exit 2
fi
dist=$(realpath "$1")
make_work
# What the checkers leave in TMPDIR (lintian's caches) goes with the check's own folder.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
export LC_ALL=C
report=$root/tests/expected_report.txt
failures=0

# failed FILE REASON...: FILE fails the check, for REASON; passed FILE WHAT...: it holds.
failed() {
    echo "FAILED: $1: ${*:2}"
    failures=$((failures + 1))
}
passed() {
    echo "ok: $1: ${*:2}"
}

# holds_exactly FILE KIND LISTED: the sorted file list LISTED of FILE, a package of KIND, must
# be the list of its kind.
holds_exactly() {
    package_contents "$2" >"$work/expected"
    if diff "$work/expected" "$3" >"$work/diff"; then
        passed "$1" "holds $(paste -sd ' ' "$work/expected")"
    else
        failed "$1" "holds other files than a $2 package (< missing, > unexpected):" \
            "$(sed 's/^/    /' "$work/diff")"
    fi
}

# runs_cases FILE C_LIBRARY RUNNER PROGRAM: the program of FILE passes the suite's tables.
runs_cases() {
    local file=$1 c_library=$2 runner=$3 program=$4 table runner_words=()
    if [ "$c_library" = msvcrt ]; then
        runner_words=("${wine[@]}" "$runner")
    elif [ -n "$runner" ]; then
        runner_words=("$runner")
    fi
    for table in report arguments input environment failed_output; do
        if STRACE=$(command -v strace) SCRIPT=$(command -v script) \
            bash "$root/tests/run_cases.sh" "$table" "$report" "$c_library" \
            "${runner_words[@]}" "$program" >"$work/cases" 2>&1; then
            passed "$file" "$(tail -1 "$work/cases")"
        else
            failed "$file" "the program fails the cases of '$table':" "$(sed 's/^/    /' "$work/cases")"
        fi
    done
}

# without_problems FILE TOOL REPORT: the report of a checker (lintian, rpmlint) of FILE shows
# no error and no warning.
without_problems() {
    if grep -Eq '(^|: )[EW]: ' "$3"; then
        failed "$1" "$2 reports:" "$(grep -E '(^|: )[EW]: ' "$3" | sed 's/^/    /')"
    else
        passed "$1" "$2 reports no error and no warning"
    fi
}

# hardened FILE PROGRAM: hardening-check finds PIE, fortified functions, RELRO and immediate
# binding.  A stack protector shows only in functions with a local array, and this program
# has none; control-flow protection shows only where every object is marked, and Debian 12's
# C start files are not.  Both flags are given (cmake/modules/hardening.cmake).
hardened() {
    if hardening-check --nostackprotector --nocfprotection "$2" >"$work/hardening" 2>&1; then
        passed "$1" "hardening-check: $(grep -c ': yes' "$work/hardening") properties hold"
    else
        failed "$1" "hardening-check:" "$(sed 's/^/    /' "$work/hardening")"
    fi
}

check_static() {
    local file=$1 folder=${1%.tar.gz} binary description
    mkdir "$work/$folder"
    tar -xzf "$dist/$file" -C "$work/$folder" || { failed "$file" "does not unpack"; return; }
    (cd "$work/$folder" && find . -type f | sed "s|^\./$folder/||" | LC_ALL=C sort) >"$work/listed"
    holds_exactly "$file" static "$work/listed"
    binary=$work/$folder/$folder/bin/temperature_report
    [ -f "$binary" ] || return
    description=$(file "$binary")
    if [[ $description == *"static-pie linked"* && $description == *", stripped"* ]]; then
        passed "$file" "a stripped static-pie program"
    else
        failed "$file" "the program is not a stripped static-pie executable: $description"
    fi
    if grep -qaE 'GLIBC|glibc' "$binary"; then
        failed "$file" "the program holds parts of glibc"
    fi
    runs_cases "$file" musl "$runner" "$binary"
}

check_deb() {
    local file=$1 depends tree=$work/deb-$target_debian
    lintian --pedantic --info "$dist/$file" >"$work/lintian" 2>&1
    without_problems "$file" lintian "$work/lintian"
    [ "$(dpkg-deb --field "$dist/$file" Architecture)" = "$target_debian" ] ||
        failed "$file" "its architecture is not $target_debian"
    depends=$(dpkg-deb --field "$dist/$file" Depends)
    if [[ $depends =~ ^libc6(\ \(\>=\ [0-9.]+\))?$ ]]; then
        passed "$file" "depends on the C library alone: $depends"
    else
        failed "$file" "depends on more than the C library: $depends"
    fi
    dpkg-deb --contents "$dist/$file" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./usr/||' |
        LC_ALL=C sort >"$work/listed"
    holds_exactly "$file" deb "$work/listed"
    dpkg-deb --extract "$dist/$file" "$tree" || { failed "$file" "does not unpack"; return; }
    hardened "$file" "$tree/usr/bin/temperature_report"
    runs_cases "$file" glibc "$runner" "$tree/usr/bin/temperature_report"
}

check_rpm() {
    local file=$1 requires changelog tree=$work/rpm-$target_rpm
    rpmlint --config "$root/tests/rpmlint.toml" "$dist/$file" >"$work/rpmlint" 2>&1
    without_problems "$file" rpmlint "$work/rpmlint"
    [ "$(rpm -qp --queryformat '%{ARCH} %{LICENSE}' "$dist/$file")" = "$target_rpm MIT" ] ||
        failed "$file" "its architecture and licence are not '$target_rpm MIT'"
    requires=$(rpm -qp --requires "$dist/$file" | grep -v '^rpmlib(')
    if grep -vqE '^(libc\.so\.6\(.*\)(\(64bit\))?|rtld\(GNU_HASH\))$' <<<"$requires"; then
        failed "$file" "requires more than the C library: ${requires//$'\n'/, }"
    else
        passed "$file" "requires the C library alone: ${requires//$'\n'/, }"
    fi
    changelog=$(rpm -qp --changelog "$dist/$file")
    grep -q -- "- $version-1\$" <<<"$changelog" ||
        failed "$file" "its changelog has no entry for $version-1"
    # The files alone, not the folders the package owns.
    rpm -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES}\n]' "$dist/$file" |
        awk '$1 !~ /^d/ { print $2 }' | sed 's|^/usr/||' | LC_ALL=C sort >"$work/listed"
    holds_exactly "$file" rpm "$work/listed"
    mkdir "$tree"
    if ! rpm --root "$tree" --initdb || ! rpm --root "$tree" --install --nodeps --ignorearch "$dist/$file"; then
        failed "$file" "does not install with rpm --root"
        return
    fi
    hardened "$file" "$tree/usr/bin/temperature_report"
    runs_cases "$file" glibc "$runner" "$tree/usr/bin/temperature_report"
}

check_zip() {
    local file=$1 folder=${1%.zip} exe
    mkdir "$work/$folder"
    (cd "$work/$folder" && cmake -E tar xf "$dist/$file") || { failed "$file" "does not unpack"; return; }
    (cd "$work/$folder" && find . -type f | sed "s|^\./$folder/||" | LC_ALL=C sort) >"$work/listed"
    holds_exactly "$file" zip "$work/listed"
    exe=$work/$folder/$folder/temperature_report.exe
    [ -f "$exe" ] || return
    if bash "$root/tests/check_version_resource.sh" "$target_triple-windres" "$exe" "$version" \
        >"$work/resource" 2>&1; then
        passed "$file" "the version resource says $version"
    else
        failed "$file" "the version resource:" "$(sed 's/^/    /' "$work/resource")"
    fi
    runs_cases "$file" msvcrt "$runner" "$exe"
}

# check_msi FILE: the installer installs, upgrades, refuses a downgrade and uninstalls under
# wine, each in a prefix of its own.
check_msi() {
    if bash "$root/tests/check_msi.sh" "$dist/$1" "$report" >"$work/msi" 2>&1; then
        passed "$1" "$(grep -c '^ok: ' "$work/msi") checks under wine hold: $(grep '^ok: ' "$work/msi" |
            sed 's/^ok: //' | paste -sd ';' | sed 's/;/; /g')"
    else
        failed "$1" "under wine:" "$(sed 's/^/    /' "$work/msi")"
    fi
}

echo "== The tools of the check"
needed="$(work_packages check), $(all_target_packages check)"
if dpkg-checkbuilddeps -d "$needed" /dev/null >/dev/null 2>"$work/unmet"; then
    passed "this machine" "has the packages of the check: $needed"
else
    failed "this machine" "lacks packages of the check:" \
        "$(sed -n 's/.*Unmet build dependencies: //p' "$work/unmet"); install them with:" \
        "sudo apt-get satisfy '$needed'"
fi

echo "== The checksums"
if [ ! -f "$dist/SHA256SUMS" ]; then
    failed SHA256SUMS "is missing"
else
    while read -r sum name; do
        name=${name#\*}
        if [ ! -f "$dist/$name" ]; then
            failed "$name" "is in SHA256SUMS, but not in $dist"
        elif [ "$(sha256sum <"$dist/$name" | cut -d' ' -f1)" != "$sum" ]; then
            failed "$name" "its SHA-256 checksum is not the one SHA256SUMS gives"
        fi
    done <"$dist/SHA256SUMS"
fi
buildinfos=("$dist"/*.buildinfo)
if [ ! -f "${buildinfos[0]}" ] || [ ${#buildinfos[@]} -ne 1 ]; then
    failed "$dist" "holds no .buildinfo, or more than one"
    exit 1
fi
buildinfo=$(basename "${buildinfos[0]}")
version=$(sed -n 's/^Version: //p' "$dist/$buildinfo")
sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]*\) \([0-9]*\) \(.*\)/\1 \2 \3/p' "$dist/$buildinfo" \
    >"$work/recorded"
while read -r sum size name; do
    if [ ! -f "$dist/$name" ]; then
        failed "$name" "is in $buildinfo, but not in $dist"
    elif [ "$(sha256sum <"$dist/$name" | cut -d' ' -f1) $(stat -c %s "$dist/$name")" != "$sum $size" ]; then
        failed "$name" "its checksum or size is not the one $buildinfo gives"
    fi
done <"$work/recorded"
if grep -q / "$dist/$buildinfo"; then
    failed "$buildinfo" "names a path: $(grep / "$dist/$buildinfo" | head -1)"
fi
[ $failures -gt 0 ] || passed "$dist" "SHA256SUMS and $buildinfo hold"

echo "== The files of a release of $version"
{
    echo "temperature_report-$version.tar.gz"
    echo "$buildinfo"
    echo SHA256SUMS
    for name in $(target_names); do
        target_files "$name" "$version"
    done
} | LC_ALL=C sort >"$work/release-files"
(cd "$dist" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort) >"$work/dist-files"
while read -r name; do
    failed "$name" "is missing"
done < <(comm -23 "$work/release-files" "$work/dist-files")
while read -r name; do
    failed "$name" "is no file of a release"
done < <(comm -13 "$work/release-files" "$work/dist-files")
grep -vxF -e SHA256SUMS -e "$buildinfo" "$work/release-files" | while read -r name; do
    grep -q " $name\$" "$work/recorded" || echo "$name"
done >"$work/unrecorded"
while read -r name; do
    failed "$name" "is not in $buildinfo"
done <"$work/unrecorded"

# The toolchain the record must name: the g++ and binutils of each Linux target, as the build
# calls them.
sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ :]*\).* (= .*/\1/p' "$dist/$buildinfo" >"$work/recorded-packages"
for name in $(target_names); do
    target_row "$name"
    [ "$target_system" = linux ] || continue
    if [ "$target_arch" = "$(uname -m)" ]; then
        packages=(g++ binutils)
    else
        packages=("g++-$target_triple" "binutils-${target_triple//_/-}")
    fi
    for package in "${packages[@]}"; do
        grep -qxF "$package" "$work/recorded-packages" ||
            failed "$buildinfo" "does not list $package, which builds $name"
    done
done

source_archive=temperature_report-$version.tar.gz
if [ -f "$dist/$source_archive" ]; then
    tar -tzf "$dist/$source_archive" >"$work/source-files"
    if grep -qE '(^|/)\.git(/|$)' "$work/source-files"; then
        failed "$source_archive" "holds .git"
    elif ! grep -qx "temperature_report-$version/CMakeLists.txt" "$work/source-files"; then
        failed "$source_archive" "holds no temperature_report-$version/CMakeLists.txt"
    else
        passed "$source_archive" "the source in one folder, without .git"
    fi
fi

# Windows programs run in a wine prefix of their own, made before the first, under one
# wineserver that lasts the whole check, as in the suite (tests/wine_prefix.sh).
wine=(env WINEPREFIX="$work/wineprefix" WINEDEBUG=-all)
wine_started=''
start_wine() {
    [ -z "$wine_started" ] || return 0
    wine_started=1
    bash "$root/tests/wine_prefix.sh" start "$work/wineprefix" /usr/lib/wine/wineserver "$runner" \
        >"$work/wine" 2>&1 || failed "$work/wineprefix" "wine does not start: $(cat "$work/wine")"
}
stop_wine() {
    [ -z "$wine_started" ] || bash "$root/tests/wine_prefix.sh" kill "$work/wineprefix" /usr/lib/wine/wineserver
    wine_started=''
}
on_exit stop_wine

for name in $(target_names); do
    target_row "$name"
    if ! runner=$(target_runner_command "$name"); then
        failed "$name" "cannot run its programs here: $target_runner is not installed"
        continue
    fi
    [ "$target_system" != windows ] || start_wine
    while read -r file; do
        [ -f "$dist/$file" ] || continue
        echo "== $file"
        case $file in
        *.deb) check_deb "$file" ;;
        *.rpm) check_rpm "$file" ;;
        *.zip) check_zip "$file" ;;
        *.msi) check_msi "$file" ;;
        *.tar.gz) check_static "$file" ;;
        esac
    done < <(target_files "$name" "$version")
done
stop_wine

if [ "$failures" -gt 0 ]; then
    echo "$dist: $failures checks failed"
    exit 1
fi
echo "$dist: every check holds"
