#!/usr/bin/env python3
"""Pictures of a lifo's memory, drawn from a real run of a program built without optimisation.

  scripts/pictures.py SCENES BINARY [SOURCES]
                          runs BINARY under Valgrind's Memcheck and GDB, stops it at each
                          stop of the scenes SCENES (stackdemo, shallow-copy, or an exercise's:
                          deep-copy, movable, smart-owner), and prints the text picture of
                          each; SOURCES is the folder of the sources it was built from, the
                          project's src/ unless given. For an exercise's scenes, BINARY is its
                          test binary of the debug build, which runs the one test of the scenes

gdb/lifo_pictures.py, run inside GDB, reads the model; this module runs it, and draws the model
as a text picture (text()) and as Graphviz DOT (dot()), which svg() renders with a stamp of the
DOT it came from. docs/pictures.md says how to read a picture. Without GDB or Valgrind there is
no model, and missing() says which is missing; without Graphviz there is DOT but no SVG.
"""

import contextlib
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gallery  # noqa: E402  (the engine that builds a copy of src/ with a change)

ROOT = Path(__file__).resolve().parent.parent
SCRIPT = ROOT / "gdb" / "lifo_pictures.py"
EXERCISES = ROOT / "exercises"
PRESET = "debug"
# How long one run, under Memcheck and GDB, may take before it is ended.
DEADLINE_SECONDS = 60
# Memcheck's options beside those of its GDB server, each of which makes a run quicker, as
# scripts/measure-pictures.py measures, and none of which changes a byte's validity. At its exit,
# a run releases nothing that the C and C++ libraries hold: no scene is drawn then. Memcheck's
# log, which no picture reads, names no inlined function, so their debug information is not read.
MEMCHECK_OPTIONS = ["--run-libc-freeres=no", "--run-cxx-freeres=no", "--read-inline-info=no"]


def stop(scene, function, condition=None, hit=1):
    """A named stop: the scene's title, where the run stops, and which time."""
    return {"scene": scene, "function": function, "condition": condition, "hit": hit}


# The scenes of each run that is drawn, in the order the run meets them.
SCENES = {
    "stackdemo": [
        stop("after the constructor", "lifo::push", "m_top == 0"),
        stop("after the pushes", "lifo::pop", "m_top == 5"),
        stop("after two pops", "lifo::pop", "m_top == 3"),
    ],
    "shallow-copy": [
        stop("after the copy", "lifo::pop", "m_top == 5"),
        stop("after two pops on one of the two stacks", "lifo::pop", "m_top == 3"),
        stop("at the first destructor", "lifo::~lifo"),
        stop("at the second delete[]", "lifo::~lifo", hit=2),
    ],
    "deep-copy": [
        stop("after the copy", "lifo::pop", "m_top == 2"),
        stop("after each changed", "lifo::pop", "m_top == 3"),
    ],
    "movable": [
        stop("before the move", "lifo::lifo(lifo&&)"),
        stop("after the move", "lifo::pop", "m_top == 3"),
    ],
    "smart-owner": [
        stop("after the member-wise move", "lifo::pop", "m_top == 3"),
    ],
}

# The one test of an exercise's own that its scenes are drawn from, run by itself: it copies or
# moves a stack, and pops the stack it made first.
TESTS = {
    "deep-copy": "DeepCopyTest.CopiesAreIndependent",
    "movable": "Stacks/MovableCaseTest.BothStacksAreSoundAfterAMove/PartlyFilled",
    "smart-owner": "Stacks/SmartOwnerCaseTest.BothStacksAreSoundAfterAMove/PartlyFilled",
}

# The marks of a cell, by its state, and what each means.
LEGEND = {
    "unset": "?    never written: Memcheck holds its bytes undefined",
    "popped": "(v)  popped: written, and above the count of every stack that points here",
    "masked": "#    freed, and changed since the array was last seen live",
}


# The changes to src/ that each run is made with: none for the program itself, the fault's patch
# for a fault, and an exercise's solution for an exercise. smart-owner's is drawn before its fix,
# with a pop that trusts the count, which is the solution's but for that test: the member-wise
# move that leaves the count behind is the same.
CHANGES = {
    "stackdemo": [],
    "shallow-copy": [ROOT / "faults" / "shallow-copy.patch"],
    "deep-copy": [EXERCISES / "deep-copy" / "solution.patch"],
    "movable": [EXERCISES / "movable" / "solution.patch"],
    "smart-owner": [EXERCISES / "smart-owner" / "solution.patch",
                    EXERCISES / "smart-owner" / "broken" / "pop-reads-no-array.patch"],
}


class NotBuilt(gallery.CouldNotTry):
    """The sources of a run do not build: the compiler's or the linker's first error."""


def fault_scenes(name):
    """Whether the scenes of that name are drawn from the fault of the gallery of that name."""
    return CHANGES.get(name) == [ROOT / "faults" / f"{name}.patch"]


def built(scenes, folder, changes=None, sources=None):
    """The program that the scenes of that name are drawn from, built by the debug preset in
    folder: stackdemo, or an exercise's test binary, which runs the one test of its scenes. It is
    built of a copy of src/ in folder with changes, the scenes' own unless given, or else of the
    folder sources, as it is. Returns the command that runs it and the folders of its sources.
    Raises NotBuilt if the sources do not build, gallery.CouldNotTry if it cannot be tried."""
    exercise = scenes in TESTS
    tree = gallery.Tree(ROOT, folder, sources, gallery.exercise_options(scenes) if exercise
                        else [])
    if sources is None:
        tree.sync(CHANGES[scenes] if changes is None else changes)
    tree.configure(PRESET)
    build = tree.build_folder(PRESET)
    program = f"{scenes}_test" if exercise else "stackdemo"
    errors, _ = tree.build(PRESET, targets=[program])
    if errors:
        raise NotBuilt(errors[0])
    if exercise:
        # The test's own frames are those of exercises/, which holds its test.cpp and checks.
        return ([build / "tests" / program, f"--gtest_filter={TESTS[scenes]}"],
                [tree.sources, EXERCISES])
    return [build / program], tree.sources


def missing():
    """The tools that a run needs and this machine lacks, by name."""
    return [tool for tool in ("gdb", "valgrind", "vgdb") if shutil.which(tool) is None]


def run(command, stops, sources=ROOT / "src"):
    """The model of a run of command, a program or a list of a program and its arguments, at the
    stops given, in a program whose own sources are in sources, a folder or a list of folders: a
    dict of "scenes", "ended", which says how the run ended ("stopped" after its last scene,
    "exited" before it, "crashed", or "lost", each with its "detail"), and "not reached", the
    titles of the stops that the run never met. Raises RuntimeError if GDB fails, or if the run
    takes longer than DEADLINE_SECONDS."""
    return runs([(command, stops, sources)])[0]


def runs(requests):
    """The models of several runs, each (command, stops, sources) as run() takes them, made
    beside each other, in the order of the requests. Every process that they started has ended
    when it returns or raises."""
    with contextlib.ExitStack() as stack:
        started = []
        try:
            for command, stops, sources in requests:
                folder = Path(stack.enter_context(
                    tempfile.TemporaryDirectory(prefix="lifo-pictures-")))
                started.append(start(command, stops, sources, folder))
            deadline = time.monotonic() + DEADLINE_SECONDS
            for command, memcheck, debugger, _ in started:
                try:
                    debugger.wait(timeout=max(0, deadline - time.monotonic()))
                    memcheck.wait(timeout=max(0, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    raise RuntimeError(f"the run of {command[0]} took longer than"
                                       f" {DEADLINE_SECONDS} s, and was ended") from None
        finally:
            for _, memcheck, debugger, _ in started:
                for process in (debugger, memcheck):
                    if process.poll() is None:
                        os.killpg(process.pid, signal.SIGKILL)
                        process.wait()
        models = []
        for command, _, _, model in started:
            if not model.exists():
                said = (model.parent / "gdb.log").read_text(encoding="utf-8", errors="replace")
                raise RuntimeError(f"GDB made no model of {command[0]}:\n{said.rstrip()}")
            models.append(json.loads(model.read_text(encoding="utf-8")))
        return models


def start(command, stops, sources, folder):
    """Starts a run under Memcheck, and GDB on it, with their files in folder: returns the
    command, Memcheck's process, GDB's, and the file that GDB writes the model to."""
    command = [str(part) for part in (command if isinstance(command, list) else [command])]
    request, model, prefix = folder / "request.json", folder / "model.json", folder / "vgdb"
    own = [sources] if isinstance(sources, (str, os.PathLike)) else sources
    request.write_text(json.dumps({"sources": [str(Path(path).resolve()) for path in own],
                                   "output": str(model), "stops": stops}), encoding="utf-8")
    memcheck = subprocess.Popen(
        ["valgrind", *MEMCHECK_OPTIONS, "--vgdb=yes", "--vgdb-error=0", f"--vgdb-prefix={prefix}",
         f"--log-file={folder / 'memcheck.log'}", *command],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    # GDB never interrupts the program while it runs, so vgdb need never force Memcheck's GDB
    # server to answer, which it would do after waiting 100 ms for it, as at GDB's kill.
    relay = shlex.join(["vgdb", "--max-invoke-ms=0", f"--vgdb-prefix={prefix}",
                        f"--pid={memcheck.pid}"])
    # GDB's output goes to a file, read only if it makes no model, which no full pipe can block.
    with open(folder / "gdb.log", "w", encoding="utf-8") as log:
        debugger = subprocess.Popen(
            ["gdb", "-batch", "-nx", "-iex", "set auto-load python-scripts off",
             "-iex", "set sysroot /", "-ex", f"target remote | {relay}", "-x", str(SCRIPT),
             command[0]],
            env=dict(os.environ, LIFO_PICTURES_REQUEST=str(request)), stdin=subprocess.DEVNULL,
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    return command, memcheck, debugger, model


def owners(scene, block):
    """The objects of a scene that point at a block, by name."""
    return [name for name, shown in scene["objects"].items() if shown["m_storage"] == block]


def top(scene, block):
    """The highest count of the stacks that point at a block, or None if none is known."""
    counts = [int(scene["objects"][name]["m_top"]) for name in owners(scene, block)
              if scene["objects"][name]["m_top"] != "?"]
    return max(counts) if counts else None


def marks(scene, block):
    """Each cell of a block as it is drawn: (text, state), state being "live", "popped",
    "unset" or "masked"."""
    shown = scene["heap"][block]
    count = top(scene, block)
    drawn = []
    for index, cell in enumerate(shown["cells"]):
        if cell["state"] in ("unset", "masked"):
            drawn.append((cell["value"], cell["state"]))
        elif count is not None and index >= count:
            drawn.append((f"({cell['value']})", "popped"))
        else:
            drawn.append((cell["value"], "live"))
    return drawn


def text(scene):
    """The text picture of one scene, for the terminal and for Markdown."""
    lines = [f"{scene['title']} ({scene['where']})", "", "stack"]
    for frame in scene["frames"]:
        lines.append(f"  {frame['function']}")
        for name in frame["objects"]:
            shown = scene["objects"][name]
            lines.append(f"    {name} {shown['variable']} : lifo")
            for member in ("max_size", "m_top", "m_storage"):
                lines.append(f"      {member:<9} = {shown[member]}")
        if "this" in frame:
            lines.append(f"    this = {frame['this']}")
    lines += ["", "heap"]
    used = set()
    for block, shown in scene["heap"].items():
        freed = ", freed" if shown["freed"] else ""
        lines.append(f"  {block} : {shown['type']}[{shown['length']}]{freed}")
        drawn = marks(scene, block)
        used.update(state for _, state in drawn)
        width = max([3] + [len(value) + 2 for value, _ in drawn])
        lines.append("    " + "".join(f"[{index}]".center(width + 1)
                                      for index in range(len(drawn))).rstrip())
        lines.append("    |" + "".join(value.center(width) + "|" for value, _ in drawn))
        for name in owners(scene, block):
            count = scene["objects"][name]["m_top"]
            if count != "?":
                column = 5 + min(int(count), len(drawn)) * (width + 1) + width // 2
                lines.append(" " * column + f"^ m_top of {name}")
    if not scene["heap"]:
        lines.append("  (nothing that a lifo points to)")
    legend = [LEGEND[state] for state in LEGEND if state in used]
    if legend:
        lines += [""] + legend
    return "\n".join(lines)


def run_text(model):
    """The text pictures of a whole run, and how it ended where it did not exit."""
    pictures = [text(scene) for scene in model["scenes"]]
    if model["ended"]["how"] in ("crashed", "lost"):
        pictures.append(f"The run {model['ended']['how']}: {model['ended']['detail']}")
    if model["not reached"]:
        pictures.append("Not reached: " + "; ".join(model["not reached"]))
    return "\n\n\n".join(pictures)


def slug(title):
    """A scene's title as a part of a file's name: "after two pops" is after-two-pops."""
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")


def escaped(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def dot(scene):
    """The Graphviz DOT of one scene: the stack's frames on the left, the heap on the right, an
    arrow from inside each pointer's cell to the block it points at."""
    out = ["digraph memory {", "  rankdir=LR;", "  newrank=true;",
           '  node [shape=plaintext, fontname="monospace", fontsize=11];',
           '  graph [fontname="sans-serif", fontsize=12];',
           f'  label="{escaped(scene["title"])}\\n{escaped(scene["where"])}"; labelloc=t;',
           "  subgraph cluster_stack {", '    label="stack"; style=rounded;']
    edges = []
    for number, frame in enumerate(scene["frames"]):
        out.append(f"    subgraph cluster_frame{number} {{")
        out.append(f'      label="{escaped(frame["function"])}"; style=dashed;')
        rows = []
        for name in frame["objects"]:
            shown = scene["objects"][name]
            rows.append(f'<tr><td colspan="2" bgcolor="#dde8f4"><b>{name}</b> '
                        f'{escaped(shown["variable"])} : lifo</td></tr>')
            for member in ("max_size", "m_top", "m_storage"):
                value = shown[member]
                port = f' port="{name}"' if member == "m_storage" else ""
                rows.append(f'<tr><td align="left">{member}</td>'
                            f'<td{port}>{escaped(value)}</td></tr>')
                if member == "m_storage" and value in scene["heap"]:
                    edges.append(f"  frame{number}:{name}:c -> {value}:first:w;")
        if "this" in frame:
            rows.append(f'<tr><td align="left">this</td><td port="this">'
                        f'{frame["this"]}</td></tr>')
        if not rows:
            rows.append('<tr><td border="0"> </td></tr>')
        out.append(f'      frame{number} [label=<<table border="0" cellborder="1" '
                   f'cellspacing="0" cellpadding="4">{"".join(rows)}</table>>];')
        out.append("    }")
    out += ["  }", "  subgraph cluster_heap {", '    label="heap"; style=rounded;']
    for block, shown in scene["heap"].items():
        drawn = marks(scene, block)
        colour = ' color="#b03030"' if shown["freed"] else ""
        freed = ", freed" if shown["freed"] else ""
        indices = "".join(f'<td border="0"><font point-size="9">{index}</font></td>'
                          for index in range(len(drawn)))
        cells = "".join(f'<td width="28"{cell_style(state, shown["freed"])}'
                        f'{port_of(index)}>{cell_text(value, shown)}</td>'
                        for index, (value, state) in enumerate(drawn))
        counts = []
        for name in owners(scene, block):
            count = scene["objects"][name]["m_top"]
            if count != "?":
                counts.append((min(int(count), len(drawn)), name))
        # A count's marker starts under its index and spans the rest of the row, so that its
        # words widen no cell.
        marker_rows = ""
        for column, name in counts:
            marker_rows += ("<tr>" + '<td border="0"></td>' * column +
                            f'<td border="0" colspan="{len(drawn) + 1 - column}" align="left">'
                            f"&#9650; m_top of {name}</td></tr>")
        out.append(f'    {block} [label=<<table border="0" cellborder="1" cellspacing="0" '
                   f'cellpadding="4"{colour}>'
                   f'<tr><td border="0" colspan="{len(drawn) + 1}" align="left"><b>{block}</b> '
                   f'{shown["type"]}[{shown["length"]}]{freed}</td></tr>'
                   f'<tr>{indices}<td border="0"></td></tr><tr>{cells}<td border="0"></td></tr>'
                   f"{marker_rows}</table>>];")
    out.append("  }")
    out += edges
    out.append("}")
    return "\n".join(out) + "\n"


def port_of(index):
    """The port of an array's first cell, where the arrows of its pointers end."""
    return ' port="first"' if index == 0 else ""


def cell_style(state, freed):
    fill = {"unset": "#eeeeee", "popped": "#fff3c4", "masked": "#cccccc"}.get(state)
    style = f' bgcolor="{fill}"' if fill else ""
    return style + (' color="#b03030"' if freed else "")


def cell_text(value, shown):
    """A cell's text; a freed block's values are struck through."""
    return f"<s>{escaped(value)}</s>" if shown["freed"] and value not in ("?", "#") else \
        escaped(value)


STAMP = re.compile(r"<!-- made by scripts/pictures\.py from DOT of sha256 ([0-9a-f]{64}) -->")


def stamp_of(dot_text):
    return hashlib.sha256(dot_text.encode("utf-8")).hexdigest()


def stamped(svg_text):
    """The hash of the DOT that an SVG was made from, as its stamp says, or None."""
    found = STAMP.search(svg_text)
    return found[1] if found else None


def svg(dot_text):
    """The SVG that Graphviz's dot renders from DOT, stamped with the DOT's hash after its XML
    declaration; None if there is no dot."""
    if shutil.which("dot") is None:
        return None
    rendered = subprocess.run(["dot", "-Tsvg"], input=dot_text, capture_output=True, text=True,
                              check=True).stdout
    declaration, newline, rest = rendered.partition("\n")
    comment = f"<!-- made by scripts/pictures.py from DOT of sha256 {stamp_of(dot_text)} -->"
    return f"{declaration}{newline}{comment}\n{rest}"


def main(argv):
    if argv in (["--help"], ["-h"]):
        print(__doc__.rstrip("\n"))
        return 0
    if len(argv) not in (2, 3) or argv[0] not in SCENES:
        print(__doc__.rstrip("\n"), file=sys.stderr)
        return 2
    if not Path(argv[1]).is_file():
        print(f"pictures.py: {argv[1]} is no file; build it first, as the debug preset does",
              file=sys.stderr)
        return 2
    lacking = missing()
    if lacking:
        print(f"pictures.py: {' and '.join(lacking)} not found, so no picture is drawn;"
              " scripts/deps.sh debug installs them", file=sys.stderr)
        return 2
    sources = Path(argv[2]) if len(argv) == 3 else ROOT / "src"
    command = [argv[1]]
    if argv[0] in TESTS:
        command.append(f"--gtest_filter={TESTS[argv[0]]}")
        sources = [sources, EXERCISES]
    try:
        model = run(command, SCENES[argv[0]], sources)
    except RuntimeError as reason:
        print(f"pictures.py: {reason}", file=sys.stderr)
        return 2
    print(run_text(model))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
