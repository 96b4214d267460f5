#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Makes a release of the last commit: the source archive of the committed tree, and from it,
# in fresh build folders, each download, every build's test suite run first; then the record
# of the toolchain (.buildinfo), the bill of materials (.cdx.json, tools/release_check/sbom.py),
# the provenance (.intoto.json, tools/release_check/provenance.py) and SHA256SUMS.  The bytes depend only on the commit and the
# toolchain's packages, which the .buildinfo lists.
#
# usage: tools/release.sh [--source ARCHIVE] [--signatures SIGNED_DIR [--unsigned UNSIGNED_DIR]] [DIR]
#                   (DIR by default: dist/ at the root of the work tree)
#   --source ARCHIVE  makes the release of a release's source archive instead, as anyone can
#                     who has it and not the repository: its commit is the one the archive
#                     records, SOURCE_DATE_EPOCH the time of its files, and the archive is the
#                     release's own
#   --signatures SIGNED_DIR  attaches the detached signatures that SIGNED_DIR holds (a signed
#                     release, as tools/sign_release.sh leaves it) to the unsigned release:
#                     NAME.exe.sig to the program of the zip NAME.zip, whose zip and installer
#                     are packed again around it (cmake/scripts/repack_archive.cmake, after
#                     packing them again unsigned gave the release's own bytes), FILE.sig to
#                     the installer or RPM package FILE; the signatures join the release, its
#                     records are made again for the signed files, SHA256SUMS.asc is copied,
#                     and so are the signatures of the provenance's envelope,
#                     NAME.intoto.jsonl, where it is this release's provenance that they sign.
#                     The same commit and signatures give the signed release byte for byte.
#                     The builds' suites do not run: they ran when the unsigned release was
#                     made, whose files the signed one keeps but for the signatures.
#   --unsigned UNSIGNED_DIR  the unsigned release that the signatures attach to is the one in
#                     UNSIGNED_DIR, which must match its SHA256SUMS and hold no signature,
#                     instead of one made here from its source archive: nothing is built
# Reads the commit (or ARCHIVE) and this machine's packages.  Writes its builds into a temporary folder,
# and the release into a new folder beside DIR, which takes DIR's place only when the release
# is whole: DIR is at every moment the earlier release or the new one.  It replaces only an
# earlier release (an empty folder, or one whose files SHA256SUMS lists) and deletes nothing
# else: a folder that holds anything more, or a SHA256SUMS that names what is no file of a
# release, is refused, its strays named, and so is a DIR that changed while the release was
# made.  One release tool at a time works on DIR: it holds the lock .DIR.lock beside it
# (tools/script.sh's hold_lock, which also clears what a killed one left beside DIR and in its
# TMPDIR).  When DIR holds an earlier release, or BUILDINFO names an earlier .buildinfo, this
# machine's packages are compared with the ones it lists before the build, so that a checksum
# that differs can be told from a toolchain that does.
#
# The release's builds are the presets that have a package preset; each belongs to a row of
# targets.txt, which says what its build needs and which files it gives the release.
set -euo pipefail
shopt -s inherit_errexit

# A CDPATH of the caller's would lead each relative cd elsewhere, and print it.
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
archive='' signatures='' unsigned=''
while [ $# -ge 2 ] && [[ $1 == --source || $1 == --signatures || $1 == --unsigned ]]; do
    case $1 in
    --source) archive=$(realpath -- "$2") ;;
    --signatures) signatures=$(realpath -- "$2") ;;
    --unsigned) unsigned=$(realpath -- "$2") ;;
    esac
    shift 2
done
if [ $# -gt 1 ] || [[ ${1-} == --* ]] || { [ -n "$unsigned" ] && { [ -z "$signatures" ] || [ -n "$archive" ]; }; }; then
    echo "usage: tools/release.sh [--source ARCHIVE] [--signatures SIGNED_DIR [--unsigned UNSIGNED_DIR]] [DIR]" >&2
    exit 2
fi
dist=$(realpath -m -- "${1:-$root/dist}")
# shellcheck source=SCRIPTDIR/script.sh
source "$root/tools/script.sh"
# shellcheck source=SCRIPTDIR/targets.sh
source "$root/tools/targets.sh"

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

make_work
# What the builds and their suites write into TMPDIR goes with the release's own folder, even
# from a suite that was killed before it could clean up.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
hold_lock "$dist"
# The new release takes DIR's place in one rename, which a mount point refuses.
! mountpoint -q -- "$dist" || fail "$dist is a mount point, whose place no folder can take; name a folder in it"
mapfile -t presets < <(cd "$root" && cmake --list-presets=package | sed -n 's/^ *"\(.*\)".*/\1/p')
[ ${#presets[@]} -gt 0 ] || fail "CMakePresets.json has no package preset"

# The packages that the builds, their suites and the packing need (packages.txt), and each
# target's own.
needed="$(work_packages build suite release), $(all_target_packages build)"
if ! dpkg-checkbuilddeps -d "$needed" /dev/null >/dev/null 2>"$work/unmet"; then
    unmet=$(sed -n 's/.*Unmet build dependencies: //p' "$work/unmet")
    fail "missing packages: ${unmet:-$(cat "$work/unmet")}; install them with: sudo apt-get satisfy '$needed'"
fi
# A package records its files' owners: they are made root's under fakeroot, whoever packs,
# so that the same tools pack for root and for a user.
packager=(fakeroot)

if [ -z "$archive$unsigned" ]; then
    git -C "$root" rev-parse --verify -q HEAD >/dev/null || fail "$root has no commit to release"
    if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
        fail "the work tree has uncommitted changes; commit or stash them, then release"
    fi
fi

# earlier_release: the files of the release in DIR, one a line, SHA256SUMS last, into
# $work/earlier; none for an empty or missing DIR.  Its files are those that SHA256SUMS lists,
# SHA256SUMS, and the signatures that it does not list (SHA256SUMS.asc, the provenance's
# envelope).  Anything else in DIR stops the release before it starts.
earlier_release() {
    : >"$work/earlier"
    [ -e "$dist" ] || return 0
    if [ ! -d "$dist" ] || [ -L "$dist" ]; then
        fail "$dist is not a folder"
    fi
    local listed=() strays=() entry
    local -A is_listed=()
    if [ -f "$dist/SHA256SUMS" ]; then
        # Each name is one of the files of a release of the version it records, whatever
        # else the record says: the names are removed once the swap is made.
        local names
        names=$(listed_files "$dist/SHA256SUMS" 2>"$work/listed") || fail "$(cat "$work/listed"); name an empty or new folder"
        mapfile -t listed <<<"$names"
        for entry in $(unlisted_signatures "$(listed_version "$names")"); do
            [ ! -f "$dist/$entry" ] || listed+=("$entry")
        done
        for entry in "${listed[@]}"; do
            is_listed[$entry]=1
        done
        is_listed[SHA256SUMS]=1
    fi
    while IFS= read -r -d '' entry; do
        entry=${entry#"$dist/"}
        if [ -z "${is_listed[$entry]-}" ] || [ ! -f "$dist/$entry" ] || [ -L "$dist/$entry" ]; then
            strays+=("$entry")
        fi
    done < <(find "$dist" -mindepth 1 -maxdepth 1 -print0 | LC_ALL=C sort -z)
    if [ ${#strays[@]} -gt 0 ]; then
        fail "$dist holds what is no part of a release that its SHA256SUMS lists: ${strays[*]};" \
            "move it away, or name an empty or new folder"
    fi
    if [ ${#listed[@]} -gt 0 ]; then printf '%s\n' "${listed[@]}" SHA256SUMS; fi >"$work/earlier"
}
earlier_release
mapfile -t earlier_files <"$work/earlier"
cp "$work/earlier" "$work/earlier-at-start"
[ ! -f "$dist/SHA256SUMS" ] || cp "$dist/SHA256SUMS" "$work/sums-at-start"

earlier=${BUILDINFO:-}
for file in "${earlier_files[@]}"; do
    [ -n "$earlier" ] || [[ $file != *.buildinfo ]] || earlier=$dist/$file
done
if [ -n "$earlier" ]; then
    echo "== The toolchain against $earlier"
    compared=0
    bash "$root/tools/buildinfo.sh" compare "$earlier" || compared=$?
    [ "$compared" -le 1 ] || fail "could not compare this machine with $earlier"
fi

# The unsigned release given: whole, as its SHA256SUMS lists it, and unsigned.  Its source
# archive is the one that the builds would start from.
if [ -n "$unsigned" ]; then
    buildinfos=("$unsigned"/*.buildinfo)
    if [ ! -f "${buildinfos[0]}" ] || [ ${#buildinfos[@]} -ne 1 ]; then
        fail "$unsigned holds no release: no .buildinfo, or more than one"
    fi
    listed_files "$unsigned/SHA256SUMS" >"$work/unsigned" 2>"$work/listed" || fail "$unsigned: $(cat "$work/listed")"
    (cd "$unsigned" && sha256sum --check --quiet --strict SHA256SUMS) >"$work/sums" 2>&1 ||
        fail "$unsigned does not match its SHA256SUMS: $(head -1 "$work/sums")"
    version=$(sed -n 's/^Version: //p' "${buildinfos[0]}")
    name=temperature_report-$version
    if signature=$(first_signature "$unsigned" "$version" "$(cat "$work/unsigned")"); then
        fail "$unsigned is signed already ($signature); give the unsigned release"
    fi
    archive=$unsigned/$name.tar.gz
fi

# repack PRESET STAGE OUTPUT [-DNAME=VALUE...]: the zip and installer of the Windows build
# PRESET packed again into OUTPUT from STAGE, the top folder of its zip unpacked.
repack() {
    mkdir "$3"
    [ -f "build/$1/CPackConfig.cmake" ] || run_group cmake --preset "$1" >"$work/configure" ||
        fail "cannot configure $1 to pack its zip again: $(tail -1 "$work/configure")"
    run_group "${packager[@]}" cmake -DCPACK_CONFIG="$PWD/build/$1/CPackConfig.cmake" -DSTAGE="$2" \
        -DOUTPUT="$3" "${@:4}" -P cmake/scripts/repack_archive.cmake ||
        fail "cannot pack the zip of $1 again"
}

# sign_programs: each zip in the new release, whose program SIGNED_DIR holds a signature of,
# and its installer packed again around the program signed with it.  Packed unsigned first,
# they must be the release's own: this machine packs as the one that made the release.
sign_programs() {
    local signature zip preset file
    for signature in "$signatures"/*.exe.sig; do
        [ -f "$signature" ] || continue
        zip=$(basename "${signature%.exe.sig}").zip
        if ! preset=$(target_of "$zip" "$version" 2>/dev/null) || [ ! -f "$new/$zip" ]; then
            fail "$signature signs no program of this release"
        fi
        release_module unpack "$new/$zip" "$work/repack-$preset" >"$work/members" ||
            fail "$zip cannot be unpacked: $(head -1 "$work/members")"
        repack "$preset" "$work/repack-$preset/${zip%.zip}" "$work/repacked-$preset"
        for file in "$zip" "${zip%.zip}.msi"; do
            cmp -s "$work/repacked-$preset/$file" "$new/$file" ||
                fail "this machine packs $file otherwise than the release has it; sign where the release was made (tools/buildinfo.sh compare)"
        done
        repack "$preset" "$work/repack-$preset/${zip%.zip}" "$work/signed-$preset" \
            -DCPACK_TEMPERATURE_REPORT_PROGRAM_SIGNATURE="$signature"
        cp "$work/signed-$preset/$zip" "$work/signed-$preset/${zip%.zip}.msi" "$new"
    done
}

# attach_signatures: each installer and RPM package in the new release signed with its
# detached signature from SIGNED_DIR, read back after; every signature joins the release.
attach_signatures() {
    local signature file
    for signature in "$signatures"/*.sig; do
        [ -f "$signature" ] || continue
        file=$new/$(basename "${signature%.sig}")
        case $file in
        *.exe) ;;
        *.msi)
            [ -f "$file" ] || fail "$signature signs no installer of this release"
            # attach-signature then verifies the chain, which fails without the signer's CA.
            osslsigncode attach-signature -sigin "$signature" -in "$file" -out "$file.signed" \
                >/dev/null 2>&1 || true
            if ! osslsigncode extract-signature -in "$file.signed" -out "$work/attached" >/dev/null 2>&1 ||
                ! cmp -s "$work/attached" "$signature"; then
                fail "$signature does not attach to $(basename "$file")"
            fi
            rm "$work/attached"
            mv "$file.signed" "$file"
            ;;
        *.rpm)
            [ -f "$file" ] || fail "$signature signs no RPM package of this release"
            release_module rpm_signature attach "$file" "$signature" "$file.signed" ||
                fail "$signature does not attach to $(basename "$file")"
            mv "$file.signed" "$file"
            ;;
        *) fail "$signature is no signature of a program, an installer or an RPM package" ;;
        esac
        cp "$signature" "$new"
    done
}

# Nothing of the machine or the moment may reach the packages.
export TZ=UTC LC_ALL=C.UTF-8
unset LANGUAGE
umask 022
mkdir "$work/packages" "$work/traces"
# The builds start from the tree that the source archive holds, as a distribution's would,
# with the archive's modes and times.
# A SOURCE_DATE_EPOCH of the caller's may not stamp the files earlier than they were made.
given_epoch=${SOURCE_DATE_EPOCH-}
if [ -z "$archive" ]; then
    source_epoch=$(git -C "$root" log -1 --format=%ct)
    SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$source_epoch}
    commit=$(git -C "$root" rev-parse HEAD)
    git -C "$root" -c tar.umask=022 archive --format=tar --prefix=source/ HEAD | tar -x -C "$work"
else
    # Each member judged first: a regular file or folder, inside the archive's folder.
    release_module unpack "$archive" "$work/judged" >"$work/members" ||
        fail "$archive cannot be unpacked safely: $(head -1 "$work/members")"
    gzip -dc "$archive" >"$work/source.tar"
    commit=$(git get-tar-commit-id <"$work/source.tar") || fail "$archive records no commit"
    mkdir "$work/archive"
    tar -xzf "$archive" -C "$work/archive"
    folders=("$work/archive"/*)
    if [ ${#folders[@]} -ne 1 ] || [ ! -f "${folders[0]}/CMakeLists.txt" ]; then
        fail "$archive does not hold one folder with a CMakeLists.txt"
    fi
    mv "${folders[0]}" "$work/source"
    source_epoch=$(stat -c %Y "$work/source/CMakeLists.txt")
    SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$source_epoch}
fi
if [ -n "$given_epoch" ] && { [[ ! $given_epoch =~ ^[0-9]+$ ]] || [ "$given_epoch" -lt "$source_epoch" ]; }; then
    fail "SOURCE_DATE_EPOCH=$given_epoch is no time after the source's, $source_epoch ($(day "$source_epoch")); unset it, or give a later one"
fi
export SOURCE_DATE_EPOCH
# What the suites leave running when they are stopped: each Windows build's wineserver, whose
# socket is in the folder that its suite gives wine as TMPDIR (tests/CMakeLists.txt).
stop_wineservers() {
    local prefix
    for prefix in "$work"/source/build/*/tests/wineprefix; do
        [ ! -d "$prefix" ] ||
            TMPDIR=$(dirname "$prefix")/wine-tmp bash "$root/tests/wine_prefix.sh" kill "$prefix" /usr/lib/wine/wineserver
    done
}
on_exit stop_wineservers

# built_version PRESET: the version that the preset's build read from CHANGELOG.md.
built_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "build/$1/CMakeCache.txt"
}

cd "$work/source"
if [ -z "$unsigned" ]; then
    for preset in "${presets[@]}"; do
        echo "== $preset"
        run_group bash tools/workflow.sh ${signatures:+--no-tests} "$preset"
        # What the packing opens and runs is traced: the .buildinfo names the packages of its
        # tools, their libraries and what they read.
        run_group strace -f -qq --seccomp-bpf -e trace=openat,execve -e status=successful \
            -o "$work/traces/$preset" "${packager[@]}" cpack --preset "$preset" -B "$work/packages/$preset"
    done
    version=$(built_version "${presets[0]}")
    name=temperature_report-$version
fi

# The release is made in a folder beside DIR, on the same file system, and put in its place
# whole.
mkdir -p "$(dirname "$dist")"
new=$(mktemp -d "$(dirname "$dist")/.$(basename "$dist").new.XXXXXX")
discard_new() {
    [ -z "$new" ] || rm -rf "$new"
}
on_exit discard_new
chmod 755 "$new"
[ -z "$archive" ] || [ "$(basename "${folders[0]}")" = "$name" ] ||
    fail "$archive holds the folder $(basename "${folders[0]}"), not $name"
downloads=$(for target in $(target_names); do target_files "$target" "$version"; done)
# write_sums: SHA256SUMS of every file of the new release, written in this shell, not a
# subshell, so that an interrupt while it runs reaches the release's own trap.
write_sums() {
    cd "$new"
    sha256sum -- * >SHA256SUMS
    cd "$work/source"
}
records=("$name.buildinfo" "$name.cdx.json" "$name.intoto.json" SHA256SUMS)
info=$work/source/package_info.txt
if [ -n "$unsigned" ]; then
    while IFS= read -r file; do
        cp "$unsigned/$file" "$new"
    done <"$work/unsigned"
    cp "$unsigned/SHA256SUMS" "$new"
else
    if [ -z "$archive" ]; then
        source_archive "$root" HEAD "$version" >"$new/$name.tar.gz" || fail "git archive cannot make the source archive"
    else
        cp "$archive" "$new/$name.tar.gz"
    fi
    # The downloads that the table gives the release, each from the package folder of its
    # build, with the list of what its build's program embeds.
    embedded=()
    for file in $downloads; do
        made=("$work/packages"/*/"$file")
        [ -f "${made[0]}" ] || fail "no build made $file, which targets.txt gives the release"
        cp "${made[0]}" "$new"
        preset=$(basename "$(dirname "${made[0]}")")
        [ -f "build/$preset/embedded.txt" ] || fail "the build $preset lists nothing that its program embeds"
        embedded+=("$file=$PWD/build/$preset/embedded.txt")
    done
    (cd "$new" && bash "$root/tools/buildinfo.sh" write "${records[0]}" temperature_report "$version" "$commit" \
        "${presets[@]/#/$work/source/build/}" --traced "$work/traces"/* -- *)
    # The two documents read the packages with Debian's own Python modules (python3-debian,
    # python3-rpm), which another python3 on PATH may lack.
    release_module sbom write "$new/${records[1]}" "$new" "$info" "${embedded[@]}" ||
        fail "cannot write the bill of materials"
    release_module provenance write "$new/${records[2]}" "$new" "$info" || fail "cannot write the provenance"
    write_sums
fi
if [ -n "$signatures" ]; then
    # The bill of materials is made again with what it says of the builder and of what each
    # program embeds, held first to the unsigned files.
    # shellcheck disable=SC2086 # the names of the downloads, one a word
    release_module sbom check "$new/${records[1]}" "$new" "$info" $downloads >"$work/sbom" ||
        fail "the unsigned release's bill of materials does not hold: $(head -1 "$work/sbom")"
    sign_programs
    attach_signatures
    for file in "${records[@]}"; do
        mv "$new/$file" "$work/unsigned-$file"
    done
    (cd "$new" && bash "$root/tools/buildinfo.sh" checksums "${records[0]}" "$work/unsigned-${records[0]}" ./*)
    # shellcheck disable=SC2086 # the names of the downloads, one a word
    release_module sbom rewrite "$new/${records[1]}" "$new" "$info" "$work/unsigned-${records[1]}" $downloads ||
        fail "cannot write the bill of materials"
    release_module provenance write "$new/${records[2]}" "$new" "$info" || fail "cannot write the provenance"
    write_sums
    for file in $(unlisted_signatures "$version"); do
        [ -f "$signatures/$file" ] || continue
        case $file in
        *.asc) cp "$signatures/$file" "$new" ;;
        *) release_module dsse write "$new/$file" "$new/${records[2]}" --with "$signatures/$file" ||
            fail "$signatures/$file signs no provenance of this release" ;;
        esac
    done
fi
cd /

# DIR as it was judged at the start, or it is left as it is now.
earlier_release
if ! cmp -s "$work/earlier" "$work/earlier-at-start" ||
    { [ -f "$dist/SHA256SUMS" ] && ! cmp -s "$dist/SHA256SUMS" "$work/sums-at-start"; }; then
    fail "$dist changed while the release was made; it is left as it is, and this release is not kept"
fi
if [ ! -e "$dist" ]; then
    mv -T "$new" "$dist"
    new=
else
    # The two folders swap names in one rename (renameat2 RENAME_EXCHANGE); then the earlier
    # release, under the new one's temporary name, loses the files it was checked to hold.
    exchange_folders "$new" "$dist" || fail "could not put the release in the place of $dist"
    for file in "${earlier_files[@]}"; do
        rm -f -- "${new:?}/$file"
    done
    rmdir -- "$new" || echo "release.sh: kept $new, which the earlier release left" >&2
    new=
fi
echo "== $dist"
cat "$dist/SHA256SUMS"
