"""The page of a run's steps: one self-contained HTML file, its template, style and script
beside this module, with the trace inline, that works opened from disk with no network;
docs/steps.md says how to read one. Python writes every word of the page, and its script shows
them and draws the boxes. The page is inert whatever the program wrote, and at most MOST bytes.
"""

import html
import json
import os
import re
import tempfile
from pathlib import Path

from .. import text_picture, words
from ..project import ROOT
from .bounds import MOST, OUTPUT_SHOWN, failure_step, kept_output, kept_source

TEMPLATE = Path(__file__).resolve().parent
# The most bytes of a page committed in docs/steps/.
COMMITTED_MOST = 1_000_000
# What a page keeps of a run at first, in characters: its output, and each source; a page that
# is still too large keeps a quarter of each, then fewer steps.
OUTPUT_MOST = 400_000
SOURCE_MOST = 200_000
TITLE_MOST = 200
# How a memory names its parts: its objects and blocks each by name, its frames and what lies
# elsewhere whole.
PARTS = {"objects": True, "heap": True, "frames": False, "elsewhere": False}


def source_of(label, sources):
    """The file in one of the folders sources that a step's label names, by its path from the
    root, else by its name in the folder; or None. A path that this locale cannot encode is no
    file, as a folder named beyond ASCII is in a C locale, where only the folder's own name, as
    the system gave it, reaches it."""
    for folder in (Path(folder).resolve() for folder in sources):
        first, _, rest = label.partition("/")
        for path in [ROOT / label] + ([folder / rest] if first == folder.name else []) + [
                folder / Path(label).name]:
            try:
                path = path.resolve()
                if folder in path.parents and path.is_file():
                    return path
            except ValueError:
                continue
    return None


def labels_of(trace):
    """The files of the steps and of their errors' own frames, in the order the run meets them."""
    found = {}
    for step in trace["steps"]:
        found[step.get("file")] = True
        for error in step.get("errors") or []:
            for frame in [*error.get("stack", []),
                          *(each for aux in error.get("aux", []) for each in aux.get("stack", []))]:
                if frame.get("own"):
                    found[frame.get("file")] = True
    return [label for label in found if label]


def place(step):
    """Where a step stands, in words."""
    where = f"line {step.get('line')} of {step.get('file')}" if step.get("file") else ""
    if step.get("function"):
        return f"{where}, in {step['function']}"
    return f"the run is over, after {where}" if where else "the run is over"


def mark(step, errors, files):
    """What a step shows of its sources, where not just its own line: the file and the line
    that raised its first error in a file of the page, with the step's line if it is in it; or
    the words that say its file is not in the page."""
    for error in errors:
        frame = words.raising(error)
        if frame and frame.get("file") in files:
            same = frame["file"] == step.get("file")
            return {"file": frame["file"], "line": step.get("line") if same else None,
                    "raised": frame.get("line")}
    if step.get("file") and step["file"] not in files:
        return {"absent": f"({step['file']} is not in the page)"}
    return None


def code_of(files):
    """The text of a line of the files that the page holds, stripped, for an error's frames."""
    split = {label: text.splitlines() for label, text in files.items()}

    def code(label, line):
        lines = split.get(label, [])
        return lines[line - 1].strip() if isinstance(line, int) and 0 < line <= len(lines) else ""
    return code


class Held:
    """What a page holds once, each at its index, as most of a step is as at the step before."""

    def __init__(self):
        self.values, self.known = [], {}

    def index(self, key, make):
        """The index of the value of key, make() when key is first met."""
        if key not in self.known:
            self.known[key] = len(self.values)
            self.values.append(make())
        return self.known[key]

    def part(self, value):
        """The index of value, held once whatever it is a part of."""
        return self.index(json.dumps(value, sort_keys=True), lambda: value)

    def held(self, shown, keys):
        """shown, a dict, with the value of each of keys as its part's index, or, where keys
        says True, each of its values by name."""
        return dict(shown, **{key: {name: self.part(value) for name, value in shown[key].items()}
                              if by_name else self.part(shown[key])
                              for key, by_name in keys.items() if key in shown})


def whole(held, parts, keys):
    """A memory, or its boxes, as Held.held() gave it, whole again."""
    return dict(held, **{key: {name: parts[index] for name, index in held[key].items()}
                         if by_name else parts[held[key]]
                         for key, by_name in keys.items() if key in held})


def shown_data(trace, texts, steps, output_most, source_most, most=MOST):
    """The page's data: each step with its words, each memory, picture and error once, the
    sources, and what was cut to keep it small."""
    notes = list(trace.get("notes", []))
    files, cuts = {}, {}
    for label, text in texts.items():
        files[label], cut = kept_source(label, text, source_most)
        if cut:
            notes.append(cut)
            cuts[label] = cut
    outputs, cut = kept_output([step.get("output") or "" for step in steps], output_most)
    notes += [cut] if cut else []
    if len(steps) < len(trace["steps"]):
        notes.append(f"the page holds the first {len(steps)} of the {len(trace['steps'])} steps"
                     f" recorded, to stay within {most:,} bytes")
    code = code_of(files)
    parts, memories, boxes, pictures, said = Held(), Held(), Held(), Held(), Held()
    shown = []
    for step, output in zip(steps, outputs):
        memory, changed = step.get("memory", {}), step.get("changed") or ()
        key = json.dumps(memory, sort_keys=True)
        at = memories.index(key, lambda: parts.held(memory, PARTS))
        boxes.index(key, lambda: parts.held(boxes_of(memory), {"blocks": True}))
        picture = pictures.index((at, tuple(changed)),
                                 lambda: text_picture.text(memory, "", changed))
        errors = step.get("errors") or []
        mine = []
        for error in errors:
            lines = ("\n".join(words.error_lines(error, code=code)),
                     "\n".join(words.error_lines(error, whole=True, code=code)))
            mine.append(said.index(lines, lambda: list(lines)))
        shown.append(dict(step, memory=at, output=output, picture=picture,
                          frames=parts.part(step.get("frames") or []),
                          said=words.sentences(step.get("events")), shownErrors=mine,
                          place=place(step), mark=mark(step, errors, files)))
    ended = trace.get("ended", {})
    return {"title": str(trace.get("title") or "a run"), "notes": notes, "ended": ended,
            "ending": words.ending(ended), "summary": words.summary(ended), "files": files,
            "fileCuts": cuts, "parts": parts.values, "memories": memories.values,
            "boxes": boxes.values, "pictures": pictures.values, "errors": said.values,
            "steps": shown, "open": opening(shown, steps), "outputShown": OUTPUT_SHOWN,
            "outputLeftOut": f"[the output before its last {OUTPUT_SHOWN:,} characters so far"
                             " is left out here]"}


def boxes_of(memory):
    """The words of a memory's boxes, as its text picture says them."""
    return {"objects": {name: text_picture.object_heading(name, shown)
                        for name, shown in memory.get("objects", {}).items()},
            "blocks": {name: {"heading": text_picture.block_heading(name, block),
                              "cells": text_picture.cells(memory, name),
                              "words": text_picture.block_words(memory, name)}
                       for name, block in memory.get("heap", {}).items()}}


def opening(shown, steps):
    """The index of the step that the page opens at: the first with an error, else the first
    whose output shows a GoogleTest failure, else the first."""
    first = next((index for index, step in enumerate(shown) if step["shownErrors"]), None)
    if first is None:
        first = failure_step([step.get("output") or "" for step in steps])
    return first or 0


def embedded(data):
    """The page's data as JSON with every <, > and & escaped, which no HTML parser reads as
    markup, and, as every character beyond ASCII, U+2028 and U+2029, no script as a line's end."""
    text = json.dumps(data, separators=(",", ":"))
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def write_page(trace, path, sources):
    """Writes the trace's page, as page_text() makes it, at path, whole or not at all."""
    write_whole(path, page_text(trace, sources))


def write_whole(path, text):
    """Writes text to the file path through a file beside it, so that no reader meets half."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.", dir=path.parent)
    try:
        # mkstemp makes a file that only its owner may read; a page is as any file written.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            stream.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def page_text(trace, sources, most=MOST):
    """The trace as one page of at most most bytes, with the program's own sources that it
    names, found among the folders sources."""
    sources = [sources] if isinstance(sources, (str, os.PathLike)) else list(sources)
    texts = {}
    for label in labels_of(trace):
        found = source_of(label, sources)
        if found is not None:
            texts[label] = found.read_text(encoding="utf-8", errors="replace")
    steps, share = trace["steps"], 1
    while True:
        data = shown_data(trace, texts, steps, OUTPUT_MOST // share, SOURCE_MOST // share, most)
        page = filled(data)
        size = len(page.encode("utf-8"))
        if size <= most or len(steps) <= 1:
            return page
        kept = len(embedded([data["files"], [step["output"] for step in data["steps"]]]))
        if share < 16 and kept > most // 2:
            share *= 4
        else:
            # The steps are alike in size, near enough: keep as many as fit, then check.
            steps = steps[:max(1, min(len(steps) - 1, int(len(steps) * most * 0.95 / size)))]


def filled(data):
    """The template, with its style, its script, the title and the data put in, each once."""
    title = data["title"][:TITLE_MOST].encode("utf-8", "replace").decode("utf-8")
    parts = {"/* STYLE */": (TEMPLATE / "steps.css").read_text(encoding="utf-8"),
             "/* SCRIPT */": (TEMPLATE / "steps.js").read_text(encoding="utf-8"),
             "{{TITLE}}": html.escape(title), "{{TRACE}}": embedded(data)}
    template = (TEMPLATE / "steps.html").read_text(encoding="utf-8")
    return re.sub("|".join(map(re.escape, parts)), lambda found: parts[found[0]], template)


def trace_of_page(path):
    """The trace that a page holds, but for what the page cut, with its title."""
    text = Path(path).read_text(encoding="utf-8")
    found = re.search(r'<script type="application/json" id="trace">(.*?)</script>', text,
                      re.DOTALL)
    data = json.loads(found[1])
    added = ("picture", "said", "shownErrors", "place", "mark")
    steps = [dict({key: value for key, value in step.items() if key not in added},
                  memory=whole(data["memories"][step["memory"]], data["parts"], PARTS),
                  frames=data["parts"][step["frames"]])
             for step in data["steps"]]
    return {"title": data["title"], "notes": data["notes"], "ended": data["ended"],
            "steps": steps}
