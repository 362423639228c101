"""The one text picture of a memory, as a step of a trace holds it: its stack, its heap and what
lies elsewhere, under a heading, with a legend of the marks that it uses. The page of steps
shows it beside each step's drawing, and the pictures of memory print it; docs/pictures.md
says how to read one.
"""

# The member that holds a stack's count of elements, whose marker stands under its block.
COUNT = "m_top"
NUMBERS = {2: "two", 3: "three", 4: "four", 5: "five"}
# The marks of a picture, by the state they show, in the order that the legend lists them.
LEGEND = {
    "unset": "?    never written: Memcheck holds its bytes undefined",
    "above": "(v)  above the count: written, and at or above the count of every stack that"
             " points here",
    "kept": "{v}  freed: the value it held when the block was last seen live",
    "changed": "*    changed since the step before",
}


def listed(names):
    """Names as a sentence lists them: "S1", "S1 and S2", "S1, S2 and S3"."""
    names = list(names)
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def owned_by(name, owners):
    """The sentence of a block with several owners: "H1 has two owners: S1 and S2"."""
    return f"{name} has {NUMBERS.get(len(owners), len(owners))} owners: {listed(owners)}"


def owners(memory, name):
    """The owners of a block: the live objects whose pointer names it, by name."""
    return list(memory["heap"][name].get("owners", []))


def count_of(shown):
    """An object's count of elements, its member COUNT, where it is read; else None."""
    for member in shown.get("members", []):
        if member.get("name") == COUNT and str(member.get("value", "")).isdigit():
            return int(member["value"])
    return None


def counts(memory, name):
    """The counts of the owners of a block, by owner, where each is read."""
    objects = memory.get("objects", {})
    found = {owner: count_of(objects.get(owner, {})) for owner in owners(memory, name)}
    return {owner: count for owner, count in found.items() if count is not None}


def cells(memory, name, changed=()):
    """Each cell of a block as the picture shows it: (text, state), state being "written" or
    one of LEGEND's; a cell that changed, named in changed as H1[2], ends with "*"."""
    block = memory["heap"][name]
    found = counts(memory, name)
    top = max(found.values()) if found else None
    shown = []
    for index, cell in enumerate(block.get("cells", [])):
        value, state = str(cell.get("value", "?")), cell.get("state")
        if state == "unset":
            drawn = (value, state)
        elif block.get("freed"):
            drawn = (f"{{{value}}}", "kept")
        elif top is not None and index >= top:
            drawn = (f"({value})", "above")
        else:
            drawn = (value, "written")
        if f"{name}[{index}]" in changed:
            drawn = (drawn[0] + "*", drawn[1])
        shown.append(drawn)
    return shown


def block_heading(name, block):
    """A block's line: its name, its element type and length, and when it was freed."""
    heading = f"{name} : {block.get('type', '?')}[{block.get('length', '?')}]"
    if not block.get("freed"):
        return heading
    at = block.get("freed at") or {}
    return heading + (f", freed at step {at['step']}" if at.get("step") else ", freed")


def block_words(memory, name):
    """The lines under a block: its owners, where more than one or still there once it is
    freed, and its notes."""
    block = memory["heap"][name]
    found = owners(memory, name)
    said = []
    if block.get("freed") and found:
        verb = "points" if len(found) == 1 else "point"
        said.append(f"{name} is freed, and {listed(found)} still {verb} to it")
    elif len(found) > 1:
        said.append(owned_by(name, found))
    return said + [str(note) for note in block.get("notes", [])]


def object_heading(name, shown):
    """An object's line: its name, variable and class, and its state where it is not live."""
    state = shown.get("state", "live")
    return f"{name} {shown.get('variable', '?')} : {shown.get('type', '?')}" + (
        "" if state == "live" else f", {state}")


def row_lines(drawn, indent="    "):
    """The two lines of a row of cells, their indices and their texts between bars, each cell
    as wide as the widest; and that width."""
    width = max([3] + [len(text) + 2 for text, _ in drawn])
    return [indent + "".join(f"[{index}]".center(width + 1)
                             for index in range(len(drawn))).rstrip(),
            indent + "|" + "".join(text.center(width) + "|" for text, _ in drawn)], width


class Picture:
    """The lines of one picture as it is drawn, and the marks that it has used."""

    def __init__(self, memory, changed):
        self.memory, self.changed = memory, set(changed)
        self.lines, self.used, self.drawn = [], set(), set()

    def mark(self, key):
        """" *" where key changed since the step before, else nothing."""
        if key in self.changed:
            self.used.add("changed")
            return " *"
        return ""

    def object(self, name, indent):
        """An object's lines: its heading, its members as its class declares them, its notes."""
        shown = self.memory.get("objects", {}).get(name)
        if shown is None:
            self.lines.append(f"{indent}{name}")
            return
        self.drawn.add(name)
        self.lines.append(f"{indent}{object_heading(name, shown)}{self.mark(name)}")
        members = shown.get("members", [])
        width = max([0] + [len(str(member.get("name", ""))) for member in members])
        for member in members:
            label = str(member.get("name", ""))
            self.lines.append(f"{indent}  {label:<{width}} = {member.get('value', '?')}"
                              f"{self.mark(f'{name}.{label}')}")
        self.lines += [f"{indent}  {note}" for note in shown.get("notes", [])]

    def frame(self, frame):
        """A frame's lines: its function, objects, references, this, pointers and notes."""
        self.lines.append(f"  {frame.get('function', '?')}")
        for name in frame.get("objects", []):
            self.object(name, "    ")
        for reference, name in frame.get("references", {}).items():
            self.lines.append(f"    {reference} = {name} (a reference)")
            if name not in self.drawn:
                self.object(name, "      ")
        if frame.get("this"):
            self.lines.append(f"    this = {frame['this']}")
        for pointer in frame.get("pointers", []):
            self.lines.append(f"    {pointer.get('name')} : {pointer.get('type')} ="
                              f" {pointer.get('value')}")
        self.lines += [f"    {note}" for note in frame.get("notes", [])]

    def block(self, name):
        """A block's lines: its heading, its cells, the marker of each count, its words."""
        self.lines.append(f"  {block_heading(name, self.memory['heap'][name])}{self.mark(name)}")
        drawn = cells(self.memory, name, self.changed)
        self.used.update(state for text, state in drawn)
        self.used.update("changed" for text, _ in drawn if text.endswith("*"))
        rows, width = row_lines(drawn)
        self.lines += rows
        for owner, count in counts(self.memory, name).items():
            column = 5 + min(count, len(drawn)) * (width + 1) + width // 2
            self.lines.append(" " * column + f"^ {COUNT} of {owner}")
        self.lines += [f"    {line}" for line in block_words(self.memory, name)]


def text(memory, heading, changed=()):
    """The text picture of a memory: the heading, unless empty; the stack, outermost frame
    first; the heap; the arrays elsewhere; and a legend of the marks used. Each object (S1),
    member (S1.m_top), block (H1) and cell (H1[2]) that changed names is marked "*"."""
    picture = Picture(memory, changed)
    lines = picture.lines
    if heading:
        lines += [heading, ""]
    lines.append("stack")
    for frame in memory.get("frames", []):
        picture.frame(frame)
    if not memory.get("frames"):
        lines.append("  (no frame of the program's own)")
    for name in memory.get("objects", {}):
        if name not in picture.drawn:
            picture.object(name, "  ")
    lines += ["", "heap"]
    for name in memory.get("heap", {}):
        picture.block(name)
    if not memory.get("heap"):
        lines.append("  (nothing on the heap)")
    for name, block in memory.get("elsewhere", {}).items():
        lines.append(f"  {name} : {block.get('type', '?')}[{block.get('length', '?')}],"
                     f" {block.get('kind', 'static')}, not on the heap")
        drawn = [(str(cell.get("value", "?")), cell.get("state"))
                 for cell in block.get("cells", [])]
        picture.used.update(state for _, state in drawn)
        lines += row_lines(drawn)[0] if drawn else []
    legend = [LEGEND[state] for state in LEGEND if state in picture.used]
    if legend:
        lines += [""] + legend
    return "\n".join(lines)
