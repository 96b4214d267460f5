# SPDX-License-Identifier: MIT
#
# tools/release_check/authenticode.py on a program compiled here and signed with osslsigncode
# by throwaway certificates of a throwaway authority, with or without a timestamp of a
# throwaway authority of time stamps (osslsigncode's own): signed by the pinned signer it
# holds, also once that certificate has expired since the release or since the timestamp;
# signed by a certificate with no code-signing purpose, by another holder, by one valid only
# after the release or not at its timestamp's time, with a timestamp that no authority given
# vouches for, with bytes more in its certificate table or its detached signature, with a
# nested signature even by the pinned signer, or not at all, it fails, naming why.  An installer packed as the release packs one holds, signed as
# the release signs it, and not with a stream of signature the release's signing does not make.
import datetime
import os
import shutil
import struct
import subprocess
import sys

import pytest

HERE = os.path.dirname(__file__)
AUTHENTICODE = ["-m", "release_check.authenticode"]
MINGW = "x86_64-w64-mingw32-gcc"
for tool, package in ((MINGW, "gcc-mingw-w64-x86-64"), ("osslsigncode", "osslsigncode")):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} (Debian package {package}) is not installed", allow_module_level=True)

# pylint: disable=wrong-import-position
from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID  # noqa: E402

# The release's time; the certificates' times are around it.
RELEASED = datetime.datetime(2024, 6, 1)
DAY = datetime.timedelta(days=1)


def name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def certificate(subject, key, issuer, issuer_key, start, end, purposes=None, authority=False):
    builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True))
    if purposes:
        # An authority of time stamps must mark its purpose critical.
        critical = purposes == [ExtendedKeyUsageOID.TIME_STAMPING]
        builder = builder.add_extension(x509.ExtendedKeyUsage(purposes), critical=critical)
    return builder.sign(issuer_key, hashes.SHA256())


def pem(path, *certificates):
    path.write_bytes(b"".join(c.public_bytes(serialization.Encoding.PEM) for c in certificates))
    return path


@pytest.fixture(name="signers", scope="module")
def fixture_signers(tmp_path_factory):
    """An authority, and signers' certificates with their keys, each in PEM files."""
    folder = tmp_path_factory.mktemp("certificates")
    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca = certificate("Throwaway CA", ca_key, "Throwaway CA", ca_key, RELEASED - 3650 * DAY,
                     RELEASED + 3650 * DAY, authority=True)
    code_signing = [ExtendedKeyUsageOID.CODE_SIGNING]
    made = {"ca": pem(folder / "ca.pem", ca)}
    # The authority of time stamps, and the one that it vouches for the time stamps of.
    tsa_ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    tsa_ca = certificate("Throwaway TSA CA", tsa_ca_key, "Throwaway TSA CA", tsa_ca_key,
                         RELEASED - 3650 * DAY, RELEASED + 3650 * DAY, authority=True)
    tsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    tsa = certificate("Throwaway TSA", tsa_key, "Throwaway TSA CA", tsa_ca_key, RELEASED - 3650 * DAY,
                      RELEASED + 3650 * DAY, [ExtendedKeyUsageOID.TIME_STAMPING])
    made["tsa_ca"] = pem(folder / "tsa_ca.pem", tsa_ca)
    made["tsa"] = (pem(folder / "tsa.pem", tsa, tsa_ca), folder / "tsa.key")
    for holder, start, end, purposes in [
            ("signer", RELEASED - DAY, RELEASED + 365 * DAY, code_signing),
            ("expired since", RELEASED - 30 * DAY, RELEASED + 30 * DAY, code_signing),
            ("other holder", RELEASED - DAY, RELEASED + 365 * DAY, code_signing),
            ("no purpose", RELEASED - DAY, RELEASED + 365 * DAY, None),
            ("late", RELEASED + DAY, RELEASED + 365 * DAY, code_signing)]:
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        made[holder] = (pem(folder / f"{holder}.pem", certificate(
            holder, key, "Throwaway CA", ca_key, start, end, purposes)), folder / f"{holder}.key")
        made[holder][1].write_bytes(key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption()))
    made["tsa"][1].write_bytes(tsa_key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    return made


@pytest.fixture(name="program", scope="module")
def fixture_program(tmp_path_factory):
    folder = tmp_path_factory.mktemp("program")
    (folder / "report.c").write_text("#include <stdio.h>\nint main(void) { return puts(\"report\") < 0; }\n")
    subprocess.run([MINGW, "-O2", "-s", "-o", str(folder / "report.exe"), str(folder / "report.c")],
                   check=True, capture_output=True)
    return folder / "report.exe"


def seconds(when):
    return int(when.replace(tzinfo=datetime.timezone.utc).timestamp())


def signed(tmp_path, program, signers, holder, stamped=None):
    """PROGRAM signed at the release's time by HOLDER, with a timestamp of the time STAMPED
    where it is given, and its detached signature."""
    certificate_path, key = signers[holder]
    out, signature = tmp_path / "signed.exe", tmp_path / "signed.exe.sig"
    timestamp = []
    if stamped:
        timestamp = ["-TSA-certs", str(signers["tsa"][0]), "-TSA-key", str(signers["tsa"][1]),
                     "-TSA-time", str(seconds(stamped))]
    subprocess.run(["osslsigncode", "sign", "-certs", str(certificate_path), "-key", str(key),
                    "-h", "sha256", "-n", "report", "-time", str(seconds(RELEASED)), *timestamp,
                    "-in", str(program), "-out", str(out)], check=True, capture_output=True)
    subprocess.run(["osslsigncode", "extract-signature", "-in", str(out), "-out", str(signature)],
                   check=True, capture_output=True)
    return out, signature


def with_bytes_in_table(program):
    """The certificate table of PROGRAM grown by 256 zero bytes, its sizes made to agree."""
    import pefile
    data = bytearray(program.read_bytes())
    pe = pefile.PE(data=bytes(data), fast_load=True)
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    field = directory.get_field_absolute_offset("Size")
    struct.pack_into("<I", data, field, directory.Size + 256)
    struct.pack_into("<I", data, directory.VirtualAddress, directory.Size + 256)
    program.write_bytes(bytes(data) + b"\0" * 256)
    return program


def judged(program, signature, signers, pinned, tsa=None):
    run = subprocess.run([sys.executable, *AUTHENTICODE, str(program), str(signature),
                          str(signers["ca"]), str(signers[pinned][0]), str(seconds(RELEASED)),
                          *([str(signers[tsa])] if tsa else [])],
                         capture_output=True, text=True, check=False)
    return run.returncode, run.stdout + run.stderr


@pytest.mark.parametrize("holder, stamped, when", [
    ("signer", None, "judged at the release's time: it carries no timestamp"),
    ("expired since", None, "judged at the release's time: it carries no timestamp"),
    ("expired since", RELEASED + DAY, "at its timestamp, 2024-06-02 00:00:00 UTC"),
], ids=["a signer", "expired since", "expired since its timestamp"])
def test_a_pinned_signer_valid_at_the_signing_time_holds(tmp_path, program, signers, holder,
                                                         stamped, when):
    signed_program, signature = signed(tmp_path, program, signers, holder, stamped)
    assert judged(signed_program, signature, signers, holder, "tsa_ca") == (
        0, f"signed by /CN={holder}, a signer of {holder}.pem, {when}\n")


CASES = [
    ("a timestamp at a time the certificate was not valid", ("expired since", RELEASED + 60 * DAY),
     "expired since", "tsa_ca", None, "signed.exe: its Authenticode signature does not hold at its"
     " timestamp's time, 2024-07-31 00:00:00 UTC: certificate has expired"),
    ("a timestamp no authority given vouches for", ("signer", RELEASED), "signer", None, None,
     "signed.exe: carries a timestamp, which no authority of time stamps was given to check"),
    ("a timestamp of another authority", ("signer", RELEASED), "signer", "ca", None,
     "signed.exe: its timestamp does not hold"),
    ("another holder of the authority", "other holder", "signer", "tsa_ca", None,
     "signed.exe: is signed by /CN=other holder, whose certificate is none of signer.pem"),
    ("no code-signing purpose", "no purpose", "no purpose", "tsa_ca", None,
     "signed.exe: is signed by the certificate of CN=no purpose of no purpose.pem, which has"
     " no code-signing purpose"),
    ("a certificate valid only after the release", "late", "late", "tsa_ca", None,
     "signed.exe: its Authenticode signature does not hold at the release's time: certificate"
     " is not yet valid"),
    ("bytes more in the certificate table", "signer", "signer", None, with_bytes_in_table,
     "signed.exe: its certificate table holds"),
    ("a byte more in the detached signature", "signer", "signer", None, None,
     "signed.exe: its detached signature is not one PKCS #7 signature and nothing more"),
    ("no signature", None, "signer", None, None, "report.exe: carries no Authenticode signature"),
]


@pytest.mark.parametrize("case, holder, pinned, tsa, change, fault", CASES, ids=[c[0] for c in CASES])
def test_a_signature_that_is_not_a_pinned_signers_fails(tmp_path, program, signers, case,
                                                        holder, pinned, tsa, change, fault):
    if holder:
        holder, stamped = holder if isinstance(holder, tuple) else (holder, None)
        signed_program, signature = signed(tmp_path, program, signers, holder, stamped)
    else:
        signed_program, signature = program, tmp_path / "none.sig"
        signature.write_bytes(b"")
    if change:
        change(signed_program)
    if case == "a byte more in the detached signature":
        signature.write_bytes(signature.read_bytes() + b"\0")
    code, output = judged(signed_program, signature, signers, pinned, tsa)
    assert code == 1, case
    assert fault in output.splitlines()[0], output


def test_a_nested_signature_fails_though_its_signer_is_pinned(tmp_path, program, signers):
    signed_program, _ = signed(tmp_path, program, signers, "signer")
    certificate_path, key = signers["signer"]
    nested, signature = tmp_path / "nested.exe", tmp_path / "nested.exe.sig"
    subprocess.run(["osslsigncode", "sign", "-nest", "-certs", str(certificate_path), "-key", str(key),
                    "-h", "sha256", "-n", "report", "-time", str(seconds(RELEASED)),
                    "-in", str(signed_program), "-out", str(nested)], check=True, capture_output=True)
    subprocess.run(["osslsigncode", "extract-signature", "-in", str(nested), "-out", str(signature)],
                   check=True, capture_output=True)
    code, output = judged(nested, signature, signers, "signer")
    assert code == 1
    assert "nested.exe: its signature holds a nested signature, which the release's signing does not make" \
        in output.splitlines(), output


@pytest.mark.parametrize("options, fault", [
    ([], None),
    (["-add-msi-dse"], "package.msi: holds a stream MsiDigitalSignatureEx, which the release's"
     " signing does not make"),
], ids=["as the release signs it", "with a stream MsiDigitalSignatureEx"])
def test_an_installer_holds_its_signature_alone(tmp_path, signers, options, fault):
    from test_msi import packed
    (tmp_path / "msi").mkdir()
    installer = packed(tmp_path / "msi", "x64")
    certificate_path, key = signers["signer"]
    signed_installer = tmp_path / "package.msi"
    subprocess.run(["osslsigncode", "sign", *options, "-certs", str(certificate_path), "-key", str(key),
                    "-h", "sha256", "-n", "report", "-time", str(seconds(RELEASED)),
                    "-in", str(installer), "-out", str(signed_installer)], check=True, capture_output=True)
    signature = tmp_path / "package.msi.sig"
    subprocess.run(["osslsigncode", "extract-signature", "-in", str(signed_installer), "-out",
                    str(signature)], check=True, capture_output=True)
    code, output = judged(signed_installer, signature, signers, "signer")
    if fault:
        assert (code, output.splitlines()[0]) == (1, fault)
    else:
        assert (code, output) == (0, "signed by /CN=signer, a signer of signer.pem, judged at the"
                                     " release's time: it carries no timestamp\n")
