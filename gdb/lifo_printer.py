"""GDB's view of a lifo: its capacity, its count and its live elements, as GDB shows a std::stack.

The build copies this file next to each stackdemo it builds, as stackdemo-gdb.py, where GDB
loads it with the program once its auto-load safe-path trusts that folder. The elements are
children, bottom first, so the top is the last: [0] is the first value pushed. The slots at and
above the count, which the class never reads, are not shown. A count above the capacity, which
only a corrupted stack can hold, is shown as such, with no elements.
"""

import gdb
import gdb.printing


class LifoPrinter:
    """Prints a lifo as "lifo of capacity 5 with 3 elements = {1, 2, 3}"."""

    def __init__(self, value):
        self.capacity = int(value["max_size"])
        self.count = int(value["m_top"])
        self.storage = value["m_storage"]

    def corrupted(self):
        return self.count > self.capacity

    def to_string(self):
        held = f"lifo of capacity {self.capacity} with {self.count} elements"
        if self.corrupted():
            return f"{held}: corrupted, the count exceeds the capacity"
        return held

    def children(self):
        if self.corrupted():
            return
        for index in range(self.count):
            yield f"[{index}]", (self.storage + index).dereference()

    def display_hint(self):
        return "array"


def printers():
    collection = gdb.printing.RegexpCollectionPrettyPrinter("stackdemo")
    collection.add_printer("lifo", "^lifo$", LifoPrinter)
    return collection


gdb.printing.register_pretty_printer(gdb.current_objfile(), printers())
