#!/usr/bin/env python3
"""Measures how long the pictures of memory take to draw, warm: a run of the debug build's
stackdemo to one scene, and to all of its scenes, each the median of several runs after one
that is not counted, and prints the figures as JSON.

  scripts/measure-pictures.py [RUNS]

The debug build must have been made: cmake --workflow --preset debug. The target is a scene in
at most 1 s; this script measures, and states no verdict of its own beyond the figures.
"""

import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pictures  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
BINARY = ROOT / "build" / "debug" / "stackdemo"


def seconds(stops, runs):
    """The median time of runs draws of the stops, after one draw that is not counted."""
    pictures.run(BINARY, stops)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        model = pictures.run(BINARY, stops)
        [pictures.text(scene) + pictures.dot(scene) for scene in model["scenes"]]
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main(argv):
    runs = int(argv[0]) if argv else 5
    lacking = pictures.missing()
    if lacking or not BINARY.exists():
        print(f"measure-pictures.py: needs {' and '.join(lacking) or BINARY}", file=sys.stderr)
        return 2
    scenes = pictures.SCENES["stackdemo"]
    figures = {"runs": runs,
               "one scene, seconds": round(seconds(scenes[-1:], runs), 3),
               f"all {len(scenes)} scenes of stackdemo, seconds": round(seconds(scenes, runs), 3)}
    print(json.dumps(figures, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
