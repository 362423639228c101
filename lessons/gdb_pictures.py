"""The memory of a run, read by GDB at named stops, as lessons.memory models it, for the pictures
that lessons.drawing draws.

GDB's own Python imports this module, through PYTHONPATH, and calls main() in batch mode,
connected to a program that runs under Valgrind's Memcheck through its GDB server, with the path
of a request in the environment variable LIFO_PICTURES_REQUEST. The request, JSON, names the
folders of the program's own sources, the first of which holds the classes drawn, the file the
model is written to, and the stops, in the order the run meets them: each a scene's title, a
function and, optionally, a condition, a GDB expression read in that function's frame, and which
time the condition holds (the first unless given). Line numbers are never used: they move.

At each stop, the model holds the frames of the program's own functions that hold an object of
its classes, outermost first, and each block that their pointers name, as Memcheck and the
allocator hold it. Whether an object has been made, and whether its destructor has run, is
heard at the entry of each of the class's constructors and destructors.
"""

import json
import os

import gdb

from lessons.recorder.memory import Memory
from lessons.recorder.stepper import first_argument, frame_this, special

# The request of the run, the model of its memory, the objects whose destructor has been
# entered, and what a move did to each object, by address, which main() and the lifetimes fill.
REQUEST = {}
MEMORY = []
DESTROYING = set()
MOVED = {}
scenes = []


class Lifetime(gdb.Breakpoint):
    """The entry of every constructor, every destructor or every assignment of a class: it never
    stops the run, and tells the model that an object is being made, destroyed, or moved."""

    def __init__(self, function):
        super().__init__(function, internal=True)

    def stop(self):
        frame = gdb.selected_frame()
        this = frame_this(frame)
        if not this:
            return False
        kind = (special(frame.function().name if frame.function() else frame.name()) or
                ("",))[0]
        if kind == "destroy":
            DESTROYING.add(this)
        elif kind in ("make", "copy", "move"):
            DESTROYING.discard(this)
            MEMORY[0].constructed(this)
        if kind in ("move", "move-assign"):
            other = first_argument(frame)
            if other:
                MOVED[this], MOVED[other] = ("to", other), ("from", this)
        return False


def running(kinds):
    """The objects that a special member of one of the kinds, as stepper.special() names them,
    runs on in a frame of the stack now."""
    found = set()
    frame = gdb.newest_frame()
    while frame is not None:
        function = frame.function()
        if (special(function.name if function else frame.name() or "") or ("",))[0] in kinds:
            found.add(frame_this(frame))
        frame = frame.older()
    return found - {0}


def picture(title, where):
    """The model of the memory at this stop, of the frames that hold an object."""
    memory = MEMORY[0]
    destroying = running(("destroy",))
    for address in sorted(DESTROYING - destroying):
        memory.ended(address)
    DESTROYING.intersection_update(destroying)
    model = memory.read(title, where)
    moving = running(("move", "move-assign"))
    for address, (way, other) in MOVED.items():
        name, partner = memory.objects.names.get(address), memory.objects.names.get(other)
        if name in model["objects"] and partner:
            under_way = "being " if {address, other} & moving else ""
            model["objects"][name].setdefault("notes", []).append(
                f"{under_way}moved {way}, {'into' if way == 'from' else 'from'} {partner}")
    # A frame that holds no object, as a test's body that calls a check may, tells nothing of
    # the memory drawn.
    model["frames"] = [{key: frame[key] for key in ("function", "objects", "this", "notes")
                        if key in frame}
                       for frame in model["frames"] if frame["objects"] or "this" in frame]
    return model


class Stop(gdb.Breakpoint):
    """A named stop: a function, a condition read in its frame, and which time it holds."""

    def __init__(self, index, stop):
        super().__init__(stop["function"], internal=True)
        self.index = index
        self.condition_text = stop.get("condition")
        self.wanted = stop.get("hit", 1)
        self.held = 0

    def stop(self):
        try:
            if self.condition_text and not bool(gdb.parse_and_eval(self.condition_text)):
                return False
        except gdb.error:
            # A condition that cannot be read here, as in a learner's copy whose members are
            # named otherwise, never holds.
            return False
        self.held += 1
        return self.held == self.wanted


def where_of(stop):
    condition = f", when {stop['condition']}" if stop.get("condition") else ""
    hit = stop.get("hit", 1)
    ordinal = {1: "1st", 2: "2nd", 3: "3rd"}.get(hit, f"{hit}th")
    times = f", the {ordinal} time" if hit != 1 else ""
    return f"at {stop['function']}{condition}{times}"


def main():
    """Reads the request, runs the program to each of its stops, and writes the model, after
    each scene as well as at the end, so that a run that is ended keeps what it reached."""
    with open(os.environ["LIFO_PICTURES_REQUEST"], encoding="utf-8") as request:
        REQUEST.update(json.load(request))
    # The host gives them resolved; GDB's Python, in a C locale, may not encode a path beyond
    # ASCII to resolve it again.
    sources = [os.path.normpath(folder) for folder in REQUEST["sources"]]
    MEMORY.append(Memory(sources, sources[:1]))
    MEMORY[0].made_when_defined = True
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("monitor v.set vgdb-error 999999999", to_string=True)
    stops = {Stop(index, stop): stop for index, stop in enumerate(REQUEST["stops"])}
    for function in ("lifo::lifo", "lifo::~lifo", "lifo::operator="):
        Lifetime(function)
    events = []
    gdb.events.stop.connect(lambda event: events.append(event)
                            if isinstance(event, gdb.SignalEvent) else None)
    gdb.events.exited.connect(events.append)
    ended = None
    while ended is None:
        events.clear()
        ended = go_on(stops, events)
        write_model(ended)
    if ended["how"] in ("stopped", "crashed"):
        gdb.execute("kill", to_string=True)


def go_on(stops, events):
    """Runs on to the next stop, and draws what it reaches: how the run ended, or None while
    it goes on. Once every scene is drawn, nothing is left to see, and the run is ended there,
    unless the request asks for its end, where a crash after the last scene is named."""
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error as error:
        return {"how": "lost", "detail": str(error)}
    event = events[0] if events else None
    done = all(stop.get("taken") for stop in stops.values())
    if isinstance(event, gdb.SignalEvent):
        frames = MEMORY[0].own_frames()
        place = frames[-1][1].name() if frames else "the C++ library"
        scenes.append(picture(f"the crash: {event.stop_signal}", f"in {place}"))
        after = ", after its last scene" if done else ""
        return {"how": "crashed", "detail": f"{event.stop_signal} in {place}{after}"}
    if isinstance(event, gdb.ExitedEvent) or not gdb.selected_inferior().pid:
        return {"how": "stopped", "detail": "at its end, after its last scene"} if done else \
            {"how": "exited", "detail": ""}
    for breakpoint, stop in stops.items():
        if breakpoint.held == breakpoint.wanted and not stop.get("taken"):
            stop["taken"] = True
            scenes.append(picture(stop["scene"], where_of(stop)))
    if all(stop.get("taken") for stop in stops.values()) and not REQUEST.get("to the end"):
        return {"how": "stopped", "detail": "after its last scene"}
    return None


def write_model(ended):
    """Writes the model of the run so far: its scenes, how it ended, if it has, and the scenes
    not reached yet."""
    missing = [stop["scene"] for stop in REQUEST["stops"] if not stop.get("taken")]
    model = {"scenes": scenes, "ended": ended, "not reached": missing}
    partial = REQUEST["output"] + ".partial"
    with open(partial, "w", encoding="utf-8") as output:
        json.dump(model, output, indent=1)
    os.replace(partial, REQUEST["output"])
