"""The project's pages of steps: each of steps.PAGES built from src/ with its patches, by the
debug preset, recorded, and written. The documents' refresher makes the committed ones, in
docs/steps/, again, or checks them.

build() keeps each program's build in a folder of its own, from one run to the next, so that a
page made again rebuilds only what changed; runs of one page at once wait for each other there.
"""

from pathlib import Path

from . import page, pictures, processes, recording, steps, trials
from .project import BUILD, ROOT

BUILDS = BUILD / "steps"


def build(name, folder=None):
    """The recording.Run of the page of that name, built in folder, BUILDS/NAME unless given.
    Raises NotBuilt if its sources do not build, CouldNotTry if it cannot be built here."""
    shown = steps.PAGES[name]
    options = trials.exercise_options(shown.exercise) if shown.exercise else ()
    tree = pictures.compiled(folder or BUILDS / name, shown.target, options, shown.patches)
    binary = tree.build_folder(pictures.PRESET) / ("tests" if shown.test else "") / shown.target
    tests = ROOT / ("tests" if shown.tests_own else "exercises")
    return recording.program(binary, tree.sources, shown.test, tests)


def page_text(name, folder=None):
    """The page of that name, made of a run of its program built in folder, BUILDS/NAME unless
    given, as the text of its HTML file."""
    folder = Path(folder or BUILDS / name)
    with processes.locked(folder, wait=True):
        built = build(name, folder)
        trace = recording.records([built])[0]
    trace["title"] = name
    return page.page_text(trace, built.sources, most=page.COMMITTED_MOST)


def make_page(name, path=None, folder=None):
    """Writes the page of that name to path, docs/steps/NAME.html unless given, whole or not at
    all."""
    page.write_whole(path or steps.DOCS / f"{name}.html", page_text(name, folder))
