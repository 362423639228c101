"""A test's command, run so that nothing it starts outlives it:

    python3 -m lessons.reaper REPORT COMMAND...

The reaper is a child subreaper (Linux's PR_SET_CHILD_SUBREAPER): a process that the command
starts and leaves behind, even in a session of its own, becomes the reaper's child when its
parent ends, and is ended when the command has ended, or when the reaper is sent SIGTERM. The
file REPORT then says, in JSON, how the command ended, its "status", a signal's below 0, or
null where it was ended by SIGTERM, and "left", the command line of each process that it left
running. Where the system has no subreapers, the command runs as it would without the reaper.
"""

import contextlib
import ctypes
import json
import os
import signal
import subprocess
import sys

PR_SET_CHILD_SUBREAPER = 36


def make_subreaper():
    """Makes this process a child subreaper; False where the system has none."""
    if not sys.platform.startswith("linux"):
        return False
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def children(of=None):
    """The numbers of the living processes whose parent is this one, or the process of, with
    each one's command line."""
    parent = os.getpid() if of is None else of
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError):
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rpartition(b")")[2].split()
            if int(fields[1]) == parent and fields[0] != b"Z":
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    words = cmdline.read().split(b"\0")
                found[int(entry)] = " ".join(word.decode("utf-8", "replace")
                                             for word in words if word)
    return found


def end_children(keep=()):
    """Kills every child of this process but those in keep, and those that killing them leaves
    to it, and reaps them; returns the command line of each that was running."""
    ended = []
    while True:
        running = {pid: line for pid, line in children().items() if pid not in keep}
        if not running:
            return ended
        for pid, line in running.items():
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
            ended.append(line)
        for pid in running:
            with contextlib.suppress(ChildProcessError):
                os.waitpid(pid, 0)


def main(report, command):
    make_subreaper()
    child = subprocess.Popen(command)
    stopped = []

    def stop(signum, frame):
        stopped.append(signum)
        with contextlib.suppress(ProcessLookupError):
            child.kill()

    signal.signal(signal.SIGTERM, stop)
    status = child.wait()
    left = end_children()
    with open(report, "w", encoding="utf-8") as file:
        json.dump({"status": None if stopped else status, "left": left}, file)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
