#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Publishes signed releases as a static tree that users' package managers install and update
# from, to serve under the home page:
#   apt/   a pool of every given release's .debs, and the suite stable, component main:
#          Packages (plain, .gz, .xz) of each Debian architecture of targets.txt, Release,
#          InRelease and Release.gpg, signed with each given key (apt-ftparchive, gpg); the
#          Release's Date is the time of publishing, and its Valid-Until a week later, after
#          which apt refuses the lists: a mirror can hold back a newer tree for a week at most,
#          and the tree is published again, the same releases and keys, within each week
#   rpm/   every given release's RPM packages, their repodata (createrepo_c) with repomd.xml.asc,
#          signed with each given key, metalink.xml, which names repomd.xml's size and
#          digests, and temperature_report.repo, gpgcheck and repo_gpgcheck on, its metalink
#          the home page's metalink.xml, its gpgkey the published KEYS: dnf takes from any
#          mirror only the repomd.xml that the home page's metalink names
#   oci/   layout/, an OCI image layout: an image FROM scratch of each static tarball, its
#          program the entrypoint, a multi-architecture index of each version's images,
#          tagged with the version, the newest also latest (tools/release_check/oci.py); and
#          temperature_report.oci.tar, the same layout as one archive, which podman runs and
#          pulls by its tag (oci-archive:temperature_report.oci.tar:TAG); podman load, which
#          takes an archive of one image, refuses it
#   releases/VERSION/  each release's SHA256SUMS and SHA256SUMS.asc, against which anyone can
#          check a package, and by which a later publishing knows the release it checked
#   KEYS   the signers' public keys, armored, as apt's Signed-By and dnf's gpgkey read them
# Each release must pass tools/check_release.sh --keyring with the given keys first; one that
# fails is refused.  A release that OUT already publishes, its SHA256SUMS and signatures the
# same and its files holding to them, was checked then, and is not checked again.  The new
# tree must pass tools/check_published.sh before it takes OUT's place.  The packages are the
# releases' files, byte for byte.  Each image, and each package's time in the repodata, is as
# of its own release; the RPM metadata, the images' index and their signatures are as of the
# latest release, and the apt metadata and their signatures as of the publishing: the same
# releases, keys and time give the same bytes, and an image keeps its digest in later
# publishings.
# The files themselves keep the time they were made at: a mirror, and apt through it, asks
# whether a file changed since it last fetched it, and a later tree must say so even where
# its releases are no newer.
#
# usage: tools/publish.sh --openpgp KEYID [--openpgp KEYID]... [--date DATE] [--valid-days N] OUT RELEASE...
#   KEYID  a key of GNUPGHOME that signs the tree; each must be valid until the Valid-Until
#   --date  the time of publishing, any date that date(1) reads (now unless given), no earlier
#          than the earlier tree's, and later where the apt metadata change: apt keeps the
#          lists it has over a Release of the same Date
#   --valid-days  the days from the publishing to the Valid-Until (7 unless given)
# Reads the releases and GNUPGHOME; makes the tree in a new folder beside OUT, which takes
# OUT's place whole: OUT is at every moment the earlier tree or the new one.  It replaces only
# an earlier tree, and refuses one whose newest version is newer than the newest it is given:
# the metadata never go back to an older version.  One release tool at a time works on OUT
# (the lock .OUT.lock beside it).  Writes its own temporary folder, the new tree and the lock;
# deletes the earlier tree once the new one has taken its place (apt/, rpm/, oci/, releases/,
# KEYS, and nothing else, which it refuses), its new tree where it stops before then, and what
# a killed release tool left beside OUT and in its TMPDIR (tools/script.sh's hold_lock).
set -euo pipefail
shopt -s inherit_errexit

unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
    echo "usage: tools/publish.sh --openpgp KEYID [--openpgp KEYID]... [--date DATE] [--valid-days N] OUT RELEASE..." >&2
    exit 2
}
keys=() date=now valid_days=7
while [ $# -ge 2 ]; do
    case $1 in
    --openpgp) keys+=("$2") ;;
    --date) date=$2 ;;
    --valid-days) [[ $2 =~ ^[1-9][0-9]{0,3}$ ]] || usage && valid_days=$2 ;;
    --*) usage ;;
    *) break ;;
    esac
    shift 2
done
if [ ${#keys[@]} -eq 0 ] || [ $# -lt 2 ] || [[ $1 == --* ]]; then
    usage
fi
out=$(realpath -m -- "$1")
shift
releases=()
for release in "$@"; do
    releases+=("$(realpath -- "$release")")
done
# shellcheck source=SCRIPTDIR/script.sh
source "$root/tools/script.sh"
# shellcheck source=SCRIPTDIR/targets.sh
source "$root/tools/targets.sh"

fail() {
    echo "publish.sh: $*" >&2
    exit 1
}

make_work
hold_lock "$out"
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
published=$(date -u -d "$date" +%s 2>/dev/null) || fail "--date: date(1) reads no time in $(printf '%q' "$date")"
valid_until=$((published + valid_days * 86400))

# The signers' public keys, armored, for the check and for the users.
if ! gpg --batch --armor --export "${keys[@]}" >"$work/KEYS" 2>"$work/gpg-error" || [ ! -s "$work/KEYS" ]; then
    fail "GNUPGHOME holds no public key of ${keys[*]}: $(tail -1 "$work/gpg-error")"
fi
# Each key signs the apt metadata as of the publishing, and must be valid until their
# Valid-Until: once the key that signed a tree expires, apt and dnf refuse it, though each
# file of it is as it was.
for key in "${keys[@]}"; do
    gpg --batch --with-colons --list-secret-keys -- "$key" >"$work/key" 2>/dev/null ||
        fail "GNUPGHOME holds no secret key $key"
    awk -F: -v from="$published" -v until="$valid_until" '($1 == "sec" || $1 == "ssb") && $12 ~ /s/ &&
        $2 !~ /[eir]/ && $6 <= from && ($7 == "" || $7 > until) { found = 1 } END { exit !found }' "$work/key" ||
        fail "the key $key has no signing key valid from the publishing, $(day "$published"), to the tree's" \
            "Valid-Until, $(day "$valid_until"): apt and dnf would refuse the tree before then; extend its" \
            "expiry, or give fewer --valid-days"
done

# records RELEASE FIELD: the field of the release's .buildinfo.
records() {
    release_module records field "$1"/*.buildinfo "$2" 2>"$work/records-error" ||
        fail "$1 holds no .buildinfo of a release: $(tail -1 "$work/records-error")"
}
newest='' epoch=0
declare -A release_of=() epoch_of=() commit_of=()
for release in "${releases[@]}"; do
    version=$(records "$release" Version)
    [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$release gives no version X.Y.Z: $(printf '%q' "$version")"
    [ -z "${release_of[$version]-}" ] || fail "$release and ${release_of[$version]} are both $version"
    release_of[$version]=$release
    epoch_of[$version]=$(records "$release" Environment | sed -n 's/^ *SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p')
    [[ ${epoch_of[$version]} =~ ^[0-9]+$ ]] || fail "$release gives no SOURCE_DATE_EPOCH"
    commit_of[$version]=$(records "$release" Git-Commit)
    if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then
        newest=$version
    fi
    # The tree is as new as its newest release, whichever version that is.
    [ "${epoch_of[$version]}" -le "$epoch" ] || epoch=${epoch_of[$version]}
done
mapfile -t versions < <(printf '%s\n' "${!release_of[@]}" | sort -V)

# An earlier tree's newest version, from its Release's own packages.
if [ -e "$out" ]; then
    if [ ! -d "$out" ] || [ -L "$out" ]; then
        fail "$out is not a folder"
    fi
    strays=$(find "$out" -mindepth 1 -maxdepth 1 ! -name apt ! -name rpm ! -name oci ! -name releases \
        ! -name KEYS -printf '%P ')
    [ -z "$strays" ] || fail "$out holds what a published tree does not: $strays"
    published_version=$(find "$out/apt/pool" -name 'temperature-report_*.deb' -printf '%f\n' 2>/dev/null |
        sed 's/^temperature-report_\([^_]*\)_.*/\1/' | sort -V | tail -1)
    if [ -n "$published_version" ] && dpkg --compare-versions "$published_version" gt "$newest"; then
        fail "$out publishes $published_version, newer than $newest, the newest release given: the tree never goes back"
    fi
fi
# The earlier tree's time of publishing, which the new one's may not precede.
earlier_release=$out/apt/dists/stable/Release
earlier_date=''
if [ -f "$earlier_release" ]; then
    earlier_date=$(date -u -d "$(sed -n 's/^Date: //p' "$earlier_release")" +%s 2>/dev/null) ||
        fail "$earlier_release has no Date that date(1) reads"
    [ "$published" -ge "$earlier_date" ] ||
        fail "$out was published on $(day "$earlier_date"), after $(day "$published"): the tree's Date never goes back"
fi

# published_before VERSION: the release is byte for byte one that this tree published, and so
# checked, before: its SHA256SUMS and SHA256SUMS.asc are those the tree keeps, its signatures
# hold, and its files, and no other, are those SHA256SUMS lists and its signatures that it
# does not list.
published_before() {
    local release=${release_of[$1]} kept=$out/releases/$1
    cmp -s "$release/SHA256SUMS" "$kept/SHA256SUMS" && cmp -s "$release/SHA256SUMS.asc" "$kept/SHA256SUMS.asc" &&
        gpgv --keyring "$work/keyring.gpg" "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null &&
        diff <(sed 's/^[0-9a-f]*  //' "$release/SHA256SUMS" | cat - <(echo SHA256SUMS; unlisted_signatures "$1") | sort) \
            <(cd "$release" && find . -mindepth 1 -printf '%P\n' | sort) >/dev/null &&
        (cd "$release" && sha256sum --check --strict --quiet SHA256SUMS) >/dev/null 2>&1
}
gpg --batch --export "${keys[@]}" >"$work/keyring.gpg"
for version in "${versions[@]}"; do
    release=${release_of[$version]}
    if published_before "$version"; then
        echo "== $release: published before, its SHA256SUMS, signatures and files the same"
        continue
    fi
    echo "== The check of $release"
    if ! (env -u GNUPGHOME bash "$root/tools/check_release.sh" --keyring "$work/KEYS" "$release") \
        >"$work/check.log" 2>&1; then
        grep '^FAILED' "$work/check.log" | head -5 >&2 || true
        fail "$release fails its check; it is not published"
    fi
done

tree=$(mktemp -d "$(dirname "$out")/.$(basename "$out").new.XXXXXX")
discard_tree() {
    [ -z "$tree" ] || rm -rf "$tree"
}
on_exit discard_tree
chmod 755 "$tree"

echo "== apt/"
pool=$tree/apt/pool/main/t/temperature-report
mkdir -p "$pool"
architectures=()
for name in $(target_names); do
    target_row "$name"
    if has_download deb; then
        architectures+=("$target_debian")
        mkdir -p "$tree/apt/dists/stable/main/binary-$target_debian"
    fi
done
for version in "${versions[@]}"; do
    for name in $(target_names); do
        for file in $(target_files "$name" "$version"); do
            [[ $file != *.deb ]] || cp "${release_of[$version]}/$file" "$pool/"
        done
    done
done
cat >"$work/generate.conf" <<CONF
Dir { ArchiveDir "$tree/apt"; CacheDir "$work"; };
Default { Packages::Compress ". gzip xz"; Contents::Compress ""; };
TreeDefault { Directory "pool/\$(SECTION)"; Packages "\$(DIST)/\$(SECTION)/binary-\$(ARCH)/Packages"; Contents " "; };
Tree "dists/stable" { Sections "main"; Architectures "${architectures[*]}"; };
CONF
apt-ftparchive generate "$work/generate.conf" >"$work/ftparchive.log" 2>&1 ||
    fail "apt-ftparchive cannot index the pool: $(tail -1 "$work/ftparchive.log")"
(cd "$tree/apt/dists/stable" && apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=temperature_report \
    -o APT::FTPArchive::Release::Label=temperature_report \
    -o APT::FTPArchive::Release::Suite=stable \
    -o APT::FTPArchive::Release::Codename=stable \
    -o APT::FTPArchive::Release::Components=main \
    -o "APT::FTPArchive::Release::Architectures=${architectures[*]}" \
    release . >"$work/Release") || fail "apt-ftparchive cannot write the Release"
release_module apt_repository dated "$work/Release" "$published" "$valid_until" "$tree/apt/dists/stable/Release" ||
    fail "cannot date the Release"
if [ "$published" = "$earlier_date" ] && ! cmp -s "$earlier_release" "$tree/apt/dists/stable/Release"; then
    fail "$out was published at the same time, $(day "$published"), with other apt metadata, and apt would keep" \
        "the earlier lists; publish at a later time"
fi
signers=()
for key in "${keys[@]}"; do
    signers+=(--local-user "$key")
done
signed_at=(--faked-system-time "$published!" --digest-algo SHA512)
gpg --batch --quiet "${signed_at[@]}" "${signers[@]}" --clearsign \
    --output "$tree/apt/dists/stable/InRelease" "$tree/apt/dists/stable/Release" 2>"$work/gpg-error" ||
    fail "gpg cannot sign the Release: $(tail -1 "$work/gpg-error")"
gpg --batch --quiet "${signed_at[@]}" "${signers[@]}" --armor --detach-sign \
    --output "$tree/apt/dists/stable/Release.gpg" "$tree/apt/dists/stable/Release" 2>"$work/gpg-error" ||
    fail "gpg cannot sign the Release: $(tail -1 "$work/gpg-error")"
echo "== rpm/"
mkdir "$tree/rpm"
for version in "${versions[@]}"; do
    for name in $(target_names); do
        for file in $(target_files "$name" "$version"); do
            [[ $file != *.rpm ]] || cp "${release_of[$version]}/$file" "$tree/rpm/"
        done
    done
done
# The packages' times are part of the metadata; the sqlite copies of it are not made the same
# twice, and dnf needs none.
for version in "${versions[@]}"; do
    touch -d "@${epoch_of[$version]}" "$tree/rpm/temperature_report-$version"-*.rpm
done
# The RPM metadata are as of the newest release.
signed_at=(--faked-system-time "$epoch!" --digest-algo SHA512)
createrepo_c --revision "$epoch" --set-timestamp-to-revision --no-database "$tree/rpm" >"$work/createrepo.log" 2>&1 ||
    fail "createrepo_c cannot index the RPM packages: $(tail -1 "$work/createrepo.log")"
gpg --batch --quiet "${signed_at[@]}" "${signers[@]}" --armor --detach-sign \
    --output "$tree/rpm/repodata/repomd.xml.asc" "$tree/rpm/repodata/repomd.xml" 2>"$work/gpg-error" ||
    fail "gpg cannot sign repomd.xml: $(tail -1 "$work/gpg-error")"
homepage=$(sed -n 's/^Homepage: //p' "$root/package_info.txt")
release_module rpm_repository metalink "$tree/rpm/repodata/repomd.xml" "$epoch" "${homepage}rpm/repodata/repomd.xml" \
    "$tree/rpm/metalink.xml" || fail "cannot write the metalink of repomd.xml"
cat >"$tree/rpm/temperature_report.repo" <<REPO
[temperature_report]
name=temperature_report
metalink=${homepage}rpm/metalink.xml
enabled=1
gpgcheck=1
repo_gpgcheck=1
metadata_expire=6h
gpgkey=${homepage}KEYS
REPO
echo "== oci/"
# One image a static target and version, each made as of its own release, so that publishing a
# later release leaves an earlier image's digest as it was.
rootless=()
[ "$(id -u)" = 0 ] || rootless=(--rootless)
images=$work/images
umoci init --layout "$images"
platforms=()
summary=$(sed -n 's/^Summary: //p' "$root/package_info.txt")
for version in "${versions[@]}"; do
    created=$(date -u -d "@${epoch_of[$version]}" '+%Y-%m-%dT%H:%M:%SZ')
    for name in $(target_names); do
        target_row "$name"
        has_download static || continue
        [ -n "$target_oci" ] || fail "targets.txt names no platform of the image of $name"
        tag=$version-$name bundle=$work/bundle-$version-$name
        platform=(--os "${target_oci%%/*}" --architecture "$(cut -d/ -f2 <<<"$target_oci")")
        umoci new --image "$images:$tag"
        umoci unpack "${rootless[@]}" --image "$images:$tag" "$bundle" >/dev/null
        tar -xzf "${release_of[$version]}/temperature_report-$version-$name.tar.gz" \
            -C "$bundle/rootfs" --strip-components=1 --no-same-owner
        find "$bundle/rootfs" -exec touch -h -d "@${epoch_of[$version]}" {} +
        umoci repack --image "$images:$tag" --history.created="$created" \
            --history.created_by="temperature_report-$version-$name.tar.gz" "$bundle"
        # After the repack, which would give the config the time of now.
        umoci config --image "$images:$tag" --no-history --created="$created" "${platform[@]}" \
            --config.entrypoint=/bin/temperature_report \
            --manifest.annotation="org.opencontainers.image.title=temperature_report" \
            --manifest.annotation="org.opencontainers.image.description=$summary" \
            --manifest.annotation="org.opencontainers.image.version=$version" \
            --manifest.annotation="org.opencontainers.image.revision=${commit_of[$version]}" \
            --manifest.annotation="org.opencontainers.image.source=${homepage}temperature_report-$version.tar.gz" \
            --manifest.annotation="org.opencontainers.image.url=$homepage" \
            --manifest.annotation="org.opencontainers.image.licenses=MIT" \
            --manifest.annotation="org.opencontainers.image.created=$created"
        rm -rf "$bundle"
        platforms+=("$tag=$target_oci")
    done
done
mkdir "$tree/oci"
release_module oci layout "$images" "$tree/oci/layout" "$newest" "${platforms[@]}"
chmod -R u=rwX,go=rX "$tree/oci/layout"
# For podman and for registries (skopeo); GNU tar's own headers would hold the times of now.
tar --create --file "$tree/oci/temperature_report.oci.tar" --directory "$tree/oci/layout" \
    --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=posix \
    --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime .
for version in "${versions[@]}"; do
    mkdir -p "$tree/releases/$version"
    cp "${release_of[$version]}/SHA256SUMS" "${release_of[$version]}/SHA256SUMS.asc" "$tree/releases/$version/"
done
cp "$work/KEYS" "$tree/KEYS"

echo "== The check of the tree"
bash "$root/tools/check_published.sh" --keyring "$work/KEYS" --signers "${#keys[@]}" --at "@$published" \
    "$tree" "${releases[@]}" \
    >"$work/published.log" 2>&1 || {
    grep '^FAILED' "$work/published.log" >&2
    fail "the tree does not hold what it publishes"
}
grep '^warning: ' "$work/published.log" >&2 || true
[ "$valid_until" -gt "$(date -u +%s)" ] ||
    echo "publish.sh: warning: the tree's Valid-Until, $(day "$valid_until"), has passed, and apt refuses it" >&2
if [ ! -e "$out" ]; then
    mv -T "$tree" "$out"
    tree=
else
    exchange_folders "$tree" "$out" || fail "could not put the tree in the place of $out"
    rm -rf -- "${tree:?}/apt" "${tree:?}/rpm" "${tree:?}/oci" "${tree:?}/releases" "${tree:?}/KEYS"
    rmdir -- "$tree"
    tree=
fi
echo "== $out"
(cd "$out" && find . -type f | LC_ALL=C sort)
