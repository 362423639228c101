"""The steps of a run: a program run line by line under Valgrind's Memcheck and GDB, each step
with the memory as Memcheck holds it, drawn as one page that works offline.

record() runs a program and returns its trace; write_page() writes a trace as a page;
exercise_page() writes the page of an exercise's scene test built from a learner's copy; the
project's own runs, PAGES, are made by lessons.step_pages. docs/steps.md says how to read a
page.

A trace is deterministic: it names objects and blocks, never addresses, and holds no process
number and no time, so that a page made again is the same page.
"""

import re
from pathlib import Path
from typing import NamedTuple, Optional

from . import pictures, recording
from .page import page_text, write_page  # noqa: F401, the steps' own names
from .recording import missing, record, test_body  # noqa: F401, the steps' own names
from .project import EXERCISES, FAULTS, ROOT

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


def exercise_page(name, sources, binary, folder, test=None, limit=LIMIT):
    """Records a test of the exercise of that name, its scene test EXERCISE_TESTS[name] unless
    given, in binary, its test binary built unoptimised from the learner's copy of src/ in the
    folder sources, and writes its page to folder/NAME-steps.html, or, for another test,
    folder/NAME-TEST-steps.html; returns the page's path. The test's own frames are those of
    sources and of exercises/; the classes drawn are those of sources. Raises RuntimeError as
    record() does; missing() names the tools that it needs and the machine lacks."""
    test = test or EXERCISE_TESTS[name]
    own = [Path(sources), EXERCISES]
    command = [binary, f"--gtest_filter={test}", "--gtest_print_time=0", "--gtest_color=no"]
    trace = record(command, own, test_body(test), limit, classes=[Path(sources)])
    trace["title"] = f"{test} of {name}, your copy"
    scene_test = test == EXERCISE_TESTS.get(name)
    slug = "" if scene_test else "-" + re.sub(r"[^A-Za-z0-9]+", "-", test).strip("-")
    path = Path(folder) / f"{name}{slug}-steps.html"
    write_page(trace, path, own)
    return path
