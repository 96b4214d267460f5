#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that tools/check_release.sh fails, naming the file, on three broken copies of a
# release that it passes: one with a download missing; one whose static x86-64 program prints
# another report, repacked, with SHA256SUMS and the .buildinfo made to match; and one with a
# single byte changed in the amd64 Debian package.
#
# usage: check_release_check.sh DIR   (DIR: a release that tools/check_release.sh passes)
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

dist=$(realpath "$1")
tool=$tests_dir/../tools/check_release.sh
make_work
version=$(sed -n 's/^Version: //p' "$dist"/*.buildinfo)

# copy NAME: a copy of the release, as $work/NAME.
copy() {
    cp -a "$dist" "$work/$1"
}

# resum DIR FILE: SHA256SUMS and the .buildinfo of DIR made to match FILE as it is now.
resum() {
    local dir=$1 file=$2
    local md5 sha1 sha256 size
    md5=$(md5sum <"$dir/$file" | cut -d' ' -f1)
    sha1=$(sha1sum <"$dir/$file" | cut -d' ' -f1)
    sha256=$(sha256sum <"$dir/$file" | cut -d' ' -f1)
    size=$(stat -c %s "$dir/$file")
    sed -i "s/^[0-9a-f]*  $file\$/$sha256  $file/" "$dir/SHA256SUMS"
    awk -v file="$file" -v md5="$md5" -v sha1="$sha1" -v sha256="$sha256" -v size="$size" '
        /^Checksums-Md5:/ { sum = md5 } /^Checksums-Sha1:/ { sum = sha1 }
        /^Checksums-Sha256:/ { sum = sha256 } /^[^ ]/ && !/^Checksums-/ { sum = "" }
        sum != "" && $3 == file { $0 = " " sum " " size " " file } { print }' \
        "$dir"/*.buildinfo >"$work/buildinfo" && cat "$work/buildinfo" >"$dir"/*.buildinfo
    local buildinfo
    buildinfo=$(basename "$dir"/*.buildinfo)
    sed -i "s/^[0-9a-f]*  $buildinfo\$/$(sha256sum <"$dir/$buildinfo" | cut -d' ' -f1)  $buildinfo/" \
        "$dir/SHA256SUMS"
}

# fails_naming NAME FILE REASON: the tool fails on the copy NAME, and names FILE for REASON.
# The three copies are checked at once.
fails_naming() {
    local name=$1 file=$2 reason=$3 code=0
    bash "$tool" "$work/$name" >"$work/$name.log" 2>&1 || code=$?
    if [ "$code" -eq 1 ] && grep -qF "FAILED: $file: $reason" "$work/$name.log"; then
        echo "ok: a release with $name: the check fails, naming $file"
    else
        echo "FAILED: a release with $name: status $code, and no line 'FAILED: $file: $reason' in:"
        grep -E '^(FAILED|==)' "$work/$name.log" | head -20
        return 1
    fi
}

rpm_file=temperature_report-$version-1.aarch64.rpm
copy "a download missing"
rm "$work/a download missing/$rpm_file"
sed -i "/  $rpm_file\$/d" "$work/a download missing/SHA256SUMS"

static=temperature_report-$version-linux-x86_64
copy "another report"
mkdir "$work/repack"
tar -xzf "$dist/$static.tar.gz" -C "$work/repack"
# ΞΑΝΘΗ becomes ΞΑΝΘΑ: a report of the same length, one letter off.
perl -pi -e 's/\xce\x9e\xce\x91\xce\x9d\xce\x98\xce\x97/\xce\x9e\xce\x91\xce\x9d\xce\x98\xce\x91/' \
    "$work/repack/$static/bin/temperature_report"
(cd "$work/repack" && find "$static" -type f | LC_ALL=C sort >entries &&
    cmake -E tar czf "$work/another report/$static.tar.gz" --format=gnutar --files-from=entries)
resum "$work/another report" "$static.tar.gz"

deb=temperature-report_${version}_amd64.deb
copy "a byte changed"
middle=$(($(stat -c %s "$dist/$deb") / 2))
# The byte in the middle, its bits inverted, so that it differs whatever it was.
byte=$(od -An -tu1 -j "$middle" -N1 "$dist/$deb")
printf '%b' "\\0$(printf '%03o' $((byte ^ 255)))" |
    dd of="$work/a byte changed/$deb" bs=1 seek="$middle" conv=notrunc status=none

fails_naming "a download missing" "$rpm_file" "is missing" &
missing=$!
fails_naming "another report" "$static.tar.gz" "the program fails the cases of 'report'" &
another=$!
fails_naming "a byte changed" "$deb" "its SHA-256 checksum is not the one SHA256SUMS gives" &
changed=$!
for job in "$missing" "$another" "$changed"; do
    wait "$job" || status=1
done
exit "$status"
