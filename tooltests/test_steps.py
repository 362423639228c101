"""The steps of real runs under Memcheck and GDB: the project's programs, and small programs
compiled here, each of which shows one thing that the model must get right."""

import json
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from lessons import step_pages, steps

ROOT = Path(__file__).resolve().parent.parent

pytestmark = pytest.mark.skipif(bool(steps.missing()), reason="GDB or Valgrind is missing")


@pytest.fixture(scope="module")
def stackdemo():
    built = step_pages.build("stackdemo")
    return built, steps.record(built.command, built.sources, built.start, classes=built.classes)


@pytest.fixture(scope="module")
def shallow_copy():
    built = step_pages.build("shallow-copy")
    return built, steps.record(built.command, built.sources, built.start, classes=built.classes)


def first(trace, **wanted):
    """The number of the first step with an event that holds each of wanted, or with an error
    of that kind, for kind= an error's kind."""
    for number, step in enumerate(trace["steps"], 1):
        if any(all(event.get(key) == value for key, value in wanted.items())
               for event in step["events"] + step["errors"]):
            return number
    raise AssertionError(f"no step has {wanted!r}")


def test_stackdemo_is_stepped_into_its_own_functions_and_names_no_address(stackdemo):
    built, trace = stackdemo
    functions = {step["function"] for step in trace["steps"]}
    assert {"main", "lifo::lifo", "lifo::push", "lifo::pop", "lifo::~lifo"} <= functions
    assert not any(function and function.startswith("std::") for function in functions)
    assert not re.search(r"0x[0-9a-fA-F]{4,}", json.dumps(trace))
    assert "".join(step["output"] for step in trace["steps"]) == "5\n4\n3\n2\n1\n"
    assert trace["ended"] == {"how": "exited", "detail": "", "status": 0,
                              "summary": "Memcheck found no error"}
    source = (Path(built.sources[0]) / "stackdemo.cpp").relative_to(ROOT).as_posix()
    assert {step["file"] for step in trace["steps"]} == {source}
    assert all(isinstance(event, dict) for step in trace["steps"] for event in step["events"])
    assert trace["steps"][-1]["events"][0] == {"kind": "exited", "status": 0}


def test_stackdemo_fills_its_array_and_releases_it(stackdemo):
    _, trace = stackdemo
    made = first(trace, kind="made", object="S1", member="lifo(unsigned long)")
    allocated = first(trace, kind="allocated", block="H1", type="int", length=5)
    destroyed = first(trace, kind="destroyed", object="S1", member="~lifo()")
    released = first(trace, kind="released", block="H1")
    assert made < allocated < destroyed < released
    last_pop = trace["steps"][released - 3]["memory"]
    assert [cell["value"] for cell in last_pop["heap"]["H1"]["cells"]] == ["1", "2", "3", "4", "5"]
    freed = trace["steps"][released - 1]["memory"]["heap"]["H1"]
    assert freed["freed"] and freed["freed at"]["line"] == trace["steps"][released - 2]["line"]


def test_a_trace_is_the_same_in_every_run(stackdemo):
    built, trace = stackdemo
    assert steps.record(built.command, built.sources, built.start,
                        classes=built.classes) == trace


def test_a_shallow_copy_has_two_owners_before_its_double_free(shallow_copy):
    built, trace = shallow_copy
    owners = first(trace, kind="shared", block="H1", owners=["S1", "S2"])
    destroyed = first(trace, kind="destroyed", object="S2")
    released = first(trace, kind="released", block="H1")
    double_free = first(trace, kind="InvalidFree")
    assert owners < destroyed < released < double_free
    at_free = trace["steps"][double_free - 1]
    assert {"kind": "released-again", "block": "H1"} in at_free["events"]
    assert at_free["memory"]["objects"]["S2"]["state"] == "destroyed"
    assert at_free["memory"]["heap"]["H1"]["freed"]
    error = at_free["errors"][0]
    assert error["block"] == "H1"
    assert "Address H1[0] is 0 bytes inside a block of size 20 free'd" in \
        [aux["what"] for aux in error["aux"]]
    raised = next(frame for frame in error["stack"] if frame["own"])
    source = (Path(built.sources[0]) / "stackdemo.cpp").relative_to(ROOT).as_posix()
    assert (raised["function"], raised["file"]) == ("lifo::~lifo()", source)
    assert raised["line"] == trace["steps"][double_free - 2]["line"]
    assert trace["ended"]["how"] == "exited", "the run goes on past the error"
    assert trace["ended"]["summary"] == "Memcheck found 1 error"


def test_a_freed_block_keeps_the_cells_it_held(shallow_copy):
    built, trace = shallow_copy
    last = trace["steps"][-1]["memory"]["heap"]["H1"]
    assert last["freed"] and [cell["value"] for cell in last["cells"]] == ["1", "2", "3", "4", "5"]
    source = (Path(built.sources[0]) / "stackdemo.cpp").relative_to(ROOT).as_posix()
    assert last["freed at"]["file"] == source


HOLDER = """
#include <cstddef>
#include <vector>
%s
int main()
{
    %s
    int sink = 0;
    return sink;
}
"""

# Each case: a program's declarations and main's body, and what one step's model must say.
CASES = {
    "an interior pointer names its cell": (
        "struct span { int* base; int* middle; };",
        "span s{new int[4], nullptr}; s.middle = s.base + 1; delete[] s.base;",
        lambda model: member(model, "middle") == "H1[1]"),
    "a lying capacity draws the cells allocated, and says so": (
        "struct lying { std::size_t max_size; int* m_storage; };",
        "lying l{5, new int[3]}; delete[] l.m_storage;",
        lambda model: model["heap"]["H1"]["length"] == 3 and len(model["heap"]["H1"]["cells"]) == 3
        and any("disagree" in note for note in model["heap"]["H1"]["notes"])),
    "a static array is not on the heap": (
        "int table[4] = {1, 2, 3, 4}; struct view { int* data; };",
        "view v{table + 2}; v.data[0] = 7;",
        lambda model: member(model, "data") == "table[2], static"
        and not model["heap"]
        and cells(model["elsewhere"]["table"]) == ["1", "2", "7", "4"]),
    "a renamed member is drawn for what it is": (
        "struct stack { std::size_t room; unsigned count; int* m_data; };",
        "stack s{2, 0, new int[2]}; s.m_data[s.count++] = 9; delete[] s.m_data;",
        lambda model: member(model, "m_data") == "H1" and model["heap"]["H1"]["owners"] == ["S1"]
        and model["heap"]["H1"]["cells"][0]["value"] == "9"),
    "a pointer to nothing readable says so": (
        "struct wild { int* where; };",
        "wild w{reinterpret_cast<int*>(16)}; w.where = w.where + 1;",
        lambda model: member(model, "where") == "nothing readable"),
    "a library's vector is said in one line": (
        "struct listed { std::vector<int> values; };",
        "listed l{{1, 2}}; l.values.push_back(3);",
        lambda model: member(model, "values").startswith("not read: a std::vector<int")),
}


def cells(block):
    return [cell["value"] for cell in block["cells"]]


def member(model, name):
    for shown in model["objects"].values():
        for each in shown["members"]:
            if each["name"] == name:
                return each["value"]
    return None


def compiled(folder, declarations, body, flags=("-g", "-O0")):
    source = folder / "fixture.cpp"
    # One statement a line, so that each is a step of its own.
    source.write_text(HOLDER % (declarations, body.replace("; ", ";\n    ")), encoding="utf-8")
    subprocess.run(["g++", *flags, "-o", str(folder / "fixture"), str(source)], check=True)
    return folder / "fixture"


@pytest.mark.skipif(shutil.which("g++") is None, reason="g++ is missing")
@pytest.mark.parametrize("case", list(CASES))
def test_the_model_comes_from_memcheck(tmp_path, case):
    declarations, body, holds = CASES[case]
    trace = steps.record(compiled(tmp_path, declarations, body), tmp_path)
    models = [step["memory"] for step in trace["steps"] if step["function"] == "main"]
    assert any(holding(holds, model) for model in models), json.dumps(models[-2], indent=1)


def holding(holds, model):
    """Whether a case's model holds what it must; a step before the case's block is met
    holds nothing."""
    try:
        return holds(model)
    except (KeyError, IndexError, AttributeError):
        return False


@pytest.mark.skipif(shutil.which("g++") is None, reason="g++ is missing")
@pytest.mark.parametrize("flags, said", [
    (("-g0", "-O0", "-s"), "no debug information"),
    (("-g0", "-O0"), "no debug information"),
    (("-g", "-O2"), "built optimised"),
])
def test_a_program_that_cannot_be_stepped_well_is_told_so(tmp_path, flags, said):
    trace = steps.record(compiled(tmp_path, "struct one { int* p; };",
                                  "one o{new int[1]}; delete[] o.p;", flags), tmp_path)
    told = " ".join(trace["notes"]) + " " + trace["ended"]["detail"]
    assert said in told
