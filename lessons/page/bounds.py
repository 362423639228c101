"""What a page of steps keeps of a run's output and sources, with a line where they are cut, so
that it stays small whatever the run printed; and the step where the output first shows a
GoogleTest failure."""

from ..reports import GTEST_FAILURE

# The most bytes of any page.
MOST = 5_000_000
# The most characters of the output so far that the page shows at once: its end.
OUTPUT_SHOWN = 20_000
# A line that GoogleTest writes for a failure beside its "FILE:LINE: Failure".
FAILED = "[  FAILED  ] "
# The most characters of an unfinished line of output that are read for a failure.
LINE_MOST = 4096


def kept_output(outputs, most):
    """Each step's output, as the page keeps it, and a note of the cut, or None: all of it where
    the run wrote at most most characters; else the first half of most and the last, with a
    line that says how much was cut in the step where the cut begins."""
    total = sum(len(output) for output in outputs)
    if total <= most:
        return list(outputs), None
    head, tail = most // 2, most - most // 2
    tail_from = total - tail
    kept, at, said = [], 0, False
    for output in outputs:
        begin, end = at, at + len(output)
        part = output[:max(0, head - begin)]
        if not said and end > head:
            part += (f"\n[{total - head - tail:,} characters of the output are cut here: the"
                     f" page keeps its first {head:,} and its last {tail:,}]\n")
            said = True
        if end > tail_from:
            part += output[max(0, tail_from - begin):]
        kept.append(part)
        at = end
    return kept, (f"the output is cut: the page keeps the first {head:,} and the last {tail:,}"
                  f" of its {total:,} characters, and says where in it")


def kept_source(label, text, most):
    """A source as the page keeps it, whole or its first whole lines within most characters,
    and a line that says what was cut, or None."""
    if len(text) <= most:
        return text, None
    kept = text[:most]
    kept = kept[:kept.rfind("\n") + 1] if "\n" in kept else kept
    lines = kept.count("\n")
    return kept, (f"{label} is cut after its line {lines:,}: the page keeps at most {most:,}"
                  " characters of a source")


def failure_step(outputs):
    """The index of the first step whose output ends a line that shows a GoogleTest failure,
    "FILE:LINE: Failure" or "[  FAILED  ] ...", or None."""
    pending = ""
    for index, output in enumerate(outputs):
        lines = (pending + output).split("\n")
        pending = lines.pop()[-LINE_MOST:]
        if any(GTEST_FAILURE.match(line) or line.startswith(FAILED) for line in lines):
            return index
    return None
