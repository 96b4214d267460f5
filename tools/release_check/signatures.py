#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
#
# Holds the OpenPGP signatures of a signed file (SHA256SUMS.asc over SHA256SUMS) to what a
# release's are: one or more, each one good, valid and by a key of the keyring that has
# neither expired nor been revoked.  gpgv judges them; this reads what it says on its status
# file descriptor, each line only after its "[GNUPG:] " prefix, one signature from each
# NEWSIG to the next.  Any signature that is not plainly good fails, naming why.
#
# usage: tools/release_check/signatures.py openpgp KEYRING KEYS_NAME SIGNATURE SIGNED
#   KEYRING   a keyring gpgv reads (not armored); KEYS_NAME the name of the keys given to
#             the check, for the messages
#   status 0: the signers, on one line; 1: each fault, "FILE: reason", one a line; 2: gpgv
#   cannot be run
# Reads its arguments' files; writes nothing.
import os
import subprocess
import sys

from verdict import said

PREFIX = "[GNUPG:] "
# What gpgv says of a signature over the signed file that does not hold.
REFUSALS = {
    "BADSIG": "the signature by {who} does not hold: {signed} is not what was signed",
    "EXPSIG": "the signature by {who} has expired",
    "EXPKEYSIG": "the signature by {who} is by a key that has expired",
    "REVKEYSIG": "the signature by {who} is by a key that was revoked",
}


def signatures(status):
    """The signatures of gpgv's status text: for each, {KEYWORD: [ARGUMENTS]}."""
    found = []
    for line in status.splitlines():
        if not line.startswith(PREFIX):
            continue
        words = line[len(PREFIX):].split(" ")
        if words[0] == "NEWSIG":
            found.append({})
        elif found:
            found[-1].setdefault(words[0], words[1:])
    return found


def faults(status, keys_name, signature_name, signed_name):
    found = signatures(status)
    if not found:
        yield f"{signature_name}: holds no signature gpgv can read"
    for words in found:
        refused = [keyword for keyword in REFUSALS if keyword in words]
        if refused:
            key, *name = words[refused[0]]
            yield f"{signed_name}: " + REFUSALS[refused[0]].format(
                who=f"{' '.join(name)} ({key})", signed=signed_name)
        elif "ERRSIG" in words:
            # KEYID PKALGO HASHALGO CLASS TIME RC [FINGERPRINT]; RC 9: no public key
            key, *rest = words["ERRSIG"] + [""] * 6
            if rest[4] == "9":
                yield f"{signature_name}: holds a signature by the key {key}, which {keys_name} lacks"
            else:
                yield (f"{signature_name}: holds a signature by the key {key} that gpgv cannot"
                       f" check (error {rest[4] or 'unknown'})")
        elif "GOODSIG" not in words or "VALIDSIG" not in words:
            yield f"{signature_name}: holds a signature that gpgv neither finds good nor refuses"


def signers(status):
    return "; ".join(f"{' '.join(words['GOODSIG'][1:])} ({words['GOODSIG'][0]})"
                     for words in signatures(status) if "GOODSIG" in words)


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


def main(arguments):
    if arguments[:1] != ["openpgp"] or len(arguments) != 5:
        print("usage: signatures.py openpgp KEYRING KEYS_NAME SIGNATURE SIGNED", file=sys.stderr)
        return 2
    keyring, keys_name, signature, signed = arguments[1:]
    try:
        status = gpgv_status(keyring, signature, signed)
    except OSError as error:
        print(f"signatures.py: {signature}: gpgv cannot be run: {error}", file=sys.stderr)
        return 2
    names = (os.path.basename(signature), os.path.basename(signed))
    return said("signatures.py", signature, lambda: faults(status, keys_name, *names),
                f"signed by {signers(status)}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
