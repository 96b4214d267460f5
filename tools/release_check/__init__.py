# SPDX-License-Identifier: MIT
"""The release tools: a module for each format a release holds or is published in, each
read, judged or written there, and the sandbox that runs what a download holds.  Each is
run as python3 -m release_check.NAME, with tools/ on PYTHONPATH (tools/script.sh's
release_module)."""
