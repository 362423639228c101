"""The memory of a run at GDB's current stop, as Memcheck and the allocator hold it.

Runs inside GDB, connected to a program under Valgrind's Memcheck through its GDB server. The
model holds the frames of the program's own functions, those whose source is in one of its
folders, outermost first, each with the objects of the project's own classes that it holds, the
references to them that it is given, and its pointers; every object's members; and every block
that a pointer has named. What a block is, and how far it reaches, is Memcheck's word, asked
with `monitor v.info location`, never the class's members: a capacity that lies cannot widen a
block. Which bytes were ever written is Memcheck's too, read with `monitor get_vbits`.

Objects are named S1, S2, ... and heap blocks H1, H2, ..., in the order they are first met, so
that no address is ever written. A freed block stays in the model, with the cells that it held
when last seen live. The model is a superset of the pictures' model: each object also carries
its members by name, as "m_top" and "m_storage", and "heap" holds the blocks.
"""

import re
import gdb

from lessons.recorder.memcheck import Location, cell_state, describe, validity

# The most cells read of one block: a larger block is cut there, and says so.
MOST_CELLS = 32
# A member whose name says it counts the elements that a block has room for.
CAPACITY_NAME = re.compile(r"size|cap", re.IGNORECASE)


class Names:
    """Symbolic names in place of addresses, given in the order the addresses are first met. A
    name forgotten is never given again."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.names = {}
        self.given = 0

    def __call__(self, address):
        if address not in self.names:
            self.given += 1
            self.names[address] = f"{self.prefix}{self.given}"
        return self.names[address]

    def forget(self, address):
        self.names.pop(address, None)


def is_owner(member_type):
    """Whether a member is a library's class template one pointer wide, as std::unique_ptr."""
    if member_type.code != gdb.TYPE_CODE_STRUCT or \
            member_type.sizeof != gdb.lookup_type("void").pointer().sizeof:
        return False
    try:
        return member_type.template_argument(0) is not None
    except (RuntimeError, gdb.error):
        return False


def frame_file(frame):
    sal = frame.find_sal()
    return sal.symtab.fullname() if sal.symtab is not None else None


class Memory:
    """The model of the memory at each stop of one run. sources are the folders of the
    program's own sources, realpaths; classes those whose classes are drawn as objects."""

    def __init__(self, sources, classes):
        self.sources = tuple(folder.rstrip("/") + "/" for folder in sources)
        self.classes = tuple(folder.rstrip("/") + "/" for folder in classes)
        self.objects = Names("S")
        self.blocks = Names("H")
        # Blocks met so far, by their start: each a dict of the model's, with its element type.
        self.known = {}
        self.made, self.destroyed = set(), set()
        self.own_types = {}
        self.statics = {}
        # The bytes of each object not yet made, to see it made by code that has no line, as
        # a copy constructor of the compiler's own that is inlined; and those so made.
        self.unmade, self.silent = {}, []
        # Whether an object first seen with every member written counts as made, as it does
        # at stops that are not steps.
        self.made_when_defined = False

    def is_own(self, frame):
        path = frame_file(frame)
        return path is not None and path.startswith(self.sources)

    def own_frames(self):
        """The frames of the program's own functions, outermost first, each with its depth in
        the whole stack, outermost 0."""
        every = []
        frame = gdb.newest_frame()
        while frame is not None:
            every.append(frame)
            frame = frame.older()
        every.reverse()
        return [(depth, frame) for depth, frame in enumerate(every) if self.is_own(frame)]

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

    def state_of(self, address):
        if address in self.destroyed:
            return "destroyed"
        return "live" if address in self.made else "not made yet"

    def constructed(self, address):
        """A constructor has begun on the object at address: a new object, if one was
        destroyed there."""
        if address in self.destroyed:
            self.destroyed.discard(address)
            self.objects.forget(address)
        self.made.add(address)

    def ended(self, address):
        """The destructor of the object at address has returned."""
        self.destroyed.add(address)

    def written_behind(self, address, bare, states):
        """Whether an object not yet made has had every member written since the last stop,
        by code that no step went through: it is made then."""
        raw = bytes(gdb.selected_inferior().read_memory(address, bare.sizeof))
        before = self.unmade.get(address)
        self.unmade[address] = raw
        members = [states[field.bitpos // 8:field.bitpos // 8 + field.type.sizeof]
                   for field in bare.fields() if hasattr(field, "bitpos")]
        if any(cell_state(member) != "defined" for member in members):
            return False
        # Seen for the first time, at a stop that no step led to, as a picture's: an object
        # with every member written has been made.
        if (before is None and not self.made_when_defined) or before == raw:
            return False
        self.made.add(address)
        self.silent.append(address)
        return True

    def locate(self, address):
        """Memcheck's Location of an address; a live heap block's is kept for its other
        addresses, and asked again once the block may be freed."""
        for start, block in self.known.items():
            if not block["freed"] and start <= address < start + block["bytes"]:
                return Location("heap", start, block["bytes"])
        return describe(address)

    def pointer(self, address, target):
        """What a pointer to a target type holds, in words, and the name of the block it
        names, if any."""
        if address == 0:
            return "nullptr", None
        objects = [name for at, name in self.objects.names.items() if at == address]
        if objects and not self.own_class(target):
            return objects[0], None
        where = self.locate(address)
        if where.kind in ("heap", "freed"):
            name = self.meet(where, target)
            size = max(1, target.sizeof)
            offset = address - where.start
            if offset == 0:
                text = name
            elif offset == where.size:
                text = f"{name}+{offset // size} (one past its end)"
            elif 0 < offset < where.size and offset % size == 0:
                text = f"{name}[{offset // size}]"
            else:
                text = f"{offset:+d} bytes from {name}, outside it"
            return text, name
        if objects:
            return objects[0], None
        if where.kind == "static":
            self.statics[where.symbol] = (where.start, where.size, target)
            index = (address - where.start) // max(1, target.sizeof)
            return f"{where.symbol}[{index}], static", None
        if where.kind == "stack":
            return f"the stack, in {where.symbol or 'a frame'}", None
        return "nothing readable", None

    def name_address(self, address):
        """An address in words: the cell of a block met so far, or just "an address"."""
        for start, block in self.known.items():
            offset = address - start
            if 0 <= offset < max(1, block["bytes"]):
                size = max(1, block["element"].sizeof)
                return f"{block['name']}[{offset // size}]" if offset % size == 0 else \
                    f"{block['name']}+{offset}"
        return "(an address in no block met)"

    def meet(self, where, target):
        """The name of the block at where.start, meeting it now if it is new."""
        block = self.known.get(where.start)
        if block is not None and not (block["freed"] and where.kind == "heap"):
            return block["name"]
        name = self.blocks(where.start)
        if block is not None:
            # A new block where a freed one was: the tombstone keeps its own name.
            self.blocks.forget(where.start)
            name = self.blocks(where.start)
        size = target.sizeof if target.sizeof else 1
        element = str(target.strip_typedefs().unqualified())
        self.known[where.start] = {"name": name, "type": element, "bytes": where.size,
                                   "length": where.size // size, "freed": where.kind == "freed",
                                   "cells": [], "kind": "heap", "notes": [], "element": target}
        if where.size % size:
            self.known[where.start]["notes"].append(
                f"{name} is {where.size} bytes, not a whole number of {element}s")
        return name

    def member(self, field, value, states):
        """The model of one member: its name, type, kind and what it holds, in words."""
        shown = {"name": field.name, "type": str(field.type)}
        member_type = field.type.strip_typedefs()
        offset = field.bitpos // 8
        defined = cell_state(states[offset:offset + member_type.sizeof]) == "defined"
        code = member_type.code
        if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR,
                    gdb.TYPE_CODE_ENUM):
            shown.update(kind="value", value=str(int(value)) if defined else "?")
        elif code == gdb.TYPE_CODE_PTR:
            shown["kind"] = "pointer"
            if not defined:
                shown["value"] = "?"
            else:
                shown["value"], shown["block"] = self.pointer(int(value),
                                                              member_type.target())
        elif is_owner(member_type):
            shown.update(self.owner_pointer(value, member_type, defined))
        else:
            shown.update(kind="unread", value=f"not read: a {field.type}, "
                                              f"{member_type.sizeof} bytes")
        return shown

    def owner_pointer(self, value, member_type, defined):
        """A library's owner one pointer wide, as std::unique_ptr<int[]>, read as the pointer
        that its bytes hold: no member of the library is named."""
        target = member_type.template_argument(0).strip_typedefs()
        if target.code == gdb.TYPE_CODE_ARRAY:
            target = target.target()
        if not defined:
            return {"kind": "pointer", "value": "?"}
        held = int(value.address.cast(gdb.lookup_type("long").pointer()).dereference())
        text, block = self.pointer(held, target)
        return {"kind": "pointer", "value": text, "block": block}

    def read_object(self, value, label, where):
        """The model of one object of a project's class."""
        address = int(value.address)
        bare = value.type.strip_typedefs().unqualified()
        states = validity(address, bare.sizeof)
        shown = {"variable": label, "frame": where, "type": str(bare),
                 "state": self.state_of(address), "members": [], "notes": []}
        if shown["state"] == "not made yet" and self.written_behind(address, bare, states):
            shown["state"] = "live"
        for field in bare.fields():
            if field.is_base_class or not hasattr(field, "bitpos") or field.name is None:
                continue
            try:
                member = self.member(field, value[field.name], states)
            except gdb.error as error:
                member = {"name": field.name, "type": str(field.type), "kind": "unread",
                          "value": f"not read: {error}"}
            shown["members"].append(member)
            shown[field.name] = member["value"]
        return shown

    def read(self, title="", where=""):
        """The model at this stop: "frames", "objects", "heap" and "elsewhere", the blocks that
        are not on the heap, as static arrays."""
        frames, found, seen = [], {}, set()
        self.statics, self.silent = {}, []
        for _, frame in self.own_frames():
            shown = {"function": frame.name(), "line": frame.find_sal().line, "objects": [],
                     "references": {}, "pointers": []}
            for symbol in locals_of(frame):
                try:
                    self.read_local(symbol, frame, shown, found, seen)
                except (gdb.error, gdb.MemoryError, TypeError, ValueError) as error:
                    # Optimised code may keep a variable in a register, or nowhere.
                    shown.setdefault("notes", []).append(f"{symbol.name}: not read: {error}")
            this = read_this(frame)
            if this is not None and int(this) != 0 and self.own_class(this.type.target()):
                name = self.objects(int(this))
                shown["this"] = name
                seen.add(int(this))
                if name not in found:
                    found[name] = self.read_object(this.dereference(), "*this",
                                                   shown["function"])
                    shown["objects"].append(name)
            frames.append(shown)
        for address in [at for at in self.objects.names if at not in seen]:
            self.objects.forget(address)
            self.made.discard(address)
            self.destroyed.discard(address)
            self.unmade.pop(address, None)
        heap = self.read_blocks(found, frames)
        elsewhere = {symbol: self.read_cells(start, size, target, "static")
                     for symbol, (start, size, target) in sorted(self.statics.items())}
        return {"title": title, "where": where, "frames": frames, "objects": found,
                "heap": heap, "elsewhere": elsewhere}

    def read_local(self, symbol, frame, shown, found, seen):
        """One local variable or argument of a frame, into the frame's model."""
        try:
            value = symbol.value(frame)
        except (gdb.error, RuntimeError) as error:
            shown.setdefault("notes", []).append(f"{symbol.name}: not read: {error}")
            return
        kind = symbol.type.strip_typedefs()
        if self.own_class(kind):
            address = int(value.address)
            name = self.objects(address)
            seen.add(address)
            found[name] = self.read_object(value, symbol.name, shown["function"])
            shown["objects"].append(name)
        elif kind.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF) and \
                self.own_class(kind.target()):
            referred = value.referenced_value()
            address = int(referred.address)
            name = self.objects(address)
            seen.add(address)
            shown["references"][symbol.name] = name
            if name not in found:
                found[name] = self.read_object(referred, f"{symbol.name} (a reference)",
                                               shown["function"])
        elif kind.code == gdb.TYPE_CODE_PTR and symbol.name != "this" and \
                kind.target().strip_typedefs().code != gdb.TYPE_CODE_FUNC:
            defined = cell_state(validity(int(value.address), kind.sizeof)) == "defined"
            text, block = self.pointer(int(value), kind.target()) if defined else ("?", None)
            shown["pointers"].append({"name": symbol.name, "type": str(symbol.type),
                                      "value": text, "block": block})

    def read_cells(self, start, size, element, kind):
        """The cells of a block that is not on the heap, such as a static array."""
        width = max(1, element.sizeof)
        length = size // width
        return {"type": str(element.strip_typedefs().unqualified()), "length": length,
                "kind": kind, "freed": False,
                "cells": cells_of(start, min(length, MOST_CELLS), element)}

    def read_blocks(self, found, frames):
        """The heap blocks met so far, by name, with their owners: the live objects whose
        pointer names them."""
        heap = {}
        for start, block in sorted(self.known.items(), key=lambda item: name_order(item[1])):
            element = block["element"]
            shown = min(block["length"], MOST_CELLS)
            if not block["freed"]:
                cells = cells_of(start, shown, element)
                if cells and all(cell["memcheck"] == "unaddressable" for cell in cells):
                    block["freed"] = True
                else:
                    block["cells"] = cells
            owners = [name for name, model in found.items() if model["state"] == "live" and any(
                member.get("block") == block["name"] for member in model["members"])]
            model = {key: value for key, value in block.items() if key != "element"}
            model["cells"] = [tombstone(cell) for cell in block["cells"]] if block["freed"] \
                else list(block["cells"])
            model["owners"] = owners
            model["notes"] = list(block["notes"]) + disagreements(block, found)
            if shown < block["length"]:
                model["notes"].append(f"only its first {shown} cells are drawn")
            heap[block["name"]] = model
        return heap


def name_order(block):
    return int(block["name"][1:])


def tombstone(cell):
    """A cell of a freed block, as it was when the block was last seen live."""
    return {"value": cell["value"], "state": "kept" if cell["state"] == "written" else "unset",
            "memcheck": "unaddressable"}


def disagreements(block, found):
    """What the members of the objects that point at a block say of its length, where it is
    not the allocator's."""
    said = []
    for name, model in found.items():
        if not any(member.get("block") == block["name"] for member in model["members"]):
            continue
        for member in model["members"]:
            if member["kind"] == "value" and CAPACITY_NAME.search(member["name"]) and \
                    member["value"] != "?" and int(member["value"]) != block["length"]:
                said.append(f"{name}.{member['name']} = {member['value']}, but {block['name']}"
                            f" holds {block['length']} {block['type']}: the members and the"
                            " block disagree")
    return said


def cells_of(start, length, element):
    """Each cell of length elements at start: its value, if Memcheck holds it defined, and its
    state."""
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
