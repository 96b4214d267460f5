#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Signs, in place, a release that tools/release.sh made in DIR, so that anyone can still
# make the signed release byte for byte (tools/release.sh --signatures DIR OUT):
#   --authenticode CERT.pem KEY.pem  each Windows program is signed, the zips and installers
#                are made again around the signed programs, and each installer is signed;
#     --timestamp URL  with an RFC 3161 timestamp of each signature from the time-stamping
#                authority at URL, so that the signature is judged at that time, not on the
#                certificate's last day;
#   --openpgp KEYID  each RPM package is signed with the key KEYID of GNUPGHOME, unless an
#                earlier signer signed them, this signer's detached signature of
#                SHA256SUMS joins the earlier ones in SHA256SUMS.asc, one armored block, and
#                its signature of the provenance joins theirs in the provenance's DSSE
#                envelope, temperature_report-VERSION.intoto.jsonl (dsse.py).
# Each signature is made at the release's SOURCE_DATE_EPOCH, so that signing the same release
# with the same keys gives the same bytes, and is kept beside its file as FILE.sig (the
# program's as ZIP_NAME.exe.sig).  When the signed files change SHA256SUMS, the signatures of
# the earlier SHA256SUMS and of the earlier provenance no longer hold and are dropped, saying
# so; each signer of SHA256SUMS then signs again, the ones after the first with --openpgp
# alone.
#
# usage: tools/sign_release.sh [--openpgp KEYID]
#            [--authenticode CERT.pem KEY.pem [--timestamp URL]] DIR
# The signed release is made on this machine by tools/release.sh from DIR's own files, where
# DIR is unsigned (--unsigned: the zips and installers packed again around the signed
# programs, nothing built), else from its source archive: either way, packed unsigned, each
# zip and installer must come out as DIR has it, and so must every file that signing leaves
# as it was, or nothing changes.
# Reads DIR, the keys; writes its own temporary folder and a folder beside DIR, which takes
# DIR's place whole, and the lock .DIR.lock beside it (one release tool at a time works on
# DIR); deletes only the files of the earlier release, and what a killed release tool left
# beside DIR and in its TMPDIR (tools/script.sh's hold_lock).
set -euo pipefail
shopt -s inherit_errexit

# A CDPATH of the caller's would lead each relative cd elsewhere, and print it.
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=SCRIPTDIR/script.sh
source "$root/tools/script.sh"
# shellcheck source=SCRIPTDIR/targets.sh
source "$root/tools/targets.sh"

usage() {
    echo "usage: tools/sign_release.sh [--openpgp KEYID] [--authenticode CERT.pem KEY.pem [--timestamp URL]] DIR" >&2
    exit 2
}
fail() {
    echo "sign_release.sh: $*" >&2
    exit 1
}

openpgp='' certificate='' key='' timestamp=()
while [ $# -gt 1 ]; do
    case $1 in
    --openpgp) [ $# -ge 3 ] || usage; openpgp=$2 && shift 2 ;;
    --authenticode) [ $# -ge 4 ] || usage; certificate=$(realpath -- "$2") key=$(realpath -- "$3") && shift 3 ;;
    --timestamp) [ $# -ge 3 ] || usage; timestamp=(-ts "$2") && shift 2 ;;
    *) usage ;;
    esac
done
if [ $# -ne 1 ] || [ ! -d "$1" ] || [ -z "$openpgp$certificate" ] || { [ ${#timestamp[@]} -gt 0 ] && [ -z "$certificate" ]; }; then
    usage
fi
dist=$(realpath -- "$1")
make_work
hold_lock "$dist"
! mountpoint -q -- "$dist" || fail "$dist is a mount point, whose place no folder can take; copy the release into a folder in it"
# What the releases it makes leave in TMPDIR, even when killed, goes with its own folder.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
needed="$(work_packages sign)"
if ! dpkg-checkbuilddeps -d "$needed" /dev/null >/dev/null 2>"$work/unmet"; then
    fail "missing packages: $(sed -n 's/.*Unmet build dependencies: //p' "$work/unmet"); install them with: sudo apt-get satisfy '$needed'"
fi

buildinfos=("$dist"/*.buildinfo)
if [ ! -f "${buildinfos[0]}" ] || [ ${#buildinfos[@]} -ne 1 ]; then
    fail "$dist holds no release: no .buildinfo, or more than one"
fi
version=$(sed -n 's/^Version: //p' "${buildinfos[0]}")
epoch=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "${buildinfos[0]}")
source_archive=$dist/temperature_report-$version.tar.gz
[ -n "$epoch" ] || fail "${buildinfos[0]} gives no SOURCE_DATE_EPOCH"

released=$(day "$epoch")
# Each signature is made at the release's time, by a key or certificate valid at that time;
# a key made later, or one expired, is refused now, before any rebuild.
if [ -n "$openpgp" ]; then
    gpg --batch --with-colons --list-secret-keys -- "$openpgp" >"$work/keys" 2>"$work/gpg" ||
        fail "gpg has no secret key $openpgp: $(paste -sd ' ' "$work/gpg")"
    # Every key of it that signs: KEYID CREATED EXPIRES.
    awk -F: '($1 == "sec" || $1 == "ssb") && $12 ~ /s/ { print $5, $6, $7 }' "$work/keys" >"$work/signing-keys"
    usable=$(awk -v time="$epoch" '$2 <= time && ($3 == "" || $3 > time)' "$work/signing-keys")
    if [ -z "$usable" ]; then
        read -r key_id created expires <"$work/signing-keys" || fail "the key $openpgp cannot sign"
        if [ "$created" -gt "$epoch" ]; then
            fail "the key $key_id was made on $(day "$created"), after this release ($released); sign with a key older than the release"
        fi
        fail "the key $key_id expired on $(day "$expires"), before this release ($released); sign with a key valid then"
    fi
fi
if [ -n "$certificate" ]; then
    openssl x509 -in "$certificate" -noout -subject -startdate -enddate >"$work/certificate" 2>&1 ||
        fail "openssl cannot read the certificate $certificate: $(paste -sd ' ' "$work/certificate")"
    valid_from=$(date -u -d "$(sed -n 's/^notBefore=//p' "$work/certificate")" +%s)
    valid_to=$(date -u -d "$(sed -n 's/^notAfter=//p' "$work/certificate")" +%s)
    if [ "$valid_from" -gt "$epoch" ] || [ "$valid_to" -lt "$epoch" ]; then
        fail "the certificate of $(sed -n 's/^subject=//p' "$work/certificate") is valid from $(day "$valid_from")" \
            "to $(day "$valid_to"), not at this release's time ($released); sign with one valid then"
    fi
fi
[ -f "$source_archive" ] || fail "$dist holds no source archive temperature_report-$version.tar.gz"
# The files of the release, which alone are replaced: those SHA256SUMS lists, each a file of
# a release, SHA256SUMS and its signatures.  Anything else in DIR stops the signing before
# it starts.
listed_files "$dist/SHA256SUMS" >"$work/earlier" 2>"$work/listed" || fail "$(cat "$work/listed")"
(cd "$dist" && sha256sum --check --quiet --strict SHA256SUMS) >"$work/sums" 2>&1 ||
    fail "$dist does not match its SHA256SUMS: $(head -1 "$work/sums")"
echo SHA256SUMS >>"$work/earlier"
for file in $(unlisted_signatures "$version"); do
    [ ! -f "$dist/$file" ] || echo "$file" >>"$work/earlier"
done
# The release is unsigned where it holds no signature of any kind.
unsigned=(--unsigned "$dist")
! first_signature "$dist" "$version" "$(cat "$work/earlier")" >/dev/null || unsigned=(--source "$source_archive")
strays=$(cd "$dist" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | grep -vxF -f "$work/earlier" | paste -sd ' ') || true
[ -z "$strays" ] || fail "$dist holds what is no part of its release: $strays; move it away"
mapfile -t earlier <"$work/earlier"
cp "$dist/SHA256SUMS" "$work/sums-at-start"
mapfile -t downloads < <(for target in $(target_names); do target_files "$target" "$version"; done)

# The signatures of the release: the earlier signers' and this one's.
mkdir "$work/signatures"
cp "$dist"/*.sig "$work/signatures" 2>/dev/null || true
made=''

# make_signed OUT: the release with the signatures so far, into OUT: DIR's own files signed,
# where DIR is unsigned; else the release made again from its source archive, then signed.
make_signed() {
    local code=0
    run_group bash "$root/tools/release.sh" --signatures "$work/signatures" "${unsigned[@]}" \
        "$1" || code=$?
    [ "$code" -eq 0 ] || fail "tools/release.sh could not make the signed release$(
        [ "$code" -le 128 ] || echo ": it died of SIG$(kill -l $((code - 128)))")"
}

# authenticode FILE NAME: FILE signed at the release's time, with its timestamp, its detached
# signature into $work/signatures/NAME.sig.
authenticode() {
    osslsigncode sign -certs "$certificate" -key "$key" -h sha256 -n temperature_report \
        -time "$epoch" "${timestamp[@]}" -in "$1" -out "$1.signed" >"$work/osslsigncode" 2>&1 ||
        fail "osslsigncode cannot sign $(basename "$1"): $(paste -sd ' ' "$work/osslsigncode")"
    osslsigncode extract-signature -in "$1.signed" -out "$work/signatures/$2.sig" >/dev/null 2>&1 ||
        fail "osslsigncode cannot read back the signature of $(basename "$1")"
}

if [ -n "$certificate" ]; then
    ! compgen -G "$dist/*.exe.sig" >/dev/null || fail "$dist is signed with Authenticode already"
    echo "== Authenticode: the programs"
    for zip in "${downloads[@]}"; do
        [[ $zip == *.zip ]] || continue
        release_module unpack "$dist/$zip" "$work/${zip%.zip}" >/dev/null ||
            fail "$zip cannot be unpacked"
        authenticode "$work/${zip%.zip}/${zip%.zip}/temperature_report.exe" "${zip%.zip}.exe"
    done
    echo "== Authenticode: the installers, made around the signed programs"
    make_signed "$work/programs-signed"
    for msi in "${downloads[@]}"; do
        [[ $msi == *.msi ]] || continue
        authenticode "$work/programs-signed/$msi" "$msi"
    done
    made=1
fi

if [ -n "$openpgp" ] && ! compgen -G "$dist/*.rpm.sig" >/dev/null; then
    echo "== OpenPGP: the RPM packages"
    for rpm in "${downloads[@]}"; do
        [[ $rpm == *.rpm ]] || continue
        cp "$dist/$rpm" "$work/$rpm"
        rpmsign --addsign --define "_gpg_name $openpgp" --define "__gpg $(command -v gpg)" \
            --define "_gpg_sign_cmd_extra_args --faked-system-time $epoch!" "$work/$rpm" \
            >"$work/rpmsign" 2>&1 || fail "rpmsign cannot sign $rpm: $(paste -sd ' ' "$work/rpmsign")"
        release_module rpm_signature extract "$work/$rpm" "$work/signatures/$rpm.sig"
    done
    made=1
fi

# The signed release is made beside DIR, and takes its place whole.
signed=$(mktemp -d "$(dirname "$dist")/.$(basename "$dist").signed.XXXXXX")
# It and the lock that tools/release.sh took on it go on every exit.
discard_signed() {
    [ -z "$signed" ] || { rm -rf "$signed"; drop_lock "$signed"; }
}
on_exit discard_signed
if [ -n "$made" ]; then
    echo "== The signed release"
    make_signed "$signed"
    for file in "${downloads[@]}" "temperature_report-$version.tar.gz"; do
        [ -f "$work/signatures/$file.sig" ] || [ -f "$work/signatures/${file%.zip}.exe.sig" ] ||
            cmp -s "$dist/$file" "$signed/$file" ||
            fail "this machine does not make $file as $dist has it; sign where the release was made (tools/buildinfo.sh compare)"
    done
    if [ -f "$dist/SHA256SUMS.asc" ] && ! cmp -s "$dist/SHA256SUMS" "$signed/SHA256SUMS"; then
        echo "sign_release.sh: the signatures of the earlier SHA256SUMS and provenance no longer hold and are dropped; each signer of SHA256SUMS signs again" >&2
    fi
else
    for file in "${earlier[@]}"; do
        cp -p "$dist/$file" "$signed"
    done
fi
# The earlier signatures of SHA256SUMS and of the provenance hold while SHA256SUMS, which
# lists the provenance, is the same.
statement=temperature_report-$version.intoto.json
envelope=$(unlisted_signatures "$version" | grep -vxF SHA256SUMS.asc)
for file in SHA256SUMS.asc "$envelope"; do
    if [ -f "$dist/$file" ] && cmp -s "$dist/SHA256SUMS" "$signed/SHA256SUMS"; then
        cp "$dist/$file" "$signed/$file"
    else
        rm -f "$signed/$file"
    fi
done
if [ -n "$openpgp" ]; then
    echo "== OpenPGP: SHA256SUMS"
    gpg --batch --yes --local-user "$openpgp" --armor --detach-sign --faked-system-time "$epoch!" \
        --output "$work/SHA256SUMS.asc" "$signed/SHA256SUMS" 2>"$work/gpg" ||
        fail "gpg cannot sign SHA256SUMS with $openpgp: $(paste -sd ' ' "$work/gpg")"
    # One armored block holds every signer's signature, the earlier ones first.
    signatures=("$work/SHA256SUMS.asc")
    [ ! -f "$signed/SHA256SUMS.asc" ] || signatures=("$signed/SHA256SUMS.asc" "${signatures[@]}")
    release_module openpgp_armor join "$work/joined.asc" "${signatures[@]}" ||
        fail "the signatures of SHA256SUMS cannot be joined"
    mv "$work/joined.asc" "$signed/SHA256SUMS.asc"
    echo "== OpenPGP: the provenance"
    release_module dsse pae "$work/provenance.pae" "$signed/$statement" ||
        fail "cannot read the provenance $statement"
    gpg --batch --yes --local-user "$openpgp" --detach-sign --faked-system-time "$epoch!" \
        --output "$work/provenance.sig" "$work/provenance.pae" 2>"$work/gpg" ||
        fail "gpg cannot sign the provenance with $openpgp: $(paste -sd ' ' "$work/gpg")"
    earlier_envelope=()
    [ ! -f "$signed/$envelope" ] || earlier_envelope=(--with "$signed/$envelope")
    release_module dsse write "$work/envelope" "$signed/$statement" "${earlier_envelope[@]}" \
        "$work/provenance.sig" || fail "the signatures of the provenance cannot be joined"
    mv "$work/envelope" "$signed/$envelope"
fi
chmod 644 "$signed"/*
chmod 755 "$signed"

# DIR as it was judged at the start, or it is left as it is now.
(cd "$dist" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort) >"$work/now"
if ! LC_ALL=C sort "$work/earlier" | cmp -s - "$work/now" || ! cmp -s "$dist/SHA256SUMS" "$work/sums-at-start"; then
    fail "$dist changed while it was signed; it is left as it is, and the signed release is not kept"
fi
# The earlier release, under the signed one's temporary name, loses the files it held.
exchange_folders "$signed" "$dist" || fail "could not put the signed release in the place of $dist"
for file in "${earlier[@]}"; do
    rm -f -- "${signed:?}/$file"
done
rmdir -- "$signed" || echo "sign_release.sh: kept $signed, which the earlier release left" >&2
drop_lock "$signed"
signed=''
echo "== $dist"
cat "$dist/SHA256SUMS"
