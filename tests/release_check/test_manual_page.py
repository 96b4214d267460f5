# SPDX-License-Identifier: MIT
#
# tools/release_check/manual_page.py on a small source tree and pages compressed here: the
# page the build would make holds; a changed line, a page of another date or version, a gzip
# header with a name or a time, bytes or a second stream after it, and a page that
# decompresses to more than any page fail, naming it.
import gzip
import io
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(__file__)
MANUAL_PAGE = ["-m", "release_check.manual_page"]
SOURCE = (".TH TEMPERATURE_REPORT 1 @TEMPERATURE_REPORT_RELEASE_DATE@ "
          '"temperature_report @PROJECT_VERSION@"\n'
          "@TEMPERATURE_REPORT_BYTES@ bytes, on Windows @TEMPERATURE_REPORT_WINDOWS_BYTES@.\n")
REPORT = b"one\ntwo\n"
PAGE = b'.TH TEMPERATURE_REPORT 1 2026-01-02 "temperature_report 1.2.3"\n8 bytes, on Windows 10.\n'


@pytest.fixture(name="tree")
def source_tree(tmp_path):
    tree = tmp_path / "source"
    (tree / "man").mkdir(parents=True)
    (tree / "tests").mkdir()
    (tree / "man" / "temperature_report.1.in").write_text(SOURCE)
    (tree / "tests" / "expected_report.txt").write_bytes(REPORT)
    (tree / "CHANGELOG.md").write_text("## Unreleased\n\n## 1.2.3 - 2026-01-02\n\n- First.\n")
    return tree


def named(text):
    """TEXT compressed as gzip does without -n: with its name and a time."""
    data = io.BytesIO()
    with gzip.GzipFile("temperature_report.1", "wb", fileobj=data, mtime=1700000000) as file:
        file.write(text)
    return data.getvalue()


def judged(tree, data, version="1.2.3"):
    page = tree.parent / "page.gz"
    page.write_bytes(data)
    run = subprocess.run([sys.executable, *MANUAL_PAGE, str(tree), version, str(page)],
                         capture_output=True, text=True, check=False)
    return run.returncode, run.stdout + run.stderr


CASES = [
    ("a changed line", gzip.compress(PAGE.replace(b"8 bytes", b"9 bytes"), mtime=0),
     "line 2 reads '9 bytes"),
    ("a line more", gzip.compress(PAGE + b".SH SEE ALSO\n", mtime=0), "line 3 reads '.SH SEE ALSO'"),
    ("another date", gzip.compress(PAGE.replace(b"2026-01-02", b"2026-01-03"), mtime=0), "line 1 reads"),
    ("a name and a time", named(PAGE), "has the flags 0x08"),
    ("a time", gzip.compress(PAGE, mtime=1700000000), "holds a time"),
    ("bytes after it", gzip.compress(PAGE, mtime=0) + b"\0\0\0\0", "4 bytes after its gzip stream"),
    ("a second stream", gzip.compress(PAGE, mtime=0) + gzip.compress(b".SH HIDDEN\n", mtime=0),
     "bytes after its gzip stream"),
    ("no gzip", PAGE, "is not gzip-compressed"),
    ("a bomb", gzip.compress(b"\0" * (4 << 20), mtime=0), "does not decompress to a page"),
]


@pytest.mark.parametrize("heading", ["## 1.2.3 - 2026-01-02", "## 1.2.3 - 2026-01-02 12:00:00 UTC"])
def test_the_page_the_build_makes_holds(tree, heading):
    (tree / "CHANGELOG.md").write_text(f"## Unreleased\n\n{heading}\n\n- First.\n")
    code, said = judged(tree, gzip.compress(PAGE, mtime=0))
    assert code == 0, said


@pytest.mark.parametrize("name,data,reason", CASES, ids=[case[0] for case in CASES])
def test_one_change_fails(tree, name, data, reason):
    code, said = judged(tree, data)
    assert code == 1, name
    assert reason in said, said


def test_a_version_the_changelog_lacks_is_said(tree):
    code, said = judged(tree, gzip.compress(PAGE, mtime=0), version="1.2.4")
    assert code == 2 and "no heading '## 1.2.4 - YYYY-MM-DD" in said and "Traceback" not in said


def test_a_word_the_check_cannot_fill_is_said(tree):
    (tree / "man" / "temperature_report.1.in").write_text(SOURCE + "@HOMEPAGE@\n")
    code, said = judged(tree, gzip.compress(PAGE, mtime=0))
    assert code == 2 and "cannot fill: HOMEPAGE" in said
