#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Reads the version resource back from the .exe: the numbers and the strings that Windows
# shows in the file's properties.
#
# usage: check_version_resource.sh WINDRES EXE VERSION
set -uo pipefail
# shellcheck source=SCRIPTDIR/expect_line.sh
source "$(dirname "$0")/expect_line.sh"

windres=$1 exe=$2 version=$3
resource=$("$windres" --input "$exe" --output-format rc) || exit 2

numbers="${version//./, }, 0"
expect "FILEVERSION $numbers" "$resource" "^ *FILEVERSION $numbers\$"
expect "PRODUCTVERSION $numbers" "$resource" "^ *PRODUCTVERSION $numbers\$"
expect "FileVersion $version" "$resource" "VALUE \"FileVersion\", \"$version\"\$"
expect "ProductVersion $version" "$resource" "VALUE \"ProductVersion\", \"$version\"\$"
expect "OriginalFilename" "$resource" 'VALUE "OriginalFilename", "temperature_report\.exe"$'
expect "ProductName" "$resource" 'VALUE "ProductName", "temperature_report"$'
expect "FileDescription" "$resource" 'VALUE "FileDescription", ".+"$'
expect "LegalCopyright" "$resource" 'VALUE "LegalCopyright", "Copyright \(c\) [0-9]{4} .+"$'
exit "$status"
