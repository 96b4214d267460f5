# SPDX-License-Identifier: MIT
#
# Holds the Authenticode signature of a program (.exe) or an installer (.msi) to what a
# release's are: the file is signed by one of the project's signers' certificates, pinned
# by the hash of each, whose chain osslsigncode verifies to one of the authorities at the
# signing time, and which has the code-signing purpose and was valid at that time.  The
# signing time is that of the signature's RFC 3161 timestamp, which an authority of time
# stamps (TSA_CA) must vouch for; a signature without one is judged at the release's time,
# and says so.  The detached signature is one PKCS #7 signature and nothing more, and a
# program's certificate table is exactly it, as the signing leaves it: one certificate of
# the PKCS #7 kind, padded with zeros to 8 bytes, the last bytes of the file, so that no
# byte hides in it; an installer's signature stream, likewise.  The signature has one signer,
# whose unsigned attributes are at most its timestamp: a nested signature, which Windows
# honours as a signature of its own, is none the release's signing makes.
#
# usage: tools/release_check/authenticode.py FILE SIGNATURE CA CERTS TIME [TSA_CA]
#   SIGNATURE the file's detached signature (the release's FILE.sig, which the check holds
#             to the signature FILE carries); CA the authorities' certificates, CERTS the
#             signers' and TSA_CA the time-stamping authorities', all PEM; TIME the
#             release's time, in seconds since the epoch
#   status 0: the signer, on one line; 1: each fault, "FILE: reason", one a line; 2: a file
#   cannot be read, or osslsigncode cannot be run
# Reads its arguments' files; writes nothing.
import datetime
import hashlib
import os
import re
import struct
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import ExtendedKeyUsageOID

from .verdict import said

SECURITY_DIRECTORY = 4
# The one unsigned attribute that the release's signing writes: an RFC 3161 timestamp
# (osslsigncode -ts), under Microsoft's identifier; and the one a nested signature stands in.
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
PEM_BLOCK = re.compile(rb"-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----", re.DOTALL)


def certificate_table(data, signature):
    """The faults of a program's certificate table against its detached signature."""
    import pefile
    program = pefile.PE(data=data, fast_load=True)
    directory = program.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY]
    start, size = directory.VirtualAddress, directory.Size
    padded = 8 + len(signature) + -(8 + len(signature)) % 8
    if start + size != len(data):
        yield f"its certificate table ends at byte {start + size}, not at the file's end ({len(data)})"
    if size != padded:
        yield f"its certificate table holds {size} bytes, where its signature takes {padded}"
    length, revision, kind = struct.unpack_from("<IHH", data, start)
    if (length, revision, kind) != (padded, WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA):
        yield (f"its certificate table's certificate is not one PKCS #7 signature of {padded}"
               f" bytes: length {length}, revision {revision:#06x}, type {kind:#06x}")
    held = data[start + 8:start + size]
    if held[:len(signature)] != signature or held[len(signature):].strip(b"\0"):
        yield "its certificate table holds other bytes than its signature"


def whole_der(signature):
    """Whether SIGNATURE is one DER object, a SEQUENCE, and nothing after it."""
    if len(signature) < 2 or signature[0] != 0x30:
        return False
    if signature[1] < 0x80:
        return 2 + signature[1] == len(signature)
    count = signature[1] & 0x7F
    return 2 + count + int.from_bytes(signature[2:2 + count], "big") == len(signature)


def signer_info_faults(signature):
    """How the PKCS #7 SIGNATURE is otherwise than one signer, timestamped or not."""
    from asn1crypto import cms, core
    try:
        infos = cms.ContentInfo.load(signature, strict=True)["content"]["signer_infos"]
        attributes = [[] if isinstance(info["unsigned_attrs"], core.Void)
                      else [attribute["type"].dotted for attribute in info["unsigned_attrs"]] for info in infos]
    except (ValueError, TypeError, KeyError) as error:
        yield f"its signature cannot be read as PKCS #7 signed data: {error}"
        return
    if len(attributes) != 1:
        yield f"its signature has {len(attributes)} signers, not one"
    for kinds in attributes:
        if NESTED_SIGNATURE in kinds:
            yield "its signature holds a nested signature, which the release's signing does not make"
        for kind in sorted(set(kinds) - {RFC3161_TIMESTAMP, NESTED_SIGNATURE}):
            yield f"its signature holds an unsigned attribute {kind}, which the release's signing does not write"
        if kinds.count(RFC3161_TIMESTAMP) > 1:
            yield "its signature holds more than one timestamp"


def installer_signature(path, signature):
    """The faults of an installer's signature streams against its detached signature."""
    import olefile
    with olefile.OleFileIO(path) as installer:
        if installer.exists("\x05MsiDigitalSignatureEx"):
            yield "holds a stream MsiDigitalSignatureEx, which the release's signing does not make"
        if installer.openstream("\x05DigitalSignature").read() != signature:
            yield "its stream DigitalSignature holds other bytes than its signature"


def carries_signature(path, data):
    """Whether a program has a certificate table, or an installer its signature's stream."""
    if data[:2] == b"MZ":
        import pefile
        directory = pefile.PE(data=data, fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY]
        return bool(directory.VirtualAddress and directory.Size)
    import olefile
    with olefile.OleFileIO(path) as installer:
        return installer.exists("\x05DigitalSignature")


def pinned(path):
    """The certificates of CERTS, a PEM file that may hold text around them, as KEYS does."""
    with open(path, "rb") as file:
        blocks = PEM_BLOCK.findall(file.read())
    return [x509.load_pem_x509_certificate(block) for block in blocks]


def verified(path, ca, time, tsa=None, leaf_hash=None):
    """osslsigncode's verdict on the signature of PATH, at the time of its timestamp where
    TSA vouches for one, else at TIME: (holds, what it said)."""
    words = ["osslsigncode", "verify", "-CAfile", ca, "-time", str(time), "-in", path]
    if tsa:
        words[2:2] = ["-TSA-CAfile", tsa]
    if leaf_hash:
        words[2:2] = ["-require-leaf-hash", f"sha256:{leaf_hash}"]
    result = subprocess.run(words, capture_output=True, text=True, errors="replace", check=False)
    return result.returncode == 0, result.stdout + result.stderr


def timestamp(output):
    """The time of the timestamp that osslsigncode found, in seconds, or None."""
    found = re.search(r"^\s*Timestamp time: (.*) GMT$", output, re.MULTILINE)
    if not found:
        return None
    when = datetime.datetime.strptime(found.group(1), "%b %d %H:%M:%S %Y")
    return int(when.replace(tzinfo=datetime.timezone.utc).timestamp())


def day(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


def subject(output):
    found = re.search(r"^\s*Subject: (.*)$", output, re.MULTILINE)
    return found.group(1) if found else "an unknown signer"


def errors(output):
    """osslsigncode's own reasons: its "Error:" lines, or else what it says failed."""
    lines = [line.strip() for line in output.splitlines()]
    found = ([line.removeprefix("Error: ") for line in lines if line.startswith("Error: ")]
             or [line for line in lines if re.search(r"mismatch|failed|no signature", line, re.IGNORECASE)])
    return "; ".join(dict.fromkeys(found)) or "osslsigncode says nothing of why"


def signer_faults(certificate, time, certs_name):
    """The faults of the pinned certificate that signed, at the signing TIME."""
    name = certificate.subject.rfc4514_string()
    try:
        purposes = certificate.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
    except x509.ExtensionNotFound:
        purposes = []
    if ExtendedKeyUsageOID.CODE_SIGNING not in purposes:
        yield f"is signed by the certificate of {name} of {certs_name}, which has no code-signing purpose"
    when = datetime.datetime.fromtimestamp(time, datetime.timezone.utc).replace(tzinfo=None)
    if not certificate.not_valid_before <= when <= certificate.not_valid_after:
        yield (f"is signed by the certificate of {name}, valid from {certificate.not_valid_before}"
               f" to {certificate.not_valid_after} UTC, not at the signing time {day(time)}")


def signing_time(output, tsa, time):
    """When the signature was made, as its timestamp says where it carries one, else the
    release's TIME; and the fault of a timestamp that cannot be relied on."""
    stamped = timestamp(output)
    if stamped is None:
        return time, None
    if not tsa:
        return stamped, "carries a timestamp, which no authority of time stamps was given to check (--tsa-ca)"
    if "Timestamp Server Signature verification: ok" not in output:
        return stamped, f"its timestamp does not hold: {errors(output)}"
    return stamped, None


def faults(path, signature_path, ca, certs_path, time, tsa=None):
    name = os.path.basename(path)
    with open(path, "rb") as file:
        data = file.read()
    with open(signature_path, "rb") as file:
        signature = file.read()
    if not carries_signature(path, data):
        yield f"{name}: carries no Authenticode signature"
        return
    if not whole_der(signature):
        yield f"{name}: its detached signature is not one PKCS #7 signature and nothing more"
    else:
        held = certificate_table(data, signature) if data[:2] == b"MZ" else installer_signature(path, signature)
        yield from (f"{name}: {fault}" for fault in (*signer_info_faults(signature), *held))
    certificates = pinned(certs_path)
    certs_name = os.path.basename(certs_path)
    if not certificates:
        yield f"{name}: {certs_name} holds no certificate of a signer to hold its signature to"
        return
    holds, output = verified(path, ca, time, tsa)
    when, fault = signing_time(output, tsa, time)
    if fault:
        yield f"{name}: {fault}"
        return
    for certificate in certificates:
        leaf_hash = hashlib.sha256(certificate.public_bytes(Encoding.DER)).hexdigest()
        if verified(path, ca, time, tsa, leaf_hash)[0]:
            yield from (f"{name}: {fault}" for fault in signer_faults(certificate, when, certs_name))
            return
    if holds:
        yield f"{name}: is signed by {subject(output)}, whose certificate is none of {certs_name}"
    else:
        at = "the release's time" if when == time else f"its timestamp's time, {day(when)}"
        yield f"{name}: its Authenticode signature does not hold at {at}: {errors(output)}"


def signer(path, ca, certs_path, time, tsa):
    output = verified(path, ca, time, tsa)[1]
    stamped = timestamp(output)
    when = (f"at its timestamp, {day(stamped)}" if stamped is not None
            else "judged at the release's time: it carries no timestamp")
    return f"signed by {subject(output)}, a signer of {os.path.basename(certs_path)}, {when}"


USAGE = "usage: authenticode.py FILE SIGNATURE CA CERTS TIME [TSA_CA]"


def main(arguments):
    if len(arguments) not in (5, 6) or not arguments[4].isdigit():
        print(USAGE, file=sys.stderr)
        return 2
    path, signature, ca, certs = arguments[:4]
    time, tsa = int(arguments[4]), (arguments[5:] or [None])[0]
    return said("authenticode.py", path, lambda: faults(path, signature, ca, certs, time, tsa),
                signer(path, ca, certs, time, tsa))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
