#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks a release folder, as tools/release.sh makes it or as it was downloaded:
#   - its records: SHA256SUMS lists every file of the release once and nothing else, each of
#     the .buildinfo's checksum sections agrees with the files, its other fields are those
#     of a release's record (tools/release_check/records.py), and the folder holds the files
#     that targets.txt gives a release and nothing else;
#   - each archive (.tar.gz, .zip, .deb, .rpm), judged member by member before anything of it
#     is written (tools/release_check/unpack.py): regular files and folders alone, inside its
#     folder, owned by root, 0755 for the program and folders and 0644 for the rest;
#   - what each file says it is: the release's version wherever a download carries one, the
#     source archive's commit, each program's machine read from its headers; LICENSE and
#     README.md byte for byte the source archive's, the manual page made from it as the build
#     makes it (manual_page.py), and with --repository the source archive what git archive
#     makes; each program's program headers and dynamic entries, or imports and sections,
#     each .deb's control part, each RPM's header and each MSI's tables, streams and cabinet,
#     held to those of the release's (tools/release_check/programs.py, deb.py,
#     rpm_package.py, msi.py);
#   - each download: its files and their modes (tools/release_check/contents.py), lintian and
#     rpmlint with the project's settings, the hardening of the programs, and each program,
#     unpacked or installed, run under its runner through the suite's tables of cases; the
#     notices of what each tarball's, zip's and installer's program embeds, each byte for byte
#     its package's copyright file where this machine has the package at the .buildinfo's
#     version;
#   - the bill of materials, valid CycloneDX 1.6 (tools/release_check/cyclonedx/, which npm ci
#     installs there from its lockfile) and what the release's files give
#     (tools/release_check/sbom.py), each notice there for each package that a program
#     embeds; the provenance, what the release's files give (provenance.py).
# The check judges a copy of DIR's files, made when it begins.  No program of a download runs
# outside a sandbox (tools/release_check/sandbox.py): the programs, wine and the installers
# under it, the RPM packages' install (without their scripts) and the rebuild.  Where no
# sandbox can be made, they do not run, and the check fails, saying so.
# Each failure is one line, "FAILED: FILE: reason"; the status is 1 if any check failed.
#
# A signed release (tools/sign_release.sh) also holds each file's detached signature,
# FILE.sig, and SHA256SUMS.asc; each detached signature must be the one its file carries.
#
# usage: tools/check_release.sh [--rebuild] [--repository REPOSITORY] [--not-before DATE] [--only FILE]...
#                [--keyring KEYRING [--signers N] [--ca CA.pem [--certs CERTS.pem] [--tsa-ca TSA.pem]]] DIR
#   --repository  compares the source archive byte for byte with what git archive makes, as
#              the release makes it, of the .buildinfo's Git-Commit in REPOSITORY, a clone of
#              the project.  Without it (and without --rebuild, which makes the downloads
#              from the source archive), the downloads are tied to the archive alone, and the
#              check's last lines say so.
#   --rebuild  then also makes the release again from its own source archive, with the
#              tools/release.sh that archive holds (and a signed release's signatures), in a
#              sandbox with no network whose one writable folder is the rebuild's, and
#              compares every file byte for byte; where one differs, it names the packages of
#              the .buildinfo that differ here
#   --only     judges of the downloads FILE alone (each --only one more), with the records, the
#              source archive, the bill of materials, the provenance and the signatures, all
#              of which are the whole release's, but for the signature of the program that an
#              installer not judged installs; the check's last lines name the downloads it did
#              not judge
#   --not-before  refuses a release made before DATE (any date that date(1) reads): one older
#              than the newest a user knows of, however well signed
#   --keyring  requires the OpenPGP signatures, and judges each one with gpgv against the
#              keys of KEYRING (armored, as the project's KEYS, or not): SHA256SUMS.asc must
#              hold good signatures by N distinct keys (--signers, 1 unless given), and every
#              RPM package the signature of one, each made by a key that had not expired then
#              and is not revoked, and no other signature (tools/release_check/signatures.py)
#   --ca       requires the Authenticode signatures of the programs, in the zips and as each
#              installer installs it, and of the installers: each chains to the certificates
#              of CA.pem at the time it was made, is by a signer's certificate of CERTS.pem
#              (the project's CERTS unless --certs is given) with the code-signing purpose,
#              and a program's certificate table holds its signature alone
#              (tools/release_check/authenticode.py).  The time it was made is that of its
#              timestamp, which an authority of TSA.pem must vouch for (--tsa-ca), or else
#              the release's time, and the check says which.
#              Without --keyring, no signature is checked, and the check's last line says so.
# It needs the Debian packages that packages.txt gives the check, and each target's runner
# and reader of Windows programs (tools/packages.sh); a check that cannot run for a missing
# tool fails, naming it.  Reads DIR; writes only its own temporary folder, which is every
# checker's HOME and TMPDIR.
set -uo pipefail

# A CDPATH of the caller's would lead each relative cd elsewhere, and print it.
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=SCRIPTDIR/targets.sh
source "$root/tools/targets.sh"
# shellcheck source=SCRIPTDIR/script.sh
source "$root/tools/script.sh"
rebuild='' keyring='' ca='' certs='' tsa_ca='' repository='' signers='' not_before='' wrong=''
only=()
while [ $# -gt 1 ]; do
    case $1 in
    --rebuild) rebuild=1 && shift ;;
    --keyring | --ca | --certs | --tsa-ca | --repository | --signers | --not-before | --only)
        [ $# -gt 2 ] || break
        case $1 in
        --ca) ca=$(realpath -- "$2") ;;
        --certs) certs=$(realpath -- "$2") ;;
        --tsa-ca) tsa_ca=$(realpath -- "$2") ;;
        --keyring) keyring=$(realpath -- "$2") ;;
        --repository) repository=$(realpath -- "$2") ;;
        --signers) if [[ $2 =~ ^[1-9][0-9]?$ ]]; then signers=$2; else wrong=1; fi ;;
        --not-before) not_before=$(date -u -d "$2" +%s 2>/dev/null) || wrong=1 ;;
        --only) if [[ $2 =~ ^[A-Za-z0-9._+~-]+$ ]]; then only+=("$2"); else wrong=1; fi ;;
        esac
        shift 2
        ;;
    *) break ;;
    esac
done
if [ $# -ne 1 ] || [ ! -d "$1" ] || [ -n "$wrong" ] || { [ -n "$ca$signers" ] && [ -z "$keyring" ]; } ||
    { [ -n "$certs$tsa_ca" ] && [ -z "$ca" ]; }; then
    echo "usage: tools/check_release.sh [--rebuild] [--repository REPOSITORY] [--not-before DATE] [--only FILE]..." \
        "[--keyring KEYRING [--signers N] [--ca CA.pem [--certs CERTS.pem] [--tsa-ca TSA.pem]]] DIR" >&2
    exit 2
fi
signers=${signers:-1} certs=${certs:-$root/CERTS}
given=$(realpath -- "$1")
umask 022
make_work
# What the checkers leave in TMPDIR and HOME (lintian's caches, rpm's database, rpmlint's
# dictionaries) goes with the check's own folder.  The sandboxes run as nobody, and see the
# folder read-only: it holds nothing but a public release and what is made of it.
chmod 755 "$work"
mkdir "$work/tmp" "$work/home" "$work/unpacked" "$work/release" "$work/jobs"
# Where a check keeps what a checker said: the check's own folder, or a download's own
# folder in $work/jobs while the downloads are checked side by side.
scratch=$work
export TMPDIR=$work/tmp HOME=$work/home
export LC_ALL=C
# Debian's Python, with its parsers; it writes no compiled module into the tree.
python=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1
# The release as it is now, the checks' own scripts beside it, so that a DIR that changes
# while the check runs, or a tree that nobody may read, changes nothing of what is checked.
(cd "$given" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort) >"$work/dist-files"
find "$given" -mindepth 1 -maxdepth 1 -type f -exec cp -t "$work/release" {} +
chmod -R a+r "$work/release"
dist=$work/release
suite=$work/suite
mkdir "$suite"
cp -r "$root/tests" "$root/tools" "$root/targets.txt" "$root/packages.txt" "$root/package_info.txt" "$suite"
report=$suite/tests/expected_report.txt
failures=0

# failed FILE REASON...: FILE fails the check, for REASON; passed FILE WHAT...: it holds.
failed() {
    echo "FAILED: $1: ${*:2}"
    failures=$((failures + 1))
}
passed() {
    echo "ok: $1: ${*:2}"
}

# checked FILE WHAT COMMAND...: runs a checker of the suite's (its lines "ok: ..." and
# "FAILED: ...", each failure's details indented below it); one line for each of its
# failures, or for its status when it fails without saying why.
checked() {
    local file=$1 what=$2 code=0 line said
    "${@:3}" >"$scratch/checker" 2>&1 || code=$?
    if [ "$code" -eq 0 ]; then
        passed "$file" "$what: $(grep -c '^ok: ' "$scratch/checker") checks hold"
        return 0
    fi
    awk '/^FAILED: / { if (line != "") print line; line = substr($0, 9); next }
        /^ / && line != "" { sub(/^ +/, ""); line = line "; " $0 }
        END { if (line != "") print line }' "$scratch/checker" >"$scratch/checker-failures"
    if [ ! -s "$scratch/checker-failures" ]; then
        if [ "$code" -gt 128 ]; then
            echo "died of SIG$(kill -l $((code - 128)))"
        else
            said=$(tail -1 "$scratch/checker")
            echo "status $code${said:+: $said}"
        fi >"$scratch/checker-failures"
    fi
    while IFS= read -r line; do
        failed "$file" "$what: $line"
    done <"$scratch/checker-failures"
    return 1
}

# "${sandboxed[@]}" SCRATCH COMMAND...: COMMAND in a sandbox whose one writable folder is SCRATCH,
# and which sees the check's folder; a check that runs a download's code runs it only so.
# A command, not a function, so that a signal's message is not caught by its redirections.
# The probe makes one such sandbox first.
sandbox=(env PYTHONPATH="$tools_folder" "$python" -m release_check.sandbox)
sandboxed=("${sandbox[@]}" --ro "$work")
sandbox_refused=''
if ! "${sandbox[@]}" --probe --ro "$work" "$work/probe" 2>"$work/probe.log"; then
    sandbox_refused=$(tail -1 "$work/probe.log")
    # Root's sandboxes run as nobody, who must be able to enter the check's folder.
    [ "$(id -u)" -ne 0 ] || sandbox_refused+=" (as root, give TMPDIR a folder that every user may enter)"
    failed "this machine" "runs no program of a download: ${sandbox_refused#sandbox.py: }"
fi

# unpacked FILE: FILE's members, judged and written into $work/unpacked/FILE; its list
# (MODE KIND NAME) in $scratch/members.  Each member that may not be unpacked is a failure.
unpacked() {
    local file=$1 code=0 line
    release_module unpack "$dist/$file" "$work/unpacked/$file" >"$scratch/members" \
        2>"$scratch/unpack-error" || code=$?
    if [ "$code" -eq 0 ]; then
        return 0
    elif [ "$code" -eq 1 ] && [ -s "$scratch/members" ]; then
        while IFS= read -r line; do failed "$file" "$line"; done <"$scratch/members"
    else
        failed "$file" "cannot be unpacked (status $code): $(sed 's/^unpack.py: [^:]*: //' "$scratch/unpack-error" | tail -1)"
    fi
    return 1
}

# runs_cases FILE C_LIBRARY RUNNER PROGRAM: the program of FILE passes the suite's tables,
# in a sandbox of its own.  A Windows program runs its five tables in one sandbox, under one
# wineserver, in a prefix of its own: starting a server starts wine's services again, which
# costs more than a table's cases.
tables=(report arguments input environment failed_output)
runs_cases() {
    local file=$1 c_library=$2 runner=$3 program=$4 table scratch_folder=$work/sandbox/$1 code=0
    if [ -n "$sandbox_refused" ]; then
        failed "$file" "its program was not run: no sandbox can be made here"
        return
    fi
    if [ "$c_library" != msvcrt ]; then
        for table in "${tables[@]}"; do
            STRACE=$(command -v strace) SCRIPT=$(command -v script) checked "$file" "the cases of '$table'" \
                "${sandboxed[@]}" "$scratch_folder" \
                bash "$suite/tests/run_cases.sh" "$table" "$report" "$c_library" ${runner:+"$runner"} "$program"
        done
        return
    fi
    # Each table's lines go to TABLE.log and its status to TABLE.status, in the sandbox's folder.
    # shellcheck disable=SC2016 # the script is the sandbox's
    STRACE=$(command -v strace) SCRIPT=$(command -v script) "${sandboxed[@]}" "$scratch_folder" \
        bash "$suite/tools/release_check/under_wine.sh" "$scratch_folder/wineprefix" "$runner" \
        bash -c 'tables=$1 script=$2 && shift 2 && for table in $tables; do
            bash "$script" "$table" "$@" >"$table.log" 2>&1; echo $? >"$table.status"; done' tables "${tables[*]}" \
        "$suite/tests/run_cases.sh" "$report" "$c_library" \
        env WINEPREFIX="$scratch_folder/wineprefix" WINEDEBUG=-all "$runner" "$program" \
        >"$scratch/wine-runs" 2>&1 || code=$?
    for table in "${tables[@]}"; do
        checked "$file" "the cases of '$table'" ran_table "$scratch_folder/$table" "$code" "$scratch/wine-runs"
    done
}

# ran_table RUN CODE SAID: what the table RUN printed, and its status; where it never ran,
# what the sandbox said (SAID), and the sandbox's status CODE.
ran_table() {
    if [ -f "$1.status" ]; then
        cat "$1.log"
        return "$(cat "$1.status")"
    fi
    cat "$3"
    return "$(($2 == 0 ? 1 : $2))"
}

# without_problems FILE TOOL REPORT: the report of a checker (lintian, rpmlint) of FILE shows
# no error and no warning.
without_problems() {
    local line found=
    while IFS= read -r line; do
        failed "$1" "$2 reports: $line"
        found=1
    done < <(grep -E '(^|: )[EW]: ' "$3")
    [ -n "$found" ] || passed "$1" "$2 reports no error and no warning"
}

# hardened FILE PROGRAM: hardening-check finds PIE, fortified functions, RELRO and immediate
# binding.  A stack protector shows only in functions with a local array, and this program
# has none; control-flow protection shows only where every object is marked, and Debian 12's
# C start files are not.  Both flags are given (cmake/modules/hardening.cmake).
hardened() {
    local line
    if hardening-check --nostackprotector --nocfprotection "$2" >"$scratch/hardening" 2>&1; then
        passed "$1" "hardening-check: $(grep -c ': yes' "$scratch/hardening") properties hold"
    else
        while IFS= read -r line; do
            failed "$1" "hardening-check: ${line#"$2": }"
        done < <(grep -v ': yes' "$scratch/hardening" | sed 's/^ *//')
    fi
}

# holds_model [--each] FILE MODULE ARG...: FILE, or the program it holds, is what the release ships, as
# tools/release_check/MODULE holds it to its model: programs.py a program's headers, segments,
# dynamic entries or imports and sections, deb.py a .deb's control part, rpm_package.py an
# RPM package's header, records.py the .buildinfo's fields, manual_page.py a manual page,
# msi.py an installer, contents.py the files of a download, signatures.py the OpenPGP
# signatures of a file.  Its status is 1 where FILE does not hold.  With --each, a check of
# several files, each fault names its own ("NAME: reason").
holds_model() {
    local each='' code=0 line
    [ "$1" != --each ] || { each=1 && shift; }
    local file=$1 module=$2
    release_module "${module%.py}" "${@:3}" >"$scratch/model" 2>&1 || code=$?
    case $code in
    0) passed "$file" "$(cat "$scratch/model")" && return 0 ;;
    1)
        while IFS= read -r line; do
            if [ -n "$each" ]; then failed "${line%%: *}" "${line#*: }"; else failed "$file" "$line"; fi
        done <"$scratch/model"
        ;;
    *) failed "$file" "cannot be read by $module: $(sed "s/^$module: [^:]*: //" "$scratch/model" | tail -1)" ;;
    esac
    return 1
}

# is_pe_of FILE EXE: the .exe is a console program for the row's processor, as the release's
# are, with the hardening flags of the suite's own check.
is_pe_of() {
    local objdump=$target_triple-objdump
    holds_model "$1" programs.py pe "$target_header" "$2"
    checked "$1" "the program's hardening" bash "$root/tests/check_hardening.sh" msvcrt "$objdump" "$2"
    checked "$1" "the version resource" \
        bash "$root/tests/check_version_resource.sh" "$target_triple-windres" "$2" "$version"
}

# from_source FILE NAME COPY: COPY, the file NAME that FILE holds, is byte for byte the source
# archive's NAME.  (Where the archive holds none, it has failed already.)
from_source() {
    [ -f "$source_tree/$2" ] || return 0
    if cmp -s "$source_tree/$2" "$3"; then
        passed "$1" "its $2 is the source archive's"
    else
        failed "$1" "its $2 is not the source archive's"
    fi
}

# notices_in FOLDER: the notices of what the program embeds that FOLDER holds, PACKAGE.copyright,
# one a line, sorted.
notices_in() {
    find "$1" -maxdepth 1 -type f -name '*.copyright' -printf '%P\n' 2>/dev/null | LC_ALL=C sort
}

# built_with PACKAGE: the versions, one a line, at which the .buildinfo lists PACKAGE, of any
# architecture.
built_with() {
    release_module records field "$dist/$buildinfo" Installed-Build-Depends 2>/dev/null |
        awk -v package="$1" '{ name = $1; sub(/:.*/, "", name) } name == package && $2 == "(=" {
            version = $3; sub(/\),?$/, "", version); print version }' | LC_ALL=C sort -u
}

# notices_hold FILE FOLDER: the program of FILE embeds code of the packages that built it, whose
# notices FOLDER holds: each is a package of the .buildinfo, and byte for byte its copyright
# file, as this machine has it at the version the .buildinfo lists; where this machine has
# another version or none, the check says it could not hold the notice.
notices_hold() {
    local file=$1 folder=$2 notice package versions notices
    mapfile -t notices < <(notices_in "$folder")
    [ ${#notices[@]} -gt 0 ] || failed "$file" "holds no notice of the code its program embeds"
    for notice in "${notices[@]}"; do
        package=${notice%.copyright}
        versions=$(built_with "$package")
        if [ -z "$versions" ]; then
            failed "$file" "holds $notice, but the .buildinfo lists no package $package"
        elif [ "$(dpkg-query -W -f '${Version}\n' "$package" 2>/dev/null | LC_ALL=C sort -u)" != "$versions" ]; then
            echo "note: $file: its $notice was not held to $package, which this machine lacks at $(paste -sd ' ' <<<"$versions"); install it to hold it"
        elif cmp -s "/usr/share/doc/$package/copyright" "$folder/$notice"; then
            passed "$file" "its $notice is the copyright file of $package $versions"
        else
            failed "$file" "its $notice is not the copyright file of $package $versions"
        fi
    done
}

# manual_page FILE PAGE: the page is the source archive's, made as the build makes it.
manual_page() {
    [ -d "$source_tree" ] || return 0
    holds_model "$1" manual_page.py "$source_tree" "$version" "$2"
}

check_static() {
    local file=$1 folder=${1%.tar.gz} binary notices
    unpacked "$file" || return
    mapfile -t notices < <(notices_in "$work/unpacked/$file/$folder/share/doc/temperature_report")
    holds_model "$file" contents.py static "$folder" "$scratch/members" "${notices[@]}"
    binary=$work/unpacked/$file/$folder/bin/temperature_report
    [ -f "$binary" ] || return
    holds_model "$file" programs.py elf static "$target_header" "$binary"
    if grep -qaE 'GLIBC|glibc' "$binary"; then
        failed "$file" "the program holds parts of glibc"
    fi
    checked "$file" "the program's hardening" bash "$root/tests/check_hardening.sh" musl readelf "$binary"
    from_source "$file" LICENSE "$work/unpacked/$file/$folder/LICENSE"
    from_source "$file" README.md "$work/unpacked/$file/$folder/README.md"
    notices_hold "$file" "$work/unpacked/$file/$folder/share/doc/temperature_report"
    manual_page "$file" "$work/unpacked/$file/$folder/share/man/man1/temperature_report.1.gz"
    runs_cases "$file" musl "$runner" "$binary"
}

check_deb() {
    local file=$1 tree=$work/unpacked/$1
    unpacked "$file" || return
    lintian --pedantic --info "$dist/$file" >"$scratch/lintian" 2>&1
    without_problems "$file" lintian "$scratch/lintian"
    holds_model "$file" deb.py "$dist/$file" "$version" "$target_debian" "$root/package_info.txt" \
        "$source_tree/LICENSE"
    holds_model "$file" contents.py deb usr "$scratch/members"
    [ -f "$tree/usr/bin/temperature_report" ] || return
    holds_model "$file" programs.py elf dynamic "$target_header" "$tree/usr/bin/temperature_report"
    hardened "$file" "$tree/usr/bin/temperature_report"
    manual_page "$file" "$tree/usr/share/man/man1/temperature_report.1.gz"
    runs_cases "$file" glibc "$runner" "$tree/usr/bin/temperature_report"
}

check_rpm() {
    local file=$1 tree=$work/rpm-$target_rpm
    # What rpm installs is what the header says: its files' modes, owners and flags are
    # judged with the rest of it, and its payload must hold the files it lists.
    holds_model "$file" rpm_package.py "$dist/$file" "$version" "$target_rpm" "$root/package_info.txt"
    rpm -qp --queryformat '[%{FILENAMES}\n]' "$dist/$file" >"$scratch/header-files" 2>"$scratch/rpm-error" ||
        { failed "$file" "rpm cannot read it: $(tail -1 "$scratch/rpm-error")" && return; }
    unpacked "$file" || return
    if ! diff <(sed 's|^/||' "$scratch/header-files" | LC_ALL=C sort) <(cut -d' ' -f3- "$scratch/members") >/dev/null; then
        failed "$file" "its payload holds other members than its header lists"
    fi
    rpmlint --config "$root/tests/rpmlint.toml" "$dist/$file" >"$scratch/rpmlint" 2>&1
    without_problems "$file" rpmlint "$scratch/rpmlint"
    holds_model "$file" contents.py rpm usr "$scratch/members"
    from_source "$file" LICENSE "$work/unpacked/$file/usr/share/licenses/temperature_report/LICENSE"
    if [ -n "$sandbox_refused" ]; then
        failed "$file" "was not installed: no sandbox can be made here"
        return
    fi
    # shellcheck disable=SC2016 # the script is the sandbox's
    if ! "${sandboxed[@]}" "$tree" sh -c 'mkdir root && rpm --root "$PWD/root" --initdb &&
        rpm --root "$PWD/root" --install --noscripts --notriggers --nodeps --ignorearch "$1"' \
        install "$dist/$file" 2>"$scratch/rpm-error"; then
        failed "$file" "does not install with rpm --root: $(grep -v '^rpm: ' "$scratch/rpm-error" | tail -1)"
        return
    fi
    tree=$tree/root
    [ -f "$tree/usr/bin/temperature_report" ] || return
    holds_model "$file" programs.py elf dynamic "$target_header" "$tree/usr/bin/temperature_report"
    hardened "$file" "$tree/usr/bin/temperature_report"
    manual_page "$file" "$tree/usr/share/man/man1/temperature_report.1.gz"
    runs_cases "$file" glibc "$runner" "$tree/usr/bin/temperature_report"
}

check_zip() {
    local file=$1 folder=${1%.zip} exe notices
    unpacked "$file" || return
    mapfile -t notices < <(notices_in "$work/unpacked/$file/$folder")
    holds_model "$file" contents.py zip "$folder" "$scratch/members" "${notices[@]}"
    from_source "$file" LICENSE "$work/unpacked/$file/$folder/LICENSE"
    from_source "$file" README.md "$work/unpacked/$file/$folder/README.md"
    notices_hold "$file" "$work/unpacked/$file/$folder"
    exe=$work/unpacked/$file/$folder/temperature_report.exe
    [ -f "$exe" ] || return
    is_pe_of "$file" "$exe"
    runs_cases "$file" msvcrt "$runner" "$exe"
}

# check_msi FILE: the installer's tables, streams and cabinet are the release's installers'
# (tools/release_check/msi.py), so that it runs no code of its own and changes nothing but
# its folder, its entry and PATH; the program and notices it installs are the zip's, its
# licence the source archive's; and, only then, under wine it behaves as tests/check_msi.sh says, in a
# prefix of its own, with the other architecture's installer.
check_msi() {
    local file=$1 installed=$work/unpacked/$1 zip_folder other notice notices
    zip_folder=$work/unpacked/${file%.msi}.zip/${file%.msi}
    mapfile -t notices < <(notices_in "$zip_folder")
    holds_model "$file" msi.py "$dist/$file" "$target_arch" "$version" "$root/package_info.txt" "$installed" \
        "${notices[@]}" || return
    from_source "$file" LICENSE "$installed/LICENSE"
    for notice in temperature_report.exe "${notices[@]}"; do
        if [ -f "$zip_folder/$notice" ] && ! cmp -s "$zip_folder/$notice" "$installed/$notice"; then
            failed "$file" "its $notice is not the one of ${file%.msi}.zip"
        fi
    done
    is_pe_of "$file" "$installed/temperature_report.exe"
    # With the other architecture's installer, which must replace this one's install.
    other=$(grep '\.msi$' "$work/downloads" | grep -vxF "$file" | head -1)
    if [ -n "$sandbox_refused" ]; then
        failed "$file" "was not installed under wine: no sandbox can be made here"
        return
    fi
    checked "$file" "under wine" "${sandboxed[@]}" "$work/sandbox/$file" \
        bash "$suite/tests/check_msi.sh" "$dist/$file" "$report" ${other:+"$dist/$other"}
}

echo "== The tools of the check"
needed="$(work_packages check), $(all_target_packages check)"
if dpkg-checkbuilddeps -d "$needed" /dev/null >/dev/null 2>"$work/unmet"; then
    passed "this machine" "has the packages of the check: $needed"
else
    failed "this machine" "lacks the packages $(sed -n 's/.*Unmet build dependencies: //p' "$work/unmet");" \
        "install them with: sudo apt-get satisfy '$needed'"
fi

echo "== The records"
buildinfos=("$dist"/*.buildinfo)
if [ ! -f "${buildinfos[0]}" ] || [ ${#buildinfos[@]} -ne 1 ]; then
    failed "$given" "holds no .buildinfo, or more than one"
    exit 1
fi
buildinfo=$(basename "${buildinfos[0]}")
version=$(release_module records field "$dist/$buildinfo" Version 2>/dev/null)
commit=$(release_module records field "$dist/$buildinfo" Git-Commit 2>/dev/null)
if [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    failed "$buildinfo" "gives no version X.Y.Z: '$version'"
    exit 1
fi
[[ $commit =~ ^[0-9a-f]{40}$ ]] || failed "$buildinfo" "gives no Git-Commit of 40 hexadecimal digits: '$commit'"
[ "$buildinfo" = "temperature_report-$version.buildinfo" ] ||
    failed "$buildinfo" "is not named after its version $version"
holds_model "$buildinfo" records.py fields "$dist/$buildinfo" "$root/targets.txt"
# The release's time, at which it was signed and each signature is judged.
epoch=$(release_module records field "$dist/$buildinfo" Environment 2>/dev/null |
    sed -n 's/^ *SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p')
[ -n "$epoch" ] || epoch=0
if [ -n "$not_before" ] && [ "$epoch" -lt "$not_before" ]; then
    failed "$buildinfo" "this release was made on $(date -u -d "@$epoch" '+%F %T UTC'), before" \
        "$(date -u -d "@$not_before" '+%F %T UTC') (--not-before): it is older than the release asked for"
fi

# The files of a release of this version, with the signatures of a signed one: all of a kind
# where one is there, or where the keys to check them are given; what else is there; what is
# not a file.
for name in $(target_names); do
    target_files "$name" "$version"
done >"$work/downloads"
authenticode='' openpgp=''
if [ -n "$ca" ] || compgen -G "$dist/*.exe.sig" >/dev/null || compgen -G "$dist/*.msi.sig" >/dev/null; then
    authenticode=1
fi
if [ -n "$keyring" ] || compgen -G "$dist/*.rpm.sig" >/dev/null || [ -e "$dist/SHA256SUMS.asc" ]; then
    openpgp=1
fi
release_files "$version" ${authenticode:+authenticode} ${openpgp:+openpgp} >"$work/release-files"
while IFS= read -r name; do
    failed "$name" "is missing"
done < <(comm -23 "$work/release-files" "$work/dist-files")
while IFS= read -r name; do
    failed "$name" "is no file of a release of $version"
done < <(comm -13 "$work/release-files" "$work/dist-files")
(cd "$dist" && find . -mindepth 1 -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort) >"$work/files"
while IFS= read -r name; do
    failed "$name" "is not a regular file"
done < <(comm -13 "$work/files" "$work/dist-files")

# Each record against the files: a fault names the file it is about.
holds_model --each "$given" records.py sums "$dist" "$buildinfo" "$given"

[ $failures -gt 0 ] || passed "$given" "holds the files of a release of $version"

echo "== The source archive"
source_archive=temperature_report-$version.tar.gz
source_tree=$work/unpacked/$source_archive/temperature_report-$version
if [ -f "$dist/$source_archive" ] && unpacked "$source_archive"; then
    while read -r _ _ name; do
        [[ $name == "temperature_report-$version" || $name == "temperature_report-$version/"* ]] ||
            failed "$source_archive" "its member '$name' is not in the folder temperature_report-$version"
        [[ ! $name =~ (^|/)\.git(/|$) ]] || failed "$source_archive" "holds $name"
    done <"$scratch/members"
    [ -f "$source_tree/LICENSE" ] || failed "$source_archive" "holds no temperature_report-$version/LICENSE"
    gzip -dc "$dist/$source_archive" >"$work/source.tar"
    archived=$(git get-tar-commit-id <"$work/source.tar")
    if [ "$archived" = "$commit" ]; then
        passed "$source_archive" "made from the commit $commit"
    else
        failed "$source_archive" "made from the commit '$archived', not the Git-Commit $commit of $buildinfo"
    fi
    newest=$(grep -m1 -E '^## [0-9]' "$source_tree/CHANGELOG.md" 2>/dev/null)
    [[ $newest == "## $version "* ]] ||
        failed "$source_archive" "its CHANGELOG.md's newest release is not $version: $newest"
fi
if [ -n "$repository" ] && [ -f "$dist/$source_archive" ]; then
    if ! git -C "$repository" cat-file -e "$commit^{commit}" 2>/dev/null; then
        failed "$source_archive" "its Git-Commit $commit is no commit of the repository $repository"
    elif ! source_archive "$repository" "$commit" "$version" >"$work/archived.tar.gz" 2>"$work/git-error"; then
        failed "$source_archive" "git archive cannot make $commit of $repository: $(tail -1 "$work/git-error")"
    elif cmp -s "$work/archived.tar.gz" "$dist/$source_archive"; then
        passed "$source_archive" "byte for byte what git archive makes of $commit in $repository"
    elif cmp -s <(gzip -dc "$work/archived.tar.gz") <(gzip -dc "$dist/$source_archive" 2>/dev/null); then
        failed "$source_archive" "is compressed otherwise than git archive compresses $commit of $repository, though it holds the same tar"
    else
        failed "$source_archive" "is not what git archive makes of $commit in $repository"
    fi
fi

# judged FILE: whether the check judges the download FILE: every one, or those of --only.
judged() {
    local chosen
    [ ${#only[@]} -gt 0 ] || return 0
    for chosen in "${only[@]}"; do
        [ "$chosen" != "$1" ] || return 0
    done
    return 1
}

# check_downloads NAME: the downloads of the row NAME of targets.txt that the check judges,
# one after another, with the scratch folder $work/jobs/NAME.  A zip is unpacked even where it
# is not judged: its installer is held to its files, and the signatures to its program.
check_downloads() {
    local name=$1 file runner scratch=$work/jobs/$1
    mkdir "$scratch"
    target_row "$name"
    if ! runner=$(target_runner_command "$name" 2>/dev/null); then
        failed "$name" "cannot run its programs here: $target_runner is not installed"
        return
    fi
    while read -r file; do
        [ -f "$dist/$file" ] || continue
        if ! judged "$file"; then
            [[ $file != *.zip ]] || unpacked "$file" >/dev/null || true
            continue
        fi
        echo "== $file"
        case $file in
        *.deb) check_deb "$file" ;;
        *.rpm) check_rpm "$file" ;;
        *.zip) check_zip "$file" ;;
        *.msi) check_msi "$file" ;;
        *.tar.gz) check_static "$file" ;;
        esac
    done < <(target_files "$name" "$version")
}

# descendants PID: every process that PID started, and that they started, one a line.
descendants() {
    local child
    for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
    done
}
# stop_jobs: the jobs that check the downloads, and all that they started, are stopped and
# waited for, so that nothing writes in the check's folder once it is removed.
declare -A job_of=()
stop_jobs() {
    local job pids=() started
    for job in "${job_of[@]}"; do
        mapfile -t started < <(descendants "$job")
        pids+=("$job" "${started[@]}")
    done
    [ ${#pids[@]} -gt 0 ] || return 0
    kill -TERM "${pids[@]}" 2>/dev/null || true
    wait "${job_of[@]}" 2>/dev/null || true
    for _ in $(seq 300); do
        kill -0 "${pids[@]}" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "${pids[@]}" 2>/dev/null || true
}
on_exit stop_jobs

# The rows' downloads are checked side by side, each row's in a job with a scratch folder of
# its own; their lines are shown in the table's order, each row's once it has ended.
for name in $(target_names); do
    check_downloads "$name" >"$work/jobs/$name.log" 2>&1 &
    job_of[$name]=$!
done
for name in $(target_names); do
    wait "${job_of[$name]}" || true
    unset "job_of[$name]"
    cat "$work/jobs/$name.log"
    failures=$((failures + $(grep -c '^FAILED: ' "$work/jobs/$name.log" || true)))
done

echo "== The bill of materials and the provenance"
sbom=temperature_report-$version.cdx.json provenance=temperature_report-$version.intoto.json
if [ -f "$dist/$sbom" ]; then
    code=0
    node "$root/tools/release_check/cyclonedx/validate.mjs" "$dist/$sbom" >"$work/validated" 2>&1 || code=$?
    case $code in
    0) passed "$sbom" "$(cat "$work/validated")" ;;
    1) while IFS= read -r line; do failed "$sbom" "CycloneDX 1.6 refuses it: $line"; done <"$work/validated" ;;
    *) failed "$sbom" "cannot be validated: $(tail -1 "$work/validated")" ;;
    esac
    mapfile -t downloads <"$work/downloads"
    holds_model --each "$sbom" sbom.py check "$dist/$sbom" "$dist" "$root/package_info.txt" "${downloads[@]}"
fi
[ ! -f "$dist/$provenance" ] ||
    holds_model --each "$provenance" provenance.py check "$dist/$provenance" "$dist" "$root/package_info.txt"

# signature_attached FILE SIGNED SIGNATURE: the detached signature of FILE is the one that
# SIGNED (FILE, or the program it holds) carries, so that it gives the same signed file to
# whoever attaches it.  (Where it is missing, that has failed already.)
signature_attached() {
    [ -f "$dist/$3" ] || return 0
    case $3 in
    *.rpm.sig) release_module rpm_signature extract "$2" "$scratch/attached" 2>/dev/null ;;
    *) osslsigncode extract-signature -in "$2" -out "$scratch/attached" >/dev/null 2>&1 ;;
    esac
    if [ -f "$scratch/attached" ] && cmp -s "$scratch/attached" "$dist/$3"; then
        passed "$1" "$3 is the signature it carries"
    else
        failed "$1" "$3 is not the signature it carries"
    fi
    rm -f "$scratch/attached"
}

# authenticode_holds FILE WHAT SIGNED SIGNATURE: the Authenticode signature of SIGNED (FILE,
# or the program FILE holds, WHAT) is that of a signer of CERTS at the time it was made, and
# its detached signature SIGNATURE the whole of it.
authenticode_holds() {
    local signature=$dist/$4 code=0 line
    [ -f "$signature" ] || signature=/dev/null
    release_module authenticode "$3" "$signature" "$ca" "$certs" "$epoch" \
        ${tsa_ca:+"$tsa_ca"} >"$scratch/model" 2>&1 || code=$?
    case $code in
    0) passed "$1" "$2: $(cat "$scratch/model")" ;;
    1) while IFS= read -r line; do failed "$1" "$2: ${line#*: }"; done <"$scratch/model" ;;
    *) failed "$1" "$2 cannot be read by authenticode.py: $(tail -1 "$scratch/model")" ;;
    esac
}

if [ -n "$authenticode$openpgp" ]; then
    echo "== The signatures"
    while IFS= read -r file; do
        program=$work/unpacked/$file/${file%.zip}/temperature_report.exe
        installed=$(find "$work/unpacked/$file" -name temperature_report.exe 2>/dev/null | head -1)
        case $file in
        *.zip) [ -z "$authenticode" ] || [ ! -f "$program" ] || signature_attached "$file" "$program" "${file%.zip}.exe.sig" ;;
        *.msi) [ -z "$authenticode" ] || signature_attached "$file" "$dist/$file" "$file.sig" ;;
        *.rpm) [ -z "$openpgp" ] || signature_attached "$file" "$dist/$file" "$file.sig" ;;
        *) continue ;;
        esac
        if [ -n "$ca" ]; then
            case $file in
            *.zip) [ ! -f "$program" ] || authenticode_holds "$file" "its program" "$program" "${file%.zip}.exe.sig" ;;
            *.msi)
                authenticode_holds "$file" "the installer" "$dist/$file" "$file.sig"
                [ -z "$installed" ] || authenticode_holds "$file" "the program it installs" "$installed" "${file%.msi}.exe.sig"
                ;;
            esac
        fi
    done <"$work/downloads"
    if [ -z "$keyring" ]; then
        echo "note: $given: the release is signed, but its signatures were not checked; give --keyring KEYS (and --ca CA.pem)"
    else
        # The keys, armored or not, in a keyring of the check's own, for gpgv.
        own_gnupg_home
        if ! gpg --batch --quiet --import "$keyring" 2>"$work/gpg-import"; then
            failed "$keyring" "holds no OpenPGP key gpg can read: $(tail -1 "$work/gpg-import")"
        fi
        gpg --batch --export >"$work/keyring.gpg"
        keys_name=$(basename "$keyring")
        if [ -f "$dist/SHA256SUMS.asc" ]; then
            holds_model --each SHA256SUMS.asc signatures.py openpgp --signers "$signers" "$work/keyring.gpg" \
                "$keys_name" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS"
        fi
        # Each RPM package: its digests, which rpm checks, and its header's signature, which
        # gpgv judges as it judges SHA256SUMS.asc.
        while IFS= read -r file; do
            [[ $file == *.rpm ]] || continue
            if rpmkeys --dbpath "$work/rpmdb" --checksig --nosignature "$dist/$file" >"$work/checksig" 2>&1; then
                passed "$file" "its digests hold"
            else
                failed "$file" "its digests do not hold: $(sed 's/^ *//' "$work/checksig" | tail -1)"
            fi
            if release_module rpm_signature openpgp "$dist/$file" \
                "$work/rpm-signature" "$work/rpm-header" 2>"$scratch/rpm-error"; then
                holds_model --each "$file" signatures.py openpgp --name "$file" "$work/keyring.gpg" "$keys_name" \
                    "$work/rpm-signature" "$work/rpm-header"
            else
                failed "$file" "is not signed: $(sed 's/^rpm_signature.py: [^ ]* //' "$scratch/rpm-error" | tail -1)"
            fi
        done <"$work/downloads"
    fi
    if [ -n "$keyring" ] && [ -n "$authenticode" ] && [ -z "$ca" ]; then
        echo "note: $given: its Authenticode signatures were not checked; give --ca CA.pem"
    fi
fi

if [ -n "$rebuild" ]; then
    echo "== The release made again from $source_archive"
    rebuilt=$work/rebuild/release
    with_signatures=()
    if compgen -G "$dist/*.sig" >/dev/null || [ -e "$dist/SHA256SUMS.asc" ]; then
        with_signatures=(--signatures "$dist")
    fi
    tools=$source_tree/tools
    if [ ! -f "$tools/release.sh" ]; then
        failed "$source_archive" "holds no tools/release.sh to make the release again with"
    elif [ -n "$sandbox_refused" ]; then
        failed "$source_archive" "was not made again: no sandbox can be made here"
    # The archive's own tools are a download's code: they run in a sandbox whose one
    # writable folder holds the release they make.
    elif ! run_group "${sandboxed[@]}" "$work/rebuild" bash "$tools/release.sh" \
        --source "$dist/$source_archive" "${with_signatures[@]}" "$rebuilt" >"$work/rebuild.log" 2>&1; then
        failed "$source_archive" "does not make a release here: $(tail -1 "$work/rebuild.log")"
    else
        differ=0
        while IFS= read -r name; do
            if [ ! -f "$rebuilt/$name" ]; then
                failed "$name" "is no file of the release made again"
            elif ! cmp -s "$dist/$name" "$rebuilt/$name"; then
                failed "$name" "differs from the one made again here"
                differ=1
            fi
        done <"$work/files"
        while IFS= read -r name; do
            failed "$name" "is in the release made again, but not in $given"
        done < <(comm -13 "$work/files" <(cd "$rebuilt" && find . -type f -printf '%P\n' | LC_ALL=C sort))
        if [ "$differ" -eq 0 ]; then
            passed "$given" "every file is byte for byte the one made again here"
        elif bash "$root/tools/buildinfo.sh" compare "$dist/$buildinfo" >"$work/compare" 2>&1; then
            failed "$buildinfo" "this machine has every package it lists at its version, yet the files differ"
        else
            while IFS= read -r line; do
                failed "$buildinfo" "$line"
            done < <(grep -v -e '^$' -e '^[0-9]* packages differ' "$work/compare")
        fi
    fi
fi

if [ ${#only[@]} -gt 0 ]; then
    unjudged=$(while read -r file; do [ ! -f "$dist/$file" ] || judged "$file" || echo "$file"; done <"$work/downloads")
    [ -z "$unjudged" ] || echo "note: $given: these downloads were not judged (--only): $(paste -sd ' ' <<<"$unjudged")"
fi
if [ -z "$repository" ]; then
    echo "note: $given: the source archive was not compared with the project's repository; give --repository REPOSITORY"
    [ -n "$rebuild" ] || echo "note: $given: only --rebuild ties the downloads to the source archive"
fi
if [ "$failures" -gt 0 ]; then
    echo "$given: checks failed: $failures"
    exit 1
fi
if [ -z "$keyring" ]; then
    echo "$given: every check holds, but no signature was checked; give --keyring KEYS to check them"
elif [ -z "$ca" ]; then
    echo "$given: every check holds, but no Authenticode signature was checked; give --ca CA.pem to check them"
else
    echo "$given: every check holds"
fi
