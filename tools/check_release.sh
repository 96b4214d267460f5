#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks a release folder, as tools/release.sh makes it or as it was downloaded: its records,
# its files, the source archive, each download, the bill of materials, the provenance and the
# signatures, and with --rebuild the release made again.  The check is
# tools/release_check/check.py, whose header says what it judges, and what each option does.
#
# usage: tools/check_release.sh [--rebuild] [--repository REPOSITORY] [--not-before DATE] [--only FILE]...
#                [--keyring KEYRING [--signers N] [--ca CA.pem [--certs CERTS.pem] [--tsa-ca TSA.pem]]] DIR
# Each failure is one line, "FAILED: FILE: reason"; the status is 1 if any check failed, 2
# for a usage that it does not take.  Reads DIR; writes only its own temporary folder, which
# it removes on any exit, with everything the check started.
set -uo pipefail

# shellcheck source=SCRIPTDIR/script.sh
source "$(dirname "$0")/script.sh"
export LC_ALL=C
make_work
code=0
run_group "${release_python[@]}" release_check.check "$work" "$@" || code=$?
exit "$code"
