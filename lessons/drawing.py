"""A scene of a run as Graphviz DOT, which dot renders as an SVG stamped with the DOT it came
from, for the documents. Its text picture is lessons.text_picture's."""

import hashlib
import html
import re
import shutil
import subprocess

from . import processes
from .project import CouldNotTry

NUMBERS = {2: "two", 3: "three", 4: "four", 5: "five"}
# A pointer's words that name a block, or one of its cells: "H1", "H1[2]".
NAMES_BLOCK = re.compile(r"^(H\d+)(?:\[(\d+)\])?$")


def members(shown):
    """An object's members, (name, value), in the order the class declares them."""
    return [(member["name"], member["value"]) for member in shown["members"]]


def named_block(value):
    """The block that a pointer's words name, and the cell, or None."""
    found = NAMES_BLOCK.match(value)
    return (found[1], int(found[2] or 0)) if found else None


def owners(scene, block):
    """The live objects of a scene whose pointer names a block, by name."""
    return scene["heap"].get(block, {}).get("owners", [])


def count_of(shown):
    """The count of an object's elements, m_top, where it is known."""
    value = dict(members(shown)).get("m_top", "?")
    return int(value) if value.isdigit() else None


def top(scene, block):
    """The highest count of the stacks that point at a block, or None if none is known."""
    counts = [count for count in (count_of(scene["objects"][name])
                                  for name in owners(scene, block)) if count is not None]
    return max(counts) if counts else None


def marks(scene, block):
    """Each cell of a block as it is drawn: (text, state), state being "live", "above" (written,
    and at or above the count of every stack that points at the block), "unset", "freed" or
    "masked"."""
    shown = scene["heap"][block]
    count = top(scene, block)
    drawn = []
    for index, cell in enumerate(shown["cells"]):
        if cell["state"] == "unset":
            drawn.append((cell["value"], cell["state"]))
        elif shown["freed"]:
            drawn.append((f"{{{cell['value']}}}", "freed"))
        elif count is not None and index >= count:
            drawn.append((f"({cell['value']})", "above"))
        else:
            drawn.append((cell["value"], "live"))
    return drawn


def object_title(name, shown):
    """An object's line: its name, its variable and its class, and whether it is not made yet
    or destroyed."""
    state = shown.get("state", "live")
    return f"{name} {shown['variable']} : {shown.get('type', 'lifo')}" + (
        "" if state == "live" else f", {state}")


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
        out += _frame_node(scene, number, frame, edges)
    out += ["  }", "  subgraph cluster_heap {", '    label="heap"; style=rounded;']
    out += [_block_node(scene, block) for block in scene["heap"]]
    out.append("  }")
    out += edges
    out.append("}")
    return "\n".join(out) + "\n"


def _frame_node(scene, number, frame, edges):
    """The lines of one frame's cluster, its objects as the rows of a table; each pointer that
    names a block adds its arrow to edges."""
    rows = []
    for name in frame["objects"]:
        shown = scene["objects"][name]
        live = shown.get("state", "live") == "live"
        rows.append(f'<tr><td colspan="2" bgcolor="{"#dde8f4" if live else "#eeeeee"}">'
                    f'<b>{name}</b> {escaped(object_title(name, shown).partition(" ")[2])}'
                    '</td></tr>')
        for member, value in members(shown):
            target = named_block(value)
            port = f' port="{name}_{member}"' if target else ""
            rows.append(f'<tr><td align="left">{member}</td>'
                        f'<td{port}>{escaped(value)}</td></tr>')
            if target and target[0] in scene["heap"]:
                edges.append(f"  frame{number}:{name}_{member}:c -> {target[0]}:"
                             f"cell{target[1]}:w;")
    if "this" in frame:
        rows.append(f'<tr><td align="left">this</td><td port="this">{frame["this"]}</td></tr>')
    if not rows:
        rows.append('<tr><td border="0"> </td></tr>')
    return [f"    subgraph cluster_frame{number} {{",
            f'      label="{escaped(frame["function"])}"; style=dashed;',
            f'      frame{number} [label=<<table border="0" cellborder="1" cellspacing="0" '
            f'cellpadding="4">{"".join(rows)}</table>>];', "    }"]


def _block_node(scene, block):
    """The line of one block of the heap: its name, its cells and their indices, and a marker
    under the count of each stack that points at it."""
    shown = scene["heap"][block]
    drawn = marks(scene, block)
    colour = ' color="#b03030"' if shown["freed"] else ""
    freed = ", freed" if shown["freed"] else ""
    indices = "".join(f'<td border="0"><font point-size="9">{index}</font></td>'
                      for index in range(len(drawn)))
    cells = "".join(f'<td width="28"{cell_style(state, shown["freed"])}'
                    f'{port_of(index)}>{cell_text(value, shown)}</td>'
                    for index, (value, state) in enumerate(drawn))
    # A count's marker starts under its index and spans the rest of the row, so that its words
    # widen no cell.
    marker_rows = ""
    found = owners(scene, block)
    for name in found:
        count = count_of(scene["objects"][name])
        if count is not None:
            column = min(count, len(drawn))
            marker_rows += ("<tr>" + '<td border="0"></td>' * column +
                            f'<td border="0" colspan="{len(drawn) + 1 - column}" align="left">'
                            f"&#9650; m_top of {name}</td></tr>")
    words = [f"{block} has {NUMBERS.get(len(found), len(found))} owners:"
             f" {', '.join(found[:-1])} and {found[-1]}"] if len(found) > 1 else []
    for line in words + shown.get("notes", []):
        marker_rows += (f'<tr><td border="0" colspan="{len(drawn) + 1}" align="left">'
                        f"{escaped(line)}</td></tr>")
    return (f'    {block} [label=<<table border="0" cellborder="1" cellspacing="0" '
            f'cellpadding="4"{colour}>'
            f'<tr><td border="0" colspan="{len(drawn) + 1}" align="left"><b>{block}</b> '
            f'{shown["type"]}[{shown["length"]}]{freed}</td></tr>'
            f'<tr>{indices}<td border="0"></td></tr><tr>{cells}<td border="0"></td></tr>'
            f"{marker_rows}</table>>];")


def port_of(index):
    """The port of an array's cell, where the arrows of the pointers that name it end."""
    return f' port="cell{index}"'


def cell_style(state, freed):
    fill = {"unset": "#eeeeee", "above": "#fff3c4", "masked": "#cccccc"}.get(state)
    style = f' bgcolor="{fill}"' if fill else ""
    return style + (' color="#b03030"' if freed else "")


def cell_text(value, shown):
    """A cell's text; a freed block's values are struck through, in place of their braces."""
    return f"<s>{escaped(value.strip('{}'))}</s>" if shown["freed"] and value not in ("?", "#") \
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
