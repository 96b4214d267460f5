# SPDX-License-Identifier: MIT
#
# tools/release_check/targets.py, the one reader of targets.txt and packages.txt outside
# CMake.  In a copy of the project's tools and tables with an invented row, the shell's
# tools (targets.sh, packages.sh) and records.py each follow the row, and name its cross
# compiler as Debian does; on a builder of another architecture, what the builder needs and
# what its record must list are the same cross compiler of x86-64.
import os
import shutil
import subprocess
import sys

import pytest

from release_check import targets
from test_records import RECORD

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
X32 = ("linux-x32  x32  linux  x86_64-linux-gnux32  x86_64-linux-muslx32  qemu-x86_64  x32  -  "
       "linux/amd64  static  ELFCLASS32,ELFDATA2LSB,ELFOSABI_SYSV,EM_X86_64,0x0\n")


@pytest.fixture(name="tree")
def tree_with_a_row_of_its_own(tmp_path):
    shutil.copytree(os.path.join(ROOT, "tools"), tmp_path / "tools",
                    ignore=shutil.ignore_patterns("node_modules"))
    for table in ("targets.txt", "packages.txt"):
        shutil.copy(os.path.join(ROOT, table), tmp_path / table)
    with open(tmp_path / "targets.txt", "a", encoding="utf-8") as file:
        file.write(X32)
    return tmp_path


def shell(tree, script):
    """What SCRIPT prints, run by bash in TREE with its tools/targets.sh sourced."""
    run = subprocess.run(["bash", "-c", f"source tools/targets.sh && {script}"], cwd=tree,
                         capture_output=True, text=True, check=True)
    return run.stdout


def record_faults(folder, text, tree=ROOT):
    """records.py's faults in TEXT, a .buildinfo, judged by TREE's tools and table."""
    record = folder / "temperature_report-1.2.3.buildinfo"
    record.write_text(text, encoding="utf-8")
    run = subprocess.run([sys.executable, "-m", "release_check.records", "fields", str(record),
                          os.path.join(tree, "targets.txt")], capture_output=True, text=True,
                         check=False, env={**os.environ, "PYTHONPATH": os.path.join(tree, "tools")})
    assert run.returncode == 1, run.stderr
    return run.stdout.splitlines()


def test_every_reader_follows_a_new_row(tree):
    assert "x86_64-linux-gnux32 x32 static" in shell(
        tree, 'target_row linux-x32 && echo "$target_triple $target_debian $target_downloads"')
    built_with = shell(tree, "bash tools/packages.sh --targets build").split(", ")
    assert {"g++-x86-64-linux-gnux32", "musl-dev:x32", "qemu-user"} <= set(built_with)
    assert "temperature_report-1.2.3-linux-x32.tar.gz" in shell(tree, "release_files 1.2.3").split()
    assert shell(tree, "target_of temperature_report-1.2.3-linux-x32.tar.gz 1.2.3") == "linux-x32\n"
    faults = record_faults(tree, RECORD, tree)
    assert "does not list g++-x86-64-linux-gnux32, which builds linux-x32" in faults
    assert "its Architecture is 'source amd64 arm64 armhf i386 ppc64el s390x', " \
           "not 'source amd64 arm64 armhf i386 ppc64el s390x x32'" in faults


def test_a_file_names_its_row_or_none():
    assert targets.row_of("temperature_report-1.2.3-win32.msi", "1.2.3")["name"] == "win32"
    assert targets.row_of("temperature-report_1.2.3_arm64.deb", "1.2.3")["name"] == "linux-aarch64"
    for stranger in ("temperature_report-1.2.4-win32.msi", "temperature_report-1.2.3.tar.gz", "win32"):
        with pytest.raises(LookupError, match=f"is named '{stranger}'"):
            targets.row_of(stranger, "1.2.3")


def test_a_builder_of_another_architecture_needs_what_its_record_lists(tmp_path):
    x86_64 = targets.row_named("linux-x86_64")
    needed = dict((package, need) for need, package in targets.needs(x86_64, "arm64"))
    assert needed["g++-x86-64-linux-gnu"] == "x86_64-linux-gnu-g++"
    assert needed["libc6:amd64"] == "/lib/x86_64-linux-gnu/libc.so.6"
    faults = record_faults(tmp_path, RECORD.replace("Build-Architecture: amd64", "Build-Architecture: arm64"))
    for package in ("g++-x86-64-linux-gnu", "binutils-x86-64-linux-gnu"):
        assert f"does not list {package}, which builds linux-x86_64" in faults
    # Its own row is built by the native compiler, which the record lists.
    assert not [fault for fault in faults if "which builds linux-aarch64" in fault]
