# SPDX-License-Identifier: MIT
#
# Runs a command on a download in a sandbox (bubblewrap): no network and no other namespace
# shared with the system, a read-only view of what the programs of the system need (/usr and
# the links to it, /etc but for a passwd and group of root and nobody alone, and dpkg's
# database, which the rebuild reads), none of the rest (/home, /root, /srv, /opt, the rest of
# /var), one writable folder, SCRATCH, a fresh /tmp, /var/tmp, /run and /dev, no
# capabilities, a session and a process namespace of its own, so that everything the command
# starts ends with it.  Inside, the command runs as nobody
# (65534), with HOME and TMPDIR in SCRATCH and its working folder SCRATCH, and an environment
# of its own: PATH, LC_ALL=C, HOME and TMPDIR, and what its caller gives it, never the
# caller's, whose secrets and LD_PRELOAD are none of a download's business; and each of its
# processes within limits of data, CPU time and file size (prlimit).  Run by root, the
# sandbox itself is made as nobody, so that nothing in it acts with root's rights on the
# system's files or sockets: SCRATCH is given to nobody, and what the command reads must be
# readable by every user.  A sandbox that cannot be made is never replaced by a plain run.
#
# usage: sandbox.py [--ro PATH]... SCRATCH COMMAND [ARG...]
#            runs COMMAND, each PATH seen read-only at its place (one below /tmp is hidden
#            otherwise), SCRATCH made if it is not there; its status, or 125 when no sandbox
#            can be made here, saying why
#        sandbox.py --probe [--ro PATH]... SCRATCH
#            whether such a sandbox can be made here: status 0, or 125 and why on standard
#            error
# Reads nothing of its own; writes SCRATCH, SCRATCH/home, SCRATCH/tmp and the passwd and group
# it gives the command, SCRATCH/etc, and chowns SCRATCH as root.
import functools
import os
import re
import shutil
import subprocess
import sys

NOBODY = 65534
# The status of a sandbox that cannot be made, as env(1) and timeout(1) give theirs.
CANNOT = 125


# The system's own commands, and no folder of the caller's.
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# Each process of the command, far above what any of the release's needs: 2 GiB of data, 5
# minutes of CPU time, files of 1 GiB at most.
LIMITS = [f"--data={2 << 30}", "--cpu=300", f"--fsize={1 << 30}"]
# The users and groups the command may know of.
USERS = {"passwd": "root:x:0:0:root:/root:/usr/sbin/nologin\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n",
         "group": "root:x:0:\nnogroup:x:65534:\n"}
# What of the system the command sees: /usr, the top folders that are links into it (or, on a
# system without a merged /usr, the folders themselves), /etc, and dpkg's database.
SYSTEM = ["/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/var/lib/dpkg"]


def system_view(scratch):
    """The bubblewrap words that show the command the system's folders of SYSTEM, read-only,
    and SCRATCH's passwd and group as /etc's."""
    words = []
    for path in SYSTEM:
        if os.path.islink(path):
            words += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            words += ["--ro-bind", path, path]
    for name in USERS:
        words += ["--ro-bind", os.path.join(scratch, "etc", name), f"/etc/{name}"]
    return words


def command(scratch, words, readable=(), environment=None, seen_at=None):
    """The words that run WORDS in a sandbox whose one writable folder is SCRATCH, and that
    sees the folders READABLE, read-only, with the variables of ENVIRONMENT and no other of
    the caller's.  With SEEN_AT, (FOLDER, PLACE), the command sees FOLDER, one of READABLE,
    and SCRATCH below it, at PLACE, a folder below /tmp, and every path below FOLDER in its
    words and variables is written as it sees it: a short path, whatever the caller's is,
    for the programs that fail on long ones (Windows Installer)."""
    bwrap = shutil.which("bwrap")
    if bwrap is None:
        raise OSError("bwrap is not installed (Debian package bubblewrap)")
    scratch = os.path.realpath(scratch)
    if seen_at:
        below = re.compile(re.escape(os.path.realpath(seen_at[0])) + "(?=/|$)")
        inside = functools.partial(below.sub, lambda _: seen_at[1])
    else:
        inside = str
    prefix = []
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            raise OSError("setpriv is not installed (Debian package util-linux)")
        os.chown(scratch, NOBODY, NOBODY)
        prefix = [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                  "--inh-caps=-all", "--no-new-privs"]
    return prefix + [
        bwrap, *system_view(scratch), "--tmpfs", "/tmp", "--tmpfs", "/var/tmp", "--tmpfs", "/run",
        "--dev", "/dev", "--proc", "/proc",
        *[word for path in map(os.path.realpath, readable) for word in ("--ro-bind", path, inside(path))],
        "--bind", scratch, inside(scratch),
        "--unshare-all", "--uid", str(NOBODY), "--gid", str(NOBODY),
        "--die-with-parent", "--new-session", "--cap-drop", "ALL",
        "--clearenv",
        *[word for name, value in {"PATH": PATH, "LC_ALL": "C", **(environment or {}),
                                   "HOME": f"{scratch}/home", "TMPDIR": f"{scratch}/tmp"}.items()
          for word in ("--setenv", name, inside(value))],
        "--chdir", inside(scratch), "--", "prlimit", *LIMITS, "--"] + [inside(word) for word in words]


def prepare(scratch):
    os.makedirs(scratch, mode=0o755, exist_ok=True)
    for folder in ("home", "tmp"):
        os.makedirs(os.path.join(scratch, folder), mode=0o700, exist_ok=True)
    os.makedirs(os.path.join(scratch, "etc"), mode=0o755, exist_ok=True)
    for name, text in USERS.items():
        with open(os.path.join(scratch, "etc", name), "w", encoding="ascii") as file:
            file.write(text)
        os.chmod(os.path.join(scratch, "etc", name), 0o644)
    if os.geteuid() == 0:
        for folder in ("home", "tmp"):
            os.chown(os.path.join(scratch, folder), NOBODY, NOBODY)


def probe(scratch, readable):
    """None when a sandbox that sees READABLE can be made here, else why not."""
    try:
        prepare(scratch)
        words = command(scratch, ["true"], readable)
    except OSError as error:
        return str(error)
    run = subprocess.run(words, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         check=False)
    if run.returncode != 0:
        said = (run.stderr.strip().splitlines() or [f"status {run.returncode}"])[-1]
        return f"bwrap cannot make a sandbox here: {said}"
    return None


def main(arguments):
    probing = arguments[:1] == ["--probe"]
    arguments = arguments[probing:]
    readable = []
    while len(arguments) > 1 and arguments[0] == "--ro":
        readable.append(arguments[1])
        arguments = arguments[2:]
    wanted = len(arguments) == 1 if probing else len(arguments) >= 2
    if not wanted:
        print("usage: sandbox.py [--ro PATH]... SCRATCH COMMAND [ARG...] | "
              "sandbox.py --probe [--ro PATH]... SCRATCH", file=sys.stderr)
        return 2
    if probing:
        why = probe(arguments[0], readable)
        if why:
            print(f"sandbox.py: {why}; no downloaded program runs outside one", file=sys.stderr)
            return CANNOT
        return 0
    try:
        prepare(arguments[0])
        words = command(arguments[0], arguments[1:], readable)
    except OSError as error:
        print(f"sandbox.py: {error}; no downloaded program runs outside one", file=sys.stderr)
        return CANNOT
    os.execv(words[0], words)
    return CANNOT


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
