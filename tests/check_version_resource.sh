#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Reads the version resource back from the .exe: the numbers and the strings that Windows
# shows in the file's properties.
#
# usage: check_version_resource.sh WINDRES EXE VERSION
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

windres=$1 exe=$2 version=$3
resource=$("$windres" --input "$exe" --output-format rc) || exit 2

numbers="${version//./, }, 0"
expect_line "FILEVERSION $numbers" "$resource" "^ *FILEVERSION $numbers\$"
expect_line "PRODUCTVERSION $numbers" "$resource" "^ *PRODUCTVERSION $numbers\$"
expect_line "FileVersion $version" "$resource" "VALUE \"FileVersion\", \"$version\"\$"
expect_line "ProductVersion $version" "$resource" "VALUE \"ProductVersion\", \"$version\"\$"
expect_line "OriginalFilename" "$resource" 'VALUE "OriginalFilename", "temperature_report\.exe"$'
expect_line "ProductName" "$resource" 'VALUE "ProductName", "temperature_report"$'
expect_line "FileDescription" "$resource" 'VALUE "FileDescription", ".+"$'
expect_line "LegalCopyright" "$resource" 'VALUE "LegalCopyright", "Copyright \(c\) [0-9]{4} .+"$'
exit "$status"
