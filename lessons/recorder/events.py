"""The events that the program's own frames tell from one step to the next: an object of its
classes made, copied, moved, assigned or destroyed, as a special member is entered, and a move
ended, as one returns; each a dict, as docs/reference.md describes it.

A frame is known from one stop to the next by its gdb.Frame, which compares equal while it is
the same frame, so that no step walks the whole stack: a deep recursion costs no more.
"""

import contextlib
import functools
import re

import gdb

from lessons.recorder.search import type_name

SIGNATURE = re.compile(r"^(?P<scope>.+)::(?P<member>~?\w+|operator=)\((?P<params>.*)\)(?: const)?$")
# The event of entering a constructor, by how it copies.
MADE = {"": "made", "copy": "copied", "move": "moved"}


def special(function):
    """What a special member is, by its name as GDB gives it, as "lifo::lifo(lifo const&)":
    the kind of the event of entering it ("made", "copied", "moved", "assigned", "destroyed"),
    how it copies ("copy", "move", ""), and its signature as C++ writes it; else None."""
    found = SIGNATURE.match(function or "")
    if not found:
        return None
    scope, member, params = found["scope"], found["member"], found["params"]
    short = re.sub(r"<.*>$", "", scope).split("::")[-1]
    shown = re.sub(r"([\w:<>]+) const([&*])", r"const \1\2", params)
    signature = f"{member}({shown})"
    how = "copy" if params == f"{scope} const&" else "move" if params == f"{scope}&&" else ""
    kind = {short: MADE[how], "~" + short: "destroyed", "operator=": "assigned"}.get(member)
    return (kind, how, signature) if kind else None


def function_block(frame):
    """The block of the function that a frame runs, or None."""
    block = frame.block()
    while block is not None and block.function is None:
        block = block.superblock
    return block


@functools.cache
def body_start(entry):
    """The first address past the prologue of the function whose entry is at entry."""
    return gdb.find_pc_line(entry).last + 1


def first_argument(frame):
    """The address of the object that a frame's first argument other than this refers to."""
    for symbol in function_block(frame) or []:
        if symbol.is_argument and symbol.name != "this":
            value = symbol.value(frame)
            if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                return int(value.referenced_value().address)
            return None
    return None


class Call:
    """One call of the program's own, while its frame lasts: the frame, its function's name
    and entry, the object it runs on, with its type and class, and the one a move moves."""

    def __init__(self, frame):
        self.frame = frame
        function = frame.function()
        self.function = function.name if function is not None else frame.name()
        self.entry = int(function.value().address) if function is not None else None
        self.this, self.type, self.kind, self.source = 0, None, None, None
        with contextlib.suppress(ValueError, gdb.error):
            this = frame.read_var("this")
            target = this.type.target()
            self.this, self.type, self.kind = int(this), target, type_name(target)


class Calls:
    """The program's own calls from one step to the next, and what entering and leaving them
    did to the objects of memory, a lessons.recorder.memory.Memory."""

    def __init__(self, memory):
        self.memory = memory
        self.previous = []

    def events(self, frames):
        """What the program's own frames, as Memory.own_frames gives them, did since the last
        step."""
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
        of the last step's they are: up to the newest frame of both, unless that is a new
        call."""
        for index in range(len(now) - 1, -1, -1):
            for was in range(len(self.previous) - 1, -1, -1):
                if self.previous[was].frame == now[index]:
                    if index == len(now) - 1 and self.again(self.previous[was], now[index]):
                        return index, was
                    return index + 1, was + 1
        return 0, 0

    def again(self, call, frame):
        """Whether a frame equal to an old call's is a new call: of another function or object,
        or at its function's entry or past its prologue, where only a step into it stops."""
        other = Call(frame)
        if other.function != call.function or other.this != call.this:
            return True
        return other.entry is not None and frame.pc() in (other.entry, body_start(other.entry))

    def left(self, call):
        """What returning from a call did: a destructor's object is destroyed, a move ended."""
        kind = special(call.function)
        if kind is None or not call.this:
            return []
        if kind[0] == "destroyed":
            self.memory.ended(call.this, call.kind)
        if call.source is None:
            return []
        return [{"kind": "move-ended", "object": self.memory.name(call.this, call.kind),
                 "from": self.memory.name(call.source)}]

    def entered(self, call):
        """What entering a special member of one of the program's classes does."""
        kind = special(call.function)
        if kind is None or not call.this or not self.memory.own_class(call.type):
            return []
        kind, how, signature = kind
        if kind in MADE.values():
            self.memory.constructed(call.this, call.kind)
        event = {"kind": kind, "object": self.memory.name(call.this, call.kind)}
        if how or kind == "assigned":
            other = first_argument(call.frame) if how else None
            event["from"] = self.memory.name(other) if other else None
            if how == "move" and other:
                call.source = other
        if kind == "assigned":
            event["how"] = how
        return [dict(event, member=signature)]


def made_silently(name, objects):
    """The event of an object made by code that has no line, like the object whose members
    it copied, if any."""
    made = objects.get(name, {})
    values = [member["value"] for member in made.get("members", [])]
    like = next((other for other, model in objects.items()
                 if other != name and model["type"] == made.get("type") and
                 model["state"] == "live" and
                 [member["value"] for member in model["members"]] == values), None)
    return {"kind": "made-silently", "object": name, "like": like}
