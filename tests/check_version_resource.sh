#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Reads the version resource back from the .exe: the numbers and the strings that Windows
# shows in the file's properties.
#
# usage: check_version_resource.sh WINDRES EXE VERSION
set -uo pipefail

windres=$1 exe=$2 version=$3
resource=$("$windres" --input "$exe" --output-format rc) || exit 2
status=0

# expect WHAT PATTERN: the resource must have a line that matches the extended regex PATTERN.
expect() {
    if grep -Eq -- "$2" <<<"$resource"; then
        echo "ok: $1"
    else
        echo "FAILED: $1 (no line matches '$2')"
        status=1
    fi
}

numbers="${version//./, }, 0"
expect "FILEVERSION $numbers" "^ *FILEVERSION $numbers\$"
expect "PRODUCTVERSION $numbers" "^ *PRODUCTVERSION $numbers\$"
expect "FileVersion $version" "VALUE \"FileVersion\", \"$version\"\$"
expect "ProductVersion $version" "VALUE \"ProductVersion\", \"$version\"\$"
expect "OriginalFilename" 'VALUE "OriginalFilename", "temperature_report\.exe"$'
expect "ProductName" 'VALUE "ProductName", "temperature_report"$'
expect "FileDescription" 'VALUE "FileDescription", ".+"$'
expect "LegalCopyright" 'VALUE "LegalCopyright", "Copyright \(c\) [0-9]{4} .+"$'
exit "$status"
