# SPDX-License-Identifier: MIT
#
# Joins detached OpenPGP signatures into one armored block (RFC 4880, section 6), as
# SHA256SUMS.asc holds them: every verifier reads every signature of one block, where some
# (sqv) read only the first of several blocks.  Each input is armored, in one block or more,
# or binary; the packets are kept as they are, in the order given, so the same signatures
# give the same bytes.
#
# usage: tools/release_check/openpgp_armor.py join OUT SIGNATURE...
# Reads the SIGNATUREs; writes OUT alone, whole or not at all.  Status 1, said on standard
# error, when an armored block is cut short or its checksum does not hold.
import base64
import re
import sys

from .rpm_signature import write_whole

BLOCK = re.compile(rb"-----BEGIN PGP SIGNATURE-----\r?\n(.*?)-----END PGP SIGNATURE-----", re.DOTALL)


def crc24(data):
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def packets(data, what):
    """The binary packets of DATA: its armored blocks' contents, or DATA itself."""
    if not data.lstrip().startswith(b"-----BEGIN "):
        return data
    blocks = BLOCK.findall(data)
    if not blocks:
        sys.exit(f"openpgp_armor.py: {what} holds no whole armored signature")
    joined = b""
    for block in blocks:
        # Armor headers end at the first empty line; the checksum line starts with "=".
        lines = block.replace(b"\r", b"").split(b"\n")
        body = lines[lines.index(b"") + 1:] if b"" in lines else lines
        text = [line for line in body if line and not line.startswith(b"=")]
        checksum = [line[1:] for line in body if line.startswith(b"=")]
        content = base64.b64decode(b"".join(text), validate=True)
        if checksum and base64.b64decode(checksum[0]) != crc24(content).to_bytes(3, "big"):
            sys.exit(f"openpgp_armor.py: {what}: an armored block's checksum does not hold")
        joined += content
    return joined


def armored(content):
    text = base64.b64encode(content)
    lines = [text[index:index + 64] for index in range(0, len(text), 64)]
    return (b"-----BEGIN PGP SIGNATURE-----\n\n" + b"\n".join(lines) + b"\n="
            + base64.b64encode(crc24(content).to_bytes(3, "big")) + b"\n-----END PGP SIGNATURE-----\n")


def main(arguments):
    if len(arguments) < 3 or arguments[0] != "join":
        sys.exit("usage: tools/release_check/openpgp_armor.py join OUT SIGNATURE...")
    content = b""
    for path in arguments[2:]:
        with open(path, "rb") as file:
            content += packets(file.read(), path)
    write_whole(arguments[1], armored(content))


if __name__ == "__main__":
    main(sys.argv[1:])
