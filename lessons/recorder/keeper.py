"""The trace of a run kept on disk as it grows, written whole about every second, so that a
run ended from outside keeps its steps; and the time that the steps may take.

A thread of its own writes the trace while the program runs, and ends the run, Memcheck's
process, once the time is up: GDB cannot get control back from a line that loops on itself
while it steps it, since an interrupt's stop under Valgrind's GDB server reads as a step.
"""

import json
import os
import signal
import threading
import time

import gdb

# How often the trace so far is written, in seconds, and how often the thread looks.
KEEP_SECONDS = 1.0
WATCH_SECONDS = 0.25


class Keeper:
    """The trace at path of steps and notes, lists that the recorder fills; seconds, how long
    the steps may take; pid(), the process number of Memcheck's run, or None."""

    def __init__(self, path, steps, notes, seconds, pid):
        self.path, self.steps, self.notes = path, steps, notes
        self.seconds, self.pid = seconds, pid
        self.deadline = time.monotonic() + seconds
        self.last, self.written = 0.0, None
        # Whether the program is running, and whether this thread ended it.
        self.running, self.ended_here = False, False
        # Held by GDB's thread but while the program runs: no write sees a step half made.
        self.lock = threading.Lock()
        self.lock.acquire()
        threading.Thread(target=self.watch, daemon=True).start()

    def run(self, command):
        """Runs a GDB command that runs the program, the trace free to be written meanwhile."""
        self.running = True
        self.lock.release()
        try:
            return gdb.execute(command, to_string=True)
        finally:
            self.lock.acquire()
            self.running = False

    def over(self):
        """Whether the time that the steps may take is up."""
        return time.monotonic() >= self.deadline

    def keep(self, ended=None):
        """Writes the trace with ended, its real end; without, a second after the last write,
        with an end that says that it was still running."""
        if ended is None and (time.monotonic() - self.last < KEEP_SECONDS or
                              self.written == len(self.steps)):
            return
        ended = ended or {"how": "hung", "status": None, "summary": None,
                          "detail": f"still running after {len(self.steps)} steps, when it was"
                                    " ended from outside"}
        partial = self.path + ".partial"
        with open(partial, "w", encoding="utf-8") as output:
            json.dump({"steps": self.steps, "ended": ended, "notes": self.notes}, output)
        os.replace(partial, self.path)
        self.last, self.written = time.monotonic(), len(self.steps)

    def watch(self):
        """The thread: while the program runs, keeps the trace, and ends the run once the time
        is up."""
        while True:
            time.sleep(WATCH_SECONDS)
            if not self.lock.acquire(blocking=False):
                continue
            try:
                if not self.running:
                    continue
                self.keep()
                pid = self.pid()
                if self.over() and pid is not None and not self.ended_here:
                    self.ended_here = True
                    os.kill(pid, signal.SIGKILL)
            finally:
                self.lock.release()
