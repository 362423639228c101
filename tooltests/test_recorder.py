"""The recorder against hostile runs: small programs compiled here, each of which does one thing
that a trace must say truly, or say that it left out, recorded under Memcheck and GDB."""

import shutil
import subprocess

import pytest

from lessons import recording

pytestmark = [pytest.mark.skipif(bool(recording.missing()), reason="GDB or Valgrind is missing"),
              pytest.mark.skipif(shutil.which("g++") is None, reason="g++ is missing")]

BOX = """
#include <utility>
struct box
{
    int* p;
    explicit box(int v) : p(new int[1]{v}) {}
    box(const box& other) : p(new int[1]{*other.p}) {}
    box(box&& other) noexcept : p(other.p) { other.p = nullptr; }
    box& operator=(const box& other) { *p = *other.p; return *this; }
    box& operator=(box&& other) noexcept { std::swap(p, other.p); return *this; }
    ~box() { delete[] p; }
};
int main()
{
    box a(1), b(2);
    box c(a);
    box d(std::move(b));
    for (int i = 0; i < 2; i++) a = c;
    c = std::move(d);
    return 0;
}
"""

MEMORY_ERRORS = """
int main()
{
    int* p = new int[5];
    p[1] = 3;
    int past = p[5]; // reads past
    delete[] p;
    delete[] p; // frees again
    int* lost = new int[4]; // leaks
    lost = nullptr;
    return past * 0;
}
"""

ENDLESS = """
volatile int n = 0;
int main()
{
    n = 1;
    n = 2;
    while (n > 0) { n = n + 1; if (n > 2000000000) n = 1; } // loops
    return 0;
}
"""

DEEP = """
int bottom(int n)
{
    int twice = n * 2;
    return twice;
}
int down(int n)
{
    if (n == 0)
        return bottom(n);
    int below = down(n - 1);
    return below + 1;
}
int main()
{
    int d = down(10000);
    return d - 10000;
}
"""

CAUGHT = """
struct lifo
{
    int n = 0;
    int pop()
    {
        try { throw 1; } catch (...) { n = n + 1; }
        return n; // after the catch
    }
};
int main()
{
    lifo s;
    int a = s.pop();
    int b = s.pop();
    return a + b - 3; // after both
}
"""

HANDLED = """
#include <csignal>
volatile int got = 0;
void handler(int)
{
    got = got + 1; // handles
}
int main()
{
    std::signal(SIGUSR1, handler);
    std::raise(SIGUSR1); // raises
    int y = got;
    return y - 1;
}
"""

CRASH = """
int main()
{
    int* p = nullptr;
    int x = 1;
    *p = x; // crashes
    return 0;
}
"""

EXIT = """
#include <cstdlib>
void leave(int* p)
{
    delete[] p; std::exit(3); // exits
}
int main()
{
    int* p = new int[2];
    leave(p);
    return 0;
}
"""

OPTIMISED_ONE = """
#include <cstdio>
#pragma GCC optimize ("O2")
int helper(int x)
{
    std::printf("%d\\n", x); // prints
    return x + 1;
}
int tail(int x)
{
    return helper(x * 2);
}
#pragma GCC reset_options
int main()
{
    int b = tail(2);
    return b - 5; // after
}
"""


def line(source, marker):
    """The number of the line of source that ends with the comment marker."""
    return next(number for number, text in enumerate(source.splitlines(), 1)
                if text.endswith(f"// {marker}"))


def places(trace):
    return [(step["function"], step["line"]) for step in trace["steps"]]


def events(trace):
    """Each event of the trace, with the number of its step."""
    return [(number, event) for number, step in enumerate(trace["steps"], 1)
            for event in step["events"]]


def special_members(trace, source):
    said = [event for _, event in events(trace)
            if event["kind"] not in ("allocated", "released", "exited")]
    assert said == [
        {"kind": "made", "object": "S1", "member": "box(int)"},
        {"kind": "made", "object": "S2", "member": "box(int)"},
        {"kind": "copied", "object": "S3", "from": "S1", "member": "box(const box&)"},
        {"kind": "moved", "object": "S4", "from": "S2", "member": "box(box&&)"},
        {"kind": "move-ended", "object": "S4", "from": "S2"},
        # The loop's line enters the same frame's operator= twice in two steps.
        {"kind": "assigned", "object": "S1", "from": "S3", "how": "copy",
         "member": "operator=(const box&)"},
        {"kind": "assigned", "object": "S1", "from": "S3", "how": "copy",
         "member": "operator=(const box&)"},
        {"kind": "assigned", "object": "S3", "from": "S4", "how": "move",
         "member": "operator=(box&&)"},
        {"kind": "move-ended", "object": "S3", "from": "S4"},
        {"kind": "destroyed", "object": "S4", "member": "~box()"},
        {"kind": "destroyed", "object": "S3", "member": "~box()"},
        {"kind": "destroyed", "object": "S2", "member": "~box()"},
        {"kind": "destroyed", "object": "S1", "member": "~box()"},
    ]
    released = {event["block"] for _, event in events(trace) if event["kind"] == "released"}
    assert released == {"H1", "H2", "H3"}, "the exit's step sees the last block released"
    assert trace["ended"]["how"] == "exited"


def memory_errors(trace, source):
    steps = trace["steps"]
    numbers = {error["kind"]: number for number, step in enumerate(steps, 1)
               for error in step["errors"]}
    read, freed = numbers["InvalidRead"], numbers["InvalidFree"]
    for number, marker in ((read, "reads past"), (freed, "frees again")):
        error = next(error for error in steps[number - 1]["errors"])
        raised = next(frame for frame in error["stack"] if frame["own"])
        assert raised == {"function": "main", "file": "fixture.cpp", "line": line(source, marker),
                          "own": True}
        assert raised["line"] == steps[number - 2]["line"], "read at the step after its line"
        assert error["block"] == "H1"
    past = steps[read - 1]["errors"][0]
    assert past["what"] == "Invalid read of size 4"
    assert past["aux"][0]["what"] == "Address H1[5] is 0 bytes after a block of size 20 alloc'd"
    assert past["aux"][0]["stack"][-1]["line"] == line(source, "reads past") - 2
    again = steps[freed - 1]
    assert {"kind": "released-again", "block": "H1"} in again["events"]
    assert [aux["what"] for aux in again["errors"][0]["aux"]] == [
        "Address H1[0] is 0 bytes inside a block of size 20 free'd", "Block was alloc'd at"]
    leak = steps[-1]["errors"][0]
    assert leak["kind"] == "Leak_DefinitelyLost" and leak["block"] == "H2"
    assert next(frame for frame in leak["stack"] if frame["own"])["line"] == line(source, "leaks")
    assert trace["ended"]["summary"] == "Memcheck found 2 errors and 1 leak"
    assert "0x" not in str(trace)


def endless(trace, source):
    loops = line(source, "loops")
    assert places(trace) == [("main", loops - 2), ("main", loops - 1), ("main", loops)]
    assert trace["ended"]["how"] == "limit"
    assert f"fixture.cpp:{line(source, 'loops')}, in main" in trace["ended"]["detail"]


def kept_when_hung(trace, source):
    loops = line(source, "loops")
    assert places(trace) == [("main", loops - 2), ("main", loops - 1), ("main", loops)]
    assert trace["ended"]["how"] == "hung"


def deep(trace, source):
    assert [number for _, number in places(trace)] == [3, 4, 5]
    assert all(len(step["frames"]) == 50 == len(step["memory"]["frames"])
               for step in trace["steps"])
    assert trace["steps"][0]["frames"][-2]["function"] == "down"
    assert any("too deep" in note for note in trace["notes"])
    assert trace["ended"] == {"how": "stopped", "detail": "bottom returned", "status": None,
                              "summary": None}


def caught(trace, source):
    after = places(trace).count(("lifo::pop", line(source, "after the catch")))
    assert after == 2, "each pop goes on past its catch"
    assert ("main", line(source, "after both")) in places(trace)
    assert trace["ended"]["how"] == "exited" and trace["ended"]["status"] == 0


def handled(trace, source):
    signals = [(number, event) for number, event in events(trace) if event["kind"] == "signal"]
    assert [event for _, event in signals] == [{"kind": "signal", "signal": "SIGUSR1"}]
    number = signals[0][0]
    assert places(trace)[number - 1] == ("main", line(source, "raises"))
    assert places(trace)[number] == ("handler", line(source, "handles"))
    assert ("main", line(source, "raises") + 1) in places(trace)[number:]
    assert trace["ended"] == {"how": "exited", "detail": "", "status": 0,
                              "summary": "Memcheck found no error"}


def crashed(trace, source):
    last, before = trace["steps"][-1], trace["steps"][-2]
    assert before["events"] == [{"kind": "signal", "signal": "SIGSEGV"}]
    assert before["line"] == line(source, "crashes")
    assert before["errors"][0]["aux"][0]["what"].startswith("Address nullptr is not stack'd")
    assert last["events"] == [{"kind": "ended", "signal": "SIGSEGV"}]
    assert trace["ended"]["how"] == "crashed" and trace["ended"]["status"] is None


def exited(trace, source):
    last = trace["steps"][-1]
    assert (trace["steps"][-2]["function"], trace["steps"][-2]["line"]) == \
        ("leave", line(source, "exits"))
    assert last["events"] == [{"kind": "exited", "status": 3}, {"kind": "released", "block": "H1"}]
    assert last["memory"]["heap"]["H1"]["freed"]
    assert trace["ended"] == {"how": "exited", "detail": "", "status": 3,
                              "summary": "Memcheck found no error"}


def optimised_function(trace, source):
    assert ("helper", line(source, "prints")) in places(trace), "a tail call is stepped into"
    assert ("main", line(source, "after")) in places(trace)
    assert trace["notes"] == [], "the unit is built unoptimised"


def unoptimised_last(trace, source):
    assert trace["notes"] == [], "the last -O option holds"
    assert trace["ended"]["how"] == "exited"


# Each case: the program, the compiler's options, the function where the steps begin, the
# recording's times (the steps' and the deadline's, in seconds), and what its trace says.
CASES = {
    "special members are events, each a dict": (BOX, ["-O0"], None, None, special_members),
    "Memcheck's errors are read at the step after their line": (
        MEMORY_ERRORS, ["-O0"], None, None, memory_errors),
    "an endless line is ended once the steps' time is up": (
        ENDLESS, ["-O0"], None, (2, 30), endless),
    "a run ended from outside keeps its steps": (
        ENDLESS, ["-O0"], None, (60, 4), kept_when_hung),
    "a deep stack is read only so deep": (DEEP, ["-O0"], "bottom", None, deep),
    "a throw caught in the program's own code goes on": (CAUGHT, ["-O0"], None, None, caught),
    "a handled signal is an event, and the run goes on": (
        HANDLED, ["-O0"], None, None, handled),
    "a run ended by a signal crashed": (CRASH, ["-O0"], None, None, crashed),
    "a call of exit ends the run, its heap read at the exit": (
        EXIT, ["-O0"], None, None, exited),
    "a function built optimised is stepped": (
        OPTIMISED_ONE, ["-O0"], None, None, optimised_function),
    "the last -O option holds": (CAUGHT, ["-O2", "-O0"], None, None, unoptimised_last),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_hostile_run_is_recorded_truly(tmp_path, monkeypatch, case):
    source, flags, start, times, holds = CASES[case]
    (tmp_path / "fixture.cpp").write_text(source.lstrip("\n"), encoding="utf-8")
    subprocess.run(["g++", "-g", *flags, "-o", str(tmp_path / "fixture"),
                    str(tmp_path / "fixture.cpp")], check=True)
    if times:
        monkeypatch.setattr(recording, "STEP_SECONDS", times[0])
        monkeypatch.setattr(recording, "DEADLINE_SECONDS", times[1])
    trace = recording.record(tmp_path / "fixture", tmp_path, start=start)
    holds(trace, source.lstrip("\n"))
