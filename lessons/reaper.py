"""A test's command, run so that nothing it starts outlives it:

    python3 -m lessons.reaper REPORT COMMAND...

The reaper is a child subreaper (Linux's PR_SET_CHILD_SUBREAPER): a process that the command
leaves behind, even in a session of its own, becomes its child, and is ended when the command
has ended, or when the reaper is sent SIGTERM. REPORT then says, in JSON, the command's
"status", a signal's below 0, or null where it was ended by SIGTERM, and "left", the command
line of each process that it left running, or its executable or name. A process that was
already exiting, or a sanitizer's symbolizer, is not one left running, but is ended all the
same. Where the system has no subreapers, the command runs as it would without the reaper.
"""

import contextlib
import ctypes
import json
import os
import signal
import subprocess
import sys

PR_SET_CHILD_SUBREAPER = 36
# The kernel's flag, in /proc/PID/stat, of a process that has begun to exit: by then its command
# line and its executable have gone.
PF_EXITING = 0x4


def make_subreaper():
    """Makes this process a child subreaper; False where the system has none."""
    if not sys.platform.startswith("linux"):
        return False
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def children():
    """The numbers of the living processes whose parent is this one, each with its _name()."""
    parent = os.getpid()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError, IndexError, ValueError):
            fields = _stat(entry)
            if int(fields[1]) == parent and fields[0] != b"Z":
                found[int(entry)] = _name(entry)
    return found


def _stat(pid):
    """The fields of /proc/PID/stat that follow the command's name, its state first."""
    with open(f"/proc/{pid}/stat", "rb") as stat:
        return stat.read().rpartition(b")")[2].split()


def _name(pid):
    """A process's command line, or where that is empty, as once it has begun to exit, its
    executable, or its command's name in brackets, as ps shows it."""
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            words = [word.decode("utf-8", "replace") for word in cmdline.read().split(b"\0")]
        if any(words):
            return " ".join(word for word in words if word)
    with contextlib.suppress(OSError):
        return os.readlink(f"/proc/{pid}/exe")
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/comm", "rb") as comm:
            name = comm.read().decode("utf-8", "replace").strip()
        if name:
            return f"[{name}]"
    return f"process {pid}"


def _left_running(pid):
    """Whether a child is one that the command left running: not one that has begun to exit, nor
    a sanitizer's symbolizer, known as its runtime knows it, by the executable that the kernel
    ran, which a process cannot change as it can its command line."""
    # The executable is read first: once it has gone, the process is exiting, and says so.
    try:
        executable = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        # Gone, or not ours to read, as a setuid program's is not.
        executable = ""
    try:
        if int(_stat(pid)[6]) & PF_EXITING:
            return False
    except (OSError, IndexError, ValueError):
        return False
    return not (executable.startswith("llvm-symbolizer") or executable == "addr2line"
                or executable.endswith("-addr2line"))


def end_children(keep=()):
    """Kills and reaps every child of this process but those in keep, and those that killing
    them leaves to it; returns the name of each that _left_running() tells was left running."""
    ended = []
    while True:
        running = {pid: line for pid, line in children().items() if pid not in keep}
        if not running:
            return ended
        for pid, line in running.items():
            if _left_running(pid):
                ended.append(line)
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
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
