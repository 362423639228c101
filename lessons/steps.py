"""The steps of a run, recorded under Valgrind's Memcheck and GDB, drawn as one page that works
offline: record() records a trace, write_page() writes it as a page, and exercise_page() writes
the page of a test of a learner's copy. The project's own runs, PAGES, are made by
lessons.step_pages. docs/steps.md says how to read a page.
"""

import re
from pathlib import Path
from typing import NamedTuple, Optional

from . import pictures, recording
from .page import write_page
from .recording import missing, record  # noqa: F401, the steps' own names
from .project import FAULTS, ROOT

DOCS = ROOT / "docs" / "steps"


class Page(NamedTuple):
    """One of the project's runs that a page is made of: the patches applied to src/, the
    target built, and, for a test binary, the one test run, the exercise whose build it is and
    whether tests/ holds the test."""
    patches: tuple = ()
    target: str = "stackdemo"
    test: Optional[str] = None
    exercise: Optional[str] = None
    tests_own: bool = False


def fault(name):
    return (FAULTS / f"{name}.patch",)


SCRIPT_TEST = "Scripts/LifoScriptTest.PopsReturnTheExpectedValues/"
# The exercises' scene tests are run with the changes of their pictures.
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
       for name, test in pictures.TESTS.items()},
}
# The pages committed in docs/steps/.
COMMITTED = list(PAGES)


def exercise_page(name, sources, binary, folder, test=None):
    """Records a test of the exercise of that name, its scene test unless given, in binary,
    built from the learner's copy of src/ in the folder sources, and writes its page, returning
    its path: folder/NAME-steps.html, or NAME-TEST-steps.html for another test. Raises
    RuntimeError as record() does."""
    scene_test = pictures.TESTS.get(name)
    test = test or scene_test
    run = recording.program(binary, sources, test)
    trace = recording.records([run])[0]
    trace["title"] = f"{test} of {name}, your copy"
    slug = "" if test == scene_test else "-" + re.sub(r"[^A-Za-z0-9]+", "-", test).strip("-")
    path = Path(folder) / f"{name}{slug}-steps.html"
    write_page(trace, path, run.sources)
    return path
