"""Pictures of a lifo's memory: a picture is the trace of a real run, recorded as
lessons.recording records every run, at a scene, a moment that the test itself can observe: the
step just after a statement of its own code, such as "after `target = std::as_const(source);`",
or just before one; never the Nth call of a member, which another right answer may not make.
docs/pictures.md says how to read a picture.
"""

import sys
from pathlib import Path

from . import page, recording, text_picture, trials
from .project import EXERCISES, FAULTS, SOURCES, CouldNotTry
from .recording import missing  # noqa: F401, the pictures' own name

PRESET = "debug"
ORDINALS = {1: "1st", 2: "2nd", 3: "3rd"}


def after(statement, time=1):
    """The scene just after a statement of the test's own code has run, the time-th time."""
    return {"after": statement, "time": time}


def before(statement, time=1):
    """The scene just before a statement of the test's own code runs, the time-th time."""
    return {"before": statement, "time": time}


def title(scene):
    """A scene's heading: "after `stack.push(v);`, the 5th time"."""
    way = "after" if "after" in scene else "before"
    times = "" if scene["time"] == 1 else \
        f", the {ORDINALS.get(scene['time'], str(scene['time']) + 'th')} time"
    return f"{way} `{scene[way]}`{times}"


# The scenes of each run that is drawn, in the order the run meets them: stackdemo's, a fault's
# and the exercises', whose test binary runs the one test of the scenes.
SCENES = {
    "stackdemo": [after("lifo stack(count);"), after("stack.push(v);", 5),
                  after("std::cout << stack.pop() << std::endl;", 2)],
    "shallow-copy": [after("lifo stack = filled;"),
                     after("std::cout << stack.pop() << std::endl;", 2),
                     before("return EXIT_SUCCESS;")],
    "deep-copy": [after("stack copy(original);"), after("original.push(3);")],
    "movable": [after("fill(original, c.elements);"), after("stack moved(std::move(original));")],
    "smart-owner": [after("stack moved(std::move(original));")],
    "assignment": [after("fill(source, {1, 2});"), after("target = std::as_const(source);"),
                   before("const allocation_log destroyed = heap;")],
}

# The one test of an exercise's own that its scenes are drawn from, run by itself: it copies or
# moves a stack, and pops the stack it made first.
TESTS = {
    "deep-copy": "DeepCopyTest.CopiesAreIndependent",
    "movable": "Stacks/MovableCaseTest.BothStacksAreSoundAfterAMove/PartlyFilled",
    "smart-owner": "Stacks/SmartOwnerCaseTest.BothStacksAreSoundAfterAMove/PartlyFilled",
    "assignment": "AssignmentTest.CopyReleasesTheTargetsArrayOnce",
}

# The changes to src/ that each run is made with: none for the program itself, the fault's patch
# for a fault, and an exercise's solution for an exercise. smart-owner's is drawn before its fix,
# with a pop that trusts the count, which is the solution's but for that test: the member-wise
# move that leaves the count behind is the same.
CHANGES = {
    "stackdemo": [],
    "shallow-copy": [FAULTS / "shallow-copy.patch"],
    "deep-copy": [EXERCISES / "deep-copy" / "solution.patch"],
    "movable": [EXERCISES / "movable" / "solution.patch"],
    "smart-owner": [EXERCISES / "smart-owner" / "solution.patch",
                    EXERCISES / "smart-owner" / "broken" / "pop-reads-no-array.patch"],
    "assignment": [EXERCISES / "assignment" / "solution.patch"],
}


def fault_scenes(name):
    """Whether the scenes of that name are drawn from the fault of the gallery of that name."""
    return CHANGES.get(name) == [FAULTS / f"{name}.patch"]


class NotBuilt(CouldNotTry):
    """The sources of a run do not build: the compiler's or the linker's first error."""


def compiled(folder, target, options=(), changes=(), sources=None):
    """The trials.Tree in folder with target built by the debug preset, from a copy of src/
    with changes, or else from the folder sources. Raises NotBuilt, or CouldNotTry."""
    tree = trials.Tree(folder, sources, options)
    if sources is None:
        tree.sync(changes)
    tree.configure(PRESET)
    errors, _ = tree.build(PRESET, targets=[target])
    if errors:
        raise NotBuilt(errors[0])
    return tree


def built(scenes, folder, changes=None, sources=None):
    """The recording.Run that the scenes of that name are drawn from, compiled() in folder,
    with the scenes' own changes unless given."""
    exercise = scenes in TESTS
    target = f"{scenes}_test" if exercise else "stackdemo"
    tree = compiled(folder, target, trials.exercise_options(scenes) if exercise else (),
                    CHANGES[scenes] if changes is None else changes, sources)
    binary = tree.build_folder(PRESET) / ("tests" if exercise else "") / target
    return program_of(scenes, binary, tree.sources)


def program_of(scenes, binary, sources=SOURCES):
    """The recording.Run of the scenes of that name in binary, built from the folder sources."""
    return recording.program(binary, sources, TESTS.get(scenes))


def lines_of(label, sources, cache):
    """The lines of the source that a step names, found among the folders sources as the page
    finds it; [] where there is none."""
    if label not in cache:
        path = page.source_of(label, sources)
        cache[label] = path.read_text(encoding="utf-8", errors="replace").splitlines() \
            if path else []
    return cache[label]


def at_statement(step, statement, sources, cache):
    """Whether a step stands at a line that holds the statement, in the newest frame."""
    lines = lines_of(step["file"], sources, cache) if step.get("file") else []
    line = step.get("line") or 0
    return 0 < line <= len(lines) and lines[line - 1].strip().startswith(statement)


def scene_step(trace, scene, sources, cache):
    """The number of the step of the trace, from 1, that a scene is, or None."""
    key = "after" if "after" in scene else "before"
    seen, pending = 0, None
    for number, step in enumerate(trace["steps"], 1):
        depth = len(step.get("frames", []))
        if pending is not None and step.get("function") is not None:
            same_frame = depth == pending[0] and step["function"] == pending[1]
            if depth < pending[0] or (same_frame and step["line"] != pending[2]):
                seen += 1
                if seen == scene["time"]:
                    return number
                pending = None
        if step.get("function") is not None and at_statement(step, scene[key], sources, cache):
            if key == "before":
                seen += 1
                if seen == scene["time"]:
                    return number
            elif pending is None:
                pending = (depth, step["function"], step["line"])
    return None


def with_moves(objects, steps):
    """The objects of a scene, each that a move ended in steps took from or gave to noted so."""
    notes = {}
    for step in steps:
        for event in step.get("events", []):
            if event.get("kind") == "move-ended" and event.get("from"):
                notes[event["from"]] = f"moved from, into {event['object']}"
                notes[event["object"]] = f"moved to, from {event['from']}"
    return {name: dict(shown, notes=[*shown.get("notes", []), notes[name]])
            if name in notes else shown for name, shown in objects.items()}


def scenes_of(trace, scenes, sources):
    """The pictures of a trace at its scenes: "scenes", each the memory of its step with its
    "title", "where" and "step"; "ended"; "not reached", the titles of the scenes that the run
    never met; "notes", the trace's own."""
    cache, found, missed = {}, [], []
    for scene in scenes:
        number = scene_step(trace, scene, sources, cache)
        if number is None:
            missed.append(title(scene))
            continue
        step = trace["steps"][number - 1]
        found.append(dict(step["memory"], title=title(scene), step=number,
                          objects=with_moves(step["memory"]["objects"],
                                             trace["steps"][:number]),
                          where=f"step {number}, line {step['line']} of {step['file']}"))
    return {"scenes": found, "ended": trace["ended"], "not reached": missed,
            "notes": trace.get("notes", [])}


def draw(runs_and_scenes):
    """The pictures of several runs, each (recording.Run, scenes, whether it is a learner's),
    recorded beside each other. Raises RuntimeError as recording.records() does."""
    traces = recording.records([run._replace(learners=learners)
                                for run, _, learners in runs_and_scenes])
    return [scenes_of(trace, scenes, run.sources)
            for trace, (run, scenes, _) in zip(traces, runs_and_scenes)]


def run(program, scenes):
    """The pictures of one recording.Run at its scenes, as scenes_of() gives them."""
    return draw([(program, scenes, False)])[0]


def run_text(model):
    """The text pictures of a whole run, and how it ended where it did not exit."""
    shown = [text_picture.text(scene, f"{scene['title']} ({scene['where']})")
             for scene in model["scenes"]]
    ended = model["ended"]
    if ended["how"] in ("crashed", "lost", "hung", "refused", "limit"):
        shown.append(f"The run {ended['how']}: {ended['detail']}")
    if model["not reached"]:
        shown.append("Not reached: " + "; ".join(model["not reached"]))
    return "\n\n\n".join(shown)


def main(scenes, binary, sources=None):
    """Prints the text pictures of a run of binary, built from the folder sources, src/ unless
    given, at the scenes of that name, and returns 0; 2 where it cannot draw them, said why."""
    if not Path(binary).is_file():
        print(f"pictures.py: {binary} is no file; build it first, as the debug preset does",
              file=sys.stderr)
        return 2
    lacking = missing()
    if lacking:
        print(f"pictures.py: {' and '.join(lacking)} not found, so no picture is drawn;"
              " scripts/deps.sh debug installs them", file=sys.stderr)
        return 2
    try:
        model = run(program_of(scenes, binary, Path(sources) if sources else SOURCES),
                    SCENES[scenes])
    except RuntimeError as reason:
        print(f"pictures.py: {reason}", file=sys.stderr)
        return 2
    if model["ended"]["how"] == "refused":
        print(f"pictures.py: no picture: {model['ended']['detail']}", file=sys.stderr)
        return 2
    print(run_text(model))
    return 0
