#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that tools/prepare_release.sh is all or nothing, in small repositories made here
# with the tool and a CHANGELOG.md: each case either commits and tags the release, or leaves
# the repository as it was (its commit, its tags, a clean tree, nothing beside CHANGELOG.md),
# saying why: a version with a leading zero, CRLF line ends, two Unreleased headings, a
# signing key missing, a commit or a tag that git refuses, a clock that is not after the
# newest release's time, or is before the last commit's.  A commit that a stopped run left
# untagged is tagged by the next run of its version, and named by any other.  Two runs at
# once make one release, whose CHANGELOG.md holds every change.
#
# usage: check_prepare_release.sh TOOLS_DIR
# Writes only its own temporary folder.
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

tools=$(realpath -- "$1")
command -v git >/dev/null || skip "git is not installed (Debian package git)"
make_work
# No configuration of the machine's or the user's reaches git or gpg.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 HOME=$work/home GNUPGHOME=$work/gnupg
mkdir -m 700 "$HOME" "$GNUPGHOME"

# repository NAME: a repository of the tool and a CHANGELOG.md with one change unreleased.
repository() {
    local repo=$work/$1
    mkdir -p "$repo/tools"
    cp "$tools/prepare_release.sh" "$tools/script.sh" "$repo/tools"
    printf '%s\n' '# Changelog' '' '## Unreleased' '' '- A change.' '' '## 1.0.0 - 2020-01-01' '' \
        '- The first release.' >"$repo/CHANGELOG.md"
    git -C "$repo" init -q
    git -C "$repo" config user.name "A maintainer"
    git -C "$repo" config user.email maintainer@example.org
    git -C "$repo" add -A
    git -C "$repo" commit -q -m "The first release"
    git -C "$repo" tag -a -m 1.0.0 v1.0.0
}

# outcome NAME: "tagged VERSION" where the last commit is the tagged release VERSION, or
# "unchanged" where the repository is as the case's setup left it; and what else is amiss.
outcome() {
    local repo=$work/$1 subject
    subject=$(git -C "$repo" log -1 --format=%s)
    [ -z "$(git -C "$repo" status --porcelain)" ] || echo "a changed tree: $(git -C "$repo" status --porcelain | paste -sd ' ')"
    if [ "$(git -C "$repo" rev-parse HEAD)" = "$(cat "$work/$1.head")" ] &&
        [ "$(git -C "$repo" tag | paste -sd ' ')" = "$(cat "$work/$1.tags")" ]; then
        echo unchanged
    elif [[ $subject == "Release "* ]] &&
        [ "$(git -C "$repo" rev-parse "v${subject#Release }^{commit}" 2>/dev/null)" = "$(git -C "$repo" rev-parse HEAD)" ]; then
        echo "tagged ${subject#Release }"
    else
        echo "another state: the last commit '$subject', the tags $(git -C "$repo" tag | paste -sd ' ')"
    fi
}

# A hook that refuses every tag, as a server-side rule or a failing signer would.
# shellcheck disable=SC2016 # the hook's own words
printf '%s\n' '#!/bin/sh' '[ "$1" = prepared ] || exit 0' '! grep -q " refs/tags/"' >"$work/refuse-tags"
chmod 755 "$work/refuse-tags"
# name | setup, run in the repository | version | status | a line of what it says | outcome
while IFS='|' read -r name setup version expected said expected_outcome; do
    repository "$name"
    (cd "$work/$name" && eval "$setup") >"$work/$name.setup" 2>&1 ||
        { echo "FAILED: $name: its setup failed: $(tail -1 "$work/$name.setup")" && status=1 && continue; }
    git -C "$work/$name" rev-parse HEAD >"$work/$name.head"
    git -C "$work/$name" tag | paste -sd ' ' >"$work/$name.tags"
    code=0
    bash "$work/$name/tools/prepare_release.sh" "$version" >"$work/$name.log" 2>&1 || code=$?
    got=$(outcome "$name")
    if [ "$code" -eq "$expected" ] && grep -Eq -- "$said" "$work/$name.log" && [ "$got" = "$expected_outcome" ]; then
        echo "ok: $name: status $code, $got"
    else
        echo "FAILED: $name: status $code (not $expected), $got (not $expected_outcome); it said:"
        sed 's/^/    /' "$work/$name.log"
        status=1
    fi
done <<EOF
the plain release|:|1.1.0|0|committed and tagged v1\.1\.0|tagged 1.1.0
a leading zero|:|01.1.0|1|a version is MAJOR\.MINOR\.PATCH|unchanged
CRLF line ends|sed -i 's/\$/\r/' CHANGELOG.md && git commit -qam crlf|1.1.0|1|CHANGELOG\.md has CRLF line ends|unchanged
two Unreleased headings|printf '\n## Unreleased\n\n- Another.\n' >>CHANGELOG.md && git commit -qam two|1.1.0|1|more than one '## Unreleased' heading|unchanged
a signing key missing|git config tag.gpgSign true|1.1.0|1|git is set to sign \(tag\.gpgSign\), but gpg has no secret key|unchanged
a commit refused|printf '#!/bin/sh\nexit 1\n' >.git/hooks/pre-commit && chmod 755 .git/hooks/pre-commit|1.1.0|1|could not commit the release|unchanged
a tag refused|cp $work/refuse-tags .git/hooks/reference-transaction|1.1.0|1|the commit of 1\.1\.0 is undone|unchanged
an untagged release|bash tools/prepare_release.sh 1.1.0 && git tag -d v1.1.0|1.1.0|0|Tagged v1\.1\.0: the last commit|tagged 1.1.0
an untagged release, another version|bash tools/prepare_release.sh 1.1.0 && git tag -d v1.1.0|1.2.0|1|the last commit is the release 1\.1\.0, which has no tag; run prepare_release\.sh 1\.1\.0|unchanged
a newest release ahead of the clock|sed -i 's/^## 1.0.0 - 2020-01-01$/## 1.0.0 - 2999-01-01/' CHANGELOG.md && git commit -qam ahead|1.1.0|1|which is not after 1\.0\.0's 2999-01-01 00:00:00 UTC|unchanged
a last commit ahead of the clock|GIT_COMMITTER_DATE='2099-01-01 00:00:00 +0000' git commit -q --allow-empty -m ahead|1.1.0|1|which is before the last commit's time, 2099-01-01 00:00:00 UTC|unchanged
EOF

# Two at once, a few times: one release, with every change, and one refusal.
for round in 1 2 3; do
    name="two at once $round"
    repository "$name"
    git -C "$work/$name" rev-parse HEAD >"$work/$name.head"
    git -C "$work/$name" tag | paste -sd ' ' >"$work/$name.tags"
    bash "$work/$name/tools/prepare_release.sh" 1.1.0 >"$work/$name.1.log" 2>&1 &
    first=$!
    bash "$work/$name/tools/prepare_release.sh" 1.1.0 >"$work/$name.2.log" 2>&1 &
    second=$!
    codes=0
    wait "$first" || codes=$((codes + 1))
    wait "$second" || codes=$((codes + 1))
    changes=$(git -C "$work/$name" show v1.1.0:CHANGELOG.md 2>/dev/null | grep -c '^- ')
    if [ "$codes" -eq 1 ] && [ "$changes" -eq 2 ] && [ "$(outcome "$name")" = "tagged 1.1.0" ]; then
        echo "ok: $name: one release of both changes, one refusal"
    else
        echo "FAILED: $name: $codes runs failed, the tag's CHANGELOG.md holds $changes changes, $(outcome "$name")"
        status=1
    fi
done
exit "$status"
