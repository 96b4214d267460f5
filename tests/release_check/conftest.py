# SPDX-License-Identifier: MIT
"""The release tools' package, tools/release_check: importable by the tests, and by the
modules that they run as python3 -m release_check.NAME."""
import os
import sys

TOOLS = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
sys.path.insert(0, TOOLS)
os.environ["PYTHONPATH"] = TOOLS
