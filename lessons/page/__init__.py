"""The page of a run's steps: one self-contained HTML file, its template, style and script
beside this module, with the trace inline, that works opened from disk with no network.
docs/steps.md says how to read a page.
"""

import json
import os
import re
from pathlib import Path

TEMPLATE = Path(__file__).resolve().parent


def compact(trace):
    """The trace as the page holds it: each different memory once, and each step naming its
    memory by index."""
    memories, index, steps = [], {}, []
    for step in trace["steps"]:
        key = json.dumps(step["memory"], sort_keys=True)
        if key not in index:
            index[key] = len(memories)
            memories.append(step["memory"])
        steps.append(dict(step, memory=index[key]))
    return dict(trace, steps=steps, memories=memories)


def source_of(label, sources):
    """The file that a step's label, a folder's name and a path in it, names among sources."""
    folder, _, rest = label.partition("/")
    for path in sources:
        if Path(path).name == folder and (Path(path) / rest).is_file():
            return Path(path) / rest
    return None


def write_page(trace, path, sources):
    """Writes the trace as one self-contained page at path, as page_text() makes it."""
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_text(page_text(trace, sources), encoding="utf-8")


def page_text(trace, sources):
    """The trace as one self-contained page: the template's HTML with its CSS, its script and
    the trace inline, and the text of each of the program's own sources that a step stands in,
    found among the folders sources."""
    sources = [sources] if isinstance(sources, (str, os.PathLike)) else sources
    files = {}
    for step in trace["steps"]:
        label = step.get("file")
        if label and label not in files:
            found = source_of(label, sources)
            if found is not None:
                files[label] = found.read_text(encoding="utf-8", errors="replace")
    data = dict(compact(trace), files=files)
    # "</" would end the script element that holds the JSON; "<\/" is the same JSON.
    embedded = json.dumps(data, separators=(",", ":"), sort_keys=True).replace("</", "<\\/")
    page = (TEMPLATE / "steps.html").read_text(encoding="utf-8")
    title = trace.get("title", "a run").replace("&", "&amp;").replace("<", "&lt;")
    for marker, text in (("/* STYLE */", (TEMPLATE / "steps.css").read_text(encoding="utf-8")),
                         ("/* SCRIPT */", (TEMPLATE / "steps.js").read_text(encoding="utf-8")),
                         ("{{TITLE}}", title), ("{{TRACE}}", embedded)):
        page = page.replace(marker, text)
    return page


def trace_of_page(path):
    """The trace that a page holds, as record() returned it, with its title."""
    text = Path(path).read_text(encoding="utf-8")
    found = re.search(r'<script type="application/json" id="trace">(.*?)</script>', text,
                      re.DOTALL)
    data = json.loads(found[1])
    memories = data.pop("memories")
    data.pop("files", None)
    data["steps"] = [dict(step, memory=memories[step["memory"]]) for step in data["steps"]]
    return data
