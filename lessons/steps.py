"""The steps of a run: a program run line by line under Valgrind's Memcheck and GDB, each step
with the memory as Memcheck holds it, drawn as one page that works offline.

record() runs a program and returns its trace; write_page() writes a trace as a page;
exercise_page() writes the page of an exercise's scene test built from a learner's copy; the
project's own runs, PAGES, are made by lessons.step_pages. docs/steps.md says how to read a
page.

A trace is deterministic: it names objects and blocks, never addresses, and holds no process
number and no time, so that a page made again is the same page.
"""

import contextlib
import json
import os
import re
import shlex
import subprocess
import tempfile
import time
from pathlib import Path
from typing import NamedTuple, Optional

from . import pictures, processes
from .project import EXERCISES, FAULTS, ROOT, path_text

TEMPLATE = Path(__file__).resolve().parent / "page"
DOCS = ROOT / "docs" / "steps"
LIMIT = 2000
# How long one run may take, under Memcheck and GDB, before it is ended.
DEADLINE_SECONDS = 240
# As the pictures run it, but for the leak check, whose words the last step shows.
MEMCHECK_OPTIONS = [*pictures.MEMCHECK_OPTIONS, "--leak-check=full"]
NUMBERS = {2: "two", 3: "three", 4: "four", 5: "five"}
# The lines of Memcheck's summary at the exit that count what the C and C++ libraries and the
# test framework still hold, which differs from one machine, and one path, to another; the
# blocks lost, which are the program's, stay.
MACHINE_COUNTS = re.compile(r"^\s*(in use at exit|total heap usage|still reachable):")


class Page(NamedTuple):
    """One of the project's runs that a page is made of: the patches applied to src/, the
    target built, and, for a test binary, the one test run and whether tests/ is its own."""
    patches: tuple = ()
    target: str = "stackdemo"
    test: Optional[str] = None
    exercise: Optional[str] = None
    tests_own: bool = False


class Program(NamedTuple):
    """A built program, ready to record: its command, the folders of its own sources, the
    folders whose classes are drawn, and the function where its steps start."""
    command: list
    sources: list
    classes: list
    start: Optional[str]


def fault(name):
    return (FAULTS / f"{name}.patch",)


SCRIPT_TEST = "Scripts/LifoScriptTest.PopsReturnTheExpectedValues/"
# The exercises' scene tests, run with the changes of their target pictures: those that the
# pictures draw.
EXERCISE_TESTS = pictures.TESTS
PAGES = {
    "stackdemo": Page(),
    "vecdemo": Page(target="vecdemo"),
    "shallow-copy": Page(fault("shallow-copy")),
    "leak": Page(fault("leak")),
    "scalar-delete": Page(fault("scalar-delete")),
    "unbounded-push": Page(fault("unbounded-push"), "lifo_test",
                           SCRIPT_TEST + "PushOnFullStackIsDropped", tests_own=True),
    "unchecked-pop": Page(fault("unchecked-pop"), "lifo_test",
                          SCRIPT_TEST + "PopOnEmptyStackChangesNothing", tests_own=True),
    **{name: Page(tuple(pictures.CHANGES[name]), f"{name}_test", test, name)
       for name, test in EXERCISE_TESTS.items()},
}
# The pages committed in docs/steps/.
COMMITTED = ["stackdemo", "vecdemo", "shallow-copy", "leak", "scalar-delete", "unbounded-push",
             "unchecked-pop", *EXERCISE_TESTS]


# The tools that a recording needs and this machine lacks, by name.
missing = pictures.missing


def test_body(test):
    """The function that runs a GoogleTest test's body, by its filter: the body of
    Stacks/MovableCaseTest.BothStacksAreSoundAfterAMove/PartlyFilled is
    MovableCaseTest_BothStacksAreSoundAfterAMove_Test::TestBody."""
    suite, _, name = test.partition(".")
    return f"{suite.split('/')[-1]}_{name.split('/')[0]}_Test::TestBody"


def record(command, sources, start=None, limit=LIMIT, classes=None):
    """The trace of a run of command, a program or a list of a program and its arguments,
    whose own sources are in sources, a folder or a list of folders; its steps begin at the
    function start, main unless given, and are at most limit. classes are the folders whose
    classes are drawn as objects: the first of sources unless given. Returns a dict: "steps",
    each with "file", "line", "function", "frames", "events", "memory", "output", "error" and
    "changed"; "ended", how the run ended ("exited", "crashed", "stopped" once start returned,
    "limit", or "refused", with "detail"); and "notes". Raises RuntimeError if GDB makes no
    trace or the run takes longer than DEADLINE_SECONDS."""
    command = [str(part) for part in (command if isinstance(command, list) else [command])]
    own = [Path(sources)] if isinstance(sources, (str, os.PathLike)) else [Path(s) for s in sources]
    with tempfile.TemporaryDirectory(prefix="lessons-steps-") as scratch:
        folder = Path(scratch)
        request = {"sources": [path_text(path.resolve()) for path in own],
                   "classes": [path_text(Path(path).resolve()) for path in (classes or own[:1])],
                   "start": start, "limit": limit, "output": str(folder / "trace.json"),
                   "memcheck": str(folder / "memcheck.log"), "stdout": str(folder / "out.txt")}
        (folder / "request.json").write_text(json.dumps(request), encoding="utf-8")
        run(command, folder)
        if not (folder / "trace.json").exists():
            said = (folder / "gdb.log").read_text(encoding="utf-8", errors="replace")
            raise RuntimeError(f"GDB made no trace of {command[0]}:\n{said.rstrip()[-3000:]}")
        said = (folder / "trace.json").read_text(encoding="utf-8")
    # What Memcheck and the program say names the project's files by their paths on this
    # machine: they are made relative to its root, as on any machine.
    root = json.dumps(path_text(ROOT) + "/")[1:-1]
    return annotated(json.loads(said.replace(root, "")))


def run(command, folder):
    """Runs command under Memcheck and GDB with the stepper, their files in folder; every
    process it started has ended when it returns or raises."""
    prefix = folder / "vgdb"
    with contextlib.ExitStack() as stack:
        out = stack.enter_context(open(folder / "out.txt", "wb"))
        memcheck = stack.enter_context(processes.started(
            ["valgrind", *MEMCHECK_OPTIONS, "--vgdb=yes", "--vgdb-error=0",
             f"--vgdb-prefix={prefix}", f"--log-file={folder / 'memcheck.log'}", *command],
            stdout=out, encoding=None, errors=None, grace=0))
        relay = shlex.join(["vgdb", "--max-invoke-ms=0", f"--vgdb-prefix={prefix}",
                            f"--pid={memcheck.pid}"])
        log = stack.enter_context(open(folder / "gdb.log", "wb"))
        debugger = stack.enter_context(processes.started(
            [*pictures.gdb_command(), "-ex", f"target remote | {relay}",
             "-ex", "python import lessons.recorder.stepper as run; run.main()", command[0]],
            env=pictures.gdb_environment(LESSONS_STEPS_REQUEST=str(folder / "request.json")),
            stdout=log, encoding=None, errors=None, grace=0))
        deadline = time.monotonic() + DEADLINE_SECONDS
        for process in (debugger, memcheck):
            try:
                process.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                raise RuntimeError(f"the run of {command[0]} took longer than"
                                   f" {DEADLINE_SECONDS} s, and was ended") from None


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
                freed_at.setdefault(name, where)
                said.append(f"{name} is released")
            elif old is None and not block["freed"]:
                said.append(f"{name} is allocated: {block['type']}[{block['length']}]")
            if step["function"] is not None:
                said += owner_events(name, block, old)
            if name in freed_at:
                block["freed at"] = freed_at[name]
        step["events"] = step["events"] + said
        step["changed"] = changes(before, memory)
        if step.get("error"):
            kept = [line for line in step["error"].splitlines() if not MACHINE_COUNTS.match(line)]
            step["error"] = "\n".join(kept)
        before = memory
        where = {"step": number, "file": step["file"], "line": step["line"]}
    return trace


def owner_events(name, block, old):
    """What a block's owners did since the step before, in words."""
    owners, was = block.get("owners", []), (old or {}).get("owners", [])
    if len(owners) >= 2 and len(owners) > len(was):
        count = NUMBERS.get(len(owners), str(len(owners)))
        return [f"{name} has {count} owners: {', '.join(owners[:-1])} and {owners[-1]}"]
    if not owners and was and not block["freed"]:
        return [f"{name} has no owner left, and is still allocated: nothing can release it now"]
    return []


def changes(before, now):
    """What changed between two models: new objects and blocks by name, changed members as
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


def compact(trace):
    """The trace as the page holds it: each different memory once, and each step naming its
    memory by index."""
    memories, index, steps = [], {}, []
    for step in trace["steps"]:
        key = json.dumps(step["memory"], sort_keys=True)
        if key not in index:
            index[key] = len(memories)
            memories.append(step["memory"])
        steps.append(dict(step, memory=index[key]))
    return dict(trace, steps=steps, memories=memories)


def source_of(label, sources):
    """The file that a step's label, a folder's name and a path in it, names among sources."""
    folder, _, rest = label.partition("/")
    for path in sources:
        if Path(path).name == folder and (Path(path) / rest).is_file():
            return Path(path) / rest
    return None


def write_page(trace, path, sources):
    """Writes the trace as one self-contained page at path, as page_text() makes it."""
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_text(page_text(trace, sources), encoding="utf-8")


def page_text(trace, sources):
    """The trace as one self-contained page: the template's HTML with its CSS, its script and
    the trace inline, and the text of each of the program's own sources that a step stands in,
    found among the folders sources."""
    sources = [sources] if isinstance(sources, (str, os.PathLike)) else sources
    files = {}
    for step in trace["steps"]:
        label = step.get("file")
        if label and label not in files:
            found = source_of(label, sources)
            if found is not None:
                files[label] = found.read_text(encoding="utf-8", errors="replace")
    data = dict(compact(trace), files=files)
    # "</" would end the script element that holds the JSON; "<\/" is the same JSON.
    embedded = json.dumps(data, separators=(",", ":"), sort_keys=True).replace("</", "<\\/")
    page = (TEMPLATE / "steps.html").read_text(encoding="utf-8")
    title = trace.get("title", "a run").replace("&", "&amp;").replace("<", "&lt;")
    for marker, text in (("/* STYLE */", (TEMPLATE / "steps.css").read_text(encoding="utf-8")),
                         ("/* SCRIPT */", (TEMPLATE / "steps.js").read_text(encoding="utf-8")),
                         ("{{TITLE}}", title), ("{{TRACE}}", embedded)):
        page = page.replace(marker, text)
    return page


def trace_of_page(path):
    """The trace that a page holds, as record() returned it, with its title."""
    text = Path(path).read_text(encoding="utf-8")
    found = re.search(r'<script type="application/json" id="trace">(.*?)</script>', text,
                      re.DOTALL)
    data = json.loads(found[1])
    memories = data.pop("memories")
    data.pop("files", None)
    data["steps"] = [dict(step, memory=memories[step["memory"]]) for step in data["steps"]]
    return data


def exercise_page(name, sources, binary, folder, limit=LIMIT):
    """Records the scene test of the exercise of that name, EXERCISE_TESTS[name], in binary,
    its test binary built unoptimised from the learner's copy of src/ in the folder sources,
    and writes its page to folder/NAME-steps.html; returns the page's path. The test's own
    frames are those of sources and of exercises/; the classes drawn are those of sources.
    Raises KeyError for an exercise that has no scene test, and RuntimeError as record()
    does; missing() names the tools that it needs and the machine lacks."""
    test = EXERCISE_TESTS[name]
    own = [Path(sources), EXERCISES]
    command = [binary, f"--gtest_filter={test}", "--gtest_print_time=0", "--gtest_color=no"]
    trace = record(command, own, test_body(test), limit, classes=[Path(sources)])
    trace["title"] = f"{name}, your copy"
    path = Path(folder) / f"{name}-steps.html"
    write_page(trace, path, own)
    return path
