"""The one runner of the tools: each command in a session and process group of its own, read
whole or line by line, ended with all of its children on an interrupt, an error or a deadline.

Every tool that starts a process starts it here, so that stop_all() can end whatever any thread
started, and guarded() can say truly that it has.
"""

import concurrent.futures
import contextlib
import os
import signal
import subprocess
import sys
import threading
import time

from . import reaper
from .project import COULD_NOT_TRY, Busy

# How long a process group that was sent SIGTERM has to end before it is sent SIGKILL. Ninja,
# on SIGTERM, ends the compilers that it runs in process groups of their own.
GRACE_SECONDS = 5

# The children that have been started and not yet reaped, in every thread; once _stopping is
# set, no more are started.
_children = set()
_children_lock = threading.Lock()
_stopping = threading.Event()


@contextlib.contextmanager
def started(command, cwd=None, env=None, grace=GRACE_SECONDS, **popen):
    """Yields the Popen of a command in a session and process group of its own, with no input,
    its output where popen says, by default a pipe of UTF-8 text with its errors; end_group()
    ends its group with grace when the block ends. Raises KeyboardInterrupt after stop_all()."""
    options = {"stdin": subprocess.DEVNULL, "stdout": subprocess.PIPE,
               "stderr": subprocess.STDOUT, "encoding": "utf-8", "errors": "replace", **popen}
    with _children_lock:
        if _stopping.is_set():
            raise KeyboardInterrupt
        child = subprocess.Popen(command, cwd=cwd, env=env, start_new_session=True, **options)
        _children.add(child)
    try:
        yield child
    finally:
        try:
            end_group(child, grace)
        finally:
            with _children_lock:
                _children.discard(child)


def run(command, cwd, env=None, each_line=None):
    """Runs a command in cwd, as started() starts it, and returns its status, a signal's below
    0, and its output and errors together; each_line, where given, is called with each line as
    it comes. Raises KeyboardInterrupt once stop_all() has been called."""
    with started(command, cwd, env) as child:
        if each_line is None:
            output, _ = child.communicate()
        else:
            lines = []
            for line in child.stdout:
                lines.append(line)
                each_line(line)
            child.wait()
            output = "".join(lines)
    if _stopping.is_set():
        raise KeyboardInterrupt
    return child.returncode, output


def stop_all():
    """Ends the process group of every child that is running, in any thread, and every process
    that a child left to this one, a subreaper; and keeps any more from being started."""
    with _children_lock:
        _stopping.set()
        children = list(_children)
    for child in children:
        signal_group(child, signal.SIGTERM)
    deadline = time.monotonic() + GRACE_SECONDS
    while time.monotonic() < deadline and any(child.poll() is None for child in children):
        reaper.end_children(keep={child.pid for child in children})
        time.sleep(0.05)
    for child in children:
        if child.poll() is None:
            signal_group(child, signal.SIGKILL)
    reaper.end_children(keep={child.pid for child in children})


def signal_group(child, number):
    """Sends a signal to the process group that a child leads, if it is still there."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(child.pid, number)


def end_group(child, grace=GRACE_SECONDS):
    """Ends the process group that a child leads, SIGTERM first with grace seconds to end, then
    SIGKILL, and reaps the child last, so that its number cannot have gone to another group."""
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    try:
        if child.returncode is None:
            if grace:
                signal_group(child, signal.SIGTERM)
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline and not os.waitid(
                    os.P_PID, child.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
                time.sleep(0.05)
            signal_group(child, signal.SIGKILL)
        child.wait()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)


def _interrupted(signum, frame):
    raise KeyboardInterrupt


def guarded(main, name):
    """Returns the exit status of main(), a subreaper meanwhile, which ends what a child left
    running once main() returns or raises. On Ctrl-C or SIGTERM, every child is ended, and it
    says so; that, Busy, and an error of the machine return COULD_NOT_TRY, with what it was."""
    reaper.make_subreaper()
    previous = signal.signal(signal.SIGTERM, _interrupted)
    try:
        return main()
    except KeyboardInterrupt:
        stop_all()
        reaper.end_children()
        left = reaper.children()
        said = ("every process that it started has been ended" if not left else
                f"{len(left)} processes that it started could not be ended: "
                + "; ".join(left.values()))
        print(f"\n{name}: interrupted; {said}", file=sys.stderr)
    except BrokenPipeError:
        # The reader of the output has gone, as `head` goes: nothing more is said.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except Busy as reason:
        print(f"{name}: {reason}", file=sys.stderr)
    except (OSError, subprocess.SubprocessError) as error:
        # The tool itself could not run: that is no finding about the change.
        print(f"{name}: {error}", file=sys.stderr)
    finally:
        signal.signal(signal.SIGTERM, previous)
        reaper.end_children()
    return COULD_NOT_TRY


@contextlib.contextmanager
def locked(folder, wait=False):
    """Holds the lock of folder, its file "gallery.lock", for the block; raises Busy at once where
    another process holds it, or, where wait, waits for it."""
    import fcntl

    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / "gallery.lock", "w", encoding="utf-8") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB))
        except BlockingIOError:
            raise Busy(f"another run is using {folder}; try again when it has ended") from None
        yield


def processors():
    """How many processors this process may use."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0)) or 1
    return os.cpu_count() or 1


class Pool:
    """Runs trials beside each other, as many at a time as there are processors to use."""

    def __init__(self, count):
        self.workers = max(1, min(count, processors()))
        # The compilers that each trial's build may run at a time, so that the builds together
        # keep every processor busy without running many more compilers than there are.
        self.jobs = max(2, processors() // self.workers)

    def map(self, function, items):
        """Yields function(item, jobs) of each item, in their order, run beside each other."""
        with concurrent.futures.ThreadPoolExecutor(self.workers) as executor:
            futures = [executor.submit(function, item, self.jobs) for item in items]
            try:
                for future in futures:
                    yield future.result()
            except BaseException:
                for future in futures:
                    future.cancel()
                stop_all()
                raise


def run_logged(command, cwd, env, log, timeout=None):
    """Runs a command as run() does, its output and errors written to the file log, and returns
    its status, or None where it ran past timeout seconds and was ended."""
    with open(log, "wb") as output:
        with started(command, cwd, env, stdout=output, encoding=None, errors=None) as child:
            try:
                child.wait(timeout)
            except subprocess.TimeoutExpired:
                # Past its deadline, a test has had its time: the reaper, where it runs it, is
                # asked to end it and what it started, then its group is ended.
                end_group(child, grace=2)
                return None
    if _stopping.is_set():
        raise KeyboardInterrupt
    return child.returncode


# What is shown of a long output, its first and its last lines, and what is read of it, at its
# start and at its end, to find them.
HEAD_LINES = TAIL_LINES = 100
WINDOW_BYTES = 1 << 20


def head_and_tail(path):
    """The text of the file at path, as UTF-8, where it is short; else its first HEAD_LINES and
    last TAIL_LINES lines, with the count of those cut, from at most twice WINDOW_BYTES."""
    size = path.stat().st_size
    with open(path, "rb") as file:
        if size <= 2 * WINDOW_BYTES:
            lines = file.read().decode("utf-8", "replace").splitlines(keepends=True)
            if len(lines) <= HEAD_LINES + TAIL_LINES:
                return "".join(lines)
            return _cut(lines[:HEAD_LINES], len(lines) - HEAD_LINES - TAIL_LINES,
                        lines[-TAIL_LINES:])
        head = file.read(WINDOW_BYTES)
        middle = 0
        while file.tell() < size - WINDOW_BYTES:
            middle += file.read(min(WINDOW_BYTES, size - WINDOW_BYTES - file.tell())).count(b"\n")
        tail = file.read()
    lines = head.count(b"\n") + middle + tail.count(b"\n") + (not tail.endswith(b"\n"))
    head_lines = head.decode("utf-8", "replace").splitlines(keepends=True)[:HEAD_LINES]
    tail_lines = tail.decode("utf-8", "replace").splitlines(keepends=True)[-TAIL_LINES:]
    return _cut(head_lines, lines - len(head_lines) - len(tail_lines), tail_lines)


def _cut(head, count, tail):
    return "".join(head) + f"[... {count} lines cut ...]\n" + "".join(tail)
