"""Pictures of a lifo's memory, drawn from a real run of a program built without optimisation:
the program runs under Valgrind's Memcheck, GDB stops it at each scene's stop and reads the
model of its memory there (lessons.gdb_pictures), and lessons.drawing draws the model.

The scenes are stackdemo's, a fault's (shallow-copy) or an exercise's (deep-copy, movable,
smart-owner, assignment); for an exercise's scenes, BINARY is its test binary of the debug
build, which runs the one test of the scenes, and SOURCES the folder of the sources it was built
from, the project's src/ unless given. docs/pictures.md says how to read a picture. Without GDB
or Valgrind there is no model, and the command says which is missing.
"""

import contextlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import NamedTuple

from . import processes, trials
from .project import EXERCISES, FAULTS, SOURCES, CouldNotTry, importing_lessons, path_text

PRESET = "debug"
# How long one run, under Memcheck and GDB, may take before it is ended.
DEADLINE_SECONDS = 60
# Memcheck's options beside those of its GDB server, each of which makes a run quicker, as
# the pictures' measure measures, and none of which changes a byte's validity. At its exit, a
# run releases nothing that the C and C++ libraries hold: no scene is drawn then. Memcheck's
# log, which no picture reads, names no inlined function, so their debug information is not read.
# The allocation functions that a test binary defines itself, as the counting heap does, are left
# as they are, so that its counts hold under Memcheck too: they ask the C library, whose blocks
# Memcheck tracks.
MEMCHECK_OPTIONS = ["--run-libc-freeres=no", "--run-cxx-freeres=no", "--read-inline-info=no",
                    "--soname-synonyms=somalloc=nouserintercepts"]


def stop(scene, function, condition=None, hit=1):
    """A named stop: the scene's title, where the run stops, and which time."""
    return {"scene": scene, "function": function, "condition": condition, "hit": hit}


# The scenes of each run that is drawn, in the order the run meets them.
SCENES = {
    "stackdemo": [
        stop("after the constructor", "lifo::push", "m_top == 0"),
        stop("after the pushes", "lifo::pop", "m_top == 5"),
        stop("after two pops", "lifo::pop", "m_top == 3"),
    ],
    "shallow-copy": [
        stop("after the copy", "lifo::pop", "m_top == 5"),
        stop("after two pops on one of the two stacks", "lifo::pop", "m_top == 3"),
        stop("at the first destructor", "lifo::~lifo"),
        stop("at the second delete[]", "lifo::~lifo", hit=2),
    ],
    "deep-copy": [
        stop("after the copy", "lifo::pop", "m_top == 2"),
        stop("after each changed", "lifo::pop", "m_top == 3"),
    ],
    "movable": [
        stop("before the move", "lifo::lifo(lifo&&)"),
        stop("after the move", "lifo::pop", "m_top == 3"),
    ],
    "smart-owner": [
        stop("after the member-wise move", "lifo::pop", "m_top == 3"),
    ],
    # The copy and swap of a copy assignment, with no condition on a member, so that a copy
    # whose members are named otherwise stops at the same places: the assignment reached, the
    # copy's destructor, reached after the swap has given it the target's old array, and the
    # next destructor, reached once that array is released.
    "assignment": [
        stop("at the copy assignment", "lifo::operator=(lifo const&)"),
        stop("after the swap, at the copy's destructor", "lifo::~lifo"),
        stop("the old array released", "lifo::~lifo", hit=2),
    ],
}

# The one test of an exercise's own that its scenes are drawn from, run by itself: it copies or
# moves a stack, and pops the stack it made first.
TESTS = {
    "deep-copy": "DeepCopyTest.CopiesAreIndependent",
    "movable": "Stacks/MovableCaseTest.BothStacksAreSoundAfterAMove/PartlyFilled",
    "smart-owner": "Stacks/SmartOwnerCaseTest.BothStacksAreSoundAfterAMove/PartlyFilled",
    "assignment": "AssignmentTest.CopyReleasesTheTargetsArrayOnce",
}

# The changes to src/ that each run is made with: none for the program itself, the fault's patch
# for a fault, and an exercise's solution for an exercise. smart-owner's is drawn before its fix,
# with a pop that trusts the count, which is the solution's but for that test: the member-wise
# move that leaves the count behind is the same.
CHANGES = {
    "stackdemo": [],
    "shallow-copy": [FAULTS / "shallow-copy.patch"],
    "deep-copy": [EXERCISES / "deep-copy" / "solution.patch"],
    "movable": [EXERCISES / "movable" / "solution.patch"],
    "smart-owner": [EXERCISES / "smart-owner" / "solution.patch",
                    EXERCISES / "smart-owner" / "broken" / "pop-reads-no-array.patch"],
    "assignment": [EXERCISES / "assignment" / "solution.patch"],
}


class NotBuilt(CouldNotTry):
    """The sources of a run do not build: the compiler's or the linker's first error."""


class Program(NamedTuple):
    """A program that scenes are drawn from: the command that runs it, and the folders of its
    own sources, whose frames the pictures show."""
    command: list
    sources: list


class Run(NamedTuple):
    """A run to draw: the program, and the stops of its scenes; where to_the_end, it goes on
    after its last scene, so that a crash after it is seen; and where it is a learner's, it may
    hang, and is ended, its scenes kept, once it has run as long again as the others, or 5 s
    more, whichever is longer."""
    program: Program
    stops: list
    to_the_end: bool = False
    learners: bool = False


def fault_scenes(name):
    """Whether the scenes of that name are drawn from the fault of the gallery of that name."""
    return CHANGES.get(name) == [FAULTS / f"{name}.patch"]


def built(scenes, folder, changes=None, sources=None):
    """The program that the scenes of that name are drawn from, built by the debug preset in
    folder: stackdemo, or an exercise's test binary, which runs the one test of its scenes. It is
    built of a copy of src/ in folder with changes, the scenes' own unless given, or else of the
    folder sources, as it is. Raises NotBuilt if the sources do not build, CouldNotTry if it
    cannot be tried."""
    exercise = scenes in TESTS
    tree = trials.Tree(folder, sources, trials.exercise_options(scenes) if exercise else [])
    if sources is None:
        tree.sync(CHANGES[scenes] if changes is None else changes)
    tree.configure(PRESET)
    build = tree.build_folder(PRESET)
    program = f"{scenes}_test" if exercise else "stackdemo"
    errors, _ = tree.build(PRESET, targets=[program])
    if errors:
        raise NotBuilt(errors[0])
    if exercise:
        # The test's own frames are those of exercises/, which holds its test.cpp and checks.
        return Program([build / "tests" / program, f"--gtest_filter={TESTS[scenes]}"],
                       [tree.sources, EXERCISES])
    return Program([build / program], [tree.sources])


def missing():
    """The tools that a run needs and this machine lacks, by name."""
    return [tool for tool in ("gdb", "valgrind", "vgdb") if shutil.which(tool) is None]


def run(command, stops, sources=SOURCES):
    """The model of a run of command, a program or a list of a program and its arguments, at the
    stops given, in a program whose own sources are in sources, a folder or a list of folders: a
    dict of "scenes", "ended", which says how the run ended ("stopped" after its last scene,
    "exited" before it, "crashed", or "lost", each with its "detail"), and "not reached", the
    titles of the stops that the run never met. Raises RuntimeError if GDB fails, or if the run
    takes longer than DEADLINE_SECONDS."""
    command = command if isinstance(command, list) else [command]
    sources = [sources] if isinstance(sources, (str, os.PathLike)) else sources
    return runs([Run(Program(command, sources), stops)])[0]


def runs(requests):
    """The models of several runs, each a Run, made beside each other, in the order of the
    requests. Every process that they started has ended when it returns or raises. A learner's
    run that hangs ends as "hung", with the scenes that it reached."""
    with contextlib.ExitStack() as stack:
        started = []
        for request in requests:
            folder = Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="lifo-pictures-")))
            started.append(start(request, folder, stack))
        began = time.monotonic()
        hung = wait_for(started, [request.learners for request in requests], began)
        return [model_of(command, model, hung.get(index))
                for index, (command, _, model) in enumerate(started)]


def wait_for(started, learners, began):
    """Waits for each run to end; returns, by index, how long each learner's run that hangs ran
    before it was ended. Raises RuntimeError for any other run that takes longer than
    DEADLINE_SECONDS."""
    hung = {}
    others = [index for index, learner in enumerate(learners) if not learner]
    for index in others + [index for index in range(len(started)) if learners[index]]:
        command, (debugger, memcheck), _ = started[index]
        deadline = began + DEADLINE_SECONDS
        if learners[index] and others:
            elapsed = time.monotonic() - began
            deadline = min(deadline, began + elapsed + max(5.0, elapsed))
        try:
            for process in (debugger, memcheck):
                process.wait(timeout=max(0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            if not learners[index]:
                raise RuntimeError(f"the run of {command[0]} took longer than"
                                   f" {DEADLINE_SECONDS} s, and was ended") from None
            hung[index] = time.monotonic() - began
            for process in (debugger, memcheck):
                processes.end_group(process, grace=0)
    return hung


def model_of(command, model, hung=None):
    """The model that GDB wrote of a run, or RuntimeError with what GDB said where it wrote
    none; for a run that hung, and was ended after hung seconds, what it reached."""
    if hung is not None:
        stops = json.loads((model.parent / "request.json").read_text(encoding="utf-8"))["stops"]
        found = json.loads(model.read_text(encoding="utf-8")) if model.exists() else {
            "scenes": [], "not reached": [stop["scene"] for stop in stops]}
        detail = f"still running after {hung:.0f} s, when it was ended"
        return dict(found, ended={"how": "hung", "detail": detail})
    if not model.exists():
        said = (model.parent / "gdb.log").read_text(encoding="utf-8", errors="replace")
        raise RuntimeError(f"GDB made no model of {command[0]}:\n{said.rstrip()}")
    return json.loads(model.read_text(encoding="utf-8"))


def start(request, folder, stack):
    """Starts a run under Memcheck, and GDB on it, with their files in folder, each ended when
    stack is: returns the command, GDB's and Memcheck's processes, and the file that GDB writes
    the model to."""
    command = [str(part) for part in request.program.command]
    file, model, prefix = folder / "request.json", folder / "model.json", folder / "vgdb"
    file.write_text(json.dumps({"sources": [path_text(Path(path).resolve())
                                            for path in request.program.sources],
                                "output": str(model), "stops": request.stops,
                                "to the end": request.to_the_end}), encoding="utf-8")
    memcheck = stack.enter_context(processes.started(
        ["valgrind", *MEMCHECK_OPTIONS, "--vgdb=yes", "--vgdb-error=0", f"--vgdb-prefix={prefix}",
         f"--log-file={folder / 'memcheck.log'}", *command],
        stdout=subprocess.DEVNULL, grace=0))
    # GDB never interrupts the program while it runs, so vgdb need never force Memcheck's GDB
    # server to answer, which it would do after waiting 100 ms for it, as at GDB's kill.
    relay = shlex.join(["vgdb", "--max-invoke-ms=0", f"--vgdb-prefix={prefix}",
                        f"--pid={memcheck.pid}"])
    # GDB's output goes to a file, read only if it makes no model, which no full pipe can block.
    log = stack.enter_context(open(folder / "gdb.log", "w", encoding="utf-8"))
    debugger = stack.enter_context(processes.started(
        [*gdb_command(), "-ex", f"target remote | {relay}",
         "-ex", "python import lessons.gdb_pictures as run; run.main()", command[0]],
        env=gdb_environment(LIFO_PICTURES_REQUEST=str(file)), stdout=log, grace=0))
    return command, (debugger, memcheck), model


def gdb_command():
    """GDB in batch mode, with none of the user's settings and none of the scripts that a
    program's folder would load, the target's files read as they are, and the names of files
    read as UTF-8, which they are, whatever the locale says."""
    return ["gdb", "-batch", "-nx", "-iex", "set auto-load python-scripts off",
            "-iex", "set sysroot /", "-iex", "set host-charset UTF-8"]


def gdb_environment(**more):
    """This process's environment, with the project's root first on PYTHONPATH, so that GDB's
    Python imports this package, in UTF-8 mode, whatever the locale, so that it reads every path
    and file as this package writes them; and the variables more."""
    return dict(importing_lessons(os.environ), PYTHONUTF8="1", **more)


def main(scenes, binary, sources=None):
    """Prints the text pictures of a run of binary to the scenes of that name, and returns 0; 2
    where it cannot draw them, having said why."""
    from . import drawing

    if not Path(binary).is_file():
        print(f"pictures.py: {binary} is no file; build it first, as the debug preset does",
              file=sys.stderr)
        return 2
    lacking = missing()
    if lacking:
        print(f"pictures.py: {' and '.join(lacking)} not found, so no picture is drawn;"
              " scripts/deps.sh debug installs them", file=sys.stderr)
        return 2
    folders = [Path(sources) if sources else SOURCES]
    command = [binary]
    if scenes in TESTS:
        command.append(f"--gtest_filter={TESTS[scenes]}")
        folders.append(EXERCISES)
    try:
        model = run(command, SCENES[scenes], folders)
    except RuntimeError as reason:
        print(f"pictures.py: {reason}", file=sys.stderr)
        return 2
    print(drawing.run_text(model))
    return 0
