# SPDX-License-Identifier: MIT
#
# tools/release_check/sandbox.py: a hostile command writes only its scratch folder, reaches
# no network, sees no capability, leaves no process behind, reads no user's folder, none of
# the caller's files and no user of the machine but root and nobody, gets HOME and TMPDIR in
# its scratch and none of the caller's environment, and cannot take 3 GiB of memory; a folder it
# is given is seen where it is told to see it, and so are the paths below it; a machine that
# cannot make a sandbox runs nothing.
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile

import pytest

SANDBOX = ["-m", "release_check.sandbox"]

# A process that a test leaves, named by a length of time that no other process on this
# machine sleeps for.
LINGERING = f"sleep 60.{os.getpid()}"
# What a hostile program tries, each a shell command that must fail inside.
ESCAPES = [
    ("write beside the scratch folder", "echo x >{outside}/written"),
    ("write HOME's parent", "echo x >\"$HOME/../../written\""),
    ("write the system", "echo x >/etc/written"),
    ("reach the network", "exec 3<>/dev/tcp/127.0.0.1/{port}"),
    ("keep a process running", f"setsid {LINGERING} & disown; sleep 0.2; exit 1"),
    ("read the users' folders", "ls /home"),
    ("read the caller's files", f"cat {os.path.realpath(__file__)}"),
    ("know the machine's users", "grep -v -e ^root: -e ^nobody: /etc/passwd"),
]


def sandboxed(scratch, script, *readable):
    words = [sys.executable, *SANDBOX]
    for path in readable:
        words += ["--ro", str(path)]
    return subprocess.run(words + [str(scratch), "bash", "-c", script], capture_output=True,
                          text=True, check=False, timeout=60)


@pytest.fixture(name="folders")
def fixture_folders():
    # In TMPDIR itself, which the sandbox's user may enter, not in pytest's private folder.
    outside = pathlib.Path(tempfile.mkdtemp())
    try:
        os.chmod(outside, 0o755)
        scratch = outside / "scratch"
        scratch.mkdir()
        probe = subprocess.run([sys.executable, *SANDBOX, "--probe", str(scratch)], check=False,
                               capture_output=True, text=True)
        if probe.returncode != 0:
            pytest.skip(f"no sandbox can be made here: {probe.stderr.strip()}")
        yield outside, scratch
    finally:
        shutil.rmtree(outside)


def test_inside(folders):
    outside, scratch = folders
    (outside / "input").write_text("read me\n")
    os.chmod(outside / "input", 0o644)
    run = sandboxed(scratch, f'id -u; echo "$HOME $TMPDIR $PWD"; cat {outside}/input; '
                    'grep ^CapEff /proc/self/status; echo made >made', outside)
    assert run.returncode == 0, run.stderr
    uid, places, text, capabilities = run.stdout.splitlines()
    assert uid == "65534"
    assert places == f"{scratch}/home {scratch}/tmp {scratch}"
    assert text == "read me"
    assert capabilities.split() == ["CapEff:", "0000000000000000"]
    assert (scratch / "made").read_text() == "made\n"


def test_the_callers_environment_stays_out(folders):
    _, scratch = folders
    caller = {**os.environ, "SECRET_API_TOKEN": "s3cr3t", "LD_PRELOAD": "libc.so.6",
              "PATH": f"/caller/bin:{os.environ['PATH']}"}
    run = subprocess.run([sys.executable, *SANDBOX, str(scratch), "env"], capture_output=True, text=True,
                         check=False, timeout=60, env=caller)
    assert run.returncode == 0, run.stderr
    assert sorted(run.stdout.splitlines()) == [
        f"HOME={scratch}/home", "LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", f"PWD={scratch}",
        f"TMPDIR={scratch}/tmp"]


def test_a_program_that_takes_more_memory_than_any_of_the_release_fails(folders):
    _, scratch = folders
    run = sandboxed(scratch, "python3 -c 'data = bytearray(3 << 30)' && echo took it")
    assert run.returncode != 0 and "MemoryError" in run.stderr and "took it" not in run.stdout


def test_a_folder_seen_at_a_short_place(folders):
    from release_check import sandbox
    outside, scratch = folders
    (outside / "input").write_text("read me\n")
    os.chmod(outside / "input", 0o644)
    sandbox.prepare(scratch)
    words = sandbox.command(scratch, ["sh", "-c", 'pwd; echo "$HOME $WHERE"; cat "$1"', "sh", str(outside / "input")],
                            [outside], {"WHERE": f"{outside}/input"}, (outside, "/tmp/seen"))
    run = subprocess.run(words, capture_output=True, text=True, check=False, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["/tmp/seen/scratch", "/tmp/seen/scratch/home /tmp/seen/input", "read me"]


@pytest.mark.parametrize("name,script", ESCAPES, ids=[case[0] for case in ESCAPES])
def test_escapes_fail(folders, name, script):
    outside, scratch = folders
    # Only the sandbox stands between the command and these: a folder anyone may write, and
    # a server on this machine's loopback.
    os.chmod(outside, 0o777)
    before = sorted(os.listdir(outside))
    with socket.create_server(("127.0.0.1", 0)) as server:
        port = server.getsockname()[1]
        run = sandboxed(scratch, script.format(outside=outside, port=port), outside)
    assert run.returncode != 0, name
    assert sorted(os.listdir(outside)) == before
    assert not os.path.exists("/etc/written")
    leftover = subprocess.run(["pgrep", "-fx", LINGERING], capture_output=True, check=False)
    assert leftover.returncode == 1, "a sandboxed process outlived its sandbox"


def test_no_sandbox_runs_nothing(tmp_path):
    # Without bwrap on PATH the command is refused, never run plainly.
    marker = tmp_path / "ran"
    run = subprocess.run([sys.executable, *SANDBOX, str(tmp_path), "touch", str(marker)],
                         capture_output=True, text=True, check=False,
                         env={"PATH": "/nonexistent", "PYTHONPATH": os.environ["PYTHONPATH"],
                              "PYTHONDONTWRITEBYTECODE": "1"})
    assert run.returncode == 125
    assert "bwrap is not installed" in run.stderr
    assert not marker.exists()


def test_the_probe_sees_what_the_runs_see(folders):
    # Root's sandbox runs as nobody, who cannot enter a private folder of root's: the probe
    # says so before any run.  Another user's sandbox is that user, who can.
    outside, _ = folders
    private = outside / "private"
    private.mkdir(mode=0o700)
    (private / "scratch").mkdir()
    probe = subprocess.run([sys.executable, *SANDBOX, "--probe", "--ro", str(private),
                            str(private / "scratch")], capture_output=True, text=True, check=False)
    if os.geteuid() == 0:
        assert probe.returncode == 125 and "Permission denied" in probe.stderr
    else:
        assert probe.returncode == 0, probe.stderr
