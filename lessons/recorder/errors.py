"""Memcheck's errors, read from its XML file as the run writes it, each as the trace holds it,
each address named by the block it is in; and Memcheck's count of them at the exit. Memcheck
writes each error before the program goes on: it is read at the first step after its line.
"""

import re
import xml.etree.ElementTree as ElementTree

from lessons.recorder.memcheck import HEAP, block_start, number

ADDRESS = re.compile(r"\b0x[0-9A-Fa-f]+\b")
# Memcheck's words of where an address is beside a block, as "0x4a4d040 is 0 bytes inside a
# block of size 1,024 free'd".
BESIDE = re.compile(r"(0x[0-9A-Fa-f]+) " + HEAP.pattern)
# The addresses that no program is given: a null pointer, and its members.
NULL_PAGE = 4096
# The errors of a release of a block: one released twice is one of these, on a freed block.
RELEASES = ("InvalidFree", "MismatchedFree")
# The kinds of the leaks that Memcheck counts as leaks; a block still reachable is none.
LEAKS = ("Leak_DefinitelyLost", "Leak_IndirectlyLost", "Leak_PossiblyLost")


class Growing:
    """A file that another process writes, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def data(self):
        """The bytes written since the last read."""
        try:
            with open(self.path, "rb") as stream:
                stream.seek(self.offset)
                data = stream.read()
        except OSError:
            return b""
        self.offset += len(data)
        return data

    def text(self):
        """The text written since the last read, whatever the locale."""
        return self.data().decode("utf-8", errors="replace")


class Log(Growing):
    """Memcheck's XML file: its errors, the process number of its run, and its count."""

    def __init__(self, path):
        super().__init__(path)
        self.parser = ElementTree.XMLPullParser(events=("end",))
        self.pid = None
        self.counted = None
        self.leaks = 0
        self.finished = False

    def new(self):
        """The <error> elements written since the last read, in their order."""
        try:
            self.parser.feed(self.data())
            events = list(self.parser.read_events())
        except ElementTree.ParseError:
            # A file cut short by a run ended from outside says nothing more.
            return []
        found = []
        for _, element in events:
            if element.tag == "error":
                found.append(element)
                if element.findtext("kind") in LEAKS:
                    self.leaks += 1
            elif element.tag == "pid" and self.pid is None:
                self.pid = int(element.text)
            elif element.tag == "errorcounts":
                self.counted = sum(int(pair.findtext("count") or 0) for pair in element)
            elif element.tag == "valgrindoutput":
                self.finished = True
        return found

    def summary(self):
        """Memcheck's count at the exit, in words, once it has written it, else None."""
        if self.counted is None:
            return None
        said = [f"{count} {noun}{'' if count == 1 else 's'}"
                for count, noun in ((self.counted, "error"), (self.leaks, "leak")) if count]
        return "Memcheck found " + (" and ".join(said) if said else "no error")


def read(elements, memory, place):
    """The errors of elements, and the events that they tell, a block released again. memory
    is the model; place(path), a file's name and whether it is the program's own."""
    errors, events = [], []
    for element in elements:
        error, again = described(element, memory, place)
        errors.append(error)
        if again and error["block"] is not None:
            events.append({"kind": "released-again", "block": error["block"]})
    return errors, events


def words(child):
    """The words of a <what> or <auxwhat>, or the text of an <xwhat> or <xauxwhat>."""
    return (child.text if child.tag in ("what", "auxwhat") else child.findtext("text")) or ""


def described(element, memory, place):
    """One <error> as the trace holds it, and whether it releases a freed block."""
    kind = element.findtext("kind") or "?"
    texts = [words(child) for child in element if child.tag in ("what", "auxwhat")] + \
        [words(child) for child in element if child.tag in ("xwhat", "xauxwhat")]
    beside = [found for text in texts for found in BESIDE.finditer(text)]
    names, block = {}, None
    for address in ADDRESS.findall("\n".join(texts)):
        names[address], within = address_words(int(address, 16), beside, memory)
        block = block or within
    if kind in LEAKS:
        block = leaked(element, memory.heap)
    error = {"kind": kind, "what": "", "stack": [], "aux": [], "block": block}
    for child in element:
        said = ADDRESS.sub(lambda found: names.get(found[0], found[0]), words(child)).strip()
        if child.tag in ("what", "xwhat"):
            error["what"] = said
        elif child.tag in ("auxwhat", "xauxwhat"):
            error["aux"].append({"what": said, "stack": []})
        elif child.tag == "stack":
            stack = [frame_of(frame, place) for frame in child.findall("frame")]
            (error["aux"][-1] if error["aux"] else error)["stack"] = stack
    again = kind in RELEASES and any(found[5] == "free'd" for found in beside)
    return error, again


def frame_of(frame, place):
    """One frame of a stack: its function, file and line, and whether it is the program's."""
    name, folder = frame.findtext("file"), frame.findtext("dir")
    line = frame.findtext("line")
    file, own = place(f"{folder}/{name}" if folder else name) if name else (None, False)
    return {"function": frame.findtext("fn") or frame.findtext("obj") or "??", "file": file,
            "line": int(line) if line else None, "own": own}


def address_words(address, beside, memory):
    """An address in words, and the block it is in or beside, if the model has met it: a cell
    of it, as "H1[2]", even past its end, as Memcheck's words place it; or a null pointer."""
    if address < NULL_PAGE:
        return (f"nullptr+{address}" if address else "nullptr"), None
    named = memory.heap.name_address(address)
    if named is not None:
        return named
    for found in beside:
        if int(found[1], 16) != address:
            continue
        start = block_start(address, number(found[2]), found[3], number(found[4]))
        block = memory.heap.known.get(start)
        if block is not None:
            width = max(1, block["element"].sizeof)
            distance = address - start
            if distance % width == 0:
                return f"{block['name']}[{distance // width}]", block["name"]
            return f"{block['name']}{distance:+d} bytes", block["name"]
    return "(an address in no block met)", None


def leaked(element, heap):
    """The block that a leak of one block is, where the model met one live block of its size;
    else None."""
    if (element.findtext("xwhat/leakedblocks") or "") != "1":
        return None
    size = int(element.findtext("xwhat/leakedbytes") or -1)
    alike = [block["name"] for block in heap.known.values()
             if not block["freed"] and block["bytes"] == size]
    return alike[0] if len(alike) == 1 else None
