"""Memcheck's words on the memory of a program that runs under its GDB server, asked through
monitor commands: what each byte holds (`get_vbits`), and what an address is (`v.info
location`): a heap block, alive or freed, with its start and size as the allocator has them; a
static symbol; the stack; or nothing readable.
"""

import re
from typing import NamedTuple

import gdb


class Location(NamedTuple):
    """What Memcheck says an address is: kind is "heap", "freed", "static", "stack" or
    "nothing"; start and size are those of the block or symbol, where known."""
    kind: str
    start: int = 0
    size: int = 0
    symbol: str = ""


# Memcheck writes its numbers with thousands separators: "a block of size 1,200".
NUMBER = r"(\d[\d,]*)"
HEAP = re.compile(rf"is {NUMBER} bytes (inside|after|before) a block of size {NUMBER} "
                  r"(alloc'd|free'd)")
STATIC = re.compile(rf'is {NUMBER} bytes inside data symbol "([^"]+)"')
STACK = re.compile(r"on thread \d+'s stack(?:.*?created by (\S+))?", re.DOTALL)
# One line of get_vbits's answer: groups of two hex digits a byte, "__" for a byte that is not
# addressable. Its other lines, as "Address ... has 4 bytes unaddressable", are words.
VBITS = re.compile(r"(?:[0-9a-fA-F_]{2})+")
STATES = {"__": "unaddressable", "00": "defined"}


def monitor(command):
    return gdb.execute(f"monitor {command}", to_string=True)


def number(text):
    return int(text.replace(",", ""))


def block_start(address, offset, where, size):
    """The start of a block of size, address being offset bytes inside, after or before it."""
    return {"inside": address - offset, "after": address - offset - size,
            "before": address + offset}[where]


def validity(address, length):
    """Memcheck's state of each byte: "defined", "undefined" or "unaddressable"."""
    if length <= 0:
        return []
    states = []
    for line in monitor(f"get_vbits {address:#x} {length}").splitlines():
        groups = line.split()
        if groups and all(VBITS.fullmatch(group) for group in groups):
            states += [STATES.get(pair, "undefined") for pair in re.findall("..", "".join(groups))]
    return states[:length]


def cell_state(states):
    """One state for the bytes of a cell: the worst of them."""
    return next((state for state in ("unaddressable", "undefined") if state in states),
                "defined")


def describe(address):
    """Memcheck's description of an address, as a Location."""
    said = monitor(f"v.info location {address:#x}")
    found = HEAP.search(said)
    if found:
        start = block_start(address, number(found[1]), found[2], number(found[3]))
        return Location("heap" if found[4] == "alloc'd" else "freed", start, number(found[3]))
    found = STATIC.search(said)
    if found:
        symbol = gdb.lookup_global_symbol(found[2]) or gdb.lookup_static_symbol(found[2])
        size = symbol.type.sizeof if symbol is not None else 0
        return Location("static", address - number(found[1]), size, found[2])
    found = STACK.search(said)
    if found:
        return Location("stack", symbol=found[1] or "")
    return Location("nothing")
