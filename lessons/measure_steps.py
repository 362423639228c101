"""Measures the steps against their targets: stackdemo's whole page, built and recorded, in at
most 2 s once its build is warm; a learner's page in at most 4 s after an edit, and draw in at
most 4 s; a step in the browser in at most 10 ms; every committed page at most 1 MB, and a page
of a run that printed 100 MB at most 5 MB. It prints each figure beside its target.

    python3 -m lessons maintain measure-steps
"""

import sys
import tempfile
import time
from pathlib import Path

from . import browser, measure, page, step_pages, steps

TARGETS = {"stackdemo's page, warm": 2.0, "a learner's page after an edit": 4.0,
           "draw after an edit": 4.0, "a step in the browser": 0.010,
           "the largest committed page": 1_000_000,
           "the page of a run that printed 100 MB": 5_000_000}


def timed(function, *arguments):
    began = time.monotonic()
    result = function(*arguments)
    return time.monotonic() - began, result


def page_warm():
    """Seconds to build (nothing to rebuild) and record stackdemo, and write its page."""
    step_pages.build("stackdemo")
    with tempfile.TemporaryDirectory() as scratch:
        seconds, _ = timed(step_pages.make_page, "stackdemo", Path(scratch) / "page.html")
    return seconds


def learner_after_an_edit():
    """Seconds to rebuild a learner's copy of deep-copy's solution after an edit of one file,
    and record and write its page, as exercise_page does."""
    folder = step_pages.BUILDS / "measure-learner"
    built = step_pages.build("deep-copy", folder)
    source = folder / "src" / "stackdemo.cpp"
    began = time.monotonic()
    source.write_text(source.read_text(encoding="utf-8") + "\n// an edit\n", encoding="utf-8")
    step_pages.build("deep-copy", folder)
    steps.exercise_page("deep-copy", folder / "src", built.command[0], folder)
    return time.monotonic() - began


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


def draw_after_an_edit():
    """Seconds to draw deep-copy after an edit of the learner's stackdemo.cpp, once warm."""
    action = measure.draw_after_an_edit()
    action()
    return timed(action)[0]


def measure_all():
    """Each figure by its target's name; a figure that cannot be measured here is None."""
    figures = {"stackdemo's page, warm": page_warm(),
               "a learner's page after an edit": learner_after_an_edit(),
               "draw after an edit": draw_after_an_edit()}
    figures["a step in the browser"] = None if browser.missing() else browser_step()
    figures["the largest committed page"] = max(path.stat().st_size
                                                for path in steps.DOCS.glob("*.html"))
    figures["the page of a run that printed 100 MB"] = printed_100_mb()
    return figures


def main():
    """Prints each figure beside its target, and returns 0; 2 where GDB or Valgrind is
    missing."""
    if steps.missing():
        print(f"measure-steps: {' and '.join(steps.missing())} not found", file=sys.stderr)
        return 2
    for name, figure in measure_all().items():
        target = TARGETS[name]
        shown = "not measured" if figure is None else (
            f"{figure:,.0f} bytes" if target > 1000 else f"{figure:.3f} s")
        mark = "" if figure is None else ("  ok" if figure <= target else "  OVER")
        print(f"{name}: {shown} (target {target:,}){mark}")
    return 0
