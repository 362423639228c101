"""A scene of a run as Graphviz DOT, which dot renders as an SVG stamped with the DOT it came
from, for the documents. Its cells and words are those of lessons.text_picture."""

import hashlib
import html
import re
import shutil
import subprocess

from . import processes
from .project import CouldNotTry
from .text_picture import COUNT, cells, counts, object_heading, owned_by, owners

# A pointer's words that name a block, or one of its cells: "H1", "H1[2]".
NAMES_BLOCK = re.compile(r"^(H\d+)(?:\[(\d+)\])?$")
FILLS = {"unset": "#eeeeee", "above": "#fff3c4"}


def slug(title):
    """A scene's title as a part of a file's name: "after two pops" is after-two-pops."""
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")


def escaped(value):
    return html.escape(value, quote=False)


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
        out += frame_node(scene, number, frame, edges)
    out += ["  }", "  subgraph cluster_heap {", '    label="heap"; style=rounded;']
    out += [block_node(scene, block) for block in scene["heap"]]
    return "\n".join(out + ["  }"] + edges + ["}"]) + "\n"


def frame_node(scene, number, frame, edges):
    """The lines of one frame's cluster, its objects as the rows of a table; each pointer that
    names a block adds its arrow to edges."""
    rows = []
    for name in frame["objects"]:
        shown = scene["objects"][name]
        fill = "#dde8f4" if shown.get("state", "live") == "live" else "#eeeeee"
        rows.append(f'<tr><td colspan="2" bgcolor="{fill}"><b>{name}</b>'
                    f' {escaped(object_heading(name, shown).partition(" ")[2])}</td></tr>')
        for member in shown["members"]:
            label, value = member["name"], member["value"]
            target = NAMES_BLOCK.match(value)
            port = f' port="{name}_{label}"' if target else ""
            rows.append(f'<tr><td align="left">{label}</td><td{port}>{escaped(value)}</td></tr>')
            if target and target[1] in scene["heap"]:
                edges.append(f"  frame{number}:{name}_{label}:c -> {target[1]}:"
                             f"cell{int(target[2] or 0)}:w;")
    if "this" in frame:
        rows.append(f'<tr><td align="left">this</td><td port="this">{frame["this"]}</td></tr>')
    if not rows:
        rows.append('<tr><td border="0"> </td></tr>')
    return [f"    subgraph cluster_frame{number} {{",
            f'      label="{escaped(frame["function"])}"; style=dashed;',
            f'      frame{number} [label=<<table border="0" cellborder="1" cellspacing="0" '
            f'cellpadding="4">{"".join(rows)}</table>>];', "    }"]


def block_node(scene, block):
    """The line of one block of the heap: its name, its cells and their indices, a marker under
    the count of each stack that points at it, and its owners and notes."""
    shown = scene["heap"][block]
    drawn = cells(scene, block)
    span = len(drawn) + 1
    freed = shown["freed"]
    indices = "".join(f'<td border="0"><font point-size="9">{index}</font></td>'
                      for index in range(len(drawn)))
    row = "".join(f'<td width="28"{cell_style(state, freed)} port="cell{index}">'
                  f'{cell_text(value, freed)}</td>' for index, (value, state) in enumerate(drawn))
    # A count's marker starts under its index and spans the rest of the row, so that its words
    # widen no cell.
    rows = ""
    for name, count in counts(scene, block).items():
        column = min(count, len(drawn))
        rows += ("<tr>" + '<td border="0"></td>' * column +
                 f'<td border="0" colspan="{span - column}" align="left">'
                 f"&#9650; {COUNT} of {name}</td></tr>")
    found = owners(scene, block)
    for line in ([owned_by(block, found)] if len(found) > 1 else []) + shown.get("notes", []):
        rows += f'<tr><td border="0" colspan="{span}" align="left">{escaped(line)}</td></tr>'
    colour = ' color="#b03030"' if freed else ""
    return (f'    {block} [label=<<table border="0" cellborder="1" cellspacing="0" '
            f'cellpadding="4"{colour}>'
            f'<tr><td border="0" colspan="{span}" align="left"><b>{block}</b> '
            f'{shown["type"]}[{shown["length"]}]{", freed" if freed else ""}</td></tr>'
            f'<tr>{indices}<td border="0"></td></tr><tr>{row}<td border="0"></td></tr>'
            f"{rows}</table>>];")


def cell_style(state, freed):
    """A cell's fill, by its state, and a freed block's colour."""
    style = f' bgcolor="{FILLS[state]}"' if state in FILLS else ""
    return style + (' color="#b03030"' if freed else "")


def cell_text(value, freed):
    """A cell's text; a freed block's values are struck through, in place of their braces."""
    return f"<s>{escaped(value.strip('{}'))}</s>" if freed and value != "?" \
        else escaped(value)


# An SVG's stamp: the hash of the DOT it was rendered from, and the hash of the drawing that
# follows the stamp, so that a drawing edited by hand no longer matches its stamp.
STAMP = re.compile(r"<!-- made by scripts/pictures\.py from DOT of sha256 ([0-9a-f]{64});"
                   r" drawing of sha256 ([0-9a-f]{64}) -->\n")


def stamp_of(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def stamped(svg_text):
    """The hash of the DOT that an SVG was made from, as its stamp says, where its drawing is
    as it was rendered; else None."""
    found = STAMP.search(svg_text)
    if found is None or stamp_of(svg_text[found.end():]) != found[2]:
        return None
    return found[1]


def svg(dot_text):
    """The SVG that Graphviz's dot renders from DOT, stamped after its XML declaration with the
    DOT's hash and the drawing's; None if there is no dot."""
    if shutil.which("dot") is None:
        return None
    with processes.started(["dot", "-Tsvg"], stdin=subprocess.PIPE,
                           stderr=subprocess.PIPE) as dot:
        rendered, errors = dot.communicate(dot_text)
    if dot.returncode != 0:
        raise CouldNotTry(f"Graphviz's dot could not render a picture:\n{errors.rstrip()}")
    declaration, newline, rest = rendered.partition("\n")
    comment = (f"<!-- made by scripts/pictures.py from DOT of sha256 {stamp_of(dot_text)};"
               f" drawing of sha256 {stamp_of(rest)} -->")
    return f"{declaration}{newline}{comment}\n{rest}"
