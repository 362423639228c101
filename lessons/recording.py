"""The one launcher of a recorded run: a program under Valgrind's Memcheck, its GDB server
reached through vgdb, and GDB running the recorder, lessons.recorder.stepper, which writes the
run's trace, as docs/reference.md describes it; the pages of steps and the pictures of memory
are both drawn from it. record() records one run; records() several beside each other, such as
a learner's run and the solution's.
"""

import contextlib
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from typing import NamedTuple, Optional

from . import processes
from .project import EXERCISES, ROOT, importing_lessons, path_text

# The most steps that one trace holds, and how long the recorder may step, in seconds, before
# it stops and keeps what it has.
LIMIT = 2000
STEP_SECONDS = 60
# How long one run may take, under Memcheck and GDB, before it is ended from outside, with the
# steps that the recorder had written kept.
DEADLINE_SECONDS = 90
# Memcheck's options beside those of its GDB server, each of which makes a run quicker and none
# of which changes a byte's validity: at its exit, a run releases nothing that the C and C++
# libraries hold; the allocation functions that a test binary defines itself, as the counting
# heap does, are left as they are, so that its counts hold under Memcheck too. Each error, and
# each leak at the exit, is written as XML, which the recorder reads as it grows.
MEMCHECK_OPTIONS = ["--run-libc-freeres=no", "--run-cxx-freeres=no",
                    "--soname-synonyms=somalloc=nouserintercepts", "--read-inline-info=no",
                    "--leak-check=full"]


class Run(NamedTuple):
    """A run to record: its command; the folders of its own sources, whose frames are stepped;
    those whose classes are drawn as objects, the first of sources unless given; the function
    where the steps begin, main unless given; and whether it is a learner's, which may hang,
    and is ended once it has run as long again as the others, or 5 s more."""
    command: list
    sources: list
    classes: Optional[list] = None
    start: Optional[str] = None
    learners: bool = False


def missing():
    """The tools that a recording needs and this machine lacks, by name."""
    return [tool for tool in ("gdb", "valgrind", "vgdb") if shutil.which(tool) is None]


def test_body(test):
    """The function that runs a GoogleTest test's body, by its filter: the body of
    Stacks/MovableCaseTest.BothStacksAreSoundAfterAMove/PartlyFilled is
    MovableCaseTest_BothStacksAreSoundAfterAMove_Test::TestBody."""
    suite, _, name = test.partition(".")
    return f"{suite.split('/')[-1]}_{name.split('/')[0]}_Test::TestBody"


def program(binary, sources, test=None, tests=EXERCISES):
    """The Run of binary, built from the folder sources: the whole program, or the one
    GoogleTest test named, from its body, whose own frames are those of the folder tests too."""
    if test is None:
        return Run([binary], [Path(sources)])
    command = [binary, f"--gtest_filter={test}", "--gtest_print_time=0", "--gtest_color=no"]
    return Run(command, [Path(sources), Path(tests)], start=test_body(test))


def record(command, sources, start=None, classes=None):
    """The trace of a run of command, a program or a list of it and its arguments, whose own
    sources are in sources, a folder or a list of them, as Run says. Raises RuntimeError if GDB
    makes no trace."""
    command = command if isinstance(command, list) else [command]
    own = [sources] if isinstance(sources, (str, os.PathLike)) else list(sources)
    return records([Run(command, own, classes, start)])[0]


def records(runs):
    """The traces of several Runs, recorded beside each other; every process that they started
    has ended when it returns or raises."""
    with contextlib.ExitStack() as stack:
        started = [start(run, Path(stack.enter_context(
            tempfile.TemporaryDirectory(prefix="lessons-run-"))), stack) for run in runs]
        began = time.monotonic()
        others = [index for index, run in enumerate(runs) if not run.learners]
        hung = {}
        for index in others + [index for index, run in enumerate(runs) if run.learners]:
            deadline = began + DEADLINE_SECONDS
            if runs[index].learners and others:
                elapsed = time.monotonic() - began
                deadline = min(deadline, began + elapsed + max(5.0, elapsed))
            group = started[index][1]
            try:
                for process in group:
                    process.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                hung[index] = round(time.monotonic() - began)
                for process in group:
                    processes.end_group(process, grace=0)
        return [trace_of(command, folder, hung.get(index))
                for index, (command, _, folder) in enumerate(started)]


def start(run, folder, stack):
    """Starts a run under Memcheck, and GDB with the recorder on it, their files in folder, each
    ended when stack is: returns the command, the processes, and the folder."""
    command = [str(part) for part in run.command]
    own = [Path(path) for path in run.sources]
    request = {"sources": [path_text(path.resolve()) for path in own],
               "classes": [path_text(Path(path).resolve()) for path in (run.classes or own[:1])],
               "root": path_text(ROOT), "start": run.start, "limit": LIMIT,
               "seconds": STEP_SECONDS, "output": str(folder / "trace.json"),
               "xml": str(folder / "memcheck.xml"), "stdout": str(folder / "out.txt")}
    (folder / "request.json").write_text(json.dumps(request), encoding="utf-8")
    prefix = folder / "vgdb"
    out = stack.enter_context(open(folder / "out.txt", "wb"))
    memcheck = stack.enter_context(processes.started(
        ["valgrind", *MEMCHECK_OPTIONS, "--vgdb=yes", "--vgdb-error=0", f"--vgdb-prefix={prefix}",
         f"--log-file={folder / 'memcheck.log'}", "--xml=yes",
         f"--xml-file={folder / 'memcheck.xml'}", *command],
        stdout=out, encoding=None, errors=None, grace=0))
    # GDB never interrupts the program while it runs, so vgdb need never force Memcheck's GDB
    # server to answer, which it would do after waiting 100 ms for it, as at GDB's kill. It
    # waits for the server to be there, which a loaded machine may start late.
    relay = shlex.join(["vgdb", "--max-invoke-ms=0", "--wait=60", f"--vgdb-prefix={prefix}",
                        f"--pid={memcheck.pid}"])
    # GDB runs in batch mode, with none of the user's settings or of the scripts that a
    # program's folder would load, and reads the target's files as they are, and the names of
    # files as UTF-8, whatever the locale says. Its output goes to a file, read only if it makes
    # no trace, which no full pipe can block.
    log = stack.enter_context(open(folder / "gdb.log", "wb"))
    debugger = stack.enter_context(processes.started(
        ["gdb", "-batch", "-nx", "-iex", "set auto-load python-scripts off",
         "-iex", "set sysroot /", "-iex", "set host-charset UTF-8",
         "-ex", f"target remote | {relay}",
         "-ex", "python import lessons.recorder.stepper as run; run.main()", command[0]],
        env=dict(importing_lessons(os.environ), PYTHONUTF8="1",
                 LESSONS_STEPS_REQUEST=str(folder / "request.json")),
        stdout=log, encoding=None, errors=None, grace=0))
    return command, (debugger, memcheck), folder


def trace_of(command, folder, hung=None):
    """The trace that GDB wrote of a run, annotated, said to have hung where it was ended from
    outside after hung seconds. Raises RuntimeError where GDB wrote none."""
    path = folder / "trace.json"
    if not path.exists():
        said = (folder / "gdb.log").read_text(encoding="utf-8", errors="replace")
        if hung is not None:
            said = f"the run was still going after {hung} s, and was ended\n{said}"
        raise RuntimeError(f"GDB made no trace of {command[0]}:\n{said.rstrip()[-3000:]}")
    # What Memcheck and the program say names the project's files by their paths on this
    # machine: they are made relative to its root, as on any machine.
    root = json.dumps(path_text(ROOT) + "/")[1:-1]
    trace = json.loads(path.read_text(encoding="utf-8").replace(root, ""))
    if hung is not None:
        trace["ended"] = {"how": "hung", "status": None, "summary": None,
                          "detail": f"still running after {hung} s, when it was ended"}
    return annotated(trace)


def annotated(trace):
    """The trace with what only the steps beside each other tell: the blocks allocated and
    released, a block's owners as they come and go, where each freed block was freed, and what
    changed since the step before."""
    before = {"objects": {}, "heap": {}}
    freed_at, where = {}, None
    for number, step in enumerate(trace["steps"], 1):
        memory = step["memory"]
        said = []
        for name, block in memory.get("heap", {}).items():
            old = before["heap"].get(name)
            if block["freed"] and (old is None or not old["freed"]) and where:
                # Freed by the line of the step before, and seen so at this one.
                freed_at.setdefault(name, dict(where, step=number))
                said.append({"kind": "released", "block": name})
            elif old is None and not block["freed"]:
                said.append({"kind": "allocated", "block": name, "type": block["type"],
                             "length": block["length"]})
            if step["function"] is not None:
                said += owner_events(name, block, old)
            if name in freed_at:
                block["freed at"] = freed_at[name]
        step["events"] = step.get("events", []) + said
        step["changed"] = changes(before, memory)
        before = memory
        where = {"file": step["file"], "line": step["line"]}
    return trace


def owner_events(name, block, old):
    """What a block's owners did since the step before."""
    owners, was = block.get("owners", []), (old or {}).get("owners", [])
    if len(owners) >= 2 and len(owners) > len(was):
        return [{"kind": "shared", "block": name, "owners": list(owners)}]
    if not owners and was and not block["freed"]:
        return [{"kind": "ownerless", "block": name}]
    return []


def changes(before, now):
    """What changed between two memories: new objects and blocks by name, changed members as
    S1.m_top, and changed cells as H1[2]."""
    changed = []
    for name, shown in now.get("objects", {}).items():
        old = before.get("objects", {}).get(name)
        if old is None:
            changed.append(name)
            continue
        if old.get("state") != shown.get("state"):
            changed.append(name)
        old_members = {member["name"]: member["value"] for member in old.get("members", [])}
        changed += [f"{name}.{member['name']}" for member in shown.get("members", [])
                    if old_members.get(member["name"]) != member["value"]]
    for name, block in now.get("heap", {}).items():
        old = before.get("heap", {}).get(name)
        if old is None or old["freed"] != block["freed"]:
            changed.append(name)
            continue
        changed += [f"{name}[{index}]" for index, cell in enumerate(block["cells"])
                    if index >= len(old["cells"]) or old["cells"][index]["value"] != cell["value"]]
    return changed
