"""The words of a trace: each event in one sentence, each of Memcheck's errors in the lines that
show it, and how a run ended. docs/reference.md describes the events and errors that they say;
nothing else writes these sentences.
"""

from .text_picture import NUMBERS, listed


def sentence(event):
    """One event of a step, a dict as docs/reference.md describes it, in one sentence. A text
    is taken as its own sentence, as a trace of an older recorder holds them."""
    if isinstance(event, str):
        return event
    kind = event.get("kind")
    said = SENTENCES.get(kind)
    if said is None:
        rest = ", ".join(f"{key} {value}" for key, value in event.items() if key != "kind")
        return f"{kind}: {rest}" if rest else str(kind)
    return said(event)


def sentences(events):
    """The events of a step, each in one sentence, in their order."""
    return [sentence(event) for event in events or []]


def _made(event):
    return f"{event['object']} is made: {event.get('member')}"


def _copied(event):
    source = event.get("from")
    return (f"{event['object']} is made, a copy of {source}: {event.get('member')}" if source
            else f"{event['object']} is made, a copy: {event.get('member')}")


def _moved(event):
    source = event.get("from")
    return (f"{event['object']} is made from {source}, by a move: {event.get('member')}"
            if source else f"{event['object']} is made by a move: {event.get('member')}")


def _assigned(event):
    source, how = event.get("from"), event.get("how")
    if source and how == "move":
        return f"{event['object']} = std::move({source}): {event.get('member')}"
    if source:
        return f"{event['object']} = {source}: {event.get('member')}"
    return f"{event['object']} is assigned: {event.get('member')}"


def _move_ended(event):
    source = event.get("from")
    return (f"{source} was moved from, into {event['object']}" if source
            else f"{event['object']} was moved to")


def _made_silently(event):
    like = event.get("like")
    if like:
        return (f"{event['object']} is made, a copy of {like}, member by member, by the"
                " compiler's own copy constructor, which has no line to step into")
    return (f"{event['object']} is made, by code of the compiler's own, which has no line to"
            " step into")


def _shared(event):
    found = list(event.get("owners") or [])
    return f"{event['block']} has {NUMBERS.get(len(found), len(found))} owners: {listed(found)}"


def _ended(event):
    signal = event.get("signal")
    return f"the program is ended by {signal}" if signal else "the program is ended"


SENTENCES = {
    "made": _made,
    "copied": _copied,
    "moved": _moved,
    "assigned": _assigned,
    "move-ended": _move_ended,
    "made-silently": _made_silently,
    "destroyed": lambda event: f"{event['object']} is destroyed: {event.get('member')}",
    "allocated": lambda event: f"{event['block']} is allocated:"
                               f" {event.get('type')}[{event.get('length')}]",
    "released": lambda event: f"{event['block']} is released",
    "released-again": lambda event: f"{event['block']} is released again: a double free",
    "shared": _shared,
    "ownerless": lambda event: f"{event['block']} has no owner left, and is still allocated:"
                               " nothing can release it now",
    "signal": lambda event: f"the program receives {event.get('signal')}",
    "exited": lambda event: f"the program exits with status {event.get('status')}",
    "ended": _ended,
}


def frame_words(frame):
    """A frame of an error's stack: its function, and its file and line where known, as
    "lifo::~lifo() src/stackdemo.cpp:21"."""
    function = frame.get("function") or "?"
    if frame.get("file") and frame.get("line"):
        return f"{function} {frame['file']}:{frame['line']}"
    return f"{function} {frame['file']}" if frame.get("file") else function


def stack_lines(stack, whole=False, code=None):
    """The lines of a stack, innermost first, the first "at" and the rest "by": only the
    program's own frames unless whole, as the check command shows a sanitizer's stack. Where
    code is given, code(file, line) is the text of a frame's line, shown under each own frame
    that it finds."""
    lines, shown = [], 0
    for frame in stack or []:
        if not (whole or frame.get("own")):
            continue
        lines.append(f"  {'by' if shown else 'at'} {frame_words(frame)}")
        shown += 1
        said = code(frame.get("file"), frame.get("line")) if code and frame.get("own") else ""
        if said:
            lines.append(f"      {said}")
    return lines


def error_lines(error, whole=False, code=None):
    """One of Memcheck's errors, a dict as docs/reference.md describes it, as the lines that
    show it: its words; its stack, cut to the program's own frames unless whole; and each of
    its further words, as where a block was freed, with its stack cut alike."""
    if isinstance(error, str):
        return error.splitlines()
    lines = [str(error.get("what") or error.get("kind") or "an error")]
    lines += stack_lines(error.get("stack"), whole, code)
    for aux in error.get("aux") or []:
        lines.append(str(aux.get("what", "")))
        lines += stack_lines(aux.get("stack"), whole, code)
    return lines


def raising(error):
    """The frame that raised an error: the innermost of its stack's own frames, or None."""
    if isinstance(error, str):
        return None
    return next((frame for frame in error.get("stack") or [] if frame.get("own")), None)


def ending(ended):
    """How a run ended, ended as the trace holds it, in one sentence."""
    how, detail = ended.get("how"), ended.get("detail") or ""
    if how == "exited":
        status = ended.get("status")
        return "The run exited." if status is None else f"The run exited with status {status}."
    said = {"crashed": f"The run crashed: {detail}.", "stopped": f"The steps end where {detail}.",
            "limit": f"The steps stop here: {detail}.", "hung": f"The run hung: {detail}.",
            "refused": f"No step could be taken: {detail}.", "lost": f"GDB lost the run: {detail}."}
    return said.get(how, f"The run ended: {detail}." if detail else "")


def summary(ended):
    """Memcheck's count of errors at the exit, as a note, or None where it gave none."""
    said = ended.get("summary")
    return f"Memcheck at the exit: {said}" if said else None
