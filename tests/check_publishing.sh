#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks the published tree as its users meet it: release 1.0.0, signed, and 1.0.1, signed
# here by a key of its own, published by tools/publish.sh with the keys of both, and
# installed, upgraded and refused by each channel's own tools:
#   - the publishing gives the same bytes twice at the same time, passes
#     tools/check_published.sh, and is refused for a folder that fails its release check, for
#     an older release than the tree's, for a time before the tree's and for a key that
#     expires before the tree's Valid-Until; check_published.sh names a changed package, an
#     unlisted file, a stranger's signature, another key in KEYS, a changed layer, and a tree
#     whose Valid-Until has passed, and warns of one that has less than two days left;
#   - Debian 12 (a chroot that mmdebstrap makes from the Debian archive): the README's apt
#     commands as they stand, the home page the served tree (the key in /etc/apt/keyrings, a
#     deb822 .sources file, apt update and install), and the report; for
#     a new user apt refuses a changed Packages file, a Release changed after signing,
#     another key and an unsigned repository, and a replaced .deb; for a user with lists, a
#     bad signature or another key is a warning and the lists stay, a changed Packages file
#     under the same Release is not fetched, an unsigned repository is refused; after 1.0.1
#     is published, apt-get upgrade brings it; the older tree served again changes nothing
#     installed; a week later, apt refuses the same tree from a frozen mirror, and takes it
#     published again (libfaketime moves apt's clock);
#   - Debian 13, whose apt verifies with sqv: the README's apt commands, and the report;
#   - dnf --installroot: the install of 1.0.0, the upgrade to 1.0.1, and its refusals of a
#     changed primary, an edited repomd.xml, another key, no repomd.xml.asc, a changed
#     package and an unsigned package; with the metalink of the tree of 1.0.1, of a mirror
#     frozen at 1.0.0 for an upgrade, and of one rolled back to it for a distro-sync;
#   - podman: the image of this machine prints the report, and a changed blob is refused;
#     each static target's image, unpacked, prints it under the target's runner.
# Every chroot process, gpg-agent and container stops on any exit; nothing is left in TMPDIR.
#
# usage: check_publishing.sh SIGNED NEXT
#   SIGNED  a folder that tests/check_signing.sh keeps: release/, this work tree's last commit
#           as 1.0.0, signed, and keys.gpg, its signers' throwaway secret keys
#   NEXT    an unsigned 1.0.1 made from it in a clone (tests/check_release_tool.sh keeps one)
# Runs as root, for the chroots and podman; writes only its own temporary folder.
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/../tools/targets.sh
source "$tests_dir/../tools/targets.sh"

if [ $# -ne 2 ] || [ ! -d "$1/release" ] || [ ! -f "$1/keys.gpg" ] || [ ! -d "$2" ]; then
    echo "usage: check_publishing.sh SIGNED NEXT" >&2
    exit 2
fi
signed=$(realpath "$1") next=$(realpath "$2")
tools=$tests_dir/../tools
expected=$tests_dir/expected_report.txt
[ "$(id -u)" = 0 ] || skip "the chroots, dnf's install root and podman need root"
for command in mmdebstrap dnf createrepo_c rpmbuild podman runc umoci; do
    command -v "$command" >/dev/null || skip "$command is not installed"
done
make_work
export LC_ALL=C.UTF-8

# ok_if WHAT COMMAND...: the command must succeed; its output is kept in $work/said.
ok_if() {
    if "${@:2}" >"$work/said" 2>&1; then
        echo "ok: $1"
    else
        echo "FAILED: $1:"
        tail -5 "$work/said"
        status=1
    fi
}
# since START: the seconds since START, a time in nanoseconds (date +%s%N), to a tenth.
since() {
    local tenths=$((($(date +%s%N) - $1) / 100000000))
    echo "$((tenths / 10)).$((tenths % 10))"
}
# refused WHAT STATUS PATTERN COMMAND...: the command must end with STATUS, saying PATTERN.
refused() {
    local code=0
    "${@:4}" >"$work/said" 2>&1 || code=$?
    if [ "$code" = "$2" ] && grep -Eq -- "$3" "$work/said"; then
        echo "ok: $1"
    else
        echo "FAILED: $1 (status $code, not $2, or no line matches '$3'):"
        tail -5 "$work/said"
        status=1
    fi
}

echo "== The keys and the signed releases"
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
# shellcheck disable=SC2317 # called on exit
stop_agents() {
    local home
    gpgconf --kill all
    # dnf's own key rings, one in each cache of a repository.
    find "$work" -name pubring.kbx -printf '%h\n' 2>/dev/null | while IFS= read -r home; do
        gpgconf --homedir "$home" --kill all
    done
}
on_exit stop_agents
# The keys of 1.0.0's signers, and two made here a day before 1.0.1: its signer's, and a
# stranger's, which signs nothing of the project.  The tree is signed with every key but the
# stranger's.
fingerprints() {
    awk -F: '$1 == "pub" || $1 == "sec" { getline; if ($1 == "fpr") print $10 }'
}
mapfile -t keys < <(gpg --batch --with-colons --import-options show-only --import "$signed/keys.gpg" 2>/dev/null |
    fingerprints)
if [ ${#keys[@]} -eq 0 ] || ! gpg --batch --quiet --import "$signed/keys.gpg" 2>/dev/null; then
    echo "FAILED: $signed/keys.gpg holds no key gpg can import"
    exit 1
fi
made=$(($(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$next"/*.buildinfo) - 86400))
for signer in next stranger; do
    gpg --batch --quiet --faked-system-time "$made!" --passphrase '' \
        --quick-gen-key "The $signer publisher <$signer@example.org>" ed25519 sign never 2>/dev/null ||
        { echo "FAILED: gpg cannot make a key"; exit 1; }
done
next_signer=$(gpg --batch --with-colons --list-keys next@example.org 2>/dev/null | fingerprints)
stranger=$(gpg --batch --with-colons --list-keys stranger@example.org 2>/dev/null | fingerprints)
keys+=("$next_signer")
gpg --batch --armor --export "${keys[@]}" >"$work/KEYS"
gpg --batch --armor --export "$stranger" >"$work/stranger-KEYS"
publishers=()
for key in "${keys[@]}"; do
    publishers+=(--openpgp "$key")
done
cp -a "$signed/release" "$work/1.0.0"
cp -a "$next" "$work/1.0.1"
bash "$tools/sign_release.sh" --openpgp "$next_signer" "$work/1.0.1" >"$work/sign.log" 2>&1 ||
    { echo "FAILED: 1.0.1 cannot be signed:"; tail -3 "$work/sign.log"; exit 1; }
echo "ok: 1.0.1 signed by its own publisher"

echo "== Publishing"
tree=$work/tree
start=$(date +%s%N)
# The time of publishing, given, so that publishing the same releases again gives the same
# bytes.
published_at=$(date +%s)
day=86400
ok_if "1.0.0 is published" bash "$tools/publish.sh" "${publishers[@]}" --date "@$published_at" "$tree" "$work/1.0.0"
echo "figure: the publishing of 1.0.0 takes $(since "$start") s, its release check with it"
ok_if "the tree of 1.0.0 passes its check, signed by every publisher" \
    bash "$tools/check_published.sh" --keyring "$work/KEYS" --signers "${#keys[@]}" "$tree" "$work/1.0.0"
cp -a "$tree" "$work/tree-1.0.0"
start=$(date +%s%N)
ok_if "1.0.0 is published again" bash "$tools/publish.sh" "${publishers[@]}" --date "@$published_at" "$tree" "$work/1.0.0"
expect_line "1.0.0, published before, is not checked again" "$(cat "$work/said")" 'published before'
if diff -r "$work/tree-1.0.0" "$tree" >"$work/diff"; then
    echo "ok: the same release and keys give the same bytes ($(du -sb "$tree" | cut -f1) bytes," \
        "$(since "$start") s)"
else
    echo "FAILED: two publishings of 1.0.0 differ:"
    head -5 "$work/diff"
    status=1
fi
# unchanged WHAT: the tree is still that of 1.0.0, with nothing beside it but its lock, and
# nothing left in the publishing's TMPDIR.
unchanged() {
    local beside
    beside=$(find "$work" -maxdepth 1 -name '.tree*' -printf '%f ')
    if diff -r "$work/tree-1.0.0" "$tree" >/dev/null && [ "$beside" = ".tree.lock " ] &&
        [ -z "$(ls -A "$work/tmp")" ]; then
        echo "ok: $1 leaves the tree, and nothing beside it or in TMPDIR"
    else
        echo "FAILED: $1 changed the tree, or left: $beside$(ls -A "$work/tmp")"
        status=1
    fi
}
mkdir "$work/tmp" "$work/bin"
refused "without a temporary folder, the publishing stops at once" 2 'cannot make a temporary folder' \
    env TMPDIR="$work/none" bash "$tools/publish.sh" "${publishers[@]}" "$tree" "$work/1.0.0"
unchanged "the publishing without a temporary folder"
# createrepo_c, halfway through, interrupts the publishing as a user's Ctrl-C does.
createrepo=$(command -v createrepo_c)
# shellcheck disable=SC2016 # the shim's own $PPID
printf '%s\n' '#!/bin/sh' 'kill -INT $PPID; sleep 1' "exec $createrepo \"\$@\"" >"$work/bin/createrepo_c"
chmod 755 "$work/bin/createrepo_c"
# The publishing gets SIGINT's own disposition, whatever this test was started with: a shell
# cannot catch a signal that was ignored when it started, as a job in the background's is.
refused "an interrupted publishing stops, saying so" 130 'stopped by SIGINT' \
    env --default-signal=INT TMPDIR="$work/tmp" PATH="$work/bin:$PATH" bash "$tools/publish.sh" "${publishers[@]}" "$tree" "$work/1.0.0"
unchanged "the interrupted publishing"
(exec 9>>"$work/.tree.lock" && flock 9 && exec sleep 30) &
holder=$!
sleep 0.5
refused "a second publishing into the tree refuses at once" 1 'another release tool works on' \
    env TMPDIR="$work/tmp" bash "$tools/publish.sh" "${publishers[@]}" "$tree" "$work/1.0.0"
kill "$holder" && wait "$holder" 2>/dev/null
unchanged "the refused second publishing"
# A folder of 1.0.1 that its check refuses: its record and checksums, and nothing they list.
mkdir "$work/not-a-release"
cp "$work/1.0.1"/*.buildinfo "$work/1.0.1/SHA256SUMS" "$work/1.0.1/SHA256SUMS.asc" "$work/not-a-release/"
refused "a release that fails its check is refused" 1 'fails its check; it is not published' \
    bash "$tools/publish.sh" "${publishers[@]}" "$tree" "$work/1.0.0" "$work/not-a-release"
if diff -r "$work/tree-1.0.0" "$tree" >/dev/null; then echo "ok: the refused publishing leaves the tree"; else
    echo "FAILED: the refused publishing changed the tree"; status=1; fi
# apt keeps the lists it has over a Release of an earlier Date, and over another one of the
# same Date.
refused "a publishing dated before the tree is refused" 1 "was published on .*: the tree's Date never goes back" \
    bash "$tools/publish.sh" "${publishers[@]}" --date "@$((published_at - 60))" "$tree" "$work/1.0.0"
refused "a publishing of other packages at the tree's time is refused" 1 \
    "was published at the same time, .*, with other apt metadata" \
    bash "$tools/publish.sh" "${publishers[@]}" --date "@$published_at" --valid-days 8 "$tree" "$work/1.0.0"
# A key that expires in three days cannot sign a tree that apt takes for seven.
gpg --batch --quiet --passphrase '' --quick-gen-key "The short publisher <short@example.org>" ed25519 sign 3d 2>/dev/null ||
    { echo "FAILED: gpg cannot make a key"; exit 1; }
refused "a key that expires before the tree's Valid-Until is refused" 1 \
    "the key short@example.org has no signing key valid from the publishing, .*, to the tree's Valid-Until" \
    bash "$tools/publish.sh" "${publishers[@]}" --openpgp short@example.org "$tree" "$work/1.0.0"
unchanged "the publishings refused for their time and key"
# The tree as apt judges it a week after, and five days and a half after.
refused "check_published.sh names a tree whose Valid-Until has passed" 1 \
    '^FAILED: apt/dists/stable/Release: expired on .*: apt refuses its lists' \
    bash "$tools/check_published.sh" --keyring "$work/KEYS" --at "@$((published_at + 7 * day))" "$tree" "$work/1.0.0"
ok_if "check_published.sh passes a tree with less than two days left" \
    bash "$tools/check_published.sh" --keyring "$work/KEYS" --at "@$((published_at + 11 * day / 2))" "$tree" "$work/1.0.0"
expect_line "check_published.sh warns of a tree with less than two days left" "$(cat "$work/said")" \
    '^warning: apt/dists/stable/Release: is valid until .*, less than two days from now'

# check_published.sh on a copy of the tree with one fault each.
faulty() {
    rm -rf "$work/faulty" && cp -a "$tree" "$work/faulty"
    (cd "$work/faulty" && eval "$2")
    refused "check_published.sh names $1" 1 "$3" \
        bash "$tools/check_published.sh" --keyring "$work/KEYS" "$work/faulty" "$work/1.0.0"
}
faulty "a changed .deb" 'printf x >>apt/pool/main/t/temperature-report/temperature-report_1.0.0_arm64.deb' \
    '^FAILED: apt/dists/stable/main/binary-arm64/Packages: .*temperature-report_1.0.0_arm64.deb is not the release'
faulty "an unlisted file" 'cp rpm/temperature_report.repo rpm/temperature_report.repo.orig' \
    '^FAILED: rpm/temperature_report.repo.orig: is listed by no index'
faulty "a stranger's signature" \
    "gpg --batch --yes --quiet --local-user $stranger --armor --detach-sign --output rpm/repodata/repomd.xml.asc rpm/repodata/repomd.xml" \
    '^FAILED: rpm/repodata/repomd.xml.asc: '
faulty "another key in KEYS" "cp '$work/stranger-KEYS' KEYS" '^FAILED: KEYS: does not hold the keys of KEYS alone'
faulty "a changed layer" \
    "layer=\$(find oci/layout/blobs -size +20k | head -1) && chmod u+w \"\$layer\" && printf x >>\"\$layer\"" \
    '^FAILED: the image of 1.0.0 for .*(cannot be read|the blob)'

echo "== Debian 12"
# chroot_run ROOT COMMAND...: COMMAND in the chroot, in a PID namespace of its own, so that
# nothing it starts outlives it.
chroot_run() {
    unshare --pid --fork --kill-child chroot "$1" "${@:2}"
}
# debian SUITE ROOT: a chroot of SUITE with apt, and what the README's commands need (curl,
# sudo), whose one source of packages will be the repository, served from ROOT/srv/repo.
debian() {
    mmdebstrap --quiet --variant=apt --include=curl,sudo "$1" "$2" >"$work/mmdebstrap-$1.log" 2>&1 || {
        grep -q 'Could not resolve\|Failed to fetch\|Temporary failure' "$work/mmdebstrap-$1.log" &&
            skip "the Debian archive cannot be reached for a $1 chroot: $(tail -1 "$work/mmdebstrap-$1.log")"
        echo "FAILED: mmdebstrap cannot make a $1 chroot:"
        tail -5 "$work/mmdebstrap-$1.log"
        exit 1
    }
    # Only the published repository is updated.
    rm -f "$2/etc/apt/sources.list" "$2"/etc/apt/sources.list.d/*
    mkdir -p "$2/srv"
    # The README's block for Debian, each line as it stands, but the home page's URL, which
    # names the served tree.
    sed -n '/^\*\*Debian and Ubuntu\*\*/,/^\*\*Fedora/p' "$tests_dir/../README.md" |
        sed -n "/^$fence\$/,/^$fence\$/p" | grep -vxF "$fence" | sed "s|$homepage|file:///srv/repo/|g" >"$2/readme-apt.sh"
}
homepage=$(sed -n 's/^Homepage: //p' "$tests_dir/../package_info.txt")
fence='```'
# serve ROOT TREE [CHANGE]: ROOT's repository becomes a copy of TREE, changed by the shell
# command CHANGE, run in the copy's apt/dists/stable.
serve() {
    rm -rf "$1/srv/repo" && cp -a "$2" "$1/srv/repo"
    [ -z "${3-}" ] || (cd "$1/srv/repo/apt/dists/stable" && eval "$3")
}
# new_user ROOT: apt's lists as a user who never updated from the repository.
new_user() {
    rm -rf "$1/var/lib/apt/lists" && mkdir -p "$1/var/lib/apt/lists/partial"
}
bookworm=$work/bookworm
start=$(date +%s%N)
debian bookworm "$bookworm"
echo "figure: the Debian 12 chroot takes $(since "$start") s"
serve "$bookworm" "$work/tree-1.0.0"
ok_if "the README's apt commands take the repository and install temperature-report" \
    chroot_run "$bookworm" bash -e -o pipefail /readme-apt.sh
expect_line "the README's apt commands are those of its block" "$(cat "$bookworm/readme-apt.sh")" \
    '^sudo apt update && sudo apt install temperature-report$'
ok_if "the installed program prints the report" cmp <(chroot_run "$bookworm" temperature_report) "$expected"
# Each change, as a new user meets it, and as a user whose lists are those of the good tree:
# what apt-get update ends with and says for each; a user with lists keeps them wherever apt
# takes nothing new.  The changes run in the served dists/stable.
packages_changed='sed -i "s/^Section: utils/Section: games/" main/binary-amd64/Packages && xz -c main/binary-amd64/Packages >main/binary-amd64/Packages.xz && gzip -cn main/binary-amd64/Packages >main/binary-amd64/Packages.gz'
release_changed='sed -i "s/^Label: temperature_report/Label: other/" InRelease'
other_key="cp '$work/stranger-KEYS' '$bookworm/etc/apt/keyrings/temperature_report.asc'"
kept='W: An error occurred during the signature verification. The repository is not updated and the previous index files will be used'
for case in "a changed Packages file|$packages_changed|100|Hash Sum mismatch|0|" \
    "a Release changed after signing|$release_changed|100|BADSIG|0|$kept.*BADSIG" \
    "the repository signed by other keys than Signed-By's|$other_key|100|NO_PUBKEY|0|$kept.*NO_PUBKEY" \
    "an unsigned repository|rm InRelease Release.gpg|100|is not signed|100|is no longer signed"; do
    IFS='|' read -r what change new_status new_says listed_status listed_says <<<"$case"
    serve "$bookworm" "$work/tree-1.0.0" "$change"
    new_user "$bookworm"
    refused "apt refuses $what, for a new user" "$new_status" "$new_says" chroot_run "$bookworm" apt-get update
    cp "$work/KEYS" "$bookworm/etc/apt/keyrings/temperature_report.asc"
    serve "$bookworm" "$work/tree-1.0.0"
    chroot_run "$bookworm" apt-get update >/dev/null 2>&1
    serve "$bookworm" "$work/tree-1.0.0" "$change"
    refused "for a user with lists, $what: status $listed_status${listed_says:+, saying so}" "$listed_status" \
        "${listed_says:-.*}" chroot_run "$bookworm" apt-get update
    cp "$work/KEYS" "$bookworm/etc/apt/keyrings/temperature_report.asc"
    if [ "$listed_status" = 0 ]; then
        expect_line "for a user with lists, $what leaves them as they were" \
            "$(chroot_run "$bookworm" apt-cache show temperature-report 2>&1)" '^Section: utils$'
    fi
done
serve "$bookworm" "$work/tree-1.0.0"
ok_if "apt-get update takes the repository again" chroot_run "$bookworm" apt-get update
chroot_run "$bookworm" apt-get remove -y temperature-report >/dev/null 2>&1
chroot_run "$bookworm" apt-get clean
cp "$work/1.0.0/temperature-report_1.0.0_arm64.deb" \
    "$bookworm/srv/repo/apt/pool/main/t/temperature-report/temperature-report_1.0.0_amd64.deb"
refused "apt refuses a replaced .deb" 100 'Hash Sum mismatch|Size mismatch' \
    chroot_run "$bookworm" apt-get install -y temperature-report
serve "$bookworm" "$work/tree-1.0.0"
ok_if "apt-get install installs temperature-report again" chroot_run "$bookworm" apt-get install -y temperature-report

echo "== 1.0.1"
start=$(date +%s%N)
ok_if "1.0.1 is published beside 1.0.0" bash "$tools/publish.sh" "${publishers[@]}" "$tree" "$work/1.0.0" "$work/1.0.1"
echo "figure: the publishing of 1.0.1 takes $(since "$start") s, its release check with it"
ok_if "the tree of 1.0.0 and 1.0.1 passes its check" \
    bash "$tools/check_published.sh" --keyring "$work/KEYS" --signers "${#keys[@]}" "$tree" "$work/1.0.0" "$work/1.0.1"
refused "the tree never goes back to an older release" 1 'publishes 1.0.1, newer than 1.0.0' \
    bash "$tools/publish.sh" "${publishers[@]}" "$tree" "$work/1.0.0"
serve "$bookworm" "$tree"
ok_if "apt-get update takes 1.0.1" chroot_run "$bookworm" apt-get update
ok_if "apt-get upgrade brings 1.0.1" chroot_run "$bookworm" apt-get upgrade -y
installed=$(chroot_run "$bookworm" dpkg-query -W -f "\${Version}\n" temperature-report)
expect_line "dpkg has 1.0.1 installed ($installed)" "$installed" '^1\.0\.1$'
ok_if "1.0.1 prints the report" cmp <(chroot_run "$bookworm" temperature_report) "$expected"
# The older tree, signed and served again: apt takes its lists, and installs nothing older.
serve "$bookworm" "$work/tree-1.0.0"
ok_if "apt-get update takes the older tree served again" chroot_run "$bookworm" apt-get update
ok_if "apt-get upgrade then changes nothing" chroot_run "$bookworm" apt-get upgrade -y
installed=$(chroot_run "$bookworm" dpkg-query -W -f "\${Version}\n" temperature-report)
expect_line "1.0.1 stays installed ($installed)" "$installed" '^1\.0\.1$'
# A week on, by apt's clock: a mirror frozen since then serves the tree that apt took, and the
# tree published again with the same releases eight days after this one.  apt-get runs with
# libfaketime, and its methods, which fetch and verify the files, without it, through
# wrappers: with libfaketime loaded, apt's verification of the signatures fails.
cp "$(find /usr/lib -path '*/faketime/libfaketime.so.1' -print -quit)" "$bookworm/usr/lib/libfaketime.so.1"
mkdir "$bookworm/usr/local/lib/apt-methods"
for method in "$bookworm"/usr/lib/apt/methods/*; do
    printf '#!/bin/sh\nunset LD_PRELOAD FAKETIME\nexec /usr/lib/apt/methods/%s "$@"\n' "${method##*/}" \
        >"$bookworm/usr/local/lib/apt-methods/${method##*/}"
    chmod 755 "$bookworm/usr/local/lib/apt-methods/${method##*/}"
done
# shellcheck disable=SC2317 # called through refused and ok_if
a_week_on() {
    chroot_run "$bookworm" env LD_PRELOAD=/usr/lib/libfaketime.so.1 FAKETIME=+9d \
        apt-get -o Dir::Bin::Methods=/usr/local/lib/apt-methods "$@"
}
serve "$bookworm" "$tree"
ok_if "apt-get update takes the newer tree served again" chroot_run "$bookworm" apt-get update
expect_line "the lists are the newer tree's again" "$(chroot_run "$bookworm" apt-cache madison temperature-report 2>&1)" \
    '^ *temperature-report \| *1\.0\.1 \| file:/srv/repo/apt stable/main amd64 Packages$'
refused "a week on, apt refuses the tree from a frozen mirror" 100 'is expired' a_week_on update
cp -a "$tree" "$work/tree-later"
ok_if "the same releases are published again, eight days after" bash "$tools/publish.sh" "${publishers[@]}" \
    --date "@$(($(date +%s) + 8 * day))" "$work/tree-later" "$work/1.0.0" "$work/1.0.1"
expect_line "publishing again changes the apt metadata alone" \
    "$(diff -rq "$tree" "$work/tree-later" | sed 's|.*/dists/stable/||' | LC_ALL=C sort | paste -sd ' ')" \
    '^InRelease differ Release differ Release\.gpg differ$'
serve "$bookworm" "$work/tree-later"
ok_if "a week on, apt takes the tree published again" a_week_on update
rm -rf "$bookworm"

echo "== Debian 13"
trixie=$work/trixie
debian trixie "$trixie"
serve "$trixie" "$tree"
ok_if "Debian 13's apt verifies with sqv, and has no gpgv" test -x "$trixie/usr/bin/sqv" -a ! -e "$trixie/usr/bin/gpgv"
ok_if "the README's apt commands take the repository and install temperature-report" \
    chroot_run "$trixie" bash -e -o pipefail /readme-apt.sh
ok_if "the installed program prints the report" cmp <(chroot_run "$trixie" temperature_report) "$expected"
rm -rf "$trixie"

echo "== dnf"
# rpm's database where dnf reads it, in an install root whose one package stands for the
# system's C library: what the packages require of it.
export HOME=$work/home
mkdir -p "$HOME" "$work/shim"
echo '%_dbpath /var/lib/rpm' >"$HOME/.rpmmacros"
{
    printf '%s\n' 'Name: system-libc' 'Version: 1' 'Release: 1' 'Summary: The system C library' \
        'License: MIT' 'BuildArch: x86_64'
    rpm -qp --requires "$work/1.0.0/temperature_report-1.0.0-1.x86_64.rpm" "$work/1.0.1/temperature_report-1.0.1-1.x86_64.rpm" 2>/dev/null |
        grep -v '^rpmlib(' | sort -u | sed 's/^/Provides: /'
    printf '%s\n' '%description' 'The C library that the install root stands in for.' '%files'
} >"$work/shim/system-libc.spec"
rpmbuild --quiet --define "_topdir $work/shim" -bb "$work/shim/system-libc.spec" >"$work/rpmbuild.log" 2>&1 ||
    { echo "FAILED: rpmbuild cannot make the stand-in C library:"; tail -3 "$work/rpmbuild.log"; exit 1; }
printf '%s\n' '[main]' 'gpgcheck=1' 'keepcache=0' >"$work/dnf.conf"
# install_root NAME: a new install root with the stand-in C library.
install_root() {
    rm -rf "${work:?}/$1" && mkdir -p "$work/$1"
    # Debian's rpm warns that it is not the system's package manager; this root is dnf's.
    rpm --root "$work/$1" --nodeps --justdb -i "$work"/shim/RPMS/x86_64/system-libc-1-1.x86_64.rpm 2>/dev/null
}
# dnf_in NAME SERVED COMMAND...: dnf in the install root NAME, from the repository SERVED,
# as a mirror of the home page serves it, and with the home page's metalink of the tree
# $metalink_of (SERVED's own unless set), read where the home page serves it.
# shellcheck disable=SC2317 # called through ok_if and refused
dnf_in() {
    local home_page
    home_page=${metalink_of:-$2}
    mkdir -p "$work/repos-$1"
    sed "s|^metalink=.*|metalink=file://$work/repos-$1/metalink.xml|; s|^gpgkey=.*|gpgkey=file://$home_page/KEYS|" \
        "$home_page/rpm/temperature_report.repo" >"$work/repos-$1/temperature_report.repo"
    sed "s|>https://[^<]*/rpm/repodata/repomd.xml<|>file://$2/rpm/repodata/repomd.xml<|; s|\"https\"|\"file\"|g" \
        "$home_page/rpm/metalink.xml" >"$work/repos-$1/metalink.xml"
    # Without the machine's plugins, whose repositories and settings are no part of the test.
    dnf --quiet --assumeyes --noplugins --installroot="$work/$1" --releasever=1 --config="$work/dnf.conf" \
        --setopt=reposdir="$work/repos-$1" --setopt=cachedir="$work/cache-$1" "${@:3}"
}
install_root good
ok_if "dnf installs temperature_report 1.0.0" dnf_in good "$work/tree-1.0.0" install temperature_report
ok_if "the installed program prints the report" cmp <("$work/good/usr/bin/temperature_report") "$expected"
# newer_metalink NAME SERVED COMMAND...: dnf_in with the home page's metalink of 1.0.1's tree.
# shellcheck disable=SC2317 # called through refused
newer_metalink() {
    metalink_of=$tree dnf_in "$@"
}
# A mirror frozen at 1.0.0 once 1.0.1 is out, for a user of 1.0.0.
install_root frozen
dnf_in frozen "$work/tree-1.0.0" install temperature_report >/dev/null 2>&1
refused "with the metalink of 1.0.1, dnf refuses the metadata of a mirror frozen at 1.0.0" 1 \
    "checksum doesn't match|All mirrors were tried" newer_metalink frozen "$work/tree-1.0.0" --refresh upgrade
expect_line "1.0.0 stays installed" "$(rpm --root "$work/frozen" -q temperature_report)" '^temperature_report-1\.0\.0-1\.x86_64$'
ok_if "dnf upgrades it to 1.0.1" dnf_in good "$tree" upgrade
expect_line "1.0.1 is installed" "$(rpm --root "$work/good" -q temperature_report)" '^temperature_report-1\.0\.1-1\.x86_64$'
# A mirror rolled back to 1.0.0, for a user of 1.0.1: the metalink names the metadata that dnf
# has, which it keeps, and it downgrades nothing.
ok_if "with the metalink of 1.0.1, dnf distro-sync from a mirror rolled back to 1.0.0 keeps the metadata of 1.0.1" \
    newer_metalink good "$work/tree-1.0.0" --refresh distro-sync
expect_line "1.0.1 stays installed" "$(rpm --root "$work/good" -q temperature_report)" '^temperature_report-1\.0\.1-1\.x86_64$'
# faulty_repository NAME CHANGE: a copy of the tree of 1.0.0, changed by CHANGE in its rpm/.
faulty_repository() {
    rm -rf "$work/served-$1" && cp -a "$work/tree-1.0.0" "$work/served-$1"
    (cd "$work/served-$1/rpm" && eval "$2")
}
resign='createrepo_c --quiet --update --no-database . && gpg --batch --yes --quiet --local-user '"${keys[0]}"' --armor --detach-sign --output repodata/repomd.xml.asc repodata/repomd.xml'
for case in "a changed primary|primary=\$(ls repodata/*-primary.xml.gz) && zcat \$primary | sed 's/Print five/Print six/' | gzip -n >\$primary.new && mv \$primary.new \$primary" \
    "an edited repomd.xml|sed -i 's|<revision>|<revision>1|' repodata/repomd.xml" \
    "another key|gpg --batch --yes --quiet --local-user $stranger --armor --detach-sign --output repodata/repomd.xml.asc repodata/repomd.xml" \
    "no repomd.xml.asc|rm repodata/repomd.xml.asc" \
    "a changed package|printf x >>temperature_report-1.0.0-1.x86_64.rpm" \
    "an unsigned package|rpmsign --delsign temperature_report-1.0.0-1.x86_64.rpm >/dev/null && $resign"; do
    IFS='|' read -r what change <<<"$case"
    name=${what// /-}
    faulty_repository "$name" "$change"
    install_root "$name"
    refused "dnf refuses $what" 1 '.' dnf_in "$name" "$work/served-$name" install temperature_report
    expect_no_line "dnf installs nothing from $what" "$(rpm --root "$work/$name" -qa)" '^temperature_report'
    rm -rf "${work:?}/$name" "$work/served-$name"
done

echo "== The images"
storage=(--root "$work/podman/storage" --runroot "$work/podman/run" --storage-driver vfs
    --cgroup-manager cgroupfs --runtime runc --events-backend none)
# shellcheck disable=SC2317 # called on exit
stop_containers() {
    podman "${storage[@]}" rm --all --force >/dev/null 2>&1
}
on_exit stop_containers
run_image() {
    podman "${storage[@]}" run --rm --network none --ulimit nofile=1024:20000 --ulimit nproc=1024:1024 "$@"
}
archive=$tree/oci/temperature_report.oci.tar
ok_if "podman runs the latest image, which prints the report" \
    cmp <(run_image "oci-archive:$archive:latest" 2>"$work/podman.log") "$expected"
# The archive with one byte more in each layer, a gzip stream.
mkdir "$work/changed" && tar -xf "$archive" -C "$work/changed"
for blob in "$work"/changed/blobs/sha256/*; do
    [ "$(head -c 2 "$blob" | od -An -tx1 | tr -d ' ')" != 1f8b ] || printf x >>"$blob"
done
tar -cf "$work/changed.oci.tar" -C "$work/changed" .
# Without the images it already holds, whose blobs podman would not fetch again.
podman "${storage[@]}" rmi --all --force >/dev/null 2>&1
refused "podman refuses a changed blob" 125 'Digest did not match|digest' \
    run_image "oci-archive:$work/changed.oci.tar:latest"
for name in $(target_names); do
    target_row "$name"
    has_download static || continue
    rm -rf "$work/image"
    if ! release_module oci unpack "$tree/oci/layout" latest "$target_oci" "$work/image"; then
        echo "FAILED: the image of $name cannot be unpacked"
        status=1
        continue
    fi
    runner=$(target_runner_command "$name") || { status=1; continue; }
    ok_if "the image for $target_oci prints the report${runner:+ under $(basename "$runner")}" \
        cmp <($runner "$work/image/bin/temperature_report") "$expected"
done
exit $status
