"""The blocks that the program's pointers name, as the model of memory holds them: each heap
block's name, element type, cells and whether it is freed, all as Memcheck says, never as the
members of the objects that point at it say; and the arrays that are not on the heap.
"""

import itertools
import re

import gdb

from lessons.recorder.memcheck import Location, cell_state, describe, validity

# The most cells read of one block: a larger block is cut there, and says so.
MOST_CELLS = 32
# The bytes of the count that new[] keeps before an array of objects with a destructor.
COOKIE = 8
# A member whose name says it counts the elements that a block has room for.
CAPACITY_NAME = re.compile(r"size|cap", re.IGNORECASE)


class Names:
    """Names in place of addresses, or of any other key, given in the order the keys are first
    met. A name forgotten is never given again."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.names = {}
        self.given = itertools.count(1)

    def __call__(self, key):
        if key not in self.names:
            self.names[key] = f"{self.prefix}{next(self.given)}"
        return self.names[key]

    def forget(self, key):
        self.names.pop(key, None)


class Heap:
    """The blocks met so far in one run, by their start, each a dict of the model's with its
    element type; and the static arrays that this stop's pointers name."""

    def __init__(self):
        self.names = Names("H")
        self.known = {}
        self.elsewhere = {}

    def verify(self):
        """Asks Memcheck whether each block not yet freed still is the block that was met: one
        that is not, even of no cells, as new int[0] makes, is freed, its cells kept."""
        self.elsewhere = {}
        for start, block in self.known.items():
            if not block["freed"]:
                where = describe(start)
                block["freed"] = (where.kind, where.start, where.size) != \
                    ("heap", start, block["bytes"])

    def locate(self, address):
        """Memcheck's Location of an address, that of a live block met without asking."""
        for start, block in self.known.items():
            if not block["freed"] and start <= address < start + max(1, block["bytes"]):
                return Location("heap", start, block["bytes"])
        return describe(address)

    def meet(self, where, target, objects=False):
        """The name of the block at where.start, met now if it is new. A block of objects of
        the project's classes has no cells: its objects are drawn."""
        block = self.known.get(where.start)
        if block is not None:
            if not block["freed"] or where.kind != "heap":
                return block["name"]
            # A new block where a freed one was: the freed one's name is never given again.
            self.names.forget(where.start)
        name = self.names(where.start)
        size = max(1, target.sizeof)
        element = str(target.strip_typedefs().unqualified())
        first, length = layout(where, target) if objects else (where.start, where.size // size)
        notes = [f"{name} is {where.size} bytes, not a whole number of {element}s"] \
            if where.size % size and not objects else []
        self.known[where.start] = {"name": name, "type": element, "bytes": where.size,
                                   "length": length, "first": first,
                                   "freed": where.kind == "freed", "cells": [], "kind": "heap",
                                   "notes": notes, "element": target,
                                   "objects": [] if objects else None}
        return name

    def words(self, start, address, target):
        """A pointer into the block at start, in words: the block, a cell, one past its end,
        or outside it."""
        block = self.known[start]
        size = max(1, target.sizeof)
        reach = block["bytes"] if block["objects"] is None else block["length"] * size
        offset, name = address - block["first"], block["name"]
        if offset == 0:
            return name
        if offset == reach:
            return f"{name}+{offset // size} (one past its end)"
        if 0 < offset < reach and offset % size == 0:
            return f"{name}[{offset // size}]"
        return f"{offset:+d} bytes from {name}, outside it"

    def static(self, where, address, target):
        """A pointer into a static array, in words; the array is drawn at this stop."""
        self.elsewhere[where.symbol] = (where.start, where.size, target)
        index = (address - where.start) // max(1, target.sizeof)
        return f"{where.symbol}[{index}], static"

    def name_address(self, address):
        """An address in a block met so far, as "H1[2]", and the block's name; else None."""
        for start, block in self.known.items():
            offset = address - start
            if 0 <= offset < max(1, block["bytes"]):
                size = max(1, block["element"].sizeof)
                cell = f"[{offset // size}]" if offset % size == 0 else f"+{offset}"
                return block["name"] + cell, block["name"]
        return None

    def read(self, found, held):
        """The blocks met so far, by name, each with its owners, the live objects of found
        whose pointers name it; held gives the objects in each block of objects, by start."""
        heap = {}
        for start, block in sorted(self.known.items(), key=lambda item: int(item[1]["name"][1:])):
            shown = min(block["length"], MOST_CELLS)
            if not block["freed"]:
                if block["objects"] is None:
                    block["cells"] = cells_of(start, shown, block["element"])
                else:
                    block["objects"] = list(held.get(start, []))
            model = {key: value for key, value in block.items()
                     if key not in ("element", "objects", "first")}
            model["cells"] = [tombstone(cell) for cell in block["cells"]] if block["freed"] \
                else list(block["cells"])
            model["owners"] = [name for name, object_model in found.items()
                               if object_model["state"] == "live" and
                               block["name"] in pointed(object_model)]
            held_here = block["objects"]
            if held_here is None:
                model["notes"] = list(block["notes"]) + disagreements(block, found)
                if shown < block["length"]:
                    model["notes"].append(f"only its first {shown} cells are drawn")
            else:
                model["objects"] = list(held_here)
                model["notes"] = [f"{block['name']} holds the object"
                                  f"{'s' if len(held_here) > 1 else ''} {', '.join(held_here)}"
                                  ] if held_here else []
            heap[block["name"]] = model
        return heap

    def read_elsewhere(self):
        """The static arrays that this stop's pointers name, by symbol."""
        arrays = {}
        for symbol, (start, size, target) in sorted(self.elsewhere.items()):
            length = size // max(1, target.sizeof)
            arrays[symbol] = {"type": str(target.strip_typedefs().unqualified()),
                              "length": length, "kind": "static", "freed": False,
                              "cells": cells_of(start, min(length, MOST_CELLS), target)}
        return arrays


def layout(where, target):
    """Where the objects of a block of them begin, and how many it holds: past the count that
    new[] keeps first for a class with a destructor, as the C++ ABI lays it out."""
    size = max(1, target.sizeof)
    if where.size > COOKIE and (where.size - COOKIE) % size == 0:
        try:
            count = int.from_bytes(
                bytes(gdb.selected_inferior().read_memory(where.start, COOKIE)), "little")
        except gdb.MemoryError:
            count = 0
        if count >= 1 and count == (where.size - COOKIE) // size:
            return where.start + COOKIE, count
    return where.start, where.size // size


def pointed(model):
    """The blocks that an object's pointers name."""
    return {member.get("block") for member in model["members"]}


def tombstone(cell):
    """A cell of a freed block, as it was when the block was last seen live."""
    return {"value": cell["value"], "state": "kept" if cell["state"] == "written" else "unset",
            "memcheck": "unaddressable"}


def disagreements(block, found):
    """What the objects that point at a block say of its length, where the allocator says
    otherwise."""
    said = []
    for name, model in found.items():
        if block["name"] not in pointed(model):
            continue
        for member in model["members"]:
            if member["kind"] == "value" and CAPACITY_NAME.search(member["name"]) and \
                    member["value"] != "?" and int(member["value"]) != block["length"]:
                said.append(f"{name}.{member['name']} = {member['value']}, but {block['name']}"
                            f" holds {block['length']} {block['type']}: the members and the"
                            " block disagree")
    return said


def cells_of(start, length, element):
    """Each cell of length elements at start: its value, if defined, and its state."""
    size = max(1, element.sizeof)
    states = validity(start, length * size)
    try:
        raw = bytes(gdb.selected_inferior().read_memory(start, length * size))
    except gdb.MemoryError:
        raw = bytes(length * size)
    try:
        signed = element.strip_typedefs().is_signed
    except (ValueError, AttributeError):
        signed = True
    cells = []
    for index in range(length):
        state = cell_state(states[index * size:(index + 1) * size])
        value = int.from_bytes(raw[index * size:(index + 1) * size], "little", signed=signed)
        cells.append({"value": str(value) if state == "defined" else "?",
                      "state": "written" if state == "defined" else "unset",
                      "memcheck": state})
    return cells
