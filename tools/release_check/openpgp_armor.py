# SPDX-License-Identifier: MIT
#
# Joins detached OpenPGP signatures into one armored block (RFC 4880, section 6), as
# SHA256SUMS.asc holds them: every verifier reads every signature of one block, where some
# (sqv) read only the first of several blocks.  Each input is armored, in one block or more,
# or binary; the packets are kept as they are, in the order given, so the same signatures
# give the same bytes.  faults() holds a SHA256SUMS.asc to that one block: signature packets
# alone, armored as join armors them, and nothing around it.
#
# usage: tools/release_check/openpgp_armor.py join OUT SIGNATURE...
# Reads the SIGNATUREs; writes OUT alone, whole or not at all.  Status 1, said on standard
# error, when an armored block is cut short or its checksum does not hold.
import base64
import binascii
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
        raise ValueError(f"{what} holds no whole armored signature")
    joined = b""
    for block in blocks:
        # Armor headers end at the first empty line; the checksum line starts with "=".
        lines = block.replace(b"\r", b"").split(b"\n")
        body = lines[lines.index(b"") + 1:] if b"" in lines else lines
        text = [line for line in body if line and not line.startswith(b"=")]
        checksum = [line[1:] for line in body if line.startswith(b"=")]
        content = base64.b64decode(b"".join(text), validate=True)
        if checksum and base64.b64decode(checksum[0]) != crc24(content).to_bytes(3, "big"):
            raise ValueError(f"{what}: an armored block's checksum does not hold")
        joined += content
    return joined


def armored(content):
    text = base64.b64encode(content)
    lines = [text[index:index + 64] for index in range(0, len(text), 64)]
    return (b"-----BEGIN PGP SIGNATURE-----\n\n" + b"\n".join(lines) + b"\n="
            + base64.b64encode(crc24(content).to_bytes(3, "big")) + b"\n-----END PGP SIGNATURE-----\n")


SIGNATURE_PACKET = 2
ISSUER_FINGERPRINT = 33


def packet_spans(content):
    """(TAG, PACKET) of each OpenPGP packet of CONTENT, in order, its header included (RFC
    4880, section 4.2)."""
    at = 0
    while at < len(content):
        start, first = at, content[at]
        if not first & 0x80:
            raise ValueError(f"holds no OpenPGP packet at byte {at}")
        if first & 0x40:  # the new format: a tag of 6 bits, then the length
            tag, octet = first & 0x3F, content[at + 1] if at + 1 < len(content) else 0
            if octet < 192:
                length, at = octet, at + 2
            elif octet < 224:
                length, at = ((octet - 192) << 8) + content[at + 2] + 192, at + 3
            elif octet == 255:
                length, at = int.from_bytes(content[at + 2:at + 6], "big"), at + 6
            else:
                raise ValueError(f"holds a packet of partial lengths at byte {at}, which no signature is")
        else:  # the old format: a tag of 4 bits and the size of the length
            tag, size = (first >> 2) & 0x0F, (1, 2, 4, 0)[first & 3]
            if not size:
                raise ValueError(f"holds a packet of no length at byte {at}, which no signature is")
            length, at = int.from_bytes(content[at + 1:at + 1 + size], "big"), at + 1 + size
        if at + length > len(content):
            raise ValueError("holds a packet cut short")
        yield tag, content[start:at + length]
        at += length


def packet_body(packet):
    """The body of one whole PACKET, as packet_spans gives it, without its header."""
    first = packet[0]
    if first & 0x40:
        octet = packet[1]
        return packet[2:] if octet < 192 else packet[3:] if octet < 224 else packet[6:]
    return packet[1 + (1, 2, 4)[first & 3]:]


def issuer_fingerprint(packet):
    """The fingerprint, in lower-case hexadecimal, that a version 4 signature PACKET names
    as its issuer's in its hashed subpackets (RFC 4880bis, Issuer Fingerprint), or ''."""
    body = packet_body(packet)
    if len(body) < 6 or body[0] != 4:
        return ""
    subpackets = body[6:6 + int.from_bytes(body[4:6], "big")]
    at = 0
    while at < len(subpackets):
        # A subpacket's length counts its type octet, and is written in one, two or five octets.
        octet = subpackets[at]
        if octet < 192:
            length, at = octet, at + 1
        elif octet < 255:
            if at + 1 >= len(subpackets):
                return ""
            length, at = ((octet - 192) << 8) + subpackets[at + 1] + 192, at + 2
        else:
            length, at = int.from_bytes(subpackets[at + 1:at + 5], "big"), at + 5
        subpacket = subpackets[at:at + length]
        if not length or len(subpacket) != length:
            return ""
        if subpacket[0] & 0x7F == ISSUER_FINGERPRINT and subpacket[1:2] == b"\x04" and len(subpacket) == 22:
            return subpacket[2:].hex()
        at += length
    return ""


def packet_tags(content):
    """The tag of each OpenPGP packet of CONTENT, in order."""
    return (tag for tag, _ in packet_spans(content))


def faults(data):
    """How DATA is otherwise than the one armored block of signatures, and nothing more, that
    the release's signing writes: what one verifier reads and another does not (a second
    block, which sqv does not read; packets of other kinds; bytes around the armor)."""
    blocks = BLOCK.findall(data)
    if len(blocks) != 1:
        yield f"holds {len(blocks)} armored blocks, not one: some verifiers read the first alone"
        return
    try:
        content = packets(data[data.index(b"-----BEGIN "):], "it")
        tags = list(packet_tags(content))
    except (ValueError, binascii.Error) as error:
        yield f"is no armored block of signatures: {error}"
        return
    for tag in sorted(set(tags) - {SIGNATURE_PACKET}):
        yield f"holds an OpenPGP packet of the tag {tag}, which is no signature"
    if data != armored(content):
        yield "is not the one armored block that the release's signing writes: it holds more, or other lines"


def main(arguments):
    if len(arguments) < 3 or arguments[0] != "join":
        sys.exit("usage: tools/release_check/openpgp_armor.py join OUT SIGNATURE...")
    content = b""
    try:
        for path in arguments[2:]:
            with open(path, "rb") as file:
                content += packets(file.read(), path)
    except ValueError as error:
        sys.exit(f"openpgp_armor.py: {error}")
    write_whole(arguments[1], armored(content))


if __name__ == "__main__":
    main(sys.argv[1:])
