"""The words of a trace: each event in one sentence, each of Memcheck's errors in the lines that
show it, and how a run ended. docs/reference.md describes the events and errors that they say;
nothing else writes these sentences.
"""

from .text_picture import owned_by


def sentence(event):
    """One event of a step, a dict as docs/reference.md describes it, in one sentence."""
    kind, name, block = event["kind"], event.get("object"), event.get("block")
    source, member = event.get("from"), event.get("member")
    if kind == "made":
        return f"{name} is made: {member}"
    if kind == "copied":
        return f"{name} is made, a copy of {source}: {member}" if source \
            else f"{name} is made, a copy: {member}"
    if kind == "moved":
        return f"{name} is made from {source}, by a move: {member}" if source \
            else f"{name} is made by a move: {member}"
    if kind == "assigned" and source:
        said = f"std::move({source})" if event.get("how") == "move" else source
        return f"{name} = {said}: {member}"
    if kind == "assigned":
        return f"{name} is assigned: {member}"
    if kind == "move-ended":
        return f"{source} was moved from, into {name}" if source else f"{name} was moved to"
    if kind == "made-silently" and event.get("like"):
        return (f"{name} is made, a copy of {event['like']}, member by member, by the"
                " compiler's own copy constructor, which has no line to step into")
    if kind == "made-silently":
        return f"{name} is made, by code of the compiler's own, which has no line to step into"
    if kind == "destroyed":
        return f"{name} is destroyed: {member}"
    if kind == "allocated":
        return f"{block} is allocated: {event.get('type')}[{event.get('length')}]"
    if kind == "released":
        return f"{block} is released"
    if kind == "released-again":
        return f"{block} is released again: a double free"
    if kind == "shared":
        return owned_by(block, event["owners"])
    if kind == "ownerless":
        return f"{block} has no owner left, and is still allocated: nothing can release it now"
    if kind == "signal":
        return f"the program receives {event.get('signal')}"
    if kind == "exited":
        return f"the program exits with status {event.get('status')}"
    if kind == "ended":
        signal = event.get("signal")
        return f"the program is ended by {signal}" if signal else "the program is ended"
    rest = ", ".join(f"{key} {value}" for key, value in event.items() if key != "kind")
    return f"{kind}: {rest}" if rest else str(kind)


def sentences(events):
    """The events of a step, each in one sentence, in their order."""
    return [sentence(event) for event in events or []]


def frame_words(frame):
    """A frame of an error's stack: its function, and its file and line where known, as
    "lifo::~lifo() src/stackdemo.cpp:21"."""
    function = frame.get("function") or "?"
    if frame.get("file") and frame.get("line"):
        return f"{function} {frame['file']}:{frame['line']}"
    return f"{function} {frame['file']}" if frame.get("file") else function


def stack_lines(stack, whole=False, code=None):
    """The lines of a stack, innermost first, the first "at" and the rest "by": only the
    program's own frames unless whole, each with the text of its line under it where
    code(file, line) gives one."""
    lines = []
    for frame in stack or []:
        if not (whole or frame.get("own")):
            continue
        lines.append(f"  {'by' if lines else 'at'} {frame_words(frame)}")
        said = code(frame.get("file"), frame.get("line")) if code and frame.get("own") else ""
        if said:
            lines.append(f"      {said}")
    return lines


def error_lines(error, whole=False, code=None):
    """One of Memcheck's errors as the lines that show it: its words and its stack, then each
    of its further words, as where a block was freed, with theirs; each stack as
    stack_lines() cuts it."""
    lines = [str(error.get("what") or error.get("kind") or "an error")]
    lines += stack_lines(error.get("stack"), whole, code)
    for aux in error.get("aux") or []:
        lines.append(str(aux.get("what", "")))
        lines += stack_lines(aux.get("stack"), whole, code)
    return lines


def raising(error):
    """The frame that raised an error: the innermost of its stack's own frames, or None."""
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
