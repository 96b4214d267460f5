#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks a Windows Installer package under wine, in a fresh 64-bit prefix with one wineserver
# for the whole check: the silent install; the program in its folder (Program Files, or
# Program Files (x86) for x86), with the files of tests/contents/msi.txt and no other; a new
# cmd that finds it through PATH and gets the report; the uninstall entry's name, version,
# publisher and home page; an upgrade to a newer package, made from this one with a higher
# version and new codes, which leaves one entry; the refusal of this older package over it,
# with its message; and the silent uninstall, which leaves no file, folder, PATH entry or
# uninstall entry.
#
# usage: check_msi.sh MSI REPORT   (with wine64, and wine32 for an x86 package; msitools)
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

msi=$(realpath "$1") report=$2
make_work
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
# shellcheck disable=SC2317 # called on exit
stop_wine() {
    bash "$tests_dir/wine_prefix.sh" kill "$WINEPREFIX" "$wineserver"
}
on_exit stop_wine

# property NAME: a property of the package.
property() {
    msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' -v name="$1" '$1 == name { print $2 }'
}
name=$(property ProductName) version=$(property ProductVersion) product=$(property ProductCode | tr -d '{}')
upgrade_code=$(property UpgradeCode) publisher=$(property Manufacturer) homepage=$(property ARPURLINFOABOUT)
template=$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')
case $template in
x64*) folder="Program Files/$name" uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' ;;
*) folder="Program Files (x86)/$name" uninstall='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall' ;;
esac
installed=$WINEPREFIX/drive_c/$folder
system_environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# msiexec ARG...: msiexec's status, with its log in $work/msiexec.log.
msiexec() {
    "$wine" msiexec "$@" /qn /l*v "$work/msiexec.log" >/dev/null 2>&1
}
# entries: the uninstall entries of this package's name, one line each: key, version, publisher.
entries() {
    "$wine" reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | awk -v name="$name" '
        /^HKEY_/ { key = $0; shown = version = publisher = "" }
        $1 == "DisplayName" { shown = $3 } $1 == "DisplayVersion" { version = $3 }
        $1 == "Publisher" { publisher = substr($0, index($0, "REG_SZ") + 10) }
        /^$/ && shown == name { print key "|" version "|" publisher; shown = "" }'
}
# path_folders: the folders of the system PATH.
path_folders() {
    "$wine" reg query "$system_environment" /v PATH 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n'
}

bash "$tests_dir/wine_prefix.sh" start "$WINEPREFIX" "$wineserver" "$wine" >"$work/wine" 2>&1 ||
    { echo "FAILED: wine does not start:"; cat "$work/wine"; exit 1; }

msiexec /i "$msi"
code=$?
if [ "$code" -eq 0 ] && [ -f "$installed/$name.exe" ]; then
    echo "ok: the silent install exits 0, and the program is in C:\\$folder"
else
    echo "FAILED: the silent install exited $code; C:\\$folder holds: $(ls "$installed" 2>&1)"
    tail -20 "$work/msiexec.log"
    exit 1
fi
(cd "$installed" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/files"
if package_contents msi | diff - "$work/files" >/dev/null; then
    echo "ok: it installs $(paste -sd ' ' "$work/files")"
else
    echo "FAILED: it installs other files: $(paste -sd ' ' "$work/files")"
    status=1
fi

with_line_ends msvcrt <"$report" >"$work/report"
(cd "$work" && "$wine" cmd /c "$name" </dev/null >"$work/out" 2>"$work/err")
if cmp -s "$work/out" "$work/report"; then
    echo "ok: a new cmd finds $name through PATH, and prints the $(wc -c <"$work/report") bytes"
else
    echo "FAILED: cmd /c $name printed:"
    od -c "$work/out" | head -5
    cat "$work/err"
    status=1
fi

entry=$(entries)
expect_line "the uninstall entry: $version, $publisher" "$entry" "^.*\\{$product\\}\\|$version\\|$publisher\$"
"$wine" reg query "$uninstall\\{$product}" /v URLInfoAbout 2>/dev/null | tr -d '\r' >"$work/homepage"
expect_line "the uninstall entry: $homepage" "$(cat "$work/homepage")" "URLInfoAbout +REG_SZ +$homepage\$"

# A newer package: the next patch version, with its own product and package codes, that
# upgrades every older version and refuses none.
IFS=. read -r major minor patch <<<"$version"
newer_version=$major.$minor.$((patch + 1))
newer=$work/newer.msi
cp "$msi" "$newer"
newer_product=$(cat /proc/sys/kernel/random/uuid) newer_package=$(cat /proc/sys/kernel/random/uuid)
newer_product=${newer_product^^} newer_package=${newer_package^^}
upgrade_row() {
    echo "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Language\`, \`Attributes\`, \`Remove\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$1', '$2', '', $3, '', '$4')"
}
msibuild "$newer" \
    -q "UPDATE \`Property\` SET \`Value\`='$newer_version' WHERE \`Property\`='ProductVersion'" \
    -q "UPDATE \`Property\` SET \`Value\`='{$newer_product}' WHERE \`Property\`='ProductCode'" \
    -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\`='WIX_UPGRADE_DETECTED'" \
    -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\`='WIX_DOWNGRADE_DETECTED'" \
    -q "$(upgrade_row '' "$newer_version" 1 WIX_UPGRADE_DETECTED)" \
    -q "$(upgrade_row "$newer_version" '' 2 WIX_DOWNGRADE_DETECTED)" ||
    { echo "FAILED: msibuild could not make the newer package"; exit 1; }
msibuild "$newer" -s "$name" "$publisher" "$template" "{$newer_package}" ||
    { echo "FAILED: msibuild could not give the newer package its code"; exit 1; }
msiexec /i "$newer"
code=$?
entry=$(entries)
if [ "$code" -eq 0 ] && [ "$(grep -c . <<<"$entry")" -eq 1 ] && [[ $entry == *"{$newer_product}|$newer_version|"* ]]; then
    echo "ok: $newer_version upgrades $version, leaving one entry"
else
    echo "FAILED: the upgrade to $newer_version exited $code, and the entries are:"
    echo "$entry"
    status=1
fi

# Windows shows the refusal's message, which the package's launch condition holds; wine
# logs no message of a silent install, only that the condition stopped it.
msiexec /i "$msi"
code=$?
message=$(msiinfo export "$msi" LaunchCondition | tr -d '\r' |
    awk -F'\t' '$1 == "NOT WIX_DOWNGRADE_DETECTED" { print $2 }')
entry=$(entries)
if [ "$code" -ne 0 ] && [ "$message" = "A newer version of $name is already installed." ] &&
    [[ $entry == *"{$newer_product}|$newer_version|"* ]]; then
    echo "ok: $version over $newer_version is refused with status $code, and the message '$message'"
else
    echo "FAILED: $version over $newer_version exited $code, with the message '$message'; the entries:"
    echo "$entry"
    status=1
fi

msiexec /x "$newer"
code=$?
expect_line "the silent uninstall exits 0" "$code" '^0$'
if [ -e "$installed" ]; then
    echo "FAILED: the uninstall leaves C:\\$folder: $(find "$installed" | head -5)"
    status=1
else
    echo "ok: the uninstall leaves no file and no folder"
fi
expect_no_line "the uninstall leaves no PATH entry" "$(path_folders)" "$name"
expect_no_line "the uninstall leaves no uninstall entry" "$(entries)" "."
exit "$status"
