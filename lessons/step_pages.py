"""The project's pages of steps: each of steps.PAGES built from src/ with its patches, by the
debug preset, recorded, and written. The documents' refresher makes the committed ones, in
docs/steps/, again, or checks them.

build() keeps each program's build in a folder of its own, from one run to the next, so that a
page made again rebuilds only what changed; runs of one page at once wait for each other there.
"""

from pathlib import Path

from . import page, processes, steps, trials
from .pictures import NotBuilt
from .project import BUILD, ROOT

BUILDS = BUILD / "steps"
PRESET = "debug"


def build(name, folder=None):
    """The steps.Program of the page of that name, built in folder, BUILDS/NAME unless given.
    Raises NotBuilt if its sources do not build, CouldNotTry if it cannot be built here."""
    page = steps.PAGES[name]
    tree = trials.Tree(folder or BUILDS / name,
                       options=trials.exercise_options(page.exercise) if page.exercise else ())
    tree.sync(page.patches)
    tree.configure(PRESET)
    errors, _ = tree.build(PRESET, targets=[page.target])
    if errors:
        raise NotBuilt(errors[0])
    return program(page, tree.build_folder(PRESET), tree.sources)


def program(page, build_folder, sources):
    """The steps.Program of a page whose target is built in build_folder from sources."""
    if page.test is None:
        return steps.Program([build_folder / page.target], [sources], [sources], None)
    own = [sources, ROOT / ("tests" if page.tests_own else "exercises")]
    command = [build_folder / "tests" / page.target, f"--gtest_filter={page.test}",
               "--gtest_print_time=0", "--gtest_color=no"]
    return steps.Program(command, own, [sources], steps.test_body(page.test))


def page_text(name, folder=None):
    """The page of that name, made of a run of its program built in folder, BUILDS/NAME unless
    given, as the text of its HTML file."""
    folder = Path(folder or BUILDS / name)
    with processes.locked(folder, wait=True):
        built = build(name, folder)
        trace = steps.record(built.command, built.sources, built.start, classes=built.classes)
    trace["title"] = name
    return page.page_text(trace, built.sources, most=page.COMMITTED_MOST)


def make_page(name, path=None, folder=None):
    """Writes the page of that name to path, docs/steps/NAME.html unless given, whole or not at
    all."""
    path = Path(path or steps.DOCS / f"{name}.html")
    path.parent.mkdir(parents=True, exist_ok=True)
    page.write_whole(path, page_text(name, folder))
