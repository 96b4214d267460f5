#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks a Windows Installer package under wine, in a fresh 64-bit prefix with one
# wineserver for the whole check.  From the database: the program's version and language in
# the File table, a summary that describes the program.  Under wine: a per-user install
# refused, leaving nothing; the silent install; the program in its folder (Program Files, or
# Program Files (x86) for x86), with the files of tools/release_check/contents/msi.txt and
# no other, its notices those its File table names; a new cmd that finds it through PATH and gets the report; the uninstall entry's
# name, version, publisher, home page and folder, and no Modify; with OTHER, the other
# architecture's package, which replaces this one's install, and is replaced by it; an
# upgrade to a newer package, made from this one with a higher version and new codes, which
# leaves one entry; the refusal of this older package over it, with its message; the entry's
# UninstallString run silently, which leaves no file, folder, PATH entry, uninstall entry or
# registry key; and an install into a folder of the user's choice, which a plain uninstall
# removes, with its PATH entry.
#
# usage: check_msi.sh MSI REPORT [OTHER]   (with wine64, and wine32 for an x86 package;
#                                           msitools)
# With INSTALLED_INTO set to a folder that does not exist, the files of the silent install are
# copied there, for the caller to hold to what it expects.
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

msi=$(realpath "$1") report=$2 other=${3:+$(realpath "$3")}
make_work
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
# shellcheck disable=SC2317 # called on exit
stop_wine() {
    bash "$tests_dir/wine_prefix.sh" kill "$WINEPREFIX" "$wineserver"
}
on_exit stop_wine

# property NAME [MSI]: a property of the package, or of MSI.
property() {
    msiinfo export "${2:-$msi}" Property | tr -d '\r' | awk -F'\t' -v name="$1" '$1 == name { print $2 }'
}
# folder_of MSI: where the package installs, below C:\; view_of MSI: the registry view of its
# entries, below HKLM\Software.
folder_of() {
    case $(msiinfo suminfo "$1" | sed -n 's/^Template: //p') in
    x64*) echo "Program Files/$name" ;;
    *) echo "Program Files (x86)/$name" ;;
    esac
}
view_of() {
    case $(msiinfo suminfo "$1" | sed -n 's/^Template: //p') in
    x64*) echo "" ;;
    *) echo "Wow6432Node\\" ;;
    esac
}
name=$(property ProductName) version=$(property ProductVersion) product=$(property ProductCode | tr -d '{}')
upgrade_code=$(property UpgradeCode) publisher=$(property Manufacturer) homepage=$(property ARPURLINFOABOUT)
template=$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')
folder=$(folder_of "$msi")
uninstall="HKLM\\Software\\$(view_of "$msi")Microsoft\\Windows\\CurrentVersion\\Uninstall"
installed=$WINEPREFIX/drive_c/$folder
system_environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# The database: the program versioned as its version resource is, and a summary that says
# what the program is.
file_row=$(msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' -v file="$name.exe" '$3 == file { print $5 "|" $6 }')
if [ "$file_row" = "$version.0|1033" ]; then
    echo "ok: the File table gives the program its version $version.0 and language 1033"
else
    echo "FAILED: the File table gives the program the version and language '$file_row', not '$version.0|1033'"
    status=1
fi
comments=$(msiinfo suminfo "$msi" | sed -n 's/^Comments: //p')
subject=$(msiinfo suminfo "$msi" | sed -n 's/^Subject: //p')
if [[ $comments == "$name "* && $comments != *://* && -n $subject && $subject != "$name" ]]; then
    echo "ok: the summary describes the program: $subject"
else
    echo "FAILED: the summary does not describe the program: subject '$subject', comments '$comments'"
    status=1
fi

# msiexec ARG...: msiexec's status, with its log in $work/msiexec.log.
msiexec() {
    "$wine" msiexec "$@" /qn /l*v "$work/msiexec.log" >/dev/null 2>&1
}
# reg_query KEY ARG...: what wine's reg query says of KEY, without carriage returns.  It says
# nothing and fails both where KEY (or the value asked for) is missing and where wine itself
# did not run, as happens under load; HKLM\Software, which every prefix has, tells the two
# apart.  A query that fails is asked once more at once, as under load one has failed on a
# value that was there.  A run of wine's that failed is tried again; one that fails three
# times is noted in $work/wine-failed, and the check ends saying that wine did not start.
reg_query() {
    for _ in 1 2 3; do
        if "$wine" reg query "$@" >"$work/reg" 2>/dev/null || "$wine" reg query "$@" >"$work/reg" 2>/dev/null; then
            tr -d '\r' <"$work/reg"
            return 0
        fi
        "$wine" reg query 'HKLM\Software' >/dev/null 2>&1 && return 1
        sleep 1
    done
    echo "reg query $1 failed three times, as did reg query HKLM\\Software" >>"$work/wine-failed"
    return 1
}
# entries: the uninstall entries of this package's name, in both registry views, one line
# each: key, version, publisher.
entries() {
    local view
    for view in "" "Wow6432Node\\"; do
        reg_query "HKLM\\Software\\${view}Microsoft\\Windows\\CurrentVersion\\Uninstall" /s
    done | awk -v name="$name" '
        /^HKEY_/ { key = $0; shown = version = publisher = "" }
        $1 == "DisplayName" { shown = $3 } $1 == "DisplayVersion" { version = $3 }
        $1 == "Publisher" { publisher = substr($0, index($0, "REG_SZ") + 10) }
        /^$/ && shown == name { print key "|" version "|" publisher; shown = "" }'
}
# entry_value PRODUCT NAME: a value of the uninstall entry of PRODUCT (its code, no braces),
# in this package's view.
entry_value() {
    reg_query "$uninstall\{$1}" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# remembered_folder: the folder that the install keeps for an upgrade and the uninstall.
remembered_folder() {
    local view
    for view in "" "Wow6432Node\\"; do
        reg_query "HKLM\\Software\\$view$name" /v InstallDir
    done | sed -n 's/^ *InstallDir *REG_SZ *//p'
}
# windows_path FOLDER: a folder below C:\ as Windows writes it.
windows_path() {
    echo "C:\\${1//\//\\}"
}
# path_folders: the folders of the system PATH.
path_folders() {
    reg_query "$system_environment" /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n'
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
[ -z "${INSTALLED_INTO-}" ] || cp -r "$installed" "$INSTALLED_INTO"
mapfile -t notices < <(msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' '$2 == "Notices" { print $3 }')
if package_contents msi "" "${notices[@]}" | diff - "$work/files" >/dev/null; then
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
for value in "URLInfoAbout=$homepage" "InstallLocation=$(windows_path "$folder")\\" NoModify=0x1 \
    "UninstallString=MsiExec.exe /X{$product}"; do
    got=$(entry_value "$product" "${value%%=*}")
    if [ "$got" = "${value#*=}" ]; then
        echo "ok: the uninstall entry: ${value%%=*} is ${value#*=}"
    else
        echo "FAILED: the uninstall entry: ${value%%=*} is '$got', not '${value#*=}'"
        status=1
    fi
done

# The other architecture's package replaces this one's install, and this one the other's.
if [ -n "$other" ]; then
    other_product=$(property ProductCode "$other" | tr -d '{}')
    for step in "$other|$other_product|$msi" "$msi|$product|$other"; do
        IFS='|' read -r new new_product old <<<"$step"
        msiexec /i "$new"
        code=$?
        entry=$(entries)
        if [ "$code" -eq 0 ] && [ "$(grep -c . <<<"$entry")" -eq 1 ] && [[ $entry == *"{$new_product}|"* ]] &&
            [ ! -e "$WINEPREFIX/drive_c/$(folder_of "$old")" ] && [ -f "$WINEPREFIX/drive_c/$(folder_of "$new")/$name.exe" ]; then
            echo "ok: $(basename "$new") replaces the install of $(basename "$old"), leaving one entry"
        else
            echo "FAILED: $(basename "$new") over $(basename "$old") exited $code; entries: $(paste -sd ' ' <<<"$entry")"
            status=1
        fi
    done
fi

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
    # What msiexec said last, for a failure that the entries do not explain.
    tr -d '\r' <"$work/msiexec.log" | grep . | tail -5 | sed 's/^/    msiexec: /'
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

# The uninstall as a script runs it: the entry's UninstallString, silently.
uninstall_string=$(entry_value "$newer_product" UninstallString)
# shellcheck disable=SC2086 # the string is a command line
"$wine" $uninstall_string /qn /l*v "$work/msiexec.log" >/dev/null 2>&1
code=$?
expect_line "the entry's UninstallString ($uninstall_string), run silently, exits 0" "$code" '^0$'
# uninstalled WHERE: the uninstall left nothing of the install in the folder WHERE (below C:\).
uninstalled() {
    if [ -e "$WINEPREFIX/drive_c/$1" ]; then
        echo "FAILED: the uninstall leaves C:\\$1: $(find "$WINEPREFIX/drive_c/$1" | head -5)"
        status=1
    else
        echo "ok: the uninstall leaves no file and no folder in C:\\$1"
    fi
    expect_no_line "the uninstall leaves no PATH entry" "$(path_folders)" "$name"
    expect_no_line "the uninstall leaves no uninstall entry" "$(entries)" "."
    expect_no_line "the uninstall leaves no folder in the registry" "$(remembered_folder)" "."
}
uninstalled "$folder"

# A folder of the user's choice, which the plain uninstall finds again.
chosen="Tools/$name"
msiexec /i "$msi" "INSTALLDIR=$(windows_path "$chosen")"
code=$?
if [ "$code" -eq 0 ] && [ -f "$WINEPREFIX/drive_c/$chosen/$name.exe" ] && [ ! -e "$installed" ] &&
    path_folders | grep -qiF "$(windows_path "$chosen")"; then
    echo "ok: an install into C:\\$chosen puts the program there, and that folder in PATH"
else
    echo "FAILED: an install into C:\\$chosen exited $code; PATH: $(path_folders | paste -sd ';')"
    status=1
fi
msiexec /x "$msi"
code=$?
expect_line "the plain uninstall of C:\\$chosen exits 0" "$code" '^0$'
uninstalled "$chosen"

# The package installs for the whole machine or not at all: a per-user request is refused,
# or ignored, the install then the machine's, whole, with nothing registered for the user.
for request in ALLUSERS= "ALLUSERS=2 MSIINSTALLPERUSER=1"; do
    # shellcheck disable=SC2086 # the request is its words
    msiexec /i "$msi" $request
    code=$?
    user_products=$(reg_query 'HKCU\Software\Microsoft\Installer\Products' | grep -c "Products\\\\.")
    if [ "$code" -ne 0 ] && [ ! -e "$installed" ] && [ -z "$(entries)" ] && [ "$user_products" -eq 0 ]; then
        echo "ok: a per-user install ($request) is refused with status $code, and leaves nothing"
    elif [ "$code" -eq 0 ] && [ -f "$installed/$name.exe" ] && [[ $(entries) == HKEY_LOCAL_MACHINE* ]] &&
        [ "$user_products" -eq 0 ]; then
        echo "ok: a per-user install ($request) is ignored: the install is the machine's, and nothing is the user's"
        msiexec /x "$msi"
        uninstalled "$folder"
    else
        echo "FAILED: a per-user install ($request) exited $code, with $user_products products of the user; entries: $(entries | paste -sd ' ')"
        status=1
    fi
done
# A verdict that wine did not run for cannot stand: it is wine's failure, not the package's.
if [ -f "$work/wine-failed" ]; then
    echo "FAILED: wine does not start: $(head -1 "$work/wine-failed")"
    exit 1
fi
exit "$status"
