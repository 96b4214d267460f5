#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Prints the Debian packages that the kinds of work named need, as one Build-Depends list:
# the lines of packages.txt, and with --targets each target's own (targets.txt).
#
# usage: tools/packages.sh [--targets] KIND...
#   e.g. sudo apt-get satisfy "$(tools/packages.sh build suite)"
# Reads packages.txt and targets.txt; writes nothing.
set -euo pipefail
shopt -s inherit_errexit
# shellcheck source=SCRIPTDIR/targets.sh
source "$(dirname "$0")/targets.sh"
targets=
if [ "${1-}" = --targets ]; then
    targets=1
    shift
fi
[ $# -gt 0 ] || { echo "usage: tools/packages.sh [--targets] KIND..." >&2; exit 2; }
lists=$(work_packages "$@")
[ -z "$targets" ] || lists="$lists, $(all_target_packages build)"
echo "$lists"
