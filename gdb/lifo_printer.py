"""GDB's view of a lifo: its capacity, its count and its live elements, as GDB shows a std::stack.

The build copies this file next to each binary that holds a lifo as BINARY-gdb.py, which GDB
loads with it once its auto-load safe-path trusts the folder. The elements are children, bottom
first: [0] is the first value pushed; the slots at and above the count are not shown. A count
above the capacity, which only a corrupted stack holds, is shown as such, with no elements. A
member that the optimiser has not kept shows as <optimized out>, as GDB shows one, and elements
that cannot be read as <unreadable>, in place of the elements.
"""

import gdb
import gdb.printing


class LifoPrinter:
    """Prints a lifo as "lifo of capacity 5 with 3 elements = {1, 2, 3}"."""

    def __init__(self, value):
        self.capacity = number(value["max_size"])
        self.count = number(value["m_top"])
        self.storage = value["m_storage"]
        self.corrupted = None not in (self.count, self.capacity) and self.count > self.capacity
        # What stands for the elements when none can be shown: the array's address lost to the
        # optimiser, or memory that cannot be read at the array's first or last element.
        self.marker = None
        if self.count and not self.corrupted:
            if self.storage.is_optimized_out:
                self.marker = OPTIMIZED_OUT
            elif not readable(self.storage) or not readable(self.storage + (self.count - 1)):
                self.marker = "<unreadable>"

    def to_string(self):
        capacity = OPTIMIZED_OUT if self.capacity is None else self.capacity
        count = OPTIMIZED_OUT if self.count is None else self.count
        held = f"lifo of capacity {capacity} with {count} element{'' if count == 1 else 's'}"
        if self.corrupted:
            return f"{held}: corrupted, the count exceeds the capacity"
        if self.marker:
            return f"{held} = {{{self.marker}}}"
        return held

    def children(self):
        if self.corrupted or self.marker or not self.count:
            return
        for index in range(self.count):
            element = (self.storage + index).dereference()
            if not readable_value(element):
                return
            yield f"[{index}]", element

    def display_hint(self):
        return "array"


# How GDB itself shows a value that the optimiser has not kept.
OPTIMIZED_OUT = "<optimized out>"


def number(value):
    """The value as an int, or None if it has been optimised out."""
    return None if value.is_optimized_out else int(value)


def readable(pointer):
    """Whether the int that pointer points at can be read."""
    return readable_value(pointer.dereference())


def readable_value(value):
    try:
        value.fetch_lazy()
    except gdb.MemoryError:
        return False
    return True


PRINTERS = gdb.printing.RegexpCollectionPrettyPrinter("stackdemo")
PRINTERS.add_printer("lifo", "^lifo$", LifoPrinter)
gdb.printing.register_pretty_printer(gdb.current_objfile(), PRINTERS)
