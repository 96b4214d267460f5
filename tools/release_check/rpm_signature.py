# SPDX-License-Identifier: MIT
#
# Keeps an RPM package's signature apart from the package, and puts it back.  A package is
# its lead, its signature header (padded to 8 bytes), then its header and payload; signing
# changes the signature header alone, so a signature made once attaches to the same unsigned
# package, giving the signed one byte for byte.  The OpenPGP signatures in it are of the
# header, from its magic to the end of its store, which holds the payload's digest; openpgp
# writes them, one after another, and the header, for gpgv to judge as it judges any
# detached signature.
#
# usage: tools/release_check/rpm_signature.py extract SIGNED_RPM SIGNATURE
#        tools/release_check/rpm_signature.py attach UNSIGNED_RPM SIGNATURE SIGNED_RPM
#        tools/release_check/rpm_signature.py openpgp SIGNED_RPM OPENPGP_SIGNATURE HEADER
# Reads the packages; writes SIGNATURE, SIGNED_RPM, or OPENPGP_SIGNATURE and HEADER alone,
# whole or not at all.  Status 1, said on standard error, when a file is no RPM package or
# no signature header, or the signature header holds no OpenPGP signature of the header.
import os
import signal
import struct
import sys

LEAD = 96
HEADER_MAGIC = b"\x8e\xad\xe8\x01\x00\x00\x00\x00"
# The signature header's tags of an OpenPGP signature of the header: RSA, and every other
# kind of key (DSA, EdDSA).
HEADER_SIGNATURE_TAGS = (268, 267)
BINARY_TYPE = 7


def signature_end(data, what):
    """Where the signature header that starts after the lead ends, with its padding."""
    if data[:4] != b"\xed\xab\xee\xdb":
        raise ValueError(f"{what} is not an RPM package")
    return LEAD + header_size(data[LEAD:], what)


def header_size(header, what, padded=True):
    """The size of the header that HEADER starts with: padded to 8 bytes, as the signature
    header is, or not, as the header is."""
    if header[:8] != HEADER_MAGIC or len(header) < 16:
        raise ValueError(f"{what} has no signature header")
    count, size = struct.unpack_from(">II", header, 8)
    end = 16 + 16 * count + size
    return end + -end % 8 if padded else end


def signature_entries(data, what):
    """{TAG: (TYPE, OFFSET, SIZE)} of each entry of the signature header, and where its store
    begins."""
    signature_end(data, what)
    count = struct.unpack_from(">I", data, LEAD + 8)[0]
    entries = {tag: (kind, offset, size) for tag, kind, offset, size in
               (struct.unpack_from(">iiii", data, LEAD + 16 + 16 * index) for index in range(count))}
    return entries, LEAD + 16 + 16 * count


def signature_header(data, what):
    """The signature header, with its padding, as a detached .sig holds it."""
    return data[LEAD:signature_end(data, what)]


def header_and_payload(data, what):
    """The header that the signatures sign, and the payload after it."""
    end = signature_end(data, what)
    start = end + header_size(data[end:], what, padded=False)
    return data[end:start], data[start:]


def header_signature(data, what):
    """The OpenPGP signatures of the header that the signature header holds, one after
    another, as one detached signature whose every packet gpgv judges: rpm judges each, so a
    second signature, by anyone, must hold too.  And the header."""
    entries, store = signature_entries(data, what)
    signatures = [data[store + entries[tag][1]:store + entries[tag][1] + entries[tag][2]]
                  for tag in HEADER_SIGNATURE_TAGS if tag in entries and entries[tag][0] == BINARY_TYPE]
    if not signatures:
        raise ValueError(f"{what} holds no OpenPGP signature of its header")
    return b"".join(signatures), header_and_payload(data, what)[0]


def write_whole(path, data):
    """PATH holds DATA, written beside it first; on a failure or a signal, neither is left."""
    partial = path + ".partial"
    try:
        with open(partial, "wb") as out:
            out.write(data)
        os.replace(partial, path)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise


def main():
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda number, _: sys.exit(128 + number))
    try:
        run(sys.argv)
    except ValueError as error:
        sys.exit(f"rpm_signature.py: {error}")


def run(argv):
    """The verb of ARGV; a package or signature that is not one raises ValueError."""
    if len(argv) == 4 and argv[1] == "extract":
        with open(argv[2], "rb") as package:
            data = package.read()
        write_whole(argv[3], signature_header(data, argv[2]))
    elif len(argv) == 5 and argv[1] == "openpgp":
        with open(argv[2], "rb") as package:
            signature, header = header_signature(package.read(), argv[2])
        write_whole(argv[3], signature)
        write_whole(argv[4], header)
    elif len(argv) == 5 and argv[1] == "attach":
        with open(argv[2], "rb") as package:
            data = package.read()
        with open(argv[3], "rb") as signature_file:
            signature = signature_file.read()
        if header_size(signature, argv[3]) != len(signature):
            raise ValueError(f"{argv[3]} is not one signature header")
        write_whole(argv[4], data[:LEAD] + signature + data[signature_end(data, argv[2]):])
    else:
        sys.exit("usage: tools/release_check/rpm_signature.py extract SIGNED_RPM SIGNATURE\n"
                 "       tools/release_check/rpm_signature.py attach UNSIGNED_RPM SIGNATURE SIGNED_RPM\n"
                 "       tools/release_check/rpm_signature.py openpgp SIGNED_RPM OPENPGP_SIGNATURE HEADER")


if __name__ == "__main__":
    main()
