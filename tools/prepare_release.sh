#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Prepares the release VERSION of the last commit: the changes under "## Unreleased" in
# CHANGELOG.md become the release's, under "## VERSION - YYYY-MM-DD HH:MM:SS UTC", stamped
# now; that is committed, and tagged vVERSION.  The build takes its version and date from
# that heading, and the packages' changelogs their entries.  Then tools/release.sh makes the
# release, and tools/check_release.sh checks it.
#
# usage: tools/prepare_release.sh VERSION   (X.Y.Z, above the newest release's)
# Reads and writes CHANGELOG.md, and makes a commit and a tag in the work tree's repository;
# it stops before any of them where the work tree has uncommitted changes, where nothing
# stands under Unreleased, or where VERSION or its tag is taken.
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C

# A CDPATH of the caller's would lead each relative cd elsewhere, and print it.
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=SCRIPTDIR/script.sh
source "$root/tools/script.sh"
fail() {
    echo "prepare_release.sh: $*" >&2
    exit 1
}
[ $# -eq 1 ] || { echo "usage: tools/prepare_release.sh VERSION" >&2; exit 2; }
version=$1
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "a version is X.Y.Z, not '$version'"
make_work
changelog=$root/CHANGELOG.md

if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    fail "the work tree has uncommitted changes; commit or stash them first"
fi
! git -C "$root" rev-parse -q --verify "refs/tags/v$version" >/dev/null || fail "the tag v$version exists"

# The newest release, and the changes above it under Unreleased.
newest=$(sed -n '/^## [0-9]/{ s/^## \([0-9.]*\) - \(.*\)$/\1 \2/p; q; }' "$changelog")
read -r newest_version newest_stamp <<<"$newest"
changes=$(sed -n '/^## Unreleased$/,/^## [0-9]/{ /^- /p; }' "$changelog" | wc -l)
[ "$changes" -gt 0 ] || fail "CHANGELOG.md has no change under '## Unreleased' to release"
if [ "$(printf '%s\n' "$newest_version" "$version" | sort -V | tail -n 1)" != "$version" ] ||
    [ "$newest_version" = "$version" ]; then
    fail "$version is not above the newest release, $newest_version"
fi
stamp=$(date -u '+%Y-%m-%d %H:%M:%S')
# A release stamped at midnight gives its date alone.
[[ $newest_stamp == *UTC ]] || newest_stamp="$newest_stamp 00:00:00 UTC"
if [[ ! "$stamp UTC" > "$newest_stamp" ]]; then
    fail "the clock says $stamp UTC, which is not after $newest_version's $newest_stamp"
fi

awk -v heading="## $version - $stamp UTC" '!done && $0 == "## Unreleased" { $0 = heading; done = 1 } { print }' \
    "$changelog" >"$work/CHANGELOG.md"
cat "$work/CHANGELOG.md" >"$changelog"
if ! git -C "$root" commit -q -m "Release $version" -- CHANGELOG.md; then
    git -C "$root" checkout -- CHANGELOG.md
    fail "could not commit the release"
fi
git -C "$root" tag -a -m "temperature_report $version" "v$version"
echo "Prepared $version: $changes changes, stamped $stamp UTC, committed and tagged v$version."
echo "Next: tools/release.sh DIR, then tools/check_release.sh DIR; push the commit and the tag."
