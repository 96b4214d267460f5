#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks the signing of a release with throwaway keys made here: a CA and a code-signing
# certificate (openssl), and two OpenPGP keys (gpg), none of which outlives the test.
#   - tools/sign_release.sh with both kinds of signature, twice on two copies, gives the same
#     bytes; a second signer adds a signature of the same SHA256SUMS;
#   - tools/check_release.sh --keyring --ca passes the signed release; without the second
#     signer's key it names that key; without --keyring it says the signatures were not
#     checked; a changed byte in a signed file fails, naming the file;
#   - tools/release.sh --signatures makes the signed release again, byte for byte;
#   - a key or a certificate made after the release is refused at once, saying so.
#
# usage: check_signing.sh DIR   (DIR: an unsigned release of the commit checked out, made on
#                                this machine)
# Writes only its own temporary folder.
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: check_signing.sh DIR" >&2
    exit 2
fi
dist=$(realpath "$1")
tools=$tests_dir/../tools
make_work
version=$(sed -n 's/^Version: //p' "$dist"/*.buildinfo)
epoch=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$dist"/*.buildinfo)
# The keys are a day older than the release, which is signed at its own time.
made=$((epoch - 86400))

export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
# shellcheck disable=SC2317 # called on exit
stop_gpg_agent() {
    gpgconf --kill all
}
on_exit stop_gpg_agent
for signer in first second; do
    gpg --batch --quiet --faked-system-time "$made!" --passphrase '' \
        --quick-gen-key "The $signer signer <$signer@example.org>" ed25519 sign never 2>/dev/null ||
        { echo "FAILED: gpg cannot make a key"; exit 1; }
done
mapfile -t keys < <(gpg --batch --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10 }')
gpg --batch --armor --export >"$work/KEYS"
gpg --batch --armor --export "${keys[0]}" >"$work/first-KEYS"
cat >"$work/certificates.cnf" <<'EOF'
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
EOF
(cd "$work" && faketime "@$made" openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
    -days 3650 -subj "/CN=Throwaway CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    faketime "@$made" openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
        -subj "/CN=Throwaway signer" &&
    faketime "@$made" openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -days 3650 -out signer.pem -extfile certificates.cnf -extensions signer) >"$work/openssl" 2>&1 ||
    { echo "FAILED: openssl cannot make the certificates: $(tail -1 "$work/openssl")"; exit 1; }

# in_background NAME COMMAND...: COMMAND, its output in $work/NAME.log; wait_for NAME says
# whether it succeeded.  What still runs when the test ends is stopped, and waited for.
declare -A jobs_by_name
# shellcheck disable=SC2317 # called on exit
stop_jobs() {
    kill "${jobs_by_name[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
}
on_exit stop_jobs
in_background() {
    "${@:2}" >"$work/$1.log" 2>&1 &
    jobs_by_name[$1]=$!
}
wait_for() {
    wait "${jobs_by_name[$1]}"
}

# refused NAME STATUS LINE WHAT ARGUMENTS...: sign_release.sh ARGUMENTS on a copy of the
# release ends with STATUS at once, saying LINE (a pattern), and leaves the copy as it was.
refused() {
    local code=0
    cp -a "$dist" "$work/$1"
    timeout 60 bash "$tools/sign_release.sh" "${@:5}" "$work/$1" >"$work/$1.log" 2>&1 || code=$?
    if [ "$code" -eq "$2" ] && grep -Eq -- "$3" "$work/$1.log" && diff -r "$dist" "$work/$1" >/dev/null; then
        echo "ok: $4"
    else
        echo "FAILED: $4: status $code, and no line '$3', or the copy changed:"
        sed 's/^/    /' "$work/$1.log" | tail -5
        status=1
    fi
}
echo "== Keys and certificates of another time"
gpg --batch --quiet --faked-system-time "$((epoch + 86400))!" --passphrase '' \
    --quick-gen-key "The late signer <late@example.org>" ed25519 sign never 2>/dev/null ||
    { echo "FAILED: gpg cannot make a key"; exit 1; }
(cd "$work" && faketime "@$((epoch + 86400))" openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key \
    -CAcreateserial -days 3650 -out late.pem -extfile certificates.cnf -extensions signer) >"$work/openssl" 2>&1 ||
    { echo "FAILED: openssl cannot make the certificate: $(tail -1 "$work/openssl")"; exit 1; }
refused "a late key" 1 "^sign_release\.sh: the key [0-9A-F]{16} was made on .*, after this release \(.*\); sign with a key older than the release" \
    "a key made after the release is refused before any rebuild" --openpgp late@example.org
refused "a late certificate" 1 "^sign_release\.sh: the certificate of .*Throwaway signer is valid from .*, not at this release's time" \
    "a certificate valid only after the release is refused before any rebuild" \
    --authenticode "$work/late.pem" "$work/signer.key"

echo "== Signing, twice"
for copy in signed signed-again; do
    cp -a "$dist" "$work/$copy"
    in_background "$copy" bash "$tools/sign_release.sh" --openpgp "${keys[0]}" \
        --authenticode "$work/signer.pem" "$work/signer.key" "$work/$copy"
done
for copy in signed signed-again; do
    wait_for "$copy" || { echo "FAILED: sign_release.sh on $copy: $(tail -3 "$work/$copy.log")"; exit 1; }
done
if diff -r "$work/signed" "$work/signed-again" >"$work/diff"; then
    echo "ok: signing the release twice gives the same bytes"
else
    echo "FAILED: signing the release twice gives other bytes: $(head -3 "$work/diff")"
    status=1
fi
if cmp -s "$dist/temperature-report_${version}_amd64.deb" "$work/signed/temperature-report_${version}_amd64.deb" &&
    ! cmp -s "$dist/SHA256SUMS" "$work/signed/SHA256SUMS"; then
    echo "ok: the .debs stay as they were, and SHA256SUMS follows the signed files"
else
    echo "FAILED: a .deb changed, or SHA256SUMS did not"
    status=1
fi
cp "$work/signed/SHA256SUMS" "$work/first-SHA256SUMS"
bash "$tools/sign_release.sh" --openpgp "${keys[1]}" "$work/signed" >"$work/second.log" 2>&1 ||
    { echo "FAILED: the second signer: $(tail -3 "$work/second.log")"; exit 1; }
if cmp -s "$work/first-SHA256SUMS" "$work/signed/SHA256SUMS" &&
    [ "$(grep -c 'BEGIN PGP SIGNATURE' "$work/signed/SHA256SUMS.asc")" -eq 2 ]; then
    echo "ok: a second signer adds a second signature of the same SHA256SUMS"
else
    echo "FAILED: the second signer changed SHA256SUMS, or SHA256SUMS.asc holds no two signatures"
    status=1
fi

# broken NAME CHANGE: a copy of the signed release, with CHANGE run in it.
broken() {
    cp -a "$work/signed" "$work/$1"
    (cd "$work/$1" && eval "$2")
}
# The copy's sums made to match FILE again, so that only a signature can tell.
# shellcheck disable=SC2016 # expanded in each copy, by eval
resum='sed -i "s/^[0-9a-f]*  $file\$/$(sha256sum <$file | cut -d" " -f1)  $file/" SHA256SUMS'
broken "a program changed" "file=temperature_report-$version-win64.zip && mkdir x && cd x &&
    cmake -E tar xf ../\$file && printf 'Z' | dd of=temperature_report-$version-win64/temperature_report.exe bs=1 seek=2000 conv=notrunc status=none &&
    find . -type f | sed 's|^\./||' | LC_ALL=C sort >../entries && cmake -E tar cf ../\$file --format=zip --files-from=../entries &&
    cd .. && rm -r x entries && $resum"
broken "an RPM changed" "file=temperature_report-$version-1.x86_64.rpm &&
    printf 'Z' | dd of=\$file bs=1 seek=\$((\$(stat -c %s \$file) - 100)) conv=notrunc status=none && $resum"
broken "SHA256SUMS reordered" "tac SHA256SUMS >s && mv s SHA256SUMS"

echo "== Checking"
in_background both bash "$tools/check_release.sh" --keyring "$work/KEYS" --ca "$work/ca.pem" "$work/signed"
in_background first bash "$tools/check_release.sh" --keyring "$work/first-KEYS" --ca "$work/ca.pem" "$work/signed"
in_background unchecked bash "$tools/check_release.sh" "$work/signed-again"
for name in "a program changed" "an RPM changed" "SHA256SUMS reordered"; do
    in_background "$name" bash "$tools/check_release.sh" --keyring "$work/KEYS" --ca "$work/ca.pem" "$work/$name"
done
echo "== Made again with the signatures"
in_background again bash "$tools/release.sh" --signatures "$work/signed" "$work/made-again"

# checked NAME STATUS LINE WHAT: the run NAME ended with STATUS, and printed LINE (a fixed
# string at the start of a line).
checked() {
    local code=0
    wait_for "$1" || code=$?
    if [ "$code" -eq "$2" ] && awk -v line="$3" 'index($0, line) == 1 { found = 1 } END { exit !found }' \
        "$work/$1.log"; then
        echo "ok: $4"
    else
        echo "FAILED: $4: status $code, and no line '$3' among:"
        grep -E '^(FAILED|note)' "$work/$1.log" | head -5 | sed 's/^/    /'
        status=1
    fi
}
checked both 0 "$work/signed: every check holds" "the check passes the release that two signed, with both keys"
checked first 1 "FAILED: SHA256SUMS.asc: holds a signature by the key" \
    "without the second signer's key, the check names it"
checked unchecked 0 "note: $work/signed-again: the release is signed, but its signatures were not checked" \
    "without --keyring, the check says the signatures were not checked"
checked "a program changed" 1 "FAILED: temperature_report-$version-win64.zip: its program's Authenticode signature does not hold" \
    "a changed byte in a signed program fails, naming its zip"
checked "an RPM changed" 1 "FAILED: temperature_report-$version-1.x86_64.rpm: its OpenPGP signature does not hold" \
    "a changed byte in a signed RPM package fails, naming it"
checked "SHA256SUMS reordered" 1 "FAILED: SHA256SUMS: the signature by" \
    "a changed SHA256SUMS fails, naming it"

if ! wait_for again; then
    echo "FAILED: release.sh --signatures: $(tail -3 "$work/again.log")"
    status=1
elif diff -r "$work/signed" "$work/made-again" >"$work/diff"; then
    echo "ok: release.sh --signatures makes the signed release again, byte for byte"
else
    echo "FAILED: release.sh --signatures makes another release: $(head -3 "$work/diff")"
    status=1
fi
exit "$status"
