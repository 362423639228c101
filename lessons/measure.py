"""How long the pictures of memory take to draw, and the steps to record and to show, each
figure taken warm and printed beside its target; this measures, and asserts nothing:

  - a scene of the debug build's stackdemo in at most 1 s, and all of its scenes;
  - draw deep-copy after an edit of a learner's copy of src/ with its solution, in
    build/measure/, rebuilt and drawn beside the solution, in at most 4 s;
  - stackdemo's whole page, built and recorded, in at most 2 s once its build is warm, and a
    learner's page after an edit in at most 4 s;
  - a step in the browser in at most 10 ms, where Selenium and Chromium are here;
  - every committed page at most 1 MB, and a page of a run that printed 100 MB at most 5 MB.

Each figure of the pictures is the median of RUNS runs, after one that is not counted. It needs
GDB, Valgrind and the debug build: cmake --workflow --preset debug.
"""

import contextlib
import io
import statistics
import sys
import tempfile
import time
from pathlib import Path

from . import (browser, drawing, exercises, page, pictures, step_pages, steps, text_picture,
               trials)
from .project import BUILD, COULD_NOT_TRY, EXERCISES

BINARY = BUILD / "debug" / "stackdemo"
SCRATCH = BUILD / "measure"


def seconds(action):
    """How long one call of action takes."""
    began = time.perf_counter()
    action()
    return time.perf_counter() - began


def median_time(action, runs=1):
    """The median time of runs calls of action, after one call that is not counted."""
    action()
    return statistics.median(seconds(action) for _ in range(runs))


def draw_scene(stops):
    model = pictures.run(pictures.program_of("stackdemo", BINARY), stops)
    for scene in model["scenes"]:
        text_picture.text(scene, scene["title"]) + drawing.dot(scene)


def draw_after_an_edit():
    """An action that edits the learner's copy, as a learner would, and draws it."""
    learner = trials.Tree(SCRATCH / "learner")
    learner.sync([EXERCISES / "deep-copy" / "solution.patch"])
    source = learner.sources / "stackdemo.cpp"
    found = exercises.find("deep-copy")
    edits = iter(range(1, 1000))

    def action():
        with open(source, "a", encoding="utf-8") as text:
            text.write(f"// edit {next(edits)}\n")
        with contextlib.redirect_stdout(io.StringIO()) as said:
            status = exercises.draw_beside(found, learner.sources, SCRATCH / "draw")
        if status != exercises.PASSED or "Your copy crashed" in said.getvalue():
            raise RuntimeError(f"draw did not draw the copy:\n{said.getvalue()}")
    return action


def page_warm():
    """Seconds to build (nothing to rebuild) and record stackdemo, and write its page."""
    step_pages.build("stackdemo")
    with tempfile.TemporaryDirectory() as scratch:
        return seconds(lambda: step_pages.make_page("stackdemo", Path(scratch) / "page.html"))


def learner_after_an_edit():
    """Seconds to rebuild a learner's copy of deep-copy's solution after an edit, and record it."""
    folder = step_pages.BUILDS / "measure-learner"
    built = step_pages.build("deep-copy", folder)
    source = folder / "src" / "stackdemo.cpp"

    def edited():
        source.write_text(source.read_text(encoding="utf-8") + "\n// an edit\n", encoding="utf-8")
        step_pages.build("deep-copy", folder)
        steps.exercise_page("deep-copy", folder / "src", built.command[0], folder)
    return seconds(edited)


def browser_step():
    """Seconds per step in headless Chromium, over every step of shallow-copy's page."""
    with browser.chromium() as driver:
        driver.get((steps.DOCS / "shallow-copy.html").as_uri())
        count = driver.execute_script("return steps.length")
        milliseconds = driver.execute_script(
            "const began = performance.now(); for (let i = 0; i < steps.length; ++i) show(i);"
            " return performance.now() - began;")
        return milliseconds / 1000 / count


def printed_100_mb():
    """The bytes of the page of a one-step run that printed 100 MB."""
    step = {"file": None, "line": None, "function": None, "frames": [], "events": [],
            "memory": {"frames": [], "objects": {}, "heap": {}, "elsewhere": {}},
            "output": "x" * 99 + "\n", "errors": [], "changed": []}
    trace = {"steps": [dict(step, output=step["output"] * 1_000_000)], "notes": [],
             "ended": {"how": "exited", "detail": "", "status": 0, "summary": None},
             "title": "a run that printed 100 MB"}
    return len(page.page_text(trace, []).encode("utf-8"))


def main(runs):
    """Prints each figure beside its target, "not measured" where it cannot be here, and returns
    0; 2 where a tool or the debug build is missing."""
    lacking = pictures.missing()
    if lacking or not BINARY.exists():
        print(f"measure: needs {' and '.join(lacking) or BINARY}", file=sys.stderr)
        return COULD_NOT_TRY
    scenes = pictures.SCENES["stackdemo"]
    figures = [
        ("a scene of stackdemo", median_time(lambda: draw_scene(scenes[-1:]), runs), 1.0),
        (f"all {len(scenes)} scenes of stackdemo",
         median_time(lambda: draw_scene(scenes), runs), None),
        ("draw after an edit", median_time(draw_after_an_edit(), runs), 4.0),
        ("stackdemo's page, warm", page_warm(), 2.0),
        ("a learner's page after an edit", learner_after_an_edit(), 4.0),
        ("a step in the browser", None if browser.missing() else browser_step(), 0.010),
        ("the largest committed page",
         max(path.stat().st_size for path in steps.DOCS.glob("*.html")), 1_000_000),
        ("the page of a run that printed 100 MB", printed_100_mb(), 5_000_000)]
    for name, figure, target in figures:
        shown = "not measured" if figure is None else (
            f"{figure:,.0f} bytes" if (target or 0) > 1000 else f"{figure:.3f} s")
        verdict = "" if figure is None or target is None else (
            "  ok" if figure <= target else "  OVER")
        print(f"{name}: {shown}{'' if target is None else f' (target {target:,})'}{verdict}")
    return 0
