"""The memory of a run, read by GDB at named stops: every lifo in scope and the array it points
to, as a model that lessons.drawing draws.

GDB's own Python imports this module, through PYTHONPATH, and calls main() in batch mode, connected
to a program that runs under Valgrind's Memcheck through its GDB server, with the path of a request
in the environment variable LIFO_PICTURES_REQUEST. The request, JSON, names the folders of the
program's own sources, the file the model is written to, and the stops, in the order the run meets
them: each a scene's title, a function and, optionally, a condition, a GDB expression read in that
function's frame, and which time the condition holds (the first unless given). Line numbers are
never used: they move.

At each stop, the model holds the frames of the program's own functions, those whose source is
in one of its folders, that hold a lifo, outermost first: the lifo objects that each holds, or
that a member function's `this` points to; and each array that a lifo points to. Objects are
named S1, S2, ... and arrays H1, H2, ..., in the order they are first met in the run, so no
address is ever written. What each byte holds is Memcheck's judgement, read with `monitor
get_vbits`: a cell whose bytes are not all defined was never written. An array whose bytes are
all unaddressable has been freed; a cell of it shows the value it last had while the array was
live, if its bytes have not changed since, or else is masked as written by the allocator.
"""

import json
import os

import gdb

# The request of the run, and the folders of the program's own sources, which main() reads.
REQUEST = {}
SOURCES = []
# The most cells drawn of one array: a larger capacity, or one read from an undefined count,
# is cut there.
MOST_CELLS = 32


class Names:
    """Symbolic names in place of addresses, given in the order the addresses are first met."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.names = {}

    def __call__(self, address):
        return self.names.setdefault(address, f"{self.prefix}{len(self.names) + 1}")


objects = Names("S")
blocks = Names("H")
# What each array held the last time it was seen live: cell values and whether each was defined.
last_live = {}
scenes = []


def validity(address, length):
    """Memcheck's state of each byte: "defined", "undefined" or "unaddressable"."""
    reply = gdb.execute(f"monitor get_vbits {address:#x} {length}", to_string=True)
    states = []
    for group in reply.splitlines()[0].split():
        for index in range(0, len(group), 2):
            pair = group[index:index + 2]
            states.append("unaddressable" if pair == "__" else
                          "defined" if pair == "00" else "undefined")
    return states[:length]


def cell_state(states):
    """One state for the bytes of a cell: the worst of them."""
    for state in ("unaddressable", "undefined"):
        if state in states:
            return state
    return "defined"


def is_lifo(value_type):
    return value_type.strip_typedefs().unqualified().name == "lifo"


def own_frames():
    """The frames of the program's own functions, outermost first."""
    found = []
    frame = gdb.newest_frame()
    while frame is not None:
        sal = frame.find_sal()
        if sal.symtab is not None and os.path.realpath(sal.symtab.fullname()).startswith(
                tuple(folder + os.sep for folder in SOURCES)):
            found.append(frame)
        frame = frame.older()
    return list(reversed(found))


def locals_of(frame):
    """The frame's local lifo variables, in the order they are declared."""
    found = {}
    block = frame.block()
    while block is not None:
        for symbol in block:
            if (symbol.is_variable or symbol.is_argument) and is_lifo(symbol.type):
                found.setdefault(symbol.name, symbol)
        if block.function is not None:
            break
        block = block.superblock
    return sorted(found.values(), key=lambda symbol: (symbol.line, symbol.name))


def member(value, name):
    """A member's value and whether Memcheck says all its bytes are defined."""
    field_value = value[name]
    states = validity(int(field_value.address), field_value.type.sizeof)
    return field_value, cell_state(states) == "defined"


def address_held(storage):
    """The address that m_storage holds: a pointer's own, or that of an owner of the array, such
    as std::unique_ptr<int[]>, which is one pointer wide and holds nothing else. An owner's
    bytes are read as the pointer they are, so that no member of a library is ever named."""
    if storage.type.strip_typedefs().code == gdb.TYPE_CODE_PTR:
        return int(storage)
    pointer = gdb.lookup_type("int").pointer()
    if storage.type.sizeof != pointer.sizeof:
        raise gdb.GdbError(f"m_storage is a {storage.type}, which holds more than a pointer")
    return int(storage.address.cast(pointer.pointer()).dereference())


def read_object(value, label, where):
    """The model of one lifo, and the address and length of the array it points to, if any."""
    capacity, capacity_known = member(value, "max_size")
    count, count_known = member(value, "m_top")
    storage, storage_known = member(value, "m_storage")
    pointer = address_held(storage)
    model = {"variable": label, "frame": where,
             "max_size": str(int(capacity)) if capacity_known else "?",
             "m_top": str(int(count)) if count_known else "?"}
    array = None
    if not storage_known:
        model["m_storage"] = "?"
    elif pointer == 0:
        model["m_storage"] = "nullptr"
    else:
        model["m_storage"] = blocks(pointer)
        length = min(int(capacity), MOST_CELLS) if capacity_known else MOST_CELLS
        array = (pointer, length)
    return model, array


def read_block(address, length, element):
    """The model of an array of length elements of the type element."""
    size = element.sizeof
    states = validity(address, length * size)
    raw = bytes(gdb.selected_inferior().read_memory(address, length * size))
    cells = []
    freed = all(state == "unaddressable" for state in states)
    name = blocks(address)
    before = last_live.get(name)
    for index in range(length):
        value = int.from_bytes(raw[index * size:(index + 1) * size], "little", signed=True)
        state = cell_state(states[index * size:(index + 1) * size])
        if freed:
            if before is None or index >= len(before):
                cells.append({"value": "#", "state": "masked"})
            elif before[index]["state"] == "unset":
                cells.append({"value": "?", "state": "unset"})
            elif before[index]["value"] == str(value):
                cells.append({"value": str(value), "state": "kept"})
            else:
                cells.append({"value": "#", "state": "masked"})
        elif state == "defined":
            cells.append({"value": str(value), "state": "written"})
        else:
            cells.append({"value": "?", "state": "unset"})
        cells[-1]["memcheck"] = state
    if not freed:
        last_live[name] = cells
    return {"type": element.name, "length": length, "freed": freed, "cells": cells}


def picture(title, where):
    """The model of the memory at this stop."""
    frames, found, arrays = [], {}, {}
    for frame in own_frames():
        shown = {"function": frame.name(), "objects": []}
        for symbol in locals_of(frame):
            value = symbol.value(frame)
            address = int(value.address)
            name = objects(address)
            found[name], array = read_object(value, symbol.name, shown["function"])
            shown["objects"].append(name)
            if array:
                arrays[array[0]] = array
        try:
            this = frame.read_var("this")
        except ValueError:
            this = None
        if this is not None and is_lifo(this.type.target()):
            name = objects(int(this))
            shown["this"] = name
            if name not in found:
                found[name], array = read_object(this.dereference(), "*this", shown["function"])
                shown["objects"].append(name)
                if array:
                    arrays[array[0]] = array
        # A frame that holds no stack, as a test's body that calls a check may, tells nothing
        # of the memory drawn.
        if shown["objects"] or "this" in shown:
            frames.append(shown)
    element = gdb.lookup_type("int")
    heap = {}
    for address, length in sorted(arrays.values(), key=lambda array: blocks(array[0])):
        heap[blocks(address)] = read_block(address, length, element)
    return {"title": title, "where": where, "frames": frames, "objects": found, "heap": heap}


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
    SOURCES[:] = [os.path.realpath(folder) for folder in REQUEST["sources"]]
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("monitor v.set vgdb-error 999999999", to_string=True)
    stops = {Stop(index, stop): stop for index, stop in enumerate(REQUEST["stops"])}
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
        frames = own_frames()
        place = frames[-1].name() if frames else "the C++ library"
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
