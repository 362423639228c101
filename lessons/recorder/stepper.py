"""Steps a run line by line inside GDB, and records each step: where the run is, the memory
(lessons.memory's model), what happened in words, the program's output and Memcheck's errors.

GDB imports this module, found through PYTHONPATH, while connected to a program under
Valgrind's Memcheck through its GDB server, and calls main(). The environment variable
LESSONS_STEPS_REQUEST names a JSON request: "sources", the folders of the program's own
sources; "classes", those whose classes are drawn as objects; "start", the function where the
steps begin, main unless given; "limit", the most steps; "output", the file that the trace is
written to; "memcheck" and "stdout", the files that Memcheck's log and the program's output go
to, which are read as they grow.

A step stops at each line that the run reaches in its own sources: it steps into the
program's own functions, and over the C++ library's, which GDB's skips and a finish out of any
other function leave alone. Memcheck's errors do not stop the run: each is read from its log at
the first step after it, and the run goes on past it, as it does without GDB.
"""

import json
import os
import re

import gdb

from lessons.recorder.memory import Memory

# The functions that a step never enters: the C++ library's, GoogleTest's, and any
# allocation function, which the program's tests may replace with their own.
SKIPPED = (r"^(std|__gnu_cxx|__cxxabiv1|testing)::", r"^operator.(new|delete)")
SIGNATURE = re.compile(r"^(?P<scope>.+)::(?P<member>~?\w+|operator=)\((?P<params>.*)\)(?: const)?$")
OPTIMISED = re.compile(r"\s-O(?!0)\w*")


class Text:
    """A file that another process writes, read as it grows, as text whatever the locale."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def new(self):
        try:
            with open(self.path, "rb") as stream:
                stream.seek(self.offset)
                data = stream.read()
        except OSError:
            return ""
        self.offset += len(data)
        return data.decode("utf-8", errors="replace")


def special(function):
    """What a special member function is, by its name as GDB gives it, as
    "lifo::lifo(lifo const&)": (kind, its signature as C++ writes it), kind being "make",
    "copy", "move", "assign", "copy-assign", "move-assign" or "destroy"; None for any other."""
    found = SIGNATURE.match(function or "")
    if not found:
        return None
    scope, member, params = found["scope"], found["member"], found["params"]
    short = re.sub(r"<.*>$", "", scope).split("::")[-1]
    shown = re.sub(r"([\w:<>]+) const([&*])", r"const \1\2", params)
    signature = f"{member}({shown})"
    suffix = "copy" if params == f"{scope} const&" else "move" if params == f"{scope}&&" else ""
    if member == short:
        return suffix or "make", signature
    if member == "~" + short:
        return "destroy", signature
    if member == "operator=":
        return (f"{suffix}-assign" if suffix else "assign"), signature
    return None


def first_argument(frame):
    """The address of the object that a frame's first argument other than this refers to."""
    block = frame.block()
    while block is not None and block.function is None:
        block = block.superblock
    for symbol in block or []:
        if symbol.is_argument and symbol.name != "this":
            value = symbol.value(frame)
            kind = value.type.strip_typedefs()
            if kind.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                return int(value.referenced_value().address)
            return None
    return None


class Stepper:
    """The steps of one run, as it goes."""

    def __init__(self, request):
        self.request = request
        self.memory = Memory([os.path.normpath(path) for path in request["sources"]],
                             [os.path.normpath(path) for path in request["classes"]])
        self.memcheck = Text(request["memcheck"])
        self.stdout = Text(request["stdout"])
        self.steps, self.notes = [], []
        self.previous = []
        self.moving = {}
        self.signals, self.exited = [], []
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(lambda event: self.exited.append(
            getattr(event, "exit_code", None)))

    def on_stop(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.signals.append(event.stop_signal)

    def label(self, path):
        """A source's path as the trace names it: its folder's name and its path in it."""
        # Pure string work: GDB's Python may not encode a path beyond ASCII, in a C locale.
        real = os.path.normpath(path)
        for folder in self.memory.sources:
            if real.startswith(folder):
                return os.path.basename(folder.rstrip("/")) + "/" + real[len(folder):]
        return os.path.basename(real)

    def frames(self):
        """The program's own frames, outermost first: (identity, frame), the identity being
        its depth, its function and the object it runs on, if any."""
        found = []
        for depth, frame in self.memory.own_frames():
            this = frame_this(frame)
            function = frame.function()
            found.append(((depth, function.name if function else frame.name(), this), frame))
        return found

    def events(self, frames):
        """What entering and leaving the frames since the last step did, in words."""
        identities = [identity for identity, _ in frames]
        common = 0
        while common < min(len(identities), len(self.previous)) and \
                identities[common] == self.previous[common]:
            common += 1
        said = []
        for identity in reversed(self.previous[common:]):
            said += self.left(identity)
        for identity, frame in frames[common:]:
            said += self.entered(identity, frame)
        self.previous = identities
        return said

    def left(self, identity):
        _, function, this = identity
        kind = special(function)
        if kind is None or not this:
            return []
        if kind[0] == "destroy":
            self.memory.ended(this)
        other = self.moving.pop(identity, None)
        if other is None:
            return []
        return [f"{self.memory.objects(other)} was moved from",
                f"{self.memory.objects(this)} was moved to"]

    def entered(self, identity, frame):
        _, function, this = identity
        kind = special(function)
        if kind is None or not this or not self.memory.own_class(
                frame.read_var("this").type.target()):
            return []
        kind, signature = kind
        if kind in ("make", "copy", "move"):
            self.memory.constructed(this)
        name = self.memory.objects(this)
        other = first_argument(frame) if kind in ("copy", "move", "copy-assign",
                                                  "move-assign") else None
        source = self.memory.objects(other) if other else None
        if kind in ("move", "move-assign") and other:
            self.moving[identity] = other
        if source is None:
            return [{"make": f"{name} is made: {signature}",
                     "copy": f"{name} is made, a copy: {signature}",
                     "move": f"{name} is made by a move: {signature}",
                     "destroy": f"{name} is destroyed: {signature}"}.get(
                         kind, f"{name} is assigned: {signature}")]
        return [{"copy": f"{name} is made, a copy of {source}: {signature}",
                 "move": f"{name} is made from {source}, by a move: {signature}",
                 "copy-assign": f"{name} = {source}: {signature}",
                 "move-assign": f"{name} = std::move({source}): {signature}"}[kind]]

    def record(self, said=()):
        """Records the step at this stop."""
        frames = self.frames()
        events = self.events(frames) + list(said)
        memory = self.memory.read()
        events += [made_behind(self.memory.objects(address), memory["objects"])
                   for address in self.memory.silent]
        newest = frames[-1][1] if frames else None
        sal = newest.find_sal() if newest else None
        self.steps.append({
            "file": self.label(sal.symtab.fullname()) if sal and sal.symtab else None,
            "line": sal.line if sal else None,
            "function": newest.name() if newest else None,
            "frames": [{"function": frame.name(), "line": frame.find_sal().line,
                        "file": self.label(frame.find_sal().symtab.fullname())}
                       for _, frame in frames],
            "events": events, "memory": memory, "output": self.stdout.new(),
            "error": self.memcheck_words(self.memcheck.new())})

    def memcheck_words(self, text):
        """Memcheck's new words, without its process number and with each address named, or
        said to be an address; None where it said nothing."""
        lines = []
        for line in text.splitlines():
            line = re.sub(r"^==\d+== ?", "", line)
            line = re.sub(r"\b0x[0-9A-Fa-f]+: ", "", line)
            lines.append(re.sub(r"\b0x[0-9A-Fa-f]+\b",
                                lambda found: self.memory.name_address(int(found[0], 16)), line))
        words = "\n".join(lines).strip("\n")
        return words if words.strip() else None

    def advance(self):
        """One step: on to the next line that the run reaches in its own sources. Returns
        False once the run has ended or left them."""
        for _ in range(200):
            try:
                gdb.execute("step", to_string=True)
                while self.alive() and not self.signals and self.memory.own_frames() and \
                        not self.memory.is_own(gdb.newest_frame()):
                    gdb.newest_frame().select()
                    gdb.execute("finish", to_string=True)
            except gdb.error:
                return False
            if not self.alive() or self.signals or not self.memory.own_frames():
                return False
            frame = gdb.newest_frame()
            if frame.pc() == frame.find_sal().pc:
                return True
        return True

    def alive(self):
        return not self.exited and gdb.selected_inferior().pid != 0


def made_behind(name, objects):
    """In words, an object made by code that has no line: a member-wise copy of another, where
    its members are all another's."""
    made = objects.get(name, {})
    values = [member["value"] for member in made.get("members", [])]
    for other, model in objects.items():
        if other != name and model["type"] == made.get("type") and model["state"] == "live" and \
                [member["value"] for member in model["members"]] == values:
            return (f"{name} is made, a copy of {other}, member by member, by the compiler's own"
                    f" copy constructor, which has no line to step into")
    return f"{name} is made, by code of the compiler's own, which has no line to step into"


def frame_this(frame):
    try:
        return int(frame.read_var("this"))
    except (ValueError, gdb.error):
        return 0


def begin(stepper, start):
    """Runs to the start of the steps; returns a note where there is none to take."""
    for command in ("set pagination off", "set confirm off", "set print frame-info short-location"):
        gdb.execute(command, to_string=True)
    gdb.execute("monitor v.set vgdb-error 999999999", to_string=True)
    for pattern in SKIPPED:
        gdb.execute(f"skip -rfu {pattern}", to_string=True)
    try:
        breakpoint = gdb.Breakpoint(start, internal=True)
    except gdb.error:
        return f"{start} is not found: the program has no debug information"
    if not breakpoint.locations:
        breakpoint.delete()
        return f"{start} is not found: the program has no debug information"
    gdb.execute("continue", to_string=True)
    breakpoint.delete()
    if not stepper.alive():
        return f"the run ended before it reached {start}"
    if not stepper.memory.own_frames():
        return f"{start} is not in the program's own sources, or has no line information"
    producer = re.search(r"Producer is (.*)", gdb.execute("info source", to_string=True))
    level = OPTIMISED.search(producer[1]) if producer else None
    if level:
        stepper.notes.append(f"the program was built optimised ({level[0].strip()}): lines and"
                             " variables may be missing or out of order; the debug preset"
                             " builds it unoptimised")
    return None


def steps(stepper, start, limit):
    """Steps the run from its start; returns how it ended."""
    stepper.memcheck.new()
    while True:
        stepper.record()
        if len(stepper.steps) >= limit:
            return {"how": "limit", "detail": f"the page stops after {limit} steps, the most"
                    " that one holds"}
        if not stepper.advance():
            break
    if stepper.signals:
        stepper.record([f"the run is stopped by {stepper.signals[0]}"])
        return {"how": "crashed", "detail": f"{stepper.signals[0]}"}
    if start != "main" and stepper.alive():
        return {"how": "stopped", "detail": f"{start} returned"}
    return {"how": "exited", "detail": ""}


def at_exit(stepper, ended):
    """The last step, once the run is over: its exit or end by a signal, and what Memcheck said
    of it, such as the blocks that it leaked."""
    if stepper.alive():
        try:
            gdb.execute("continue", to_string=True)
        except gdb.error:
            pass
    last = stepper.steps[-1] if stepper.steps else {"memory": {}, "file": None, "line": None}
    heap = {name: dict(block, owners=[]) for name, block in last["memory"].get("heap", {}).items()}
    memory = dict(last["memory"], frames=[], objects={}, heap=heap)
    status = stepper.exited[0] if stepper.exited else None
    said = (f"the program exits with status {status}" if status is not None and
            ended["how"] != "crashed" else "the program is ended")
    ended["status"] = status
    stepper.steps.append({"file": last["file"], "line": last["line"], "function": None,
                          "frames": [], "events": [said], "memory": memory,
                          "output": stepper.stdout.new(),
                          "error": stepper.memcheck_words(stepper.memcheck.new())})


def main():
    with open(os.environ["LESSONS_STEPS_REQUEST"], encoding="utf-8") as stream:
        request = json.load(stream)
    stepper = Stepper(request)
    start = request.get("start") or "main"
    refused = begin(stepper, start)
    if refused:
        ended = {"how": "refused", "detail": refused}
    else:
        ended = steps(stepper, start, request["limit"])
        if ended["how"] in ("exited", "crashed"):
            at_exit(stepper, ended)
    trace = {"steps": stepper.steps, "ended": ended, "notes": stepper.notes}
    with open(request["output"], "w", encoding="utf-8") as output:
        json.dump(trace, output)
    if stepper.alive():
        gdb.execute("kill", to_string=True)
