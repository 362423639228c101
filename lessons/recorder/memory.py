"""The memory of a run at GDB's current stop, as Memcheck and the allocator hold it: the
program's own frames, outermost first, with their references and pointers; every object of the
project's classes that lessons.recorder.search finds, with its members; and every block that a
pointer has named, as lessons.recorder.heap holds it.

Objects are named S1, S2, ... and blocks H1, H2, ..., in the order they are first met, so that
no address is written; an object, known by its address and class, keeps its name while found.
Its members are in its list of members, never keys of its own, so that a member may have any name.
"""

import gdb

from lessons.recorder.heap import Heap, Names
from lessons.recorder.memcheck import cell_state, describe, validity
from lessons.recorder.search import (MOST_ELEMENTS, POINTER_SIZE, Place, Search, fields_of,
                                     held, pointee, type_name)

# The most frames walked from the newest, in search of the program's own.
MOST_WALKED = 200


class Memory:
    """The model of the memory at each stop of one run. sources are the folders of the
    program's own sources; classes those whose classes are drawn as objects."""

    def __init__(self, sources, classes):
        self.sources = tuple(folder.rstrip("/") + "/" for folder in sources)
        self.classes = tuple(folder.rstrip("/") + "/" for folder in classes)
        self.objects = Names("S")
        self.heap = Heap()
        self.made, self.destroyed = set(), set()
        self.own_types, self.holding, self.sizes = {}, {}, {}
        # The globals and statics that hold objects, by address, each (symbol, words, guard
        # variable); and the files whose globals are known.
        self.statics, self.files = {}, set()
        # The objects found on the heap at the last stop, by key, each (block's start, type).
        self.kept = {}
        # The bytes of each object not yet made, to see it made by code that has no line; and
        # the keys of those so made at this stop.
        self.unmade, self.silent = {}, []

    def is_own(self, frame):
        """Whether a frame's source is in one of the program's folders."""
        symtab = frame.find_sal().symtab
        return symtab is not None and symtab.fullname().startswith(self.sources)

    def own_frames(self, most=50):
        """The newest most of the program's own frames, outermost first, each with its level,
        among the newest MOST_WALKED, so that a stop costs the same however deep the stack is;
        frames_cut says whether it left any out."""
        found, walked = [], 0
        frame = gdb.newest_frame()
        while frame is not None and len(found) <= most and walked < MOST_WALKED:
            if self.is_own(frame):
                found.append((frame.level(), frame))
            # Older than main is the C library's start, which calls no function of the
            # program's own but main.
            frame = None if frame.name() == "main" else frame.older()
            walked += 1
        self.frames_cut = len(found) > most or (frame is not None and walked >= MOST_WALKED)
        return found[:most][::-1]

    def own_class(self, value_type):
        """Whether a type is a class declared in the project's own sources."""
        bare = value_type.strip_typedefs().unqualified()
        if bare.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION) or bare.name is None:
            return False
        if bare.name not in self.own_types:
            symbol = gdb.lookup_symbol(bare.name, domain=gdb.SYMBOL_STRUCT_DOMAIN)[0]
            path = symbol.symtab.fullname() if symbol is not None and symbol.symtab else ""
            self.own_types[bare.name] = path.startswith(self.classes)
        return self.own_types[bare.name]

    def name(self, address, kind=None):
        """The name of the object at address, of the class kind, or of kind_at's."""
        return self.objects((address, kind or self.kind_at(address)))

    def kind_at(self, address):
        """The class of the object at address: that of the newest frame whose this it is, else
        that of the innermost object known there."""
        for _, frame in reversed(self.own_frames()):
            this = read_this(frame)
            if this is not None and int(this) == address:
                return type_name(this.type.target())
        known = sorted((key for key in self.objects.names if key[0] == address),
                       key=lambda key: self.sizes.get(key, 0))
        return known[0][1] if known else None

    def constructed(self, address, kind):
        """A constructor has begun on the object at address, of the class kind: a new object,
        if one was destroyed there."""
        key = (address, kind)
        if key in self.destroyed:
            self.destroyed.discard(key)
            self.objects.forget(key)
        self.made.add(key)

    def ended(self, address, kind):
        """The destructor of the object at address, of the class kind, has returned."""
        self.destroyed.add((address, kind))

    def state_of(self, found):
        """An object's state: "live", "destroyed" or "not made yet"."""
        if found.key in self.destroyed:
            return "destroyed"
        if found.key in self.made:
            return "live"
        if found.place.first == "made":
            self.made.add(found.key)
            return "live"
        return "live" if self.written_behind(found) else "not made yet"

    def written_behind(self, found):
        """Whether an object not yet made has had every member written since the last stop,
        by code that no step went through, or is first seen so behind a pointer: it is made."""
        address, bare = found.key[0], found.value.type.strip_typedefs()
        try:
            raw = bytes(gdb.selected_inferior().read_memory(address, bare.sizeof))
        except gdb.MemoryError:
            # Stack that the program has not reached yet, which Valgrind has not mapped.
            return False
        before = self.unmade.get(found.key)
        self.unmade[found.key] = raw
        members = [found.states[field.bitpos // 8:field.bitpos // 8 + field.type.sizeof]
                   for field in bare.fields() if hasattr(field, "bitpos")]
        if any(cell_state(member) != "defined" for member in members):
            return False
        if (before is None and found.place.first != "defined") or before == raw:
            return False
        self.made.add(found.key)
        self.silent.append(found.key)
        return True

    def pointer(self, address, target):
        """What a pointer to a target type holds, in words, and the block it names, if any."""
        if address == 0:
            return "nullptr", None
        bare = target.strip_typedefs()
        own = self.own_class(bare)
        name = self.objects.names.get((address, type_name(bare))) if own else None
        where = self.heap.locate(address)
        if where.kind in ("heap", "freed"):
            block = self.heap.meet(where, bare, objects=own)
            return name or self.heap.words(where.start, address, bare), block
        others = [name for (at, _), name in self.objects.names.items() if at == address]
        if name or others:
            return name or others[0], None
        if where.kind == "static":
            return self.heap.static(where, address, bare), None
        if where.kind == "stack":
            return f"the stack, in {where.symbol or 'a frame'}", None
        return "nothing readable", None

    def member(self, field, value, states):
        """The model of one member: its name, type, kind and what it holds, in words."""
        shown = {"name": field.name, "type": str(field.type)}
        member_type = field.type.strip_typedefs()
        offset = field.bitpos // 8
        defined = cell_state(states[offset:offset + member_type.sizeof]) == "defined"
        element = member_type
        while element.code == gdb.TYPE_CODE_ARRAY:
            element = element.target().strip_typedefs()
        if member_type.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR,
                                gdb.TYPE_CODE_ENUM):
            shown.update(kind="value", value=str(int(value)) if defined else "?")
        elif pointee(member_type) is not None:
            shown["kind"] = "pointer"
            if not defined:
                shown["value"] = "?"
            else:
                shown["value"], shown["block"] = self.pointer(*held(value, member_type))
        elif self.own_class(element):
            shown.update(kind="object", value=self.nested(value))
        else:
            shown.update(kind="unread", value=f"not read: a {field.type}, "
                                              f"{member_type.sizeof} bytes")
        return shown

    def nested(self, value):
        """The names of the objects that a member is, an object or an array of them."""
        kind = value.type.strip_typedefs()
        if kind.code != gdb.TYPE_CODE_ARRAY:
            return self.objects.names.get((int(value.address), type_name(kind)),
                                          "(left out of the search)")
        low, high = kind.range()
        names = [self.nested(value[index])
                 for index in range(low, min(high + 1, low + MOST_ELEMENTS))]
        return ", ".join(names + (["..."] if high - low + 1 > MOST_ELEMENTS else []))

    def read_object(self, found):
        """The model of one object of a project's class."""
        bare = found.value.type.strip_typedefs().unqualified()
        shown = {"variable": found.variable, "frame": found.place.frame, "type": str(bare),
                 "state": self.state_of(found), "members": [], "notes": []}
        for field in fields_of(bare):
            try:
                member = self.member(field, found.value[field], found.states)
            except gdb.error as error:
                member = {"name": field.name, "type": str(field.type), "kind": "unread",
                          "value": f"not read: {error}"}
            shown["members"].append(member)
        return shown

    def learn_globals(self, frames, search):
        """The globals and statics that hold objects, or point at one, of each file that a
        frame is in."""
        for _, frame in frames:
            symtab = frame.find_sal().symtab
            if symtab is None or symtab.fullname() in self.files:
                continue
            self.files.add(symtab.fullname())
            for block in (symtab.global_block(), symtab.static_block()):
                for symbol in block:
                    if symbol.addr_class == gdb.SYMBOL_LOC_STATIC and symbol.is_variable and \
                            symbol.symtab is not None and \
                            symbol.symtab.fullname().startswith(self.sources) and \
                            search.worth(symbol.type):
                        self.remember(symbol, "global")

    def remember(self, symbol, where):
        """A global or static to search at every stop from now on, with its guard variable, if
        it is a function's static made at its first run, which says whether it is made yet."""
        address = int(symbol.value().address)
        if address in self.statics:
            return
        # A function's static is named _ZZ... by the linker, and its guard _ZGVZ...
        said = describe(address).symbol
        guard = f"*(unsigned char*)&'_ZGV{said[2:]}'" if said.startswith("_ZZ") else None
        try:
            if guard is not None:
                gdb.parse_and_eval(guard)
        except gdb.error:
            # No guard: the static is made before the program runs, as a constant.
            guard = None
        self.statics[address] = (symbol, where, guard)

    def read(self):
        """The model at this stop: "frames", "objects", "heap", "elsewhere", the arrays that
        are not on the heap, and "notes", what the search left out."""
        self.heap.verify()
        self.silent = []
        search, pending = Search(self), []
        own = self.own_frames()
        self.learn_globals(own, search)
        for index, (_, frame) in enumerate(own):
            shown = {"function": frame.name(), "line": frame.find_sal().line, "objects": [],
                     "references": {}, "pointers": []}
            pending.append((shown, self.search_frame(frame, index, shown, search)))
        for symbol, said, guard in self.statics.values():
            try:
                made = guard is None or int(gdb.parse_and_eval(guard)) != 0
                search.variable(symbol.value(), symbol.name,
                                Place(said, first="made" if made else "local"))
            except gdb.error as error:
                search.note(f"{symbol.name}: not read: {error}")
        search.follow()
        self.find_kept(search)
        for key, found in search.found.items():
            self.objects(key)
            self.sizes[key] = found.value.type.strip_typedefs().sizeof
        for key in [key for key in self.objects.names if key not in search.found]:
            self.objects.forget(key)
            self.made.discard(key)
            self.destroyed.discard(key)
            self.unmade.pop(key, None)
        objects, held_by = {}, {}
        for key, found in search.found.items():
            name = self.objects(key)
            objects[name] = self.read_object(found)
            if found.place.index is not None:
                pending[found.place.index][0]["objects"].append(name)
            if found.place.block is not None:
                held_by.setdefault(found.place.block, []).append(name)
        for shown, values in pending:
            for name, value in values:
                try:
                    self.frame_variable(shown, name, value)
                except gdb.error as error:
                    shown.setdefault("notes", []).append(f"{name}: not read: {error}")
        return {"title": "", "where": "", "frames": [shown for shown, _ in pending],
                "objects": objects, "heap": self.heap.read(objects, held_by),
                "elsewhere": self.heap.read_elsewhere(), "notes": search.notes}

    def find_kept(self, search):
        """Finds again each object of a live heap block that no pointer reaches at this stop,
        as new[] leaves the first while it makes the next, as "H2[1]", or "in H3"."""
        for key, (start, kind) in self.kept.items():
            block = self.heap.known.get(start)
            if key in search.found or block is None or block["freed"]:
                continue
            index = (key[0] - block["first"]) // max(1, kind.sizeof)
            path = f"in {block['name']}" if block["length"] == 1 else f"{block['name']}[{index}]"
            search.each([(key[0], path)], kind, Place("on the heap", first="defined",
                                                      block=start), -1)
        search.follow()
        self.kept = {key: (found.place.block, found.value.type.strip_typedefs())
                     for key, found in search.found.items() if found.place.block is not None}

    def search_frame(self, frame, index, shown, search):
        """Searches a frame's variables; returns those read, by name and value, with this."""
        values, function = [], frame.name()
        for symbol in locals_of(frame):
            if symbol.name == "this":
                continue
            try:
                if symbol.addr_class == gdb.SYMBOL_LOC_STATIC:
                    if search.worth(symbol.type):
                        self.remember(symbol, f"static in {function}")
                    continue
                value = symbol.value(frame)
                search.variable(value, symbol.name, Place(frame=function, index=index))
                values.append((symbol.name, value))
            except (gdb.error, gdb.MemoryError, RuntimeError, TypeError, ValueError) as error:
                # Optimised code may keep a variable in a register, or nowhere.
                shown.setdefault("notes", []).append(f"{symbol.name}: not read: {error}")
        this = read_this(frame)
        if this is not None and int(this) != 0 and self.own_class(this.type.target()):
            search.queue.append((int(this), this.type.target().strip_typedefs(), "*this",
                                 Place(frame=function, index=index), 0, False))
            values.append(("this", this))
        return values

    def frame_variable(self, shown, name, value):
        """One variable of a frame, into its model, if it is a reference, a pointer or this."""
        kind = value.type.strip_typedefs()
        target = pointee(kind)
        if name == "this":
            shown["this"] = self.objects.names.get((int(value), type_name(kind.target())))
        elif kind.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            if self.own_class(kind.target()):
                referred = value.referenced_value()
                shown["references"][name] = self.objects.names.get(
                    (int(referred.address), type_name(referred.type)))
        elif target is not None and target.strip_typedefs().code != gdb.TYPE_CODE_FUNC:
            defined = cell_state(validity(int(value.address), POINTER_SIZE)) == "defined"
            text, block = self.pointer(*held(value, kind)) if defined else ("?", None)
            shown["pointers"].append({"name": name, "type": str(value.type),
                                      "value": text, "block": block})


def read_this(frame):
    try:
        return frame.read_var("this")
    except ValueError:
        return None


def locals_of(frame):
    """The frame's local variables and arguments in scope, in the order they are declared."""
    found = {}
    try:
        block = frame.block()
    except RuntimeError:
        return []
    while block is not None:
        for symbol in block:
            if symbol.is_variable or symbol.is_argument:
                found.setdefault(symbol.name, symbol)
        if block.function is not None:
            break
        block = block.superblock
    return sorted(found.values(), key=lambda symbol: (symbol.line, symbol.name))
