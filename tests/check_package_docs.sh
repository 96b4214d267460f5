#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks the making of the packages' documents (the Debian copyright and changelog, the RPM
# changelog) on a small sample: three releases, a change over two lines, a leap day, and a
# licence of two paragraphs.  A changelog whose newest release is not the project's version
# must stop the build.
#
# usage: check_package_docs.sh CMAKE SCRIPT SAMPLE_DIR
set -uo pipefail

cmake=$1 script=$2 sample=$3
# shellcheck source=SCRIPTDIR/../tools/script.sh
source "$(dirname "$0")/../tools/script.sh"
make_work

# make VERSION: runs the script on the sample, for a project of that version.
make() {
    "$cmake" -DPACKAGE=sample -DVERSION="$1" -DRELEASE=1 \
        -DMAINTAINER="A Maintainer <maintainer@example.org>" \
        -DUPSTREAM_NAME=sample_upstream -DLICENSE_FILE="$sample/LICENSE" \
        -DCHANGELOG_FILE="$sample/CHANGELOG.md" -DOUTPUT_DIR="$work" -P "$script" 2>"$work/err"
}

status=0
if make 2.1.0; then
    for file in changelog copyright rpm-changelog; do
        if cmp -s "$work/$file" "$sample/$file"; then
            echo "ok: $file"
        else
            echo "FAILED: $file differs from the expected one:"
            diff "$sample/$file" "$work/$file"
            status=1
        fi
    done
else
    echo "FAILED: the script failed:"
    cat "$work/err"
    status=1
fi

if make 2.2.0; then
    echo "FAILED: a changelog without the project's version was accepted"
    status=1
elif tr -s ' \n' ' ' <"$work/err" |
    grep -q "the newest release in .* is '2.1.0', but the project's version is 2.2.0"; then
    echo "ok: a changelog without the project's version stops the build"
else
    echo "FAILED: a changelog without the project's version failed for another reason:"
    cat "$work/err"
    status=1
fi
exit "$status"
