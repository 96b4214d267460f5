#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Makes a release of the last commit: builds each download in fresh build folders from the
# committed tree, runs each build's test suite, and writes the packages with their
# SHA256SUMS into DIR.  The packages' bytes depend only on the commit and the toolchain.
#
# usage: tools/release.sh [DIR]   (default: dist/ at the root of the work tree)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath -m "${1:-$root/dist}")
presets=(default windows linux-static linux-aarch64-static)

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

# The tools the builds and their tests need, each with the Debian package that brings it.
missing=()
need() {
    command -v "$1" >/dev/null || [ -x "$1" ] || missing+=("$1 (package $2)")
}
need git git
need cmake cmake
need g++ g++
need dpkg-shlibdeps dpkg-dev
need x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64
command -v wine64 >/dev/null || need /usr/lib/wine/wine64 wine64
need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need qemu-aarch64 qemu-user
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

# Nothing of the machine or the moment may reach the packages.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source" "$work/packages"
git -C "$root" archive --format=tar HEAD | tar -x -C "$work/source"

cd "$work/source"
for preset in "${presets[@]}"; do
    echo "== $preset"
    cmake --workflow --preset "$preset"
    "${packager[@]}" cpack --preset "$preset" -B "$work/packages/$preset"
done

rm -rf "$dist"
mkdir -p "$dist"
find "$work/packages" -mindepth 2 -maxdepth 2 -type f \
    \( -name '*.deb' -o -name '*.zip' -o -name '*.tar.gz' \) -exec cp {} "$dist" \;
cd "$dist"
sha256sum -- * >SHA256SUMS
echo "== $dist"
cat SHA256SUMS
