#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Makes a release of the last commit: the source archive of the committed tree, and from it,
# in fresh build folders, each download, every build's test suite run first; then the record
# of the toolchain (.buildinfo) and SHA256SUMS, all into DIR.  The bytes depend only on the
# commit and the toolchain's packages, which the .buildinfo lists.
#
# usage: tools/release.sh [DIR]   (default: dist/ at the root of the work tree)
# When DIR holds an earlier release, or BUILDINFO names an earlier .buildinfo, the packages
# of this machine are compared with the ones it lists before the build, so that a checksum
# that differs can be told from a toolchain that does.
#
# The release's builds are the presets that have a package preset; each belongs to a row of
# targets.txt, which says what its build needs and which files it gives the release.
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath -m "${1:-$root/dist}")
# shellcheck source=SCRIPTDIR/targets.sh
source "$root/tools/targets.sh"
mapfile -t presets < <(cd "$root" && cmake --list-presets=package | sed -n 's/^ *"\(.*\)".*/\1/p')
[ ${#presets[@]} -gt 0 ] || { echo "release.sh: CMakePresets.json has no package preset" >&2; exit 1; }

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

# The tools the builds and their tests need, each with the Debian package that brings it.
missing=()
need() {
    command -v "$1" >/dev/null || [ -e "$1" ] || missing+=("$1 (package $2)")
}
need git git
need cmake cmake
need dpkg-shlibdeps dpkg-dev
need rpmbuild rpm
need wixl wixl
need msibuild msitools
need faketime faketime
needs=$(for preset in "${presets[@]}"; do target_needs "${preset%-static}"; done | sort -u)
while read -r tool package; do
    need "$tool" "$package"
done <<<"$needs"
need strace strace
need groff groff-base
need script bsdutils
need gzip gzip
need sha256sum coreutils
# A package records its files' owners: without root they are made root's under fakeroot.
packager=()
if [ "$(id -u)" -ne 0 ]; then
    need fakeroot fakeroot
    packager=(fakeroot)
fi
if [ ${#missing[@]} -gt 0 ]; then
    fail "missing tools; install them with apt-get: ${missing[*]}"
fi

git -C "$root" rev-parse --verify -q HEAD >/dev/null || fail "$root has no commit to release"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    fail "the work tree has uncommitted changes; commit or stash them, then release"
fi
if [ -e "$dist" ] && [ -n "$(ls -A "$dist")" ] && [ ! -f "$dist/SHA256SUMS" ]; then
    fail "$dist holds files that are not a release; name an empty or new folder"
fi
earlier=${BUILDINFO:-}
if [ -z "$earlier" ] && [ -d "$dist" ]; then
    earlier=$(find "$dist" -maxdepth 1 -name '*.buildinfo' -print -quit)
fi
if [ -n "$earlier" ]; then
    echo "== The toolchain against $earlier"
    bash "$root/tools/buildinfo.sh" compare "$earlier"
fi

# Nothing of the machine or the moment may reach the packages.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022
commit=$(git -C "$root" rev-parse HEAD)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/packages"
# The builds start from the tree that the source archive holds, as a distribution's would.
git -C "$root" archive --format=tar --prefix=source/ HEAD | tar -x -C "$work"

cd "$work/source"
for preset in "${presets[@]}"; do
    echo "== $preset"
    cmake --workflow --preset "$preset"
    "${packager[@]}" cpack --preset "$preset" -B "$work/packages/$preset"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "build/${presets[0]}/CMakeCache.txt")
name=temperature_report-$version

rm -rf "$dist"
mkdir -p "$dist"
git -C "$root" archive --format=tar.gz --prefix="$name/" --output="$dist/$name.tar.gz" HEAD
# The downloads that the table gives the release, each from the package folder of its build.
downloads=$(for target in $(target_names); do target_files "$target" "$version"; done)
for file in $downloads; do
    made=("$work/packages"/*/"$file")
    [ -f "${made[0]}" ] || fail "no build made $file, which targets.txt gives the release"
    cp "${made[0]}" "$dist"
done
cd "$dist"
artifacts=(*)
bash "$root/tools/buildinfo.sh" write "$name.buildinfo" temperature_report "$version" "$commit" \
    "${presets[@]/#/$work/source/build/}" -- "${artifacts[@]}"
sha256sum -- * >SHA256SUMS
echo "== $dist"
cat SHA256SUMS
