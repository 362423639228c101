"""Steps a run line by line inside GDB, connected to a program under Valgrind's Memcheck, and
records each step as docs/reference.md describes the trace. GDB imports it and calls main().

The environment variable LESSONS_STEPS_REQUEST names a JSON request: "sources", the folders of
the program's own sources; "classes", those whose classes are drawn as objects; "root", the
project's root, from which files are named; "start", the function where the steps begin, main
unless given; "limit", the most steps; "seconds", how long the steps may take; "output", the
trace's file; "xml" and "stdout", the files of Memcheck's XML and of the program's output.

A step goes into the program's own functions and over the others. A throw caught in the
program's own code stops at the catch; a signal that it handles is an event of its step.
"""

import contextlib
import json
import os
import re
import time

import gdb

from lessons.recorder import errors
from lessons.recorder.events import Calls, body_start, function_block, made_silently
from lessons.recorder.keeper import Keeper
from lessons.recorder.memory import Memory

# The functions that a step never enters: the C++ library's, GoogleTest's, and any
# allocation function, which the program's tests may replace with their own.
SKIPPED = (r"^(std|__gnu_cxx|__cxxabiv1|testing)::", r"^operator.(new|delete)")
# The function that a catch calls first, where a throw that a step went over stops; and the
# functions where a run stops before it exits, its memory read once more there: a step out of
# main runs on through the C library's code, which has no lines, to the end.
CATCH = "__cxa_begin_catch"
STOPS = (CATCH, "-qualified exit")
# The options of the compiler that set how far it optimises; the last one holds.
LEVEL = re.compile(r"(?:^|\s)-O(\w*)")
# How long Memcheck may take, once the program has exited, to write its count of errors.
EXIT_SECONDS = 3.0
# The most tries that one step takes to reach the start of a line.
MOST_TRIES = 200


class Stepper:
    """The steps of one run, as it goes."""

    def __init__(self, request):
        self.root = os.path.normpath(request["root"]) + "/"
        self.memory = Memory([os.path.normpath(path) for path in request["sources"]],
                             [os.path.normpath(path) for path in request["classes"]])
        self.calls = Calls(self.memory)
        self.log = errors.Log(request["xml"])
        self.stdout = errors.Growing(request["stdout"])
        self.steps, self.notes = [], []
        self.keeper = Keeper(request["output"], self.steps, self.notes,
                             request.get("seconds") or 60, lambda: self.log.pid)
        self.signals, self.exited = [], []
        # What GDB said when it lost the run, whether a catch was the last stop, whether the
        # stack was cut, and the stack pointer in the start's frame, below which it runs.
        self.lost, self.caught, self.cut, self.base = None, False, False, None
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(lambda event: self.exited.append(
            getattr(event, "exit_code", None)))

    def on_stop(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.signals.append(event.stop_signal)

    def place(self, path):
        """A file's name in the trace, its path from the root or its name outside it, and
        whether it is one of the program's own sources."""
        # Pure string work: GDB's Python may not encode a path beyond ASCII, in a C locale.
        real = os.path.normpath(path)
        label = real[len(self.root):] if real.startswith(self.root) else os.path.basename(real)
        return label, real.startswith(self.memory.sources)

    def where(self, frame):
        sal = frame.find_sal()
        return {"function": frame.name(), "line": sal.line,
                "file": self.place(sal.symtab.fullname())[0] if sal.symtab else None}

    def record(self, said=()):
        """Records the step at this stop."""
        frames = self.memory.own_frames()
        if self.memory.frames_cut and not self.cut:
            self.cut = True
            at = self.where(frames[-1][1])
            self.notes.append(
                f"from step {len(self.steps) + 1} on, at {at['file']}:{at['line']}, the stack"
                " was too deep to read whole: each step reads only its newest frames,"
                f" {len(frames)} of the program's own frames, and draws those alone")
        events = self.calls.events(frames) + list(said)
        memory = self.memory.read()
        events += [made_silently(self.memory.objects(key), memory["objects"])
                   for key in self.memory.silent]
        found, again = errors.read(self.log.new(), self.memory, self.place)
        places = [self.where(frame) for _, frame in frames]
        newest = places[-1] if places else {"function": None, "file": None, "line": None}
        self.steps.append(dict(newest, frames=places, events=events + again, memory=memory,
                               output=self.stdout.text(), errors=found))

    def advance(self):
        """One step, to the next line of the program's own: returns "step", "signal" where it
        received one, or None once the run has ended or left its own sources."""
        signals = len(self.signals)
        # A signal stops the run where it is, maybe in code that has no function to step in:
        # one instruction delivers it, into its handler, if it has one.
        command = "step" if self.memory.is_own(gdb.newest_frame()) else "stepi"
        for _ in range(MOST_TRIES):
            try:
                self.keeper.run(command)
                while self.alive() and len(self.signals) == signals and \
                        not self.memory.is_own(gdb.newest_frame()):
                    if not self.memory.own_frames(1) or gdb.newest_frame().name() == "exit":
                        return None
                    self.caught = gdb.newest_frame().name() == CATCH
                    gdb.newest_frame().select()
                    self.keeper.run("finish")
            except gdb.error as error:
                self.lost = str(error)
                return None
            if not self.alive():
                return None
            if len(self.signals) > signals:
                return "signal"
            frame = gdb.newest_frame()
            if not self.memory.is_own(frame):
                return None
            body = body_of(frame) if command == "stepi" else None
            command = "step"
            if body is not None:
                # At the entry of a signal's handler: on past its prologue, as a step into it.
                command = f"advance *{body:#x}"
            elif frame.pc() == frame.find_sal().pc:
                return "step"
        return "step"

    def returned(self):
        """Whether the function where the steps began has returned: the stack is above it."""
        return self.base is not None and self.alive() and \
            int(gdb.newest_frame().read_register("sp")) > self.base

    def alive(self):
        return not self.exited and gdb.selected_inferior().pid != 0

    def at(self):
        """Where the last step stands, in words."""
        last = self.steps[-1] if self.steps else {}
        return f"{last.get('file')}:{last.get('line')}, in {last.get('function')}"


def body_of(frame):
    """Where the body begins, past its prologue, of a function whose frame is at its entry."""
    function, block = frame.function(), function_block(frame)
    if function is None or block is None or frame.pc() != int(function.value().address):
        return None
    body = body_start(frame.pc())
    return body if body < block.end else None


def begin(stepper, start):
    """Runs to the start of the steps; returns a note where there is none to take."""
    # The C library's separate debug information is never read: a step goes over its
    # functions, which have no lines then, where it would go into them, and out again. The
    # breakpoints stay in place from one step to the next, where GDB would take them out of
    # the GDB server and put them back at every stop.
    for command in ("set pagination off", "set confirm off", "set breakpoint pending off",
                    "set print frame-info short-location", "set debuginfod enabled off",
                    "set debug-file-directory", "set breakpoint always-inserted on",
                    "monitor v.set vgdb-error 999999999",
                    *(f"skip -rfu {pattern}" for pattern in SKIPPED)):
        gdb.execute(command, to_string=True)
    stepper.log.new()
    try:
        breakpoint = gdb.Breakpoint(start, internal=True)
    except gdb.error:
        breakpoint = None
    if breakpoint is None or not breakpoint.locations:
        return f"{start} is not found: the program has no debug information, or no such function"
    if all(location.source is None for location in breakpoint.locations):
        return f"the program has no debug information: {start} has no line to step; build it" \
               " with -g"
    stepper.keeper.run("continue")
    breakpoint.delete()
    if not stepper.alive():
        return f"the run ended before it reached {start}"
    if not stepper.memory.own_frames(1):
        return f"{start} is not in the program's own sources, or has no line information"
    if start != "main":
        stepper.base = int(gdb.newest_frame().read_register("sp"))
    for function in STOPS:
        # A program without the C++ library catches nothing.
        with contextlib.suppress(gdb.error):
            gdb.Breakpoint(function, internal=True)
    symtab = gdb.newest_frame().find_sal().symtab
    levels = LEVEL.findall(symtab.producer or "") if symtab is not None else []
    if levels and levels[-1] != "0":
        stepper.notes.append(f"the program was built optimised (-O{levels[-1]}): lines and"
                             " variables may be missing or out of order; the debug preset"
                             " builds it unoptimised")
    return None


def steps(stepper, start, limit):
    """Steps the run from its start; returns how it ended."""
    keeper = stepper.keeper
    timed = f"the steps stop after {keeper.seconds:g} s, the longest that a run is stepped"
    stepper.record()
    while True:
        keeper.keep()
        if len(stepper.steps) >= limit:
            return {"how": "limit", "detail": f"the steps stop after {limit}, the most that"
                    f" one trace holds, at {stepper.at()}"}
        if keeper.over():
            return {"how": "limit", "detail": f"{timed}, at {stepper.at()}"}
        outcome = stepper.advance()
        if outcome is None or stepper.returned():
            break
        stepper.record([{"kind": "signal", "signal": stepper.signals[-1]}]
                       if outcome == "signal" else [])
    if stepper.lost and stepper.alive():
        stepper.notes.append(f"the steps end early, at {stepper.at()}: GDB could not step on"
                             f" from there ({stepper.lost})")
    if keeper.ended_here:
        return {"how": "limit", "detail": f"{timed}, at {stepper.at()}, whose line was still"
                " running: the run was ended there"}
    if stepper.alive() and start != "main":
        left = "was left by an exception" if stepper.caught else "returned"
        return {"how": "stopped", "detail": f"{start} {left}"}
    if not stepper.alive() and not stepper.exited:
        return {"how": "lost", "detail": f"GDB lost the run: {stepper.lost}"}
    return {"how": "exited", "detail": ""}


def at_exit(stepper, ended):
    """The last step, once the run is over: its exit or signal, and Memcheck's last errors,
    such as leaks, and count of them."""
    last = stepper.steps[-1] if stepper.steps else {"memory": {}, "file": None, "line": None}
    memory = last["memory"]
    if stepper.alive():
        # Out of the program's own frames, the heap as it is once they have all returned.
        memory = stepper.memory.read()
    with contextlib.suppress(gdb.error):
        for _ in range(3):
            if not stepper.alive():
                break
            stepper.keeper.run("continue")
    if stepper.keeper.ended_here:
        ended.update(how="limit", detail=f"the run was still going {stepper.keeper.seconds:g} s"
                     " after its steps began, past its steps, and was ended there")
        return
    waited = time.monotonic() + EXIT_SECONDS
    elements = stepper.log.new()
    while not stepper.log.finished and time.monotonic() < waited:
        time.sleep(0.01)
        elements += stepper.log.new()
    heap = {name: dict(block, owners=[]) for name, block in memory.get("heap", {}).items()}
    memory = dict(memory, frames=[], objects={}, heap=heap)
    status = stepper.exited[0] if stepper.exited else None
    if status is None and stepper.signals:
        ended.update(how="crashed", detail=stepper.signals[-1])
        events = [{"kind": "ended", "signal": stepper.signals[-1]}]
    else:
        events = [{"kind": "exited", "status": status}]
    found, again = errors.read(elements, stepper.memory, stepper.place)
    ended.update(status=status, summary=stepper.log.summary())
    stepper.steps.append({"file": last["file"], "line": last["line"], "function": None,
                          "frames": [], "events": events + again, "memory": memory,
                          "output": stepper.stdout.text(), "errors": found})


def main():
    with open(os.environ["LESSONS_STEPS_REQUEST"], encoding="utf-8") as stream:
        request = json.load(stream)
    stepper = Stepper(request)
    start = request.get("start") or "main"
    refused = begin(stepper, start)
    if refused:
        ended = {"how": "refused", "detail": refused}
    else:
        ended = steps(stepper, start, request["limit"])
        if ended["how"] == "exited":
            at_exit(stepper, ended)
    stepper.keeper.keep(dict(ended, status=ended.get("status"), summary=ended.get("summary")))
    if stepper.alive():
        with contextlib.suppress(gdb.error):
            gdb.execute("kill", to_string=True)
