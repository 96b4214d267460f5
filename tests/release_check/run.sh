#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Runs the tests of the release check's modules (test_*.py beside this file) with Debian's
# Python and pytest, side by side where pytest-xdist is installed.  A test that cannot run
# here (a compiler, a sandbox missing) makes the whole run end as skipped, status 77, saying
# why; pytest's and hypothesis's caches and compiled files are not written into the tree, nor
# into the working folder.
#
# usage: run.sh
# Writes only its own temporary folder, pytest's among it.
set -uo pipefail

here=$(dirname "$0")
python=/usr/bin/python3
missing=()
for module in pytest:python3-pytest hypothesis:python3-hypothesis elftools:python3-pyelftools \
    pefile:python3-pefile debian:python3-debian rpm:python3-rpm olefile:python3-olefile \
    cryptography:python3-cryptography asn1crypto:python3-asn1crypto license_expression:python3-license-expression; do
    "$python" -c "import ${module%%:*}" 2>/dev/null || missing+=("${module#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: the Debian packages ${missing[*]} are not installed"
    exit 77
fi
scratch=$(mktemp -d 2>/dev/null) ||
    { echo "run.sh: cannot make a temporary folder in ${TMPDIR:-/tmp}" >&2 && exit 2; }
trap 'rm -rf "$scratch"' EXIT
log=$scratch/log
# With pytest-xdist, the files' tests run side by side, one worker for each CPU this run may
# use, each file's in one worker, so that a file's fixtures are made once; without it, one
# after another.
workers=()
if "$python" -c "import xdist" 2>/dev/null; then
    workers=(-n "$(nproc)" --dist loadfile)
fi
# hypothesis keeps its caches in the working folder unless told otherwise.
HYPOTHESIS_STORAGE_DIRECTORY=$scratch/hypothesis PYTHONDONTWRITEBYTECODE=1 \
    "$python" -m pytest -p no:cacheprovider --basetemp "$scratch/pytest" "${workers[@]}" -rs -q "$here" | tee "$log"
code=${PIPESTATUS[0]}
[ "$code" -eq 0 ] || exit "$code"
if grep -q '^SKIPPED' "$log"; then
    exit 77
fi
