"""Where the objects of the project's classes are at one stop: in the frames' variables, the
globals and statics, inside other objects and arrays, and behind pointers. Each is said as C++
names it from a variable: "g_stack, global", "pair.first", "stacks[1]", "*p, on the heap".

The search is bounded, so that a large array or a long list stays quick: in elements of an
array, in members, elements and pointers gone through, and in objects; each bound met is noted.
"""

import contextlib
import re
from typing import NamedTuple, Optional

import gdb

from lessons.recorder.memcheck import cell_state, validity

# The most elements of one array searched, members, elements and pointers gone through from a
# variable, and objects found at one stop.
MOST_ELEMENTS = 8
MOST_DEPTH = 8
MOST_OBJECTS = 64
POINTER_SIZE = 8
# The library's owner of one object or array, in libstdc++ and in libc++, whose namespace std
# holds an inline one.
OWNER = re.compile(r"std::(?:__\w+::)?unique_ptr<")


class Place(NamedTuple):
    """Where the objects under a variable are: where, the words after the path ("global", "on
    the heap", "" in a frame); frame and index, the function and number of the frame that
    holds them; first, how a state is judged at first sight: "local", made by a constructor,
    "made", as a global, "defined", once every member is written; block, the heap block's
    start."""
    where: str = ""
    frame: Optional[str] = None
    index: Optional[int] = None
    first: str = "local"
    block: Optional[int] = None


class Found(NamedTuple):
    """One object found: its key, its address and class; its value; its path and place; and
    Memcheck's state of each of its bytes."""
    key: tuple
    value: object
    path: str
    place: Place
    states: list

    @property
    def variable(self):
        return f"{self.path}, {self.place.where}" if self.place.where else self.path


def type_name(kind):
    return str(kind.strip_typedefs().unqualified())


def member_path(path, name):
    """The path of a member: p->next where the object is *p."""
    return f"{path[1:]}->{name}" if path.startswith("*") else f"{path}.{name}"


def fields_of(kind):
    """The data members of a class, without its bases and static members."""
    return [field for field in kind.fields() if not field.is_base_class and
            hasattr(field, "bitpos") and field.name is not None]


def owned_target(kind):
    """The type that a std::unique_ptr one pointer wide, so with the default deleter, owns:
    T for std::unique_ptr<T> and std::unique_ptr<T[]>; None for any other type."""
    if kind.code != gdb.TYPE_CODE_STRUCT or kind.sizeof != POINTER_SIZE or \
            not OWNER.match(kind.name or ""):
        return None
    try:
        target = kind.template_argument(0)
    except (RuntimeError, gdb.error):
        return None
    if not isinstance(target, gdb.Type):
        return None
    target = target.strip_typedefs()
    return target.target() if target.code == gdb.TYPE_CODE_ARRAY else target


def pointee(kind):
    """The type that a pointer, or a library's owner, points at; None for any other type."""
    return kind.target() if kind.code == gdb.TYPE_CODE_PTR else owned_target(kind)


def held(value, kind):
    """The address that a pointer, or a library's owner, holds, and the type it points at."""
    if kind.code == gdb.TYPE_CODE_PTR:
        return int(value), kind.target().strip_typedefs()
    pointer = value.address.cast(gdb.lookup_type("long").pointer()).dereference()
    return int(pointer), owned_target(kind)


class Search:
    """One search of the objects at a stop, for the model of memory. found holds the objects
    by key, in the order they were met; notes what the bounds left out."""

    def __init__(self, memory):
        self.memory = memory
        self.found = {}
        self.queue = []
        self.notes = []

    def note(self, said):
        if said not in self.notes:
            self.notes.append(said)

    def holds_objects(self, kind):
        """Whether a value of a type is, or holds by value, an object of the project's."""
        kind = kind.strip_typedefs()
        cache, key = self.memory.holding, str(kind)
        if key not in cache:
            cache[key] = self.memory.own_class(kind) or \
                (kind.code == gdb.TYPE_CODE_ARRAY and self.holds_objects(kind.target())) or \
                (kind.code == gdb.TYPE_CODE_STRUCT and
                 any(self.holds_objects(field.type) for field in fields_of(kind)))
        return cache[key]

    def worth(self, kind):
        """Whether a variable of a type holds an object of the project's, or points at one."""
        kind = kind.strip_typedefs()
        target = pointee(kind)
        return self.holds_objects(kind) or (target is not None and
                                            self.memory.own_class(target))

    def variable(self, value, path, place):
        """A variable: the objects that it is, holds, refers to or points at."""
        kind = value.type.strip_typedefs()
        if kind.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            if self.memory.own_class(kind.target()):
                referred = value.referenced_value()
                self.queue.append((int(referred.address), referred.type.strip_typedefs(),
                                   f"{path} (a reference)", place, 0, False))
            return
        pointed = self.pointed_at(value, kind)
        if pointed is not None:
            self.queue.append((*pointed, path, place, 0, True))
            return
        self.walk(value, path, place, 0)

    def pointed_at(self, value, kind, states=None):
        """The address and class that a pointer to an object of the project's holds; None for
        any other value, or one never written, as the states of its bytes, asked unless given,
        say."""
        target = pointee(kind)
        if target is None or not self.memory.own_class(target) or value.address is None:
            return None
        if states is None:
            states = validity(int(value.address), POINTER_SIZE)
        if cell_state(states) != "defined":
            return None
        return held(value, kind)

    def walk(self, value, path, place, depth):
        """The objects that a value is or holds; those that they point at are queued."""
        kind = value.type.strip_typedefs()
        if not self.holds_objects(kind):
            return
        if depth > MOST_DEPTH:
            self.note(f"{path}: more than {MOST_DEPTH} members, elements and pointers from a"
                      " variable, and not followed further at this stop")
            return
        if kind.code == gdb.TYPE_CODE_ARRAY:
            low, high = kind.range()
            for index in range(min(high - low + 1, MOST_ELEMENTS)):
                self.walk(value[low + index], f"{path}[{index}]", place, depth + 1)
            if high - low + 1 > MOST_ELEMENTS:
                self.note(f"{path}: only its first {MOST_ELEMENTS} elements of"
                          f" {high - low + 1} are searched for objects")
            return
        own = self.memory.own_class(kind)
        found = self.add(value, path, place) if own else None
        if own and found is None:
            return
        for field in fields_of(kind):
            if own:
                offset = field.bitpos // 8
                pointed = self.pointed_at(value[field], field.type.strip_typedefs(),
                                          found.states[offset:offset + POINTER_SIZE])
                if pointed is not None:
                    self.queue.append((*pointed, member_path(path, field.name), place,
                                       depth, True))
                    continue
            self.walk(value[field], member_path(path, field.name), place, depth + 1)

    def add(self, value, path, place):
        """The object found, or None where it was found already, or where the search is full."""
        address = int(value.address)
        key = (address, type_name(value.type))
        if key in self.found:
            return None
        if len(self.found) >= MOST_OBJECTS:
            self.note(f"only the first {MOST_OBJECTS} objects found are drawn")
            return None
        # One read of the object's bytes, which its members are then read from; none of stack
        # that the program has not reached yet, which Valgrind has not mapped.
        with contextlib.suppress(gdb.MemoryError):
            value.fetch_lazy()
        self.found[key] = Found(key, value, path, place,
                                validity(address, value.type.strip_typedefs().sizeof))
        return self.found[key]

    def follow(self):
        """Follows each pointer, reference and this queued, breadth first, to the objects that
        it names, and theirs in turn."""
        while self.queue:
            address, target, path, place, depth, many = self.queue.pop(0)
            if address == 0 or (address, type_name(target)) in self.found:
                continue
            where = self.memory.heap.locate(address)
            if where.kind == "heap":
                self.on_heap(where, address, target, path, depth, many)
            elif where.kind in ("static", "stack"):
                # An object that no variable of the program's own holds, as one that a frame
                # of the library's does.
                self.each([(address, f"*{path}" if many else path)], target,
                          Place("static" if where.kind == "static" else "on the stack",
                                first="defined"), depth)

    def on_heap(self, where, address, target, path, depth, many):
        """The objects of the heap block that a pointer names: each of a block of several, as
        p[0] and p[1]; for this and a reference, the one that they name."""
        self.memory.heap.meet(where, target, objects=True)
        block = self.memory.heap.known[where.start]
        size = max(1, target.sizeof)
        at, misplaced = divmod(address - block["first"], size)
        place = Place("on the heap", first="defined", block=where.start)
        if not many or misplaced or not 0 <= at < block["length"] or block["length"] == 1:
            self.each([(address, f"*{path}" if many else path)], target, place, depth)
            return
        chosen = sorted(set(range(min(block["length"], MOST_ELEMENTS))) | {at})
        self.each([(block["first"] + index * size, f"{path}[{index - at}]") for index in chosen],
                  target, place, depth)
        if block["length"] > len(chosen):
            self.note(f"{path}: only {len(chosen)} of the {block['length']} objects that it"
                      " points at are searched")

    def each(self, objects, target, place, depth):
        """Searches the object of the class target at each address, with its path."""
        for address, path in objects:
            value = gdb.Value(address).cast(target.pointer()).dereference()
            try:
                self.walk(value, path, place, depth + 1)
            except gdb.error as error:
                self.note(f"{path}: not read: {error}")
