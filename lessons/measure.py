"""How long the pictures of memory take to draw, warm, each the median of several runs after one
that is not counted, printed as JSON:

  - a run of the debug build's stackdemo to one scene, and to all of its scenes;
  - draw deep-copy, after an edit of the learner's stackdemo.cpp: a copy of src/ with deep-copy's
    solution, in build/measure-pictures/, whose every run rebuilds it and draws it beside the
    solution.

The debug build must have been made: cmake --workflow --preset debug. The targets are a scene
in at most 1 s, and draw in at most 5 s; this measures, and states no verdict of its own beyond
the figures.
"""

import contextlib
import io
import json
import statistics
import sys
import time

from . import drawing, exercises, pictures, trials
from .project import BUILD, EXERCISES

BINARY = BUILD / "debug" / "stackdemo"
SCRATCH = BUILD / "measure-pictures"


def median_time(action, runs):
    """The median time of runs calls of action, after one call that is not counted."""
    action()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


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


def main(runs):
    """Measures, prints the figures, and returns 0; 2 where a tool or the build is missing."""
    lacking = pictures.missing()
    if lacking or not BINARY.exists():
        print(f"measure-pictures.py: needs {' and '.join(lacking) or BINARY}", file=sys.stderr)
        return 2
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
