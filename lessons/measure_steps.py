"""Measures the steps against their targets: stackdemo's whole page, built and recorded, in at
most 10 s once its build is warm; a learner's page in at most 15 s after an edit; a step in the
browser in at most 50 ms; a page of at most 1 MB. It prints each figure beside its target.

    python3 -m lessons maintain measure-steps
"""

import sys
import tempfile
import time
from pathlib import Path

from . import browser, step_pages, steps

TARGETS = {"stackdemo's page, warm": 10.0, "a learner's page after an edit": 15.0,
           "a step in the browser": 0.050, "the largest committed page": 1_000_000}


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


def measure():
    """Each figure by its target's name; a figure that cannot be measured here is None."""
    figures = {"stackdemo's page, warm": page_warm(),
               "a learner's page after an edit": learner_after_an_edit()}
    figures["a step in the browser"] = None if browser.missing() else browser_step()
    figures["the largest committed page"] = max(path.stat().st_size
                                                for path in steps.DOCS.glob("*.html"))
    return figures


def main():
    """Prints each figure beside its target, and returns 0; 2 where GDB or Valgrind is
    missing."""
    if steps.missing():
        print(f"measure-steps: {' and '.join(steps.missing())} not found", file=sys.stderr)
        return 2
    for name, figure in measure().items():
        target = TARGETS[name]
        shown = "not measured" if figure is None else (
            f"{figure:,.0f} bytes" if target > 1000 else f"{figure:.3f} s")
        mark = "" if figure is None else ("  ok" if figure <= target else "  OVER")
        print(f"{name}: {shown} (target {target:,}){mark}")
    return 0
