#!/usr/bin/env python3
"""Measures how long the pictures of memory take to draw, warm, each the median of several runs
after one that is not counted, and prints the figures as JSON:

  - a run of the debug build's stackdemo to one scene, and to all of its scenes;
  - scripts/exercise.py draw deep-copy, after an edit of the learner's stackdemo.cpp: a copy of
    src/ with deep-copy's solution, in build/measure-pictures/, whose every run rebuilds it and
    draws it beside the solution.

  scripts/measure-pictures.py [RUNS]

The debug build must have been made: cmake --workflow --preset debug. The targets are a scene
in at most 1 s, and draw in at most 5 s; this script measures, and states no verdict of its own
beyond the figures.
"""

import contextlib
import io
import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import exercise  # noqa: E402
import gallery  # noqa: E402
import pictures  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
BINARY = ROOT / "build" / "debug" / "stackdemo"
SCRATCH = ROOT / "build" / "measure-pictures"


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
        pictures.text(scene) + pictures.dot(scene)


def draw_after_an_edit():
    """An action that edits the learner's copy, as a learner would, and draws it."""
    learner = gallery.Tree(ROOT, SCRATCH / "learner")
    learner.sync([ROOT / "exercises" / "deep-copy" / "solution.patch"])
    source = learner.sources / "stackdemo.cpp"
    found = exercise.find("deep-copy")
    edits = iter(range(1, 1000))

    def action():
        with open(source, "a", encoding="utf-8") as text:
            text.write(f"// edit {next(edits)}\n")
        with contextlib.redirect_stdout(io.StringIO()) as said:
            status = exercise.draw_beside(found, learner.sources, SCRATCH / "draw")
        if status != exercise.PASSED or "Your copy crashed" in said.getvalue():
            raise RuntimeError(f"draw did not draw the copy:\n{said.getvalue()}")
    return action


def main(argv):
    if argv in (["--help"], ["-h"]):
        print(__doc__.rstrip("\n"))
        return 0
    if len(argv) > 1 or (argv and not (argv[0].isdigit() and int(argv[0]) > 0)):
        print("usage: scripts/measure-pictures.py [RUNS]", file=sys.stderr)
        return 2
    runs = int(argv[0]) if argv else 5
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


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
