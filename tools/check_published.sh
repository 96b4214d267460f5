#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks a tree that tools/publish.sh made, as it is served or was downloaded, against the
# releases it publishes:
#   - KEYS holds the keys of KEYRING and no other;
#   - each release's SHA256SUMS.asc holds a good signature by a key of KEYRING, as the
#     release check asks, and each of its files that the tree publishes is the one its
#     SHA256SUMS lists;
#   - apt/: InRelease is the Release, clearsigned, and it and Release.gpg hold good
#     signatures by N distinct keys of KEYRING (--signers, 1 unless given); the Release, the
#     Packages files and the pool hold the releases' .debs of the Debian architectures of
#     targets.txt, each byte for byte, with the hashes and sizes their metadata give, and
#     nothing else (tools/release_check/apt_repository.py); the Release is fresh as apt
#     judges it now (or at --at DATE, any date that date(1) reads): dated no later, and valid
#     until a later time, with a warning where less than two days remain;
#   - rpm/: repomd.xml.asc holds N good signatures of repomd.xml; the repodata, the packages
#     and the .repo file are the releases' RPM packages of targets.txt's architectures, and
#     nothing else (rpm_repository.py);
#   - oci/: the layout's indexes name each version and latest, the newest, each with the
#     platforms of targets.txt's static rows, each image's layer the files of its static
#     tarball (oci.py); temperature_report.oci.tar holds that layout and nothing else;
#   - releases/VERSION/ holds each release's SHA256SUMS and SHA256SUMS.asc, byte for byte, and
#     no other;
#   - the tree holds apt/, rpm/, oci/, releases/ and KEYS alone.
# Each failure is one line, "FAILED: FILE: reason"; the status is 1 if any check failed.
#
# usage: tools/check_published.sh --keyring KEYRING [--signers N] [--at DATE] TREE RELEASE...
# Reads KEYRING, TREE and the releases; writes only its own temporary folder.
set -uo pipefail
shopt -s inherit_errexit

unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=SCRIPTDIR/script.sh
source "$root/tools/script.sh"
# shellcheck source=SCRIPTDIR/targets.sh
source "$root/tools/targets.sh"

usage() {
    echo "usage: tools/check_published.sh --keyring KEYRING [--signers N] [--at DATE] TREE RELEASE..." >&2
    exit 2
}
keyring='' signers=1 at=now
while [ $# -gt 0 ]; do
    case $1 in
    --keyring) [ $# -ge 2 ] || usage && keyring=$2 && shift 2 ;;
    --signers) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage && signers=$2 && shift 2 ;;
    --at) [ $# -ge 2 ] || usage && at=$2 && shift 2 ;;
    --*) usage ;;
    *) break ;;
    esac
done
if [ -z "$keyring" ] || [ $# -lt 2 ]; then
    usage
fi
tree=$(realpath -- "$1")
shift
now=$(date -u -d "$at" +%s 2>/dev/null) || {
    echo "check_published.sh: --at: date(1) reads no time in $(printf '%q' "$at")" >&2
    exit 2
}
make_work
export LC_ALL=C.UTF-8
failures=0
failed() {
    echo "FAILED: $1: $2"
    failures=$((failures + 1))
}
# holds TREE_FILE COMMAND...: the model's lines, each fault its own failure, and each warning
# as the model gives it.
holds() {
    local where=$1 line code=0
    "${@:2}" >"$work/said" 2>&1 || code=$?
    case $code in
    0) grep '^warning: ' "$work/said" || echo "ok: $where: $(tail -1 "$work/said")" ;;
    1) while IFS= read -r line; do
        if [[ $line == "warning: "* ]]; then
            echo "$line"
            continue
        fi
        line=${line#FAILED: }
        failed "${line%%: *}" "${line#*: }"
    done <"$work/said" ;;
    *) failed "$where" "cannot be read: $(tail -1 "$work/said")" ;;
    esac
}
# signed SIGNERS WHERE SIGNATURE SIGNED: SIGNATURE holds good signatures of SIGNED by SIGNERS
# distinct keys of KEYRING.
signed() {
    holds "$2" release_module signatures openpgp --signers "$1" --name "$2" --at "$now" \
        "$work/keyring.gpg" "$(basename "$keyring")" "$3" "$4"
}

own_gnupg_home
gpg --batch --quiet --import "$keyring" 2>"$work/gpg-error" || {
    echo "check_published.sh: $keyring holds no OpenPGP key gpg can read: $(tail -1 "$work/gpg-error")" >&2
    exit 2
}
gpg --batch --export >"$work/keyring.gpg"
fingerprints() {
    gpg --batch --with-colons --show-keys "$1" 2>/dev/null | awk -F: '$1 == "pub" { getline; print $10 }' | sort
}
if [ "$(fingerprints "$tree/KEYS")" = "$(fingerprints "$keyring")" ]; then
    echo "ok: KEYS: the keys of $(basename "$keyring")"
else
    failed KEYS "does not hold the keys of $(basename "$keyring") alone"
fi
strays=$(find "$tree" -mindepth 1 -maxdepth 1 ! -name apt ! -name rpm ! -name oci ! -name releases ! -name KEYS \
    -printf '%P ')
[ -z "$strays" ] || failed "$tree" "holds what a published tree does not: $strays"

# The releases: each file the tree publishes, held to its release's signed SHA256SUMS.
debs=() rpms=() versions=() newest=''
declare -A platforms=()
tarballs=()
for release in "$@"; do
    release=$(realpath -- "$release")
    version=$(sed -n 's/^Version: //p' "$release"/*.buildinfo 2>/dev/null | head -1)
    if [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
        failed "$release" "holds no .buildinfo of a release"
        continue
    fi
    versions+=("$version")
    if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then
        newest=$version
    fi
    signed 1 "$version: SHA256SUMS.asc" "$release/SHA256SUMS.asc" "$release/SHA256SUMS"
    for file in SHA256SUMS SHA256SUMS.asc; do
        cmp -s "$release/$file" "$tree/releases/$version/$file" ||
            failed "releases/$version/$file" "is not the release's $file"
    done
    files=()
    for name in $(target_names); do
        target_row "$name"
        for file in $(target_files "$name" "$version"); do
            case $file in
            *.deb) debs+=("$release/$file") ;;
            *.rpm) rpms+=("$release/$file") ;;
            *.tar.gz)
                platforms[$version]+=${platforms[$version]:+,}$target_oci
                tarballs+=("$version@$target_oci=$release/$file")
                ;;
            *) continue ;;
            esac
            files+=("$file")
        done
    done
    listed=$(awk 'NR == FNR { published[$0]; next } $2 in published' <(printf '%s\n' "${files[@]}") \
        "$release/SHA256SUMS")
    if [ "$(wc -l <<<"$listed")" != "${#files[@]}" ]; then
        failed "$version" "its SHA256SUMS does not list each of its files that the tree publishes"
    elif (cd "$release" && sha256sum --check --strict --quiet <<<"$listed") >"$work/sums" 2>&1; then
        echo "ok: $version: the files published are those its SHA256SUMS lists"
    else
        failed "$version" "the files published are not those its SHA256SUMS lists: $(tail -1 "$work/sums")"
    fi
done

kept=$(find "$tree/releases" -mindepth 1 -printf '%P\n' 2>/dev/null | LC_ALL=C sort)
wanted=$(for version in "${versions[@]}"; do printf '%s\n' "$version" "$version/SHA256SUMS" "$version/SHA256SUMS.asc"; done |
    LC_ALL=C sort)
[ "$kept" = "$wanted" ] || failed releases/ "holds other files than each release's SHA256SUMS and SHA256SUMS.asc"

architectures=() rpm_architectures=()
for name in $(target_names); do
    target_row "$name"
    ! has_download deb || architectures+=("$target_debian")
    ! has_download rpm || rpm_architectures+=("$target_rpm")
done
suite=$tree/apt/dists/stable
if release_module apt_repository inrelease "$suite/InRelease" "$suite/Release" \
    "$work/InRelease.asc" "$work/InRelease.text" 2>"$work/said"; then
    signed "$signers" apt/dists/stable/InRelease "$work/InRelease.asc" "$work/InRelease.text"
else
    failed apt/dists/stable/InRelease "$(sed 's/^apt_repository.py: [^ ]* //' "$work/said")"
fi
signed "$signers" apt/dists/stable/Release.gpg "$suite/Release.gpg" "$suite/Release"
holds apt/dists/stable/Release release_module apt_repository fresh "$suite/Release" "$now"
holds apt/ release_module apt_repository check "$tree/apt" "$(IFS=, && echo "${architectures[*]}")" "${debs[@]}"

signed "$signers" rpm/repodata/repomd.xml.asc "$tree/rpm/repodata/repomd.xml.asc" "$tree/rpm/repodata/repomd.xml"
homepage=$(sed -n 's/^Homepage: //p' "$root/package_info.txt")
holds rpm/ release_module rpm_repository check "$tree/rpm" "$homepage" \
    "$(IFS=, && echo "${rpm_architectures[*]}")" "${rpms[@]}"

index=()
for version in "${versions[@]}"; do
    index+=("$version=${platforms[$version]}")
done
holds oci/layout release_module oci check "$tree/oci/layout" "$newest" "${index[@]}" "${tarballs[@]}"
holds oci/temperature_report.oci.tar release_module oci archive "$tree/oci/temperature_report.oci.tar" \
    "$tree/oci/layout"

if [ "$failures" -gt 0 ]; then
    echo "$failures checks of $tree failed" >&2
    exit 1
fi
echo "The published tree holds: ${versions[*]}, signed by $(basename "$keyring")"
