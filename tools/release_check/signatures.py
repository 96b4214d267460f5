# SPDX-License-Identifier: MIT
#
# Holds the OpenPGP signatures of a signed file (SHA256SUMS.asc over SHA256SUMS, or an RPM
# package's header signature over its header) to what a release's are: at least as many
# good signatures, by distinct keys of the keyring, as are asked for, and no other.  Each one
# must be good and valid, by a key that is not revoked and that had not expired when the
# signature was made: a key that expired since still vouches for what it signed.  gpgv
# judges them; this reads what it says on its status file descriptor, each line only after
# its "[GNUPG:] " prefix, one signature from each NEWSIG to the next.  A signature with a
# digest that users' verifiers refuse (SHA-1), or dated more than a day ahead of this
# machine's clock (or of the time given), does not hold either.  Any signature that does not plainly hold fails,
# naming why.
#
# usage: tools/release_check/signatures.py openpgp [--signers N] [--name NAME] [--at SECONDS]
#                                           KEYRING KEYS_NAME SIGNATURE SIGNED
#   KEYRING   a keyring gpgv reads (not armored); KEYS_NAME the name of the keys given to
#             the check, for the messages
#   --signers the good signatures by distinct keys that must be there (1 unless given)
#   --name    the name that every message gives, where SIGNATURE and SIGNED were taken out
#             of one file
#   --at      the time, SECONDS since the epoch, that a signature may not be dated after, not
#             this machine's (gpgv, which judges the keys, takes its own time)
#   status 0: the signers, on one line; 1: each fault, "FILE: reason", one a line; 2: gpgv
#   cannot be run
# Reads its arguments' files; writes nothing.
import os
import subprocess
import sys
import time

from .verdict import said

PREFIX = "[GNUPG:] "
THIS_MACHINES_TIME = "this machine's time"
# What gpgv says of a signature over the signed file that does not hold.  An expired key's
# signature holds where it was made before the key expired.
REFUSALS = {
    "BADSIG": "the signature by {who} does not hold: {signed} is not what was signed",
    "EXPSIG": "the signature by {who} has expired",
    "EXPKEYSIG": "the signature by {who}, made on {made}, is by a key that expired on {expired}",
    "REVKEYSIG": "the signature by {who} is by a key that was revoked",
}


def signatures(status):
    """The signatures of gpgv's status text: for each, {KEYWORD: [ARGUMENTS]}, and the key's
    expiry times under "KEYEXPIRED" as a list of every such line's time."""
    found = []
    for line in status.splitlines():
        if not line.startswith(PREFIX):
            continue
        words = line[len(PREFIX):].split(" ")
        if words[0] == "NEWSIG":
            found.append({})
        elif found and words[0] == "KEYEXPIRED":
            found[-1].setdefault("KEYEXPIRED", []).append(words[1:2])
        elif found:
            found[-1].setdefault(words[0], words[1:])
    return found


def day(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(int(seconds)))


def expired_before_made(words):
    """Whether the signature's key had expired when it was made: VALIDSIG gives the time it
    was made, each KEYEXPIRED the time a key it came from expired."""
    made = int(words["VALIDSIG"][2]) if "VALIDSIG" in words else None
    expiries = [int(expiry[0]) for expiry in words.get("KEYEXPIRED", []) if expiry and expiry[0].isdigit()]
    return made is None or not expiries or min(expiries) <= made, made, expiries


def refusal(words, signed_name):
    """Why one signature that gpgv refuses does not hold, or None where it holds."""
    for keyword, reason in REFUSALS.items():
        if keyword not in words:
            continue
        key, *name = words[keyword]
        details = {"who": f"{' '.join(name)} ({key})", "signed": signed_name}
        if keyword == "EXPKEYSIG":
            refused, made, expiries = expired_before_made(words)
            if not refused:
                continue
            details.update(made=day(made) if made is not None else "an unknown day",
                           expired=day(min(expiries)) if expiries else "an unknown day")
        return reason.format(**details)
    return None


# The digests of a signature that users' verifiers take (sqv, rpm): SHA-256, -384, -512, -224,
# by their OpenPGP numbers; and what the others are.
STRONG_DIGESTS = {"8", "9", "10", "11"}
WEAK_DIGESTS = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160"}
# How far ahead of this machine's clock a signature may be dated: a clock off by hours, not a
# signature made for a day to come.
AHEAD = 24 * 60 * 60


def weakness(words, now=None):
    """Why a signature that gpgv finds good still does not hold (a weak digest, a date ahead of
    this machine's), or None.  VALIDSIG's words: the fingerprint, the day, the time it was
    made, its expiry, its version, a reserved word, the key's algorithm, the digest's."""
    valid = words.get("VALIDSIG", [])
    if len(valid) > 7 and valid[7] not in STRONG_DIGESTS:
        return f"is made with the digest {WEAK_DIGESTS.get(valid[7], valid[7])}, which users' verifiers refuse"
    if len(valid) > 2 and valid[2].isdigit() and int(valid[2]) > (now or time.time()) + AHEAD:
        return f"is dated {day(valid[2])}, after {day(now) if now else THIS_MACHINES_TIME}"
    return None


def good(words, now=None):
    """Whether one signature holds: good or made by a key that expired later, valid, with a
    strong digest and a date that has come by NOW, or by this machine's time."""
    return ("VALIDSIG" in words and refusal(words, "") is None and weakness(words, now) is None
            and ("GOODSIG" in words or "EXPKEYSIG" in words))


def faults(status, keys_name, signature_name, signed_name, signers_needed=1, now=None):
    found = signatures(status)
    if not found:
        yield f"{signature_name}: holds no signature gpgv can read"
    for words in found:
        reason = refusal(words, signed_name)
        if reason:
            yield f"{signed_name}: {reason}"
        elif "ERRSIG" in words:
            # KEYID PKALGO HASHALGO CLASS TIME RC [FINGERPRINT]; RC 9: no public key
            key, *rest = words["ERRSIG"] + [""] * 6
            if rest[4] == "9":
                yield f"{signature_name}: holds a signature by the key {key}, which {keys_name} lacks"
            else:
                yield (f"{signature_name}: holds a signature by the key {key} that gpgv cannot"
                       f" check (error {rest[4] or 'unknown'})")
        elif weakness(words, now):
            who = next((f"{' '.join(words[kind][1:])} ({words[kind][0]})"
                        for kind in ("GOODSIG", "EXPKEYSIG") if kind in words), "a key")
            yield f"{signature_name}: the signature by {who} {weakness(words, now)}"
        elif not good(words, now):
            yield f"{signature_name}: holds a signature that gpgv neither finds good nor refuses"
    # Too few signers is said where some signature holds; where none does, each said why.
    distinct = len(signer_keys(found, now))
    if 0 < distinct < signers_needed:
        yield (f"{signature_name}: holds good signatures by {distinct} distinct keys of {keys_name},"
               f" where {signers_needed} must sign")


def signer_keys(found, now=None):
    """The primary keys, by fingerprint, of the signatures that hold."""
    return {words["VALIDSIG"][-1] for words in found if good(words, now)}


def signers(status, now=None):
    return "; ".join(f"{' '.join(words[kind][1:])} ({words[kind][0]})"
                     for words in signatures(status) if good(words, now)
                     for kind in ("GOODSIG", "EXPKEYSIG") if kind in words)


def gpgv_status(keyring, signature, signed):
    """What gpgv says on its status file descriptor of SIGNATURE over SIGNED; its own status
    is that of the worst signature, which the lines tell apart."""
    read_end, write_end = os.pipe()
    with subprocess.Popen(["gpgv", "--keyring", keyring, "--status-fd", str(write_end),
                           signature, signed], pass_fds=[write_end],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
        os.close(write_end)
        with os.fdopen(read_end, encoding="utf-8", errors="replace") as status:
            return status.read()


USAGE = "usage: signatures.py openpgp [--signers N] [--name NAME] [--at SECONDS] KEYRING KEYS_NAME SIGNATURE SIGNED"


def main(arguments):
    if arguments[:1] != ["openpgp"]:
        print(USAGE, file=sys.stderr)
        return 2
    arguments = arguments[1:]
    signers_needed, name, now = 1, None, None
    while arguments[:1] in (["--signers"], ["--name"], ["--at"]) and len(arguments) > 1:
        if arguments[0] in ("--signers", "--at") and not arguments[1].isdigit():
            print(USAGE, file=sys.stderr)
            return 2
        if arguments[0] == "--signers":
            if int(arguments[1]) < 1:
                print(USAGE, file=sys.stderr)
                return 2
            signers_needed = int(arguments[1])
        elif arguments[0] == "--at":
            now = int(arguments[1])
        else:
            name = arguments[1]
        arguments = arguments[2:]
    if len(arguments) != 4:
        print(USAGE, file=sys.stderr)
        return 2
    keyring, keys_name, signature, signed = arguments
    try:
        status = gpgv_status(keyring, signature, signed)
    except OSError as error:
        print(f"signatures.py: {signature}: gpgv cannot be run: {error}", file=sys.stderr)
        return 2
    names = (name, name) if name else (os.path.basename(signature), os.path.basename(signed))
    return said("signatures.py", signature,
                lambda: faults(status, keys_name, *names, signers_needed, now),
                f"signed by {signers(status, now)}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
