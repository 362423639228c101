"""How long the tools take, each figure taken warm; this measures, and asserts nothing.

measure-pictures prints as JSON the median of RUNS runs, after one that is not counted, of:

  - a run of the debug build's stackdemo to one scene, and to all of its scenes;
  - draw deep-copy, after an edit of the learner's stackdemo.cpp: a copy of src/ with deep-copy's
    solution, in build/measure-pictures/, whose every run rebuilds it and draws it beside the
    solution.

The debug build must have been made: cmake --workflow --preset debug. The targets are a scene
in at most 1 s, and draw in at most 5 s.

measure-steps prints each figure of the steps beside its target: stackdemo's whole page, built
and recorded, in at most 2 s once its build is warm; a learner's page in at most 4 s after an
edit, and draw in at most 4 s; a step in the browser in at most 10 ms; every committed page at
most 1 MB, and a page of a run that printed 100 MB at most 5 MB.
"""

import contextlib
import io
import json
import statistics
import sys
import tempfile
import time
from pathlib import Path

from . import browser, drawing, exercises, page, pictures, step_pages, steps, trials
from .project import BUILD, COULD_NOT_TRY, EXERCISES

BINARY = BUILD / "debug" / "stackdemo"
SCRATCH = BUILD / "measure-pictures"
TARGETS = {"stackdemo's page, warm": 2.0, "a learner's page after an edit": 4.0,
           "draw after an edit": 4.0, "a step in the browser": 0.010,
           "the largest committed page": 1_000_000,
           "the page of a run that printed 100 MB": 5_000_000}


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
    model = pictures.run(BINARY, stops)
    for scene in model["scenes"]:
        drawing.text(scene) + drawing.dot(scene)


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


def measure_pictures(runs):
    """Prints the figures of the pictures, and returns 0; 2 where a tool or the build is
    missing."""
    lacking = pictures.missing()
    if lacking or not BINARY.exists():
        print(f"measure-pictures: needs {' and '.join(lacking) or BINARY}", file=sys.stderr)
        return COULD_NOT_TRY
    scenes = pictures.SCENES["stackdemo"]
    figures = {
        "runs": runs,
        "one scene, seconds": round(median_time(lambda: draw_scene(scenes[-1:]), runs), 3),
        f"all {len(scenes)} scenes of stackdemo, seconds": round(
            median_time(lambda: draw_scene(scenes), runs), 3),
        "draw deep-copy after an edit, seconds": round(
            median_time(draw_after_an_edit(), runs), 3),
    }
    print(json.dumps(figures, indent=1))
    return 0


def page_warm():
    """Seconds to build (nothing to rebuild) and record stackdemo, and write its page."""
    step_pages.build("stackdemo")
    with tempfile.TemporaryDirectory() as scratch:
        return seconds(lambda: step_pages.make_page("stackdemo", Path(scratch) / "page.html"))


def learner_after_an_edit():
    """Seconds to rebuild a learner's copy of deep-copy's solution after an edit of one file,
    and record and write its page, as exercise_page does."""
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


def measure_steps():
    """Prints each figure of the steps beside its target, "not measured" where it cannot be
    here, and returns 0; 2 where GDB or Valgrind is missing."""
    if steps.missing():
        print(f"measure-steps: {' and '.join(steps.missing())} not found", file=sys.stderr)
        return COULD_NOT_TRY
    figures = {"stackdemo's page, warm": page_warm(),
               "a learner's page after an edit": learner_after_an_edit(),
               "draw after an edit": median_time(draw_after_an_edit()),
               "a step in the browser": None if browser.missing() else browser_step(),
               "the largest committed page": max(path.stat().st_size
                                                 for path in steps.DOCS.glob("*.html")),
               "the page of a run that printed 100 MB": printed_100_mb()}
    for name, figure in figures.items():
        target = TARGETS[name]
        shown = "not measured" if figure is None else (
            f"{figure:,.0f} bytes" if target > 1000 else f"{figure:.3f} s")
        mark = "" if figure is None else ("  ok" if figure <= target else "  OVER")
        print(f"{name}: {shown} (target {target:,}){mark}")
    return 0
