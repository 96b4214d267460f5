# SPDX-License-Identifier: MIT
#
# tools/release_check/msi.py on installers made here by the release's own packing script
# (cmake/scripts/pack_msi.cmake, wixl and msibuild), of a stand-in program: each holds; each
# with one change of the kinds that run code or change the rest of the system (a custom
# action, a Run value, a debugger for another program, a shortcut, a self-registering file,
# a service, an embedded interface, a PATH put first, a removed file, permissions, an INI
# file, a hidden entry, an upgrade that removes another product, an extra stream, two streams
# that read as the cabinet, a stream under a name that Windows does not write, bytes after the
# cabinet, a hash of the versioned program) fails,
# naming it.
import glob
import os
import shutil
import subprocess
import sys

import pytest
from debian import deb822

HERE = os.path.dirname(__file__)
ROOT = os.path.join(HERE, "..", "..")
MSI = ["-m", "release_check.msi"]
PACKAGE_INFO = os.path.join(ROOT, "package_info.txt")
VERSION = "1.2.3"
RUN_KEY = r"Software\Microsoft\Windows\CurrentVersion\Run"
DEBUGGER_KEY = r"Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\sethc.exe"


NOTICES = ["gcc-mingw-w64-base.copyright", "mingw-w64-dev.copyright"]


def packed(folder, arch):
    """An installer of a stand-in program, the project's LICENSE and two stand-in notices, as
    the release packs one."""
    for tool in ("wixl", "msibuild", "msiinfo"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed (Debian packages wixl, msitools)")
    if not glob.glob("/usr/lib/*/faketime/libfaketime.so.1"):
        pytest.skip("libfaketime is not installed (Debian package libfaketime)")
    with open(PACKAGE_INFO, encoding="utf-8") as file:
        info = deb822.Deb822(line for line in file if not line.startswith("#"))
    stage = folder / "stage"
    stage.mkdir(parents=True)
    (stage / "temperature_report.exe").write_bytes(b"MZ stand-in program\n")
    shutil.copy(os.path.join(ROOT, "LICENSE"), stage / "LICENSE")
    for notice in NOTICES:
        (stage / notice).write_text(f"the notice of {notice}\n")
    variables = {
        "CPACK_TOPLEVEL_DIRECTORY": folder, "CPACK_TEMPORARY_DIRECTORY": stage,
        "CPACK_PACKAGE_NAME": "temperature_report", "CPACK_PACKAGE_VERSION": VERSION,
        "CPACK_PACKAGE_FILE_NAME": "package", "CPACK_PACKAGE_VENDOR": info["Vendor"],
        "CPACK_PACKAGE_HOMEPAGE_URL": info["Homepage"],
        "CPACK_PACKAGE_DESCRIPTION_SUMMARY": info["Summary"],
        # The description as the build reads it: its lines without their leading space.
        "CPACK_PACKAGE_DESCRIPTION": "\n".join(line.strip() for line in info["Description"].split("\n")),
        "CPACK_TEMPERATURE_REPORT_UPGRADE_CODE": info["UpgradeCode"],
        "CPACK_TEMPERATURE_REPORT_EPOCH": "1700000000", "CPACK_TEMPERATURE_REPORT_MSI_ARCH": arch,
        "CPACK_TEMPERATURE_REPORT_MSI_TEMPLATE": os.path.join(ROOT, "cmake", "scripts", "msi.wxs.in"),
        "CPACK_TEMPERATURE_REPORT_WIXL": shutil.which("wixl"),
        "CPACK_TEMPERATURE_REPORT_MSIBUILD": shutil.which("msibuild"),
        "CPACK_TEMPERATURE_REPORT_FAKETIME": "/usr/$LIB/faketime/libfaketime.so.1",
    }
    script = folder / "pack.cmake"
    script.write_text("".join(f"set({name} [==[{value}]==])\n" for name, value in variables.items())
                      + f"include([==[{os.path.join(ROOT, 'cmake', 'scripts', 'pack_msi.cmake')}]==])\n")
    run = subprocess.run(["cmake", "-P", str(script)], cwd=folder, capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stdout + run.stderr
    return folder / "package.msi"


@pytest.fixture(name="installers", scope="module")
def made_installers(tmp_path_factory):
    return {arch: packed(tmp_path_factory.mktemp(arch), arch) for arch in ("x64", "x86")}


def judged(msi, folder, arch="x64", notices=NOTICES):
    """msi.py's status and words on MSI, which writes its files into FOLDER."""
    run = subprocess.run([sys.executable, *MSI, str(msi), "x86_64" if arch == "x64" else "i686",
                          VERSION, PACKAGE_INFO, str(folder), *notices],
                         capture_output=True, text=True, check=False)
    return run.returncode, run.stdout + run.stderr


def insert(table, columns, values):
    names = ", ".join(f"`{column}`" for column in columns)
    return f"INSERT INTO `{table}` ({names}) VALUES ({', '.join(values)})"


def created(table, definition):
    return f"CREATE TABLE `{table}` ({definition})"


CASES = [
    ("a custom action that runs a program",
     [insert("CustomAction", ["Action", "Type", "Source", "Target"], ["'Run'", "34", "'INSTALLDIR'", "'cmd.exe'"])],
     "its table CustomAction has a row"),
    ("a Run value",
     [insert("Registry", ["Registry", "Root", "Key", "Name", "Value", "Component_"],
             ["'run'", "2", f"'{RUN_KEY}'", "'report'", "'[INSTALLDIR]temperature_report.exe'", "'Program'"])],
     "its table Registry has a row"),
    ("a debugger for another program",
     [insert("Registry", ["Registry", "Root", "Key", "Name", "Value", "Component_"],
             ["'ifeo'", "2", f"'{DEBUGGER_KEY}'", "'Debugger'", "'cmd.exe'", "'Program'"])],
     "its table Registry has a row"),
    ("a Startup shortcut",
     [insert("Shortcut", ["Shortcut", "Directory_", "Name", "Component_", "Target"],
             ["'start'", "'INSTALLDIR'", "'report'", "'Program'", "'[#Program]'"])],
     "its table Shortcut has a row"),
    ("a self-registering file",
     [created("SelfReg", "`File_` CHAR(72) NOT NULL, `Cost` INT PRIMARY KEY `File_`"),
      insert("SelfReg", ["File_", "Cost"], ["'Program'", "0"])],
     "has a table SelfReg"),
    ("a service",
     [insert("ServiceInstall", ["ServiceInstall", "Name", "ServiceType", "StartType", "ErrorControl", "Component_"],
             ["'svc'", "'report'", "16", "2", "1", "'Program'"])],
     "its table ServiceInstall has a row"),
    ("a service failure command",
     [created("MsiServiceConfigFailureActions",
              "`MsiServiceConfigFailureActions` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, "
              "`Event` INT NOT NULL, `ResetPeriod` LONG, `RebootMessage` CHAR(255), `Command` CHAR(255), "
              "`Actions` CHAR(255), `DelayActions` CHAR(255), `Component_` CHAR(72) NOT NULL "
              "PRIMARY KEY `MsiServiceConfigFailureActions`"),
      insert("MsiServiceConfigFailureActions", ["MsiServiceConfigFailureActions", "Name", "Event", "Command", "Component_"],
             ["'fail'", "'Spooler'", "1", "'cmd.exe'", "'Program'"])],
     "has a table MsiServiceConfigFailureActions"),
    ("an embedded interface",
     [created("MsiEmbeddedUI", "`MsiEmbeddedUI` CHAR(72) NOT NULL, `FileName` CHAR(72) NOT NULL, "
              "`Attributes` INT NOT NULL, `MessageFilter` LONG, `Data` OBJECT PRIMARY KEY `MsiEmbeddedUI`"),
      insert("MsiEmbeddedUI", ["MsiEmbeddedUI", "FileName", "Attributes"], ["'ui'", "'ui.dll'", "1"])],
     "has a table MsiEmbeddedUI"),
    ("a PATH put first",
     ["UPDATE `Environment` SET `Value` = '[INSTALLDIR];[~]' WHERE `Environment` = 'PATH'"],
     "its table Environment has a row"),
    ("a removed file",
     [insert("RemoveFile", ["FileKey", "Component_", "FileName", "DirProperty", "InstallMode"],
             ["'hosts'", "'Program'", "'hosts'", "'INSTALLDIR'", "1"])],
     "its table RemoveFile has a row"),
    ("permissions",
     [created("LockPermissions", "`LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, "
              "`Domain` CHAR(255), `User` CHAR(255) NOT NULL, `Permission` LONG "
              "PRIMARY KEY `LockObject`, `Table`, `Domain`, `User`"),
      insert("LockPermissions", ["LockObject", "Table", "User", "Permission"],
             ["'INSTALLDIR'", "'CreateFolder'", "'Everyone'", "268435456"])],
     "has a table LockPermissions"),
    ("an INI file",
     [created("IniFile", "`IniFile` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL, `DirProperty` CHAR(72), "
              "`Section` CHAR(96) NOT NULL, `Key` CHAR(128) NOT NULL, `Value` CHAR(255) NOT NULL, "
              "`Action` INT NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY `IniFile`"),
      insert("IniFile", ["IniFile", "FileName", "Section", "Key", "Value", "Action", "Component_"],
             ["'ini'", "'win.ini'", "'windows'", "'load'", "'report.exe'", "0", "'Program'"])],
     "has a table IniFile"),
    ("a hidden entry", [insert("Property", ["Property", "Value"], ["'ARPSYSTEMCOMPONENT'", "'1'"])],
     "its table Property has a row the release's installers do not: 'ARPSYSTEMCOMPONENT"),
    ("an upgrade that removes another product",
     [insert("Upgrade", ["UpgradeCode", "VersionMin", "Attributes", "ActionProperty"],
             ["'{90120000-0030-0000-0000-0000000FF1CE}'", "'0.0.0'", "256", "'OTHER_FOUND'"])],
     "its table Upgrade has a row"),
    ("another version", ["UPDATE `Property` SET `Value` = '1.2.4' WHERE `Property` = 'ProductVersion'"],
     "its table Property lacks the row 'ProductVersion\\t1.2.3'"),
]


@pytest.mark.parametrize("arch", ["x64", "x86"])
def test_the_release_installers_hold(installers, tmp_path, arch):
    code, said = judged(installers[arch], tmp_path / "installed", arch=arch)
    assert code == 0, said
    # What it installs, as the cabinet holds it.
    assert (tmp_path / "installed" / "temperature_report.exe").read_bytes() == b"MZ stand-in program\n"
    with open(os.path.join(ROOT, "LICENSE"), "rb") as licence:
        assert (tmp_path / "installed" / "LICENSE").read_bytes() == licence.read()
    for notice in NOTICES:
        assert (tmp_path / "installed" / notice).read_text() == f"the notice of {notice}\n"


def test_other_notices_than_it_installs_fail(installers, tmp_path):
    code, said = judged(installers["x64"], tmp_path / "installed",
                        notices=["gcc-mingw-w64-base.copyright", "musl-dev.copyright"])
    assert code == 1
    assert "its table File lacks the row 'Notice2\\tNotices\\tmusl-dev.copyright" in said, said
    code, said = judged(installers["x64"], tmp_path / "fewer", notices=NOTICES[:1])
    assert code == 1 and "holds Licence Notice1 Notice2 Program, not the files Licence Notice1 Program" in said


def test_an_installer_of_the_other_architecture_fails(installers, tmp_path):
    code, said = judged(installers["x86"], tmp_path / "installed", arch="x64")
    assert code == 1 and "ProgramFilesFolder" in said


@pytest.mark.parametrize("name,queries,reason", CASES, ids=[case[0] for case in CASES])
def test_one_change_fails(installers, tmp_path, name, queries, reason):
    msi = tmp_path / "package.msi"
    shutil.copy(installers["x64"], msi)
    subprocess.run(["msibuild", str(msi)] + [word for query in queries for word in ("-q", query)],
                   check=True, capture_output=True)
    code, said = judged(msi, tmp_path / "installed")
    assert code == 1, name
    assert reason in said, said


def renamed_stream(msi, old, new):
    """MSI with the directory entry of its stream OLD named NEW, written as it stands, in
    place: a name that the database's own code of names does not write."""
    import olefile
    from release_check.msi import stream_name
    with olefile.OleFileIO(str(msi)) as database:
        raw = next(entry.name for entry in database.direntries if entry is not None and stream_name(entry.name) == old)
    data = bytearray(msi.read_bytes())
    field = raw.encode("utf-16-le").ljust(64, b"\0")
    at = data.index(field)
    data[at:at + 64] = new.encode("utf-16-le").ljust(64, b"\0")
    data[at + 64:at + 66] = (2 * len(new) + 2).to_bytes(2, "little")
    msi.write_bytes(bytes(data))


@pytest.mark.parametrize("stored, reason", [
    (None, "holds a stream 'payload'"),
    ("program.cab", "holds more than one stream that reads as 'program.cab'"),
    ("payload", "holds a stream 'payload' stored under a name that Windows Installer does not write for it"),
], ids=["an extra stream", "two streams that read as the cabinet", "a name that Windows does not write"])
def test_a_stream_of_its_own_fails(installers, tmp_path, stored, reason):
    """A stream added as msibuild adds one, then, where STORED is given, stored under that name
    as it stands."""
    msi = tmp_path / "package.msi"
    shutil.copy(installers["x64"], msi)
    (tmp_path / "payload").write_bytes(b"MZ another program\n")
    subprocess.run(["msibuild", str(msi), "-a", "payload", str(tmp_path / "payload")],
                   check=True, capture_output=True)
    if stored:
        renamed_stream(msi, "payload", stored)
    code, said = judged(msi, tmp_path / "installed")
    assert code == 1 and reason in said, said


def cabinet_of(folder, files):
    """A cabinet of FILES ({key: bytes}), made with gcab, and the bytes of the key None after it."""
    (folder / "files").mkdir()
    for key, data in files.items():
        if key is not None:
            (folder / "files" / key).write_bytes(data)
    subprocess.run(["gcab", "--create", "--nopath", str(folder / "program.cab")]
                   + [str(folder / "files" / key) for key in files if key is not None], check=True, capture_output=True)
    with open(folder / "program.cab", "ab") as cabinet:
        cabinet.write(files.get(None, b""))
    return folder / "program.cab"


def test_a_hash_of_the_versioned_program_fails(installers, tmp_path):
    msi = tmp_path / "package.msi"
    shutil.copy(installers["x64"], msi)
    subprocess.run(["msibuild", str(msi), "-q", "INSERT INTO `MsiFileHash` (`File_`, `Options`, `HashPart1`,"
                    " `HashPart2`, `HashPart3`, `HashPart4`) VALUES ('Program', 0, 1, 2, 3, 4)"],
                   check=True, capture_output=True)
    code, said = judged(msi, tmp_path / "installed")
    assert code == 1 and "its table MsiFileHash has a row for Program, a file with a version" in said, said


@pytest.mark.parametrize("name,files,reason", [
    ("another program", {"Program": b"MZ another program\n", "Licence": b"MIT\n", "Notice1": b"N\n",
                         "Notice2": b"N\n"}, "its table MsiFileHash"),
    ("a file of its own", {"Program": b"MZ\n", "Licence": b"MIT\n", "Hook": b"MZ\n"},
     "holds Hook Licence Program, not the files Licence Notice1 Notice2 Program"),
    ("bytes after the cabinet", {"Program": b"MZ\n", "Licence": b"MIT\n", "Notice1": b"N\n", "Notice2": b"N\n",
                                 None: b"MZ hidden after the cabinet\n"},
     "where its header says the cabinet has"),
], ids=["another program", "a file of its own", "bytes after the cabinet"])
def test_another_cabinet_fails(installers, tmp_path, name, files, reason):
    if shutil.which("gcab") is None:
        pytest.skip("gcab is not installed (Debian package gcab)")
    msi = tmp_path / "package.msi"
    shutil.copy(installers["x64"], msi)
    subprocess.run(["msibuild", str(msi), "-a", "program.cab", str(cabinet_of(tmp_path, files))],
                   check=True, capture_output=True)
    code, said = judged(msi, tmp_path / "installed")
    assert code == 1, name
    assert reason in said, said


def test_what_is_no_installer_is_said(tmp_path):
    text = tmp_path / "package.msi"
    text.write_text("not an installer\n")
    code, said = judged(text, tmp_path / "installed")
    assert code == 2 and said.startswith("msi.py: ") and "Traceback" not in said
