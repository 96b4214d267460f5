#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Prepares the release VERSION of the last commit: the changes under "## Unreleased" in
# CHANGELOG.md become the release's, under "## VERSION - YYYY-MM-DD HH:MM:SS UTC", stamped
# now; that is committed, and tagged vVERSION.  The build takes its version and date from
# that heading, and the packages' changelogs their entries.  Then tools/release.sh makes the
# release, and tools/check_release.sh checks it.
#
# usage: tools/prepare_release.sh VERSION   (MAJOR.MINOR.PATCH, without leading zeros, above
#                                           the newest release's)
# Reads and writes CHANGELOG.md, and makes a commit and a tag in the work tree's repository,
# all or nothing: one run at a time (a lock on the repository's git folder); it stops before
# any of them where the work tree has uncommitted changes, where nothing stands under one
# Unreleased heading, where CHANGELOG.md has CRLF line ends, where VERSION or its tag is
# taken, where the clock is not after the newest release's time or is before the last commit's,
# or where git cannot make the commit or the tag (no identity, a signing key missing).  The new CHANGELOG.md takes the old one's place in one rename.  A commit whose tag
# could not be made is undone; one that a stopped run left untagged is tagged by the next run
# of its version, and named by any other.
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
[[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] ||
    fail "a version is MAJOR.MINOR.PATCH, each a number without leading zeros, not '$version'"
make_work
changelog=$root/CHANGELOG.md

# One run at a time, on the repository's own folder.
git_dir=$(git -C "$root" rev-parse --absolute-git-dir) || fail "$root is in no git repository"
exec {lock_fd}<"$git_dir"
flock --nonblock "$lock_fd" || fail "another prepare_release.sh works on $root; wait until it ends"

if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    fail "the work tree has uncommitted changes; commit or stash them first"
fi

# A release that a stopped run committed and did not tag.
untagged=$(git -C "$root" log -1 --format=%s | sed -n 's/^Release \([0-9.]*\)$/\1/p')
if [ -n "$untagged" ] && ! git -C "$root" rev-parse -q --verify "refs/tags/v$untagged" >/dev/null; then
    [ "$untagged" = "$version" ] ||
        fail "the last commit is the release $untagged, which has no tag; run prepare_release.sh $untagged to tag it"
    git -C "$root" tag -a -m "temperature_report $version" "v$version" || fail "could not tag the release $version"
    echo "Tagged v$version: the last commit, its release, which an earlier run had committed but not tagged."
    exit 0
fi
! git -C "$root" rev-parse -q --verify "refs/tags/v$version" >/dev/null || fail "the tag v$version exists"

# What git needs to commit and tag, before anything changes.
git -C "$root" var GIT_COMMITTER_IDENT >/dev/null 2>&1 ||
    fail "git has no identity to commit with; set user.name and user.email"
signing_key=$(git -C "$root" config user.signingkey || true)
for signed in commit.gpgSign tag.gpgSign; do
    [ "$(git -C "$root" config --bool "$signed" || true)" = true ] || continue
    [ "$(git -C "$root" config gpg.format || echo openpgp)" = openpgp ] || continue
    [ -n "$(gpg --batch --list-secret-keys ${signing_key:+"$signing_key"} 2>/dev/null)" ] ||
        fail "git is set to sign ($signed), but gpg has no secret key${signing_key:+ $signing_key} to sign with"
done

! grep -q $'\r$' "$changelog" || fail "CHANGELOG.md has CRLF line ends; give it LF line ends, and commit that"
[ "$(grep -c '^## Unreleased$' "$changelog")" -le 1 ] ||
    fail "CHANGELOG.md has more than one '## Unreleased' heading; keep the one above the newest release"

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
# The stamp is the time of every file of the release; a release older than the commit it
# releases would sort before the work it holds.  (The same second is no fault: a release may
# follow its last change at once.)
parent_time=$(git -C "$root" log -1 --format=%ct)
if [ "$(date -u -d "$stamp UTC" +%s)" -lt "$parent_time" ]; then
    fail "the clock says $stamp UTC, which is before the last commit's time, $(day "$parent_time")"
fi

# The new CHANGELOG.md is written beside the old one, with its mode, and takes its place.
new_changelog=$(mktemp "$root/.CHANGELOG.md.XXXXXX")
discard_changelog() {
    rm -f -- "$new_changelog"
}
on_exit discard_changelog
awk -v heading="## $version - $stamp UTC" '!done && $0 == "## Unreleased" { $0 = heading; done = 1 } { print }' \
    "$changelog" >"$new_changelog"
chmod --reference="$changelog" "$new_changelog"
# Until it is tagged, a commit of the release is undone on any exit.
committed=''
undo_commit() {
    [ -n "$committed" ] || return 0
    git -C "$root" reset -q --keep HEAD~1 &&
        echo "prepare_release.sh: the commit of $version is undone" >&2
}
on_exit undo_commit
mv -f -- "$new_changelog" "$changelog"
if ! git -C "$root" commit -q -m "Release $version" -- CHANGELOG.md; then
    git -C "$root" checkout -- CHANGELOG.md
    fail "could not commit the release"
fi
committed=1
git -C "$root" tag -a -m "temperature_report $version" "v$version" || fail "could not tag the release $version"
committed=''
echo "Prepared $version: $changes changes, stamped $stamp UTC, committed and tagged v$version."
echo "Next: tools/release.sh DIR, then tools/check_release.sh DIR; push the commit and the tag."
