"""The recorder's model of memory, read from small hostile programs run under Memcheck and GDB:
each holds a tiny stack class of its own, and puts its objects and blocks where a careless
model loses them, or draws them wrong."""

import shutil
import subprocess

import pytest

from lessons import recording

pytestmark = [
    pytest.mark.skipif(bool(recording.missing()), reason="GDB or Valgrind is missing"),
    pytest.mark.skipif(shutil.which("g++") is None, reason="g++ is missing"),
]

PROGRAM = """\
#include <cstddef>

class stack {
public:
    explicit stack(std::size_t capacity = 2)
        : m_storage(new int[capacity]), max_size(capacity), m_top(0) {}
    ~stack() { delete[] m_storage; }
    stack(const stack&) = delete;
    stack& operator=(const stack&) = delete;
    void push(int value) { if (m_top < max_size) m_storage[m_top++] = value; }

private:
    int* m_storage;
    std::size_t max_size;
    std::size_t m_top;
};

%s

int main()
{
    %s
    int sink = 0;
    return sink;
}
"""


def recorded(folder, declarations, body):
    """The trace of the program of declarations and main's body, one statement a line, so that
    each is a step of its own; and the number of main's line that returns."""
    text = PROGRAM % (declarations, body.replace("; ", ";\n    "))
    (folder / "hostile.cpp").write_text(text, encoding="utf-8")
    subprocess.run(["g++", "-g", "-O0", "-o", str(folder / "hostile"), str(folder / "hostile.cpp")],
                   check=True)
    returns = text.splitlines().index("    return sink;") + 1
    return recording.record(folder / "hostile", folder), returns


def main_steps(trace, returns):
    """The memory at each step in main, up to the first at its line that returns."""
    memories = []
    for step in trace["steps"]:
        if step["function"] == "main":
            memories.append(step["memory"])
            if step["line"] == returns:
                return memories
    raise AssertionError("the run never reached main's return")


def named(memory, variable):
    """The name of the object said to be at variable, and its model."""
    found = [(name, model) for name, model in memory["objects"].items()
             if model["variable"] == variable]
    assert len(found) == 1, f"{variable}: {[m['variable'] for m in memory['objects'].values()]}"
    return found[0]


def member(model, name):
    return next(each for each in model["members"] if each["name"] == name)


def storage(memory, variable):
    """The block that the stack at variable points at, by name, and its model."""
    block = member(named(memory, variable)[1], "m_storage")["block"]
    return block, memory["heap"][block]


def cells(block):
    return [cell["value"] for cell in block["cells"]]


def kept_and_owning(memories, *variables):
    """Each stack at one of variables keeps one name at every step from the first that it is
    live at, and owns its array at the last."""
    for variable in variables:
        seen = [memory for memory in memories
                if any(model["variable"] == variable and model["state"] == "live"
                       for model in memory["objects"].values())]
        assert seen, f"{variable} is never live"
        first = memories.index(seen[0])
        names = {named(memory, variable)[0] for memory in memories[first:]}
        assert len(names) == 1, f"{variable} is named {sorted(names)}"
        name, _ = named(memories[-1], variable)
        assert storage(memories[-1], variable)[1]["owners"] == [name], variable


def unset_beyond_the_pushes(trace, memories):
    block = storage(memories[-1], "s")[1]
    assert block["length"] == 249 and len(block["cells"]) == 32
    assert cells(block) == ["1", "2", "3"] + ["?"] * 29
    assert {cell["state"] for cell in block["cells"][3:]} == {"unset"}
    assert any("only its first 32 cells" in note for note in block["notes"])


def a_large_block_from_its_end(trace, memories):
    pointer = next(each for each in memories[-1]["frames"][0]["pointers"] if each["name"] == "far")
    block = memories[-1]["heap"][pointer["block"]]
    assert pointer["value"] == f"{pointer['block']}[299]"
    assert (block["bytes"], block["length"], block["freed"]) == (1200, 300, False)
    assert cells(block)[:2] == ["7", "?"]


def freed_without_cells(trace, memories):
    heap = memories[-1]["heap"]
    assert sorted((block["length"], block["freed"]) for block in heap.values()) == \
        [(0, True), (0, True)]
    assert not [event for step in trace["steps"] for event in step["events"]
                if isinstance(event, dict) and event.get("kind") == "ownerless"]


def members_named_as_the_model(trace, memories):
    name, model = named(memories[-1], "o")
    assert set(model) == {"variable", "frame", "type", "state", "members", "notes"}
    assert (model["type"], model["state"], model["frame"]) == ("odd", "live", "main")
    assert [(each["name"], each["value"]) for each in model["members"]] == [
        ("members", "1"), ("notes", "2"), ("state", "3"), ("type", "4"), ("variable", "5")]


def globals_and_statics(trace, memories):
    kept_and_owning(memories, "g_stack, global", "g_stacks[1], global", "kept, static in main")
    assert cells(storage(memories[-1], "g_stack, global")[1]) == ["1", "2", "?", "?"]
    assert cells(storage(memories[-1], "kept, static in main")[1]) == ["3", "?"]
    assert named(memories[-1], "g_stack, global")[1]["frame"] is None


def inside_a_struct(trace, memories):
    kept_and_owning(memories, "pair.first", "pair.second")
    pair = named(memories[-1], "pair")
    first, second = named(memories[-1], "pair.first")[0], named(memories[-1], "pair.second")[0]
    assert len({pair[0], first, second}) == 3, "the pair and its first member share an address"
    assert [(each["kind"], each["value"]) for each in pair[1]["members"]] == [
        ("object", first), ("object", second)]
    assert memories[-1]["frames"][0]["objects"] == [pair[0], first, second]


def inside_an_array(trace, memories):
    kept_and_owning(memories, "stacks[0]", "stacks[1]")
    assert cells(storage(memories[-1], "stacks[1]")[1]) == ["5", "?"]


def made_by_new(trace, memories):
    kept_and_owning(memories, "*p, on the heap", "*h.inner, on the heap")
    memory = memories[-1]
    name, model = named(memory, "*p, on the heap")
    pointer = next(each for each in memory["frames"][0]["pointers"] if each["name"] == "p")
    assert (pointer["value"], model["frame"]) == (name, None)
    holding = memory["heap"][pointer["block"]]
    assert (holding["type"], holding["cells"], holding["objects"]) == ("stack", [], [name])
    inner = member(named(memory, "h")[1], "inner")
    assert inner["value"] == named(memory, "*h.inner, on the heap")[0]
    assert cells(storage(memory, "*p, on the heap")[1]) == ["4", "?", "?"]


def made_by_new_array(trace, memories):
    kept_and_owning(memories, "many[0], on the heap", "many[1], on the heap",
                    "many[2], on the heap")
    memory = memories[-1]
    names = [named(memory, f"many[{index}], on the heap")[0] for index in range(3)]
    made = [event["object"] for step in trace["steps"] for event in step["events"]
            if isinstance(event, dict) and event.get("kind") == "made"]
    assert made == names, "each keeps the name that it was made with"
    pointer = next(each for each in memory["frames"][0]["pointers"] if each["name"] == "many")
    holding = memory["heap"][pointer["block"]]
    assert (pointer["value"], holding["length"], holding["cells"]) == (names[0], 3, [])
    assert cells(storage(memory, "many[2], on the heap")[1]) == ["6", "?"]


def a_large_array_bounded(trace, memories):
    memory = memories[-1]
    searched = [model for model in memory["objects"].values()
                if model["variable"].startswith("slots[")]
    assert 0 < len(searched) < 1000
    assert any(note.startswith("slots:") for note in memory["notes"])


def a_long_list_bounded(trace, memories):
    memory = memories[-1]
    nodes = [model["variable"] for model in memory["objects"].values() if model["type"] == "node"]
    assert nodes[:2] == ["*head, on the heap", "*head->next, on the heap"]
    assert 2 < len(nodes) < 70
    assert any("not followed" in note for note in memory["notes"])


CASES = {
    "a stack of capacity 249 with three pushes": (
        "", "stack s(249); s.push(1); s.push(2); s.push(3);", unset_beyond_the_pushes),
    "a block of 1,200 bytes met at its last cell": (
        "", "int* far = new int[300] + 299; far[-299] = 7;", a_large_block_from_its_end),
    "blocks of no cells, freed": (
        "", "{ stack empty(0); } int* none = new int[0]; delete[] none;", freed_without_cells),
    "members named as the model's keys": (
        "struct odd { int members; int notes; int state; int type; int variable; };",
        "odd o{1, 2, 3, 4, 5};", members_named_as_the_model),
    "a global, an element of a global array and a static": (
        "stack g_stack(4); stack g_stacks[2] = {stack(1), stack(2)};",
        "static stack kept(2); kept.push(3); g_stack.push(1); g_stack.push(2);",
        globals_and_statics),
    "two stacks inside a struct": (
        "struct pair_of { stack first; stack second; };",
        "pair_of pair{stack(2), stack(3)}; pair.second.push(1);", inside_a_struct),
    "stacks inside an array": (
        "", "stack stacks[2] = {stack(1), stack(2)}; stacks[1].push(5);", inside_an_array),
    "stacks made by new, behind a local and behind a member": (
        "struct holder { stack* inner; };",
        "stack* p = new stack(3); p->push(4); holder h{new stack(2)};", made_by_new),
    "stacks made by new[], each made while the others are reached by no variable": (
        "", "stack* many = new stack[3]; many[2].push(6);", made_by_new_array),
    "a large array of structs": (
        "struct slot { int* m_storage; std::size_t max_size; std::size_t m_top; };",
        "slot slots[1000]; slots[999].m_top = 1;", a_large_array_bounded),
    "a long list of nodes": (
        "struct node { int value; node* next; };",
        # The list is made by one line, one step, so that no stop before sees its nodes.
        "node* head = nullptr; int made = 0; while (made < 70) head = new node{made++, head};",
        a_long_list_bounded),
}


@pytest.mark.parametrize("case", list(CASES))
def test_the_memory_at_main_s_return(tmp_path, case):
    declarations, body, holds = CASES[case]
    trace, returns = recorded(tmp_path, declarations, body)
    holds(trace, main_steps(trace, returns))
