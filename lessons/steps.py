"""The steps of a run: a program run line by line under Valgrind's Memcheck and GDB, each step
with the memory as Memcheck holds it, drawn as one page that works offline.

record() runs a program and returns its trace; write_page() writes a trace as a page;
exercise_page() writes the page of an exercise's scene test built from a learner's copy; the
project's own runs, PAGES, are made by lessons.step_pages. docs/steps.md says how to read a
page.

A trace is deterministic: it names objects and blocks, never addresses, and holds no process
number and no time, so that a page made again is the same page.
"""

import json
import os
import re
from pathlib import Path
from typing import NamedTuple, Optional

from . import pictures, recording
from .recording import missing, record, test_body  # noqa: F401, the steps' own names
from .project import EXERCISES, FAULTS, ROOT

TEMPLATE = Path(__file__).resolve().parent / "page"
DOCS = ROOT / "docs" / "steps"
LIMIT = recording.LIMIT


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
