#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks the signing of a release with throwaway keys made here: a CA, a code-signing
# certificate, another holder's and one that ends a second after the release, an authority
# of time stamps (openssl; served over HTTP by time_stamping_authority.py), and three OpenPGP
# keys (gpg), the third revoked once it has signed, none of which outlives the test.
#   - tools/sign_release.sh with both kinds of signature, twice on two copies, gives the same
#     bytes; a second signer adds a signature of the same SHA256SUMS to its armored block, and
#     of the same provenance to its DSSE envelope;
#   - tools/check_release.sh --keyring --signers 2 --ca --certs passes the signed release;
#     without the second signer's key, held to three signers, to a later day (--not-before)
#     and to another holder's certificate, it names each fault; without --keyring it says,
#     last, that the signatures were not checked; a changed byte in a signed file fails,
#     naming the file;
#   - what a signed release must hold, each fault named: with the keys, the unsigned release
#     fails; so does a release whose programs and installers are unsigned, with RPM packages
#     and SHA256SUMS signed by a key revoked since;
#   - tools/sign_release.sh stopped by SIGTERM while it makes the signed release ends with
#     143, leaving DIR as it was, nothing beside it and nothing in its TMPDIR; by SIGKILL,
#     nothing it started goes on, and the next run removes what it left; then it signs with
#     timestamps of an authority over HTTP, and the check passes that release with the short
#     certificate expired;
#   - the README's own verification commands, as they stand, pass that release; sqv with the
#     second signer's key alone too, and refuses it given a later day;
#   - tools/release.sh --signatures makes the signed release again, byte for byte;
#   - a key or a certificate made after the release is refused at once, saying so.
#
# usage: check_signing.sh DIR [KEEP]   (DIR: an unsigned release of the commit checked out,
#                                       made on this machine)
#   KEEP  a folder, not there yet, made at the end: release/, the release signed by the first
#         and second signers, with both kinds of signature, and keys.gpg, their secret keys,
#         for the tests that need a signed release (tests/check_publishing.sh)
# Writes only its own temporary folder, and KEEP.
set -uo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ]; then
    echo "usage: check_signing.sh DIR [KEEP]" >&2
    exit 2
fi
dist=$(realpath "$1")
keep=${2:+$(realpath -m -- "$2")}
tools=$tests_dir/../tools
make_work
version=$(sed -n 's/^Version: //p' "$dist"/*.buildinfo)
epoch=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$dist"/*.buildinfo)
# The keys are a day older than the release, which is signed at its own time.
made=$((epoch - 86400))

own_gnupg_home
# The third signs, and is revoked after.
for signer in first second revoked; do
    gpg --batch --quiet --faked-system-time "$made!" --passphrase '' \
        --quick-gen-key "The $signer signer <$signer@example.org>" ed25519 sign never 2>/dev/null ||
        { echo "FAILED: gpg cannot make a key"; exit 1; }
done
mapfile -t keys < <(gpg --batch --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10 }')
gpg --batch --armor --export "${keys[0]}" "${keys[1]}" >"$work/KEYS"
gpg --batch --armor --export "${keys[0]}" >"$work/first-KEYS"
cat >"$work/certificates.cnf" <<'EOF'
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
EOF
(cd "$work" && faketime "@$made" openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
    -days 3650 -subj "/CN=Throwaway CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    faketime "@$made" openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
        -subj "/CN=Throwaway signer" &&
    faketime "@$made" openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -days 3650 -out signer.pem -extfile certificates.cnf -extensions signer &&
    faketime "@$made" openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr \
        -subj "/CN=Another holder" &&
    faketime "@$made" openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -days 3650 -out other.pem -extfile certificates.cnf -extensions signer &&
    faketime "@$((epoch + 1 - 86400))" openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key \
        -CAcreateserial -days 1 -out short.pem -extfile certificates.cnf -extensions signer &&
    faketime "@$made" openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa-ca.key -out tsa-ca.pem \
        -days 3650 -subj "/CN=Throwaway TSA CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    faketime "@$made" openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr \
        -subj "/CN=Throwaway TSA" &&
    faketime "@$made" openssl x509 -req -in tsa.csr -CA tsa-ca.pem -CAkey tsa-ca.key -CAcreateserial \
        -days 3650 -out tsa.pem -extfile certificates.cnf -extensions tsa) >"$work/openssl" 2>&1 ||
    { echo "FAILED: openssl cannot make the certificates: $(tail -1 "$work/openssl")"; exit 1; }
# The short certificate ends a second after the release's time, and has expired by now.

# in_background NAME COMMAND...: COMMAND, its output in $work/NAME.log, once fewer than five
# jobs of the test run: each check installs under wine, and with nine checks at once three
# steps under wine failed once, reading back empty output and registry entries.  wait_for
# NAME says whether it succeeded.  What still runs when the test ends is stopped, and
# waited for.
declare -A jobs_by_name
# shellcheck disable=SC2317 # called on exit
stop_jobs() {
    kill "${jobs_by_name[@]}" 2>/dev/null || true
    wait "${jobs_by_name[@]}" 2>/dev/null || true
}
on_exit stop_jobs
in_background() {
    while [ "$(jobs -rp | wc -l)" -ge 5 ]; do
        sleep 1
    done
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
# A release whose RPM packages and SHA256SUMS the third key signs, and whose programs no one.
cp -a "$dist" "$work/openpgp-alone"
in_background openpgp-alone bash "$tools/sign_release.sh" --openpgp "${keys[2]}" "$work/openpgp-alone"
for copy in signed signed-again openpgp-alone; do
    wait_for "$copy" || { echo "FAILED: sign_release.sh on $copy: $(tail -3 "$work/$copy.log")"; exit 1; }
done
# Then the third key is revoked, by the certificate that gpg made with it.
sed 's/^:-----BEGIN/-----BEGIN/' "$GNUPGHOME/openpgp-revocs.d/${keys[2]}.rev" | gpg --batch --quiet --import 2>/dev/null ||
    { echo "FAILED: gpg cannot revoke the third key"; exit 1; }
gpg --batch --armor --export "${keys[@]}" >"$work/KEYS-with-revoked"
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
envelope=$work/signed/temperature_report-$version.intoto.jsonl
if cmp -s "$work/first-SHA256SUMS" "$work/signed/SHA256SUMS" &&
    [ "$(grep -c 'BEGIN PGP SIGNATURE' "$work/signed/SHA256SUMS.asc")" -eq 1 ] &&
    [ "$(gpg --batch --list-packets "$work/signed/SHA256SUMS.asc" 2>/dev/null | grep -c '^:signature packet:')" -eq 2 ] &&
    [ "$(/usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["signatures"]))' "$envelope")" = 2 ]; then
    echo "ok: a second signer adds a second signature of the same SHA256SUMS, in the same armored block, and of the same provenance"
else
    echo "FAILED: the second signer changed SHA256SUMS, or SHA256SUMS.asc holds no one block of two signatures, or the provenance's envelope not two"
    status=1
fi

echo "== Stopped, then signed with timestamps"
# left_running RUN: whether a process of the sign_release.sh run RUN goes on for more than
# five seconds; whatever does is killed.
left_running() {
    local found
    for _ in $(seq 50); do
        found=$(grep -lsaF "SIGNING_TEST_RUN=$1" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|')
        [ -n "$found" ] || return 1
        sleep 0.1
    done
    # shellcheck disable=SC2086 # one word a process
    kill -KILL $found 2>/dev/null
    return 0
}
# The signing asks the authority over HTTP, whose clock stands at the release's time.
mkdir "$work/authority"
# In a process group of its own, with the openssl it runs.  libfaketime is preloaded itself,
# not through the faketime wrapper, which leaves its semaphore in /dev/shm when it is stopped.
# shellcheck disable=SC2016 # $LIB is the loader's, which expands it
TZ=UTC LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1' FAKETIME="$(date -u -d "@$epoch" '+%F %T')" \
    setsid /usr/bin/python3 "$tests_dir/time_stamping_authority.py" \
    "$work/authority" "$work/tsa.pem" "$work/tsa.key" "$work/tsa-ca.pem" >"$work/authority.port" \
    2>"$work/authority.log" &
authority=$!
# shellcheck disable=SC2317 # called on exit
stop_authority() {
    kill -TERM -- "-$authority" 2>/dev/null || true
    wait "$authority" 2>/dev/null || true
}
on_exit stop_authority
for _ in $(seq 100); do
    [ ! -s "$work/authority.port" ] || break
    sleep 0.1
done
port=$(head -1 "$work/authority.port")
[ -n "$port" ] || { echo "FAILED: the authority of time stamps does not listen: $(tail -1 "$work/authority.log")"; exit 1; }
cp -a "$dist" "$work/timestamped"
for signal in TERM KILL; do
    # OpenPGP alone, which makes the signed release once; in a TMPDIR of the test's own, where
    # a signing killed by SIGKILL, which can remove nothing, leaves its folder.
    mkdir "$work/tmp-$signal"
    env SIGNING_TEST_RUN="$work/$signal" TMPDIR="$work/tmp-$signal" bash "$tools/sign_release.sh" \
        --openpgp "${keys[0]}" "$work/timestamped" >"$work/$signal.log" 2>&1 &
    signing=$!
    # While tools/release.sh makes the signed release, once it has made its folder beside
    # the one that sign_release.sh made beside DIR.
    for _ in $(seq 3000); do
        if compgen -G "$work/..timestamped.signed.*.new.*" >/dev/null || ! kill -0 "$signing" 2>/dev/null; then
            break
        fi
        sleep 0.02
    done
    kill "-$signal" "$signing"
    code=0
    # The shell's own word on the job it killed is no line of the test.
    { wait "$signing"; } 2>/dev/null || code=$?
    if left_running "$work/$signal"; then
        echo "FAILED: stopped by SIG$signal, sign_release.sh left what it started running"
        status=1
    else
        echo "ok: stopped by SIG$signal while it makes the signed release, nothing that sign_release.sh started goes on"
    fi
    if [ "$signal" = TERM ]; then
        if [ "$code" -eq 143 ] && diff -r "$dist" "$work/timestamped" >/dev/null &&
            [ -z "$(find "$work" -maxdepth 1 -name '.timestamped.signed.*')" ] &&
            [ -z "$(ls -A "$work/tmp-TERM")" ]; then
            echo "ok: stopped by SIGTERM, it ends with status 143, DIR as it was, nothing beside it or in TMPDIR"
        else
            echo "FAILED: stopped by SIGTERM: status $code, or DIR changed, or a folder is left beside it or in TMPDIR"
            status=1
        fi
    fi
done
if ! bash "$tools/sign_release.sh" --openpgp "${keys[0]}" --authenticode "$work/short.pem" "$work/signer.key" \
    --timestamp "http://127.0.0.1:$port/" "$work/timestamped" >"$work/timestamped.log" 2>&1 ||
    ! bash "$tools/sign_release.sh" --openpgp "${keys[1]}" "$work/timestamped" >>"$work/timestamped.log" 2>&1; then
    echo "FAILED: sign_release.sh with timestamps: $(tail -3 "$work/timestamped.log")"
    exit 1
fi
if grep -q "^sign_release.sh: removed $work/\.timestamped\.signed\..*, which a release tool that was stopped left" \
    "$work/timestamped.log" && [ -z "$(find "$work" -maxdepth 1 -name '*.timestamped.signed.*')" ] &&
    grep -q "^sign_release.sh: removed $work/tmp-KILL/tmp\..*, the temporary folder of a release tool that was stopped" \
        "$work/timestamped.log" && [ -z "$(ls -A "$work/tmp-KILL")" ]; then
    echo "ok: the next signing names what the killed one left beside DIR and in its TMPDIR, and removes it with its lock"
else
    echo "FAILED: what the killed signing left beside DIR or in its TMPDIR is not named, or not removed:" \
        "$(find "$work" -maxdepth 1 -name '*.timestamped.signed.*' -printf '%f ')$(ls -A "$work/tmp-KILL")"
    status=1
fi
if openssl x509 -checkend 0 -noout -in "$work/short.pem" >/dev/null; then
    echo "FAILED: the short certificate has not expired yet, and shows nothing"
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
authorities=(--ca "$work/ca.pem" --certs "$work/signer.pem")
in_background both bash "$tools/check_release.sh" --keyring "$work/KEYS" --signers 2 "${authorities[@]}" "$work/signed"
# The copies that must fail judge, of the downloads, the one they name alone (or none: the
# records and signatures are judged whole).  Without the second signer's key, held to three
# signers, a later day and another holder.
records_only=(--only "temperature_report-$version.buildinfo")
in_background first bash "$tools/check_release.sh" "${records_only[@]}" --keyring "$work/first-KEYS" --signers 3 \
    --not-before "@$((epoch + 1))" --ca "$work/ca.pem" --certs "$work/other.pem" "$work/signed"
in_background unchecked bash "$tools/check_release.sh" "$work/signed-again"
for copy in "a program changed|temperature_report-$version-win64.zip" \
    "an RPM changed|temperature_report-$version-1.x86_64.rpm" \
    "SHA256SUMS reordered|temperature_report-$version.buildinfo"; do
    in_background "${copy%|*}" bash "$tools/check_release.sh" --only "${copy#*|}" --keyring "$work/KEYS" \
        "${authorities[@]}" "$work/${copy%|*}"
done
# What a signed release must hold: the unsigned release, and one that OpenPGP alone signed
# with a key revoked since.
in_background unsigned bash "$tools/check_release.sh" "${records_only[@]}" --keyring "$work/KEYS" "${authorities[@]}" "$dist"
in_background "openpgp alone" bash "$tools/check_release.sh" "${records_only[@]}" --keyring "$work/KEYS-with-revoked" \
    "${authorities[@]}" "$work/openpgp-alone"
# Signed by a certificate that has expired since, with timestamps.
in_background timestamped bash "$tools/check_release.sh" --keyring "$work/KEYS" --signers 2 --ca "$work/ca.pem" \
    --certs "$work/short.pem" --tsa-ca "$work/tsa-ca.pem" "$work/timestamped"
echo "== Made again with the signatures"
in_background again bash "$tools/release.sh" --signatures "$work/signed" "$work/made-again"

# checked NAME STATUS WHAT LINE...: the run NAME ended with STATUS, and printed each LINE (a
# fixed string at the start of a line).
checked() {
    local code=0 line missing=()
    wait_for "$1" || code=$?
    for line in "${@:4}"; do
        awk -v line="$line" 'index($0, line) == 1 { found = 1 } END { exit !found }' "$work/$1.log" ||
            missing+=("$line")
    done
    if [ "$code" -eq "$2" ] && [ ${#missing[@]} -eq 0 ]; then
        echo "ok: $3"
    else
        echo "FAILED: $3: status $code, and no line '${missing[*]}' among:"
        grep -E '^(FAILED|note)' "$work/$1.log" | head -8 | sed 's/^/    /'
        status=1
    fi
}
checked both 0 "the check passes the release that two signed, with both keys" "$work/signed: every check holds"
checked first 1 "without the second signer's key, the check names it; too few signers, an older release than asked for and another holder's certificate fail" \
    "FAILED: SHA256SUMS.asc: holds a signature by the key" \
    "FAILED: SHA256SUMS.asc: holds good signatures by 1 distinct keys of first-KEYS, where 3 must sign" \
    "FAILED: temperature_report-$version.intoto.jsonl: holds good signatures by 1 distinct keys of first-KEYS, where 3 must sign" \
    "FAILED: temperature_report-$version.buildinfo: this release was made on" \
    "FAILED: temperature_report-$version-win64.msi: the installer: is signed by /CN=Throwaway signer, whose certificate is none of other.pem"
checked unchecked 0 "without --keyring, the check says, last, that the signatures were not checked" \
    "note: $work/signed-again: the release is signed, but its signatures were not checked" \
    "$work/signed-again: every check holds, but no signature was checked"
checked "a program changed" 1 "a changed byte in a signed program fails, naming its zip" \
    "FAILED: temperature_report-$version-win64.zip: its program: its Authenticode signature does not hold"
checked "an RPM changed" 1 "a changed byte in a signed RPM package fails, naming it" \
    "FAILED: temperature_report-$version-1.x86_64.rpm: its digests do not hold"
checked "SHA256SUMS reordered" 1 "a changed SHA256SUMS fails, naming it" "FAILED: SHA256SUMS: the signature by"
checked unsigned 1 "with the keys, an unsigned release fails, naming each signature it lacks" \
    "FAILED: SHA256SUMS.asc: is missing" "FAILED: temperature_report-$version-win64.msi.sig: is missing" \
    "FAILED: temperature_report-$version.intoto.jsonl: is missing" \
    "FAILED: temperature_report-$version-1.x86_64.rpm: is not signed" \
    "FAILED: temperature_report-$version-win64.zip: its program: carries no Authenticode signature"
checked "openpgp alone" 1 "with --ca, programs and installers that no one signed fail; so does a revoked key" \
    "FAILED: temperature_report-$version-win32.exe.sig: is missing" \
    "FAILED: temperature_report-$version-win32.msi: the installer: carries no Authenticode signature" \
    "FAILED: temperature_report-$version-1.aarch64.rpm: the signature by The revoked signer" \
    "FAILED: SHA256SUMS: the signature by The revoked signer"
checked timestamped 0 "with timestamps, signatures by a certificate that has expired since hold, at their time" \
    "$work/timestamped: every check holds" \
    "ok: temperature_report-$version-win64.msi: the installer: signed by /CN=Throwaway signer, a signer of short.pem, at its timestamp, $(date -u -d "@$epoch" '+%F %T UTC')"

echo "== The README's own commands, on the release with timestamps and two signers"
# Each line of the README's blocks on signed releases, in a folder of the release's files,
# KEYS, CERTS, CA.pem and TSA.pem, with a HOME of its own; what it calls <version>, <date>
# (of the release) and <hash> (that an earlier line printed) filled in.
verify=$work/verify
mkdir "$verify" "$work/home"
cp "$work/timestamped"/* "$verify"
cp "$work/KEYS" "$verify/KEYS" && cp "$work/short.pem" "$verify/CERTS"
cp "$work/ca.pem" "$verify/CA.pem" && cp "$work/tsa-ca.pem" "$verify/TSA.pem"
awk '/^### Signed releases/ { on = 1; next } on && /^#/ { exit }
    on && /^```/ { block = !block; next } on && block' "$tests_dir/../README.md" >"$work/commands"
released_on=$(date -u -d "@$epoch" +%F)
hash=''
# as_user COMMAND: COMMAND, a README's line with its words filled in, run as a user would.
as_user() {
    local command=${1//<version>/$version}
    command=${command//<date>/$released_on}
    command=${command//<hash>/$hash}
    (cd "$verify" && env -u GNUPGHOME HOME="$work/home" bash -o pipefail -c "$command") >"$work/command.log" 2>&1
}
# shellcheck disable=SC2317 # called on exit
stop_users_agent() {
    gpgconf --homedir "$work/home/.gnupg" --kill all 2>/dev/null || true
}
on_exit stop_users_agent
while IFS= read -r command; do
    if as_user "$command"; then
        echo "ok: the README's '$command' works"
        [ -n "$hash" ] || hash=$(sed -n 's/^\([0-9a-f]\{64\}\)  -$/\1/p' "$work/command.log")
    else
        echo "FAILED: the README's '$command' fails: $(tail -2 "$work/command.log" | paste -sd ' ')"
        status=1
    fi
done <"$work/commands"
for verifier in "gpgv " "sqv " "rpmkeys --dbpath ~/.temperature_report-keys --checksig" "osslsigncode verify"; do
    grep -qF -- "$verifier" "$work/commands" ||
        { echo "FAILED: the README gives no command '$verifier' among those of signed releases"; status=1; }
done
sqv_line=$(grep -m1 '^sqv ' "$work/commands")
gpg --batch --armor --export "${keys[1]}" >"$verify/KEYS"
if as_user "$sqv_line"; then
    echo "ok: with the second signer's key alone, the README's sqv finds its signature"
else
    echo "FAILED: with the second signer's key alone, the README's sqv fails: $(tail -1 "$work/command.log")"
    status=1
fi
released_on=$(date -u -d "@$((epoch + 86400))" +%F)
if ! as_user "$sqv_line"; then
    echo "ok: given a later day than the release's, the README's sqv refuses it"
else
    echo "FAILED: given a later day than the release's, the README's sqv takes it"
    status=1
fi

if ! wait_for again; then
    echo "FAILED: release.sh --signatures: $(tail -3 "$work/again.log")"
    status=1
elif diff -r "$work/signed" "$work/made-again" >"$work/diff"; then
    echo "ok: release.sh --signatures makes the signed release again, byte for byte"
else
    echo "FAILED: release.sh --signatures makes another release: $(head -3 "$work/diff")"
    status=1
fi

# Signing attaches to an unsigned release that matches its SHA256SUMS, and to no other: given
# one that lies or one signed already, release.sh --unsigned stops at once, and makes nothing.
cp -a "$dist" "$work/lying" && printf 'x' | dd of="$work/lying/temperature-report_${version}_amd64.deb" \
    bs=1 seek=100 conv=notrunc status=none
cp -a "$dist" "$work/asc-alone" && cp "$work/signed/SHA256SUMS.asc" "$work/asc-alone"
while IFS='|' read -r given line; do
    code=0
    timeout 120 bash "$tools/release.sh" --signatures "$work/signed" --unsigned "$work/$given" \
        "$work/out-$given" >"$work/out-$given.log" 2>&1 || code=$?
    left=$(find "$work" -maxdepth 1 \( -name "out-$given" -o -name ".out-$given.*" \) -printf '%f ')
    if [ "$code" -eq 1 ] && grep -Eqx -- "$line" "$work/out-$given.log" && [ -z "$left" ]; then
        echo "ok: release.sh --unsigned refuses $given, and makes nothing"
    else
        echo "FAILED: release.sh --unsigned given $given: status $code, made: ${left:-nothing}, and no line '$line' among:"
        tail -3 "$work/out-$given.log" | sed 's/^/    /'
        status=1
    fi
done <<EOF
lying|release\.sh: $work/lying does not match its SHA256SUMS: temperature-report_${version}_amd64\.deb: FAILED
signed|release\.sh: $work/signed is signed already \(temperature_report-$version-1\.aarch64\.rpm\.sig\); give the unsigned release
asc-alone|release\.sh: $work/asc-alone is signed already \(SHA256SUMS\.asc\); give the unsigned release
EOF
if [ -n "$keep" ]; then
    mkdir "$keep" && cp -a "$work/signed" "$keep/release" &&
        gpg --batch --export-secret-keys "${keys[0]}" "${keys[1]}" >"$keep/keys.gpg" || status=1
fi
exit "$status"
