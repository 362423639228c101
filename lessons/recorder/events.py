"""The events that the program's own frames tell from one step to the next: an object of its
classes made, copied, moved, assigned or destroyed, as a special member function is entered,
and a move ended, as one returns; each a dict, as docs/reference.md describes it.

Runs inside GDB. A frame is known from one stop to the next by its gdb.Frame, which compares
equal at every stop where it is the same frame, so that no step walks the whole stack to tell
which frames are new: a deep recursion costs a step no more than a shallow one.
"""

import re

import gdb

from lessons.recorder.search import type_name

SIGNATURE = re.compile(r"^(?P<scope>.+)::(?P<member>~?\w+|operator=)\((?P<params>.*)\)(?: const)?$")
# A special member's kind, from special(), as the kind of its event, and how an assignment was.
MADE = {"make": "made", "copy": "copied", "move": "moved"}
ASSIGNED = {"assign": "", "copy-assign": "copy", "move-assign": "move"}


def special(function):
    """What a special member function is, by its name as GDB gives it, as
    "lifo::lifo(lifo const&)": (kind, its signature as C++ writes it), kind being "make",
    "copy", "move", "assign", "copy-assign", "move-assign" or "destroy"; None for any other."""
    found = SIGNATURE.match(function or "")
    if not found:
        return None
    scope, member, params = found["scope"], found["member"], found["params"]
    short = re.sub(r"<.*>$", "", scope).split("::")[-1]
    shown = re.sub(r"([\w:<>]+) const([&*])", r"const \1\2", params)
    signature = f"{member}({shown})"
    suffix = "copy" if params == f"{scope} const&" else "move" if params == f"{scope}&&" else ""
    if member == short:
        return suffix or "make", signature
    if member == "~" + short:
        return "destroy", signature
    if member == "operator=":
        return (f"{suffix}-assign" if suffix else "assign"), signature
    return None


def first_argument(frame):
    """The address of the object that a frame's first argument other than this refers to."""
    block = frame.block()
    while block is not None and block.function is None:
        block = block.superblock
    for symbol in block or []:
        if symbol.is_argument and symbol.name != "this":
            value = symbol.value(frame)
            kind = value.type.strip_typedefs()
            if kind.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                return int(value.referenced_value().address)
            return None
    return None


def frame_this(frame):
    try:
        return int(frame.read_var("this"))
    except (ValueError, gdb.error):
        return 0


class Call:
    """One call of a function of the program's own, as long as its frame lasts: the frame, its
    function's name, the object it runs on, its type and its class's name, if any, and the object
    that it moves from, for a move."""

    def __init__(self, frame):
        self.frame = frame
        function = frame.function()
        self.function = function.name if function is not None else frame.name()
        self.entry = int(function.value().address) if function is not None else None
        self.this, self.type, self.kind, self.source = 0, None, None, None
        try:
            this = frame.read_var("this")
            self.this, self.type = int(this), this.type.target()
            self.kind = type_name(self.type)
        except (ValueError, gdb.error):
            pass

    def same(self, other):
        return self.function == other.function and self.this == other.this


class Calls:
    """The calls of the program's own functions from one step to the next, and what entering
    and leaving them did to the objects of memory, a lessons.recorder.memory.Memory."""

    def __init__(self, memory):
        self.memory = memory
        self.previous = []
        # The first address after each function's prologue, by its entry: where a step into it
        # stops.
        self.bodies = {}

    def events(self, frames):
        """What the program's own frames since the last step did: frames, (level, frame) as
        Memory.own_frames gives them, outermost first."""
        now = [frame for _, frame in frames]
        kept, was = self.kept(now)
        calls = [self.previous[was - kept + index]
                 if 0 <= was - kept + index < len(self.previous) and
                 self.previous[was - kept + index].frame == now[index] else Call(now[index])
                 for index in range(kept)]
        said = []
        for call in reversed(self.previous[was:]):
            said += self.left(call)
        for frame in now[kept:]:
            call = Call(frame)
            said += self.entered(call)
            calls.append(call)
        self.previous = calls
        return said

    def kept(self, now):
        """How many of the frames now, outermost first, go on from the last step, and how many
        of the last step's they are: all that are older than the newest frame of both, which is
        the same call unless its function was returned from and entered again in one step."""
        for index in range(len(now) - 1, -1, -1):
            for was in range(len(self.previous) - 1, -1, -1):
                if self.previous[was].frame == now[index]:
                    if index == len(now) - 1 and self.again(self.previous[was], now[index]):
                        return index, was
                    return index + 1, was + 1
        return 0, 0

    def again(self, call, frame):
        """Whether a frame that compares equal to an old call's is a new call of a function:
        one of another function or object, or one that stands where a step into its function
        stops, at its entry or past its prologue, where no step within it ever stops."""
        other = Call(frame)
        if not other.same(call):
            return True
        if other.entry is None:
            return False
        if other.entry not in self.bodies:
            self.bodies[other.entry] = gdb.find_pc_line(other.entry).last + 1
        return frame.pc() in (other.entry, self.bodies[other.entry])

    def left(self, call):
        """What returning from a call did: a destructor's object is destroyed, a move ended."""
        kind = special(call.function)
        if kind is None or not call.this:
            return []
        if kind[0] == "destroy":
            self.memory.ended(call.this, call.kind)
        if call.source is None:
            return []
        return [{"kind": "move-ended", "object": self.memory.objects(call.this, call.kind),
                 "from": self.memory.objects(call.source)}]

    def entered(self, call):
        """What entering a call does, for a special member of one of the program's classes."""
        kind = special(call.function)
        if kind is None or not call.this or not self.memory.own_class(call.type):
            return []
        kind, signature = kind
        if kind in MADE:
            self.memory.constructed(call.this, call.kind)
        name = self.memory.objects(call.this, call.kind)
        other = first_argument(call.frame) if kind in ("copy", "move", "copy-assign",
                                                       "move-assign") else None
        source = self.memory.objects(other) if other else None
        if kind in ("move", "move-assign") and other:
            call.source = other
        if kind == "destroy":
            return [{"kind": "destroyed", "object": name, "member": signature}]
        if kind == "make":
            return [{"kind": "made", "object": name, "member": signature}]
        if kind in MADE:
            return [{"kind": MADE[kind], "object": name, "from": source, "member": signature}]
        return [{"kind": "assigned", "object": name, "from": source, "how": ASSIGNED[kind],
                 "member": signature}]


def made_silently(name, objects):
    """The event of an object made by code that has no line: like names the object whose
    members it copied, where its members are all another's, else None."""
    made = objects.get(name, {})
    values = [member["value"] for member in made.get("members", [])]
    like = None
    for other, model in objects.items():
        if other != name and model["type"] == made.get("type") and model["state"] == "live" and \
                [member["value"] for member in model["members"]] == values:
            like = other
            break
    return {"kind": "made-silently", "object": name, "like": like}
