"""Tests of the pictures of memory, each the trace of a real run at a scene: a step just after
or before a statement of the test's own code.

Every program is built here, by the debug preset, in a copy of src/ of its own under SCRATCH:
stackdemo, the shallow-copy fault, and the exercises' test binaries with their solutions, each
recorded once for the session. Without GDB or Valgrind, they are skipped, and say which.
"""

import contextlib
import io
import re
import subprocess
import sys

import pytest

from helpers import environment
from lessons import drawing, exercises, pictures, text_picture, trials
from lessons.project import BUILD, EXERCISES, FAULTS, ROOT

SCRATCH = BUILD / "tooltests" / "pictures"
pytestmark = pytest.mark.skipif(bool(pictures.missing()),
                                reason=f"{' and '.join(pictures.missing())} not found")
# The tests of the session's pictures run on one worker, which draws them once.
DRAWN = pytest.mark.xdist_group("pictures")


@pytest.fixture(scope="session")
def drawn():
    """The pictures of every run that has scenes, by its name, recorded beside each other."""
    names = list(pictures.SCENES)
    programs = [pictures.built(name, SCRATCH / name) for name in names]
    models = pictures.draw([(program, pictures.SCENES[name], False)
                            for name, program in zip(names, programs)])
    return dict(zip(names, models))


def scene_of(model, heading):
    return next(scene for scene in model["scenes"] if scene["title"] == heading)


def stacks(scene):
    """Each object of a scene: its variable, state and members' values, by its name."""
    return {name: (shown["variable"], shown["state"],
                   *[member["value"] for member in shown["members"]])
            for name, shown in scene["objects"].items()}


def cells(scene):
    """Each block of a scene: its cells as DOT's drawing marks them, and whether it is freed."""
    return {block: ([value for value, _ in text_picture.cells(scene, block)], shown["freed"])
            for block, shown in scene["heap"].items()}


UNSET = ["?"] * 5

# Each row: the run, a scene's heading, and the stacks and blocks that it shows.
EXPECTED = [
    ("stackdemo", "after `lifo stack(count);`",
     {"S1": ("stack", "live", "5", "0", "H1")}, {"H1": (UNSET, False)}),
    ("stackdemo", "after `stack.push(v);`, the 5th time",
     {"S1": ("stack", "live", "5", "5", "H1")}, {"H1": (["1", "2", "3", "4", "5"], False)}),
    ("stackdemo", "after `std::cout << stack.pop() << std::endl;`, the 2nd time",
     {"S1": ("stack", "live", "5", "3", "H1")},
     {"H1": (["1", "2", "3", "(4)", "(5)"], False)}),
    # Two stacks share one array; the pops of one leave the other's count at 5.
    ("shallow-copy", "after `lifo stack = filled;`",
     {"S1": ("filled", "live", "5", "5", "H1"), "S2": ("stack", "live", "5", "5", "H1")},
     {"H1": (["1", "2", "3", "4", "5"], False)}),
    ("shallow-copy", "after `std::cout << stack.pop() << std::endl;`, the 2nd time",
     {"S1": ("filled", "live", "5", "5", "H1"), "S2": ("stack", "live", "5", "3", "H1")},
     {"H1": (["1", "2", "3", "4", "5"], False)}),
    # Both stacks are gone, and their one array is a tombstone.
    ("shallow-copy", "before `return EXIT_SUCCESS;`", {},
     {"H1": (["{1}", "{2}", "{3}", "{4}", "{5}"], True)}),
    ("deep-copy", "after `stack copy(original);`",
     {"S1": ("original", "live", "4", "2", "H1"), "S2": ("copy", "live", "4", "2", "H2")},
     {"H1": (["1", "2", "?", "?"], False), "H2": (["1", "2", "?", "?"], False)}),
    ("deep-copy", "after `original.push(3);`",
     {"S1": ("original", "live", "4", "3", "H1"), "S2": ("copy", "live", "4", "2", "H2")},
     {"H1": (["1", "2", "3", "?"], False), "H2": (["1", "9", "?", "?"], False)}),
    ("movable", "after `fill(original, c.elements);`",
     {"S1": ("original", "live", "5", "3", "H1"), "S2": ("moved", "not made yet", "?", "?", "?")},
     {"H1": (["1", "2", "3", "?", "?"], False)}),
    ("movable", "after `stack moved(std::move(original));`",
     {"S1": ("original", "live", "5", "0", "nullptr"), "S2": ("moved", "live", "5", "3", "H1")},
     {"H1": (["1", "2", "3", "?", "?"], False)}),
    # The compiler's move copies the count, and leaves it beside a null pointer.
    ("smart-owner", "after `stack moved(std::move(original));`",
     {"S1": ("original", "live", "5", "3", "nullptr"), "S2": ("moved", "live", "5", "3", "H1")},
     {"H1": (["1", "2", "3", "?", "?"], False)}),
    ("assignment", "after `target = std::as_const(source);`",
     {"S1": ("target", "live", "5", "2", "H3"), "S2": ("source", "live", "5", "2", "H2")},
     {"H1": (["{1}", "?", "?"], True), "H2": (["1", "2", "?", "?", "?"], False),
      "H3": (["1", "2", "?", "?", "?"], False)}),
]


@DRAWN
@pytest.mark.parametrize("name, heading, objects, heap", EXPECTED,
                         ids=[f"{name}: {heading}" for name, heading, *_ in EXPECTED])
def test_each_scene_is_the_memory_after_its_statement(drawn, name, heading, objects, heap):
    scene = scene_of(drawn[name], heading)
    assert (stacks(scene), cells(scene)) == (objects, heap)


@DRAWN
def test_every_scene_is_reached_and_no_address_or_library_is_drawn(drawn):
    for name, model in drawn.items():
        assert model["not reached"] == [], name
        shown = pictures.run_text(model) + "".join(drawing.dot(scene)
                                                   for scene in model["scenes"])
        library = r"0x[0-9a-fA-F]|__|_M_|libc|std::(?!cout|endl|move|as_const)|testing::"
        assert not re.search(library, shown), name


@DRAWN
def test_a_second_run_draws_the_same_pictures(drawn):
    program = pictures.built("stackdemo", SCRATCH / "stackdemo")
    again = pictures.run(program, pictures.SCENES["stackdemo"])
    assert pictures.run_text(again) == pictures.run_text(drawn["stackdemo"])
    assert [drawing.dot(scene) for scene in again["scenes"]] == \
        [drawing.dot(scene) for scene in drawn["stackdemo"]["scenes"]]


@DRAWN
def test_question_marks_follow_memcheck(drawn):
    """`?` stands exactly where Memcheck holds a live cell's bytes undefined, in the text
    picture and in DOT's drawing of the block."""
    for name, model in drawn.items():
        for scene in model["scenes"]:
            for block, shown in scene["heap"].items():
                if shown["freed"]:
                    continue
                undefined = [cell["memcheck"] == "undefined" for cell in shown["cells"]]
                node = re.search(rf"^    {block} \[label=<.*$", drawing.dot(scene),
                                 re.MULTILINE)[0]
                assert len(re.findall(r"<td[^>]*>\?</td>", node)) == sum(undefined), \
                    (name, scene["title"], block)
                assert [value == "?" for value, _ in text_picture.cells(scene, block)] == undefined


def draw_copy(name, case, changes, edit=None):
    """What draw says of a copy of src/ with the changes, and then edit applied to its
    stackdemo.cpp, in a folder of the case's own."""
    tree = trials.Tree(SCRATCH / case)
    tree.sync(changes)
    if edit is not None:
        source = tree.sources / "stackdemo.cpp"
        text = source.read_text(encoding="utf-8")
        assert edit(text) != text, "the solution has changed where the edit goes"
        source.write_text(edit(text), encoding="utf-8")
    said = io.StringIO()
    with contextlib.redirect_stdout(said):
        status = exercises.draw_beside(exercises.find(name), tree.sources,
                                       SCRATCH / case / "draw")
    assert status == exercises.PASSED, said.getvalue()
    return said.getvalue()


ASSIGNMENT = EXERCISES / "assignment"


def test_a_right_assignment_written_another_way_matches():
    """An assignment that allocates, copies and then releases, with no copy and swap, has the
    solution's shape at every scene."""
    said = draw_copy("assignment", "right-assignment", [ASSIGNMENT / "solution.patch"],
                     lambda text: re.sub(
                         r"lifo& lifo::operator=\(const lifo& other\)\n\{\n.*?\n\}\n",
                         "lifo& lifo::operator=(const lifo& other)\n{\n"
                         "    if (this != &other) {\n"
                         "        int* fresh = new int[other.m_capacity];\n"
                         "        std::copy_n(other.m_storage, other.m_top, fresh);\n"
                         "        delete[] m_storage;\n"
                         "        m_storage = fresh;\n"
                         "        m_capacity = other.m_capacity;\n"
                         "        m_top = other.m_top;\n"
                         "    }\n"
                         "    return *this;\n}\n", text, count=1, flags=re.DOTALL))
    assert said.count("Your stacks here match the solution's in shape.") == 3, said
    assert "differ" not in said
    assert "A picture is no verdict" in said


def test_a_member_wise_copy_differs_in_every_way_it_does():
    said = draw_copy("deep-copy", "member-wise", [FAULTS / "shallow-copy.patch"])
    assert "==> Your copy did not reach" not in said
    assert "differ from the solution's:\n  - `copy` and `original` share one array, where in" \
        " the solution each owns its own" in said, said
    assert "A picture is no verdict" in said


def test_a_copy_that_crashes_is_drawn_up_to_the_crash():
    said = draw_copy("deep-copy", "crash", [EXERCISES / "deep-copy" / "solution.patch"],
                     lambda text: text.replace("m_storage(new int[other.max_size])",
                                               "m_storage(nullptr)")
                     .replace("    std::copy_n(other.m_storage, m_top, m_storage);\n", ""))
    first, _, rest = said.partition("==> after `original.push(3);`")
    assert "  - `copy` points to no array, where the solution's owns 4 ints" in first, said
    assert "not reached: it crashed first" in rest
    assert "==> Your copy crashed: SIGSEGV" in rest


def test_a_copy_that_hangs_is_ended_and_drawn_up_to_the_hang():
    said = draw_copy("deep-copy", "hang", [EXERCISES / "deep-copy" / "solution.patch"],
                     lambda text: text.replace("int lifo::pop()\n{\n", "int lifo::pop()\n"
                                               "{\n    while (m_top == 2) {\n    }\n", 1))
    assert said.count("match the solution's in shape") == 1, said
    assert "==> Your copy hung: still running after" in said


def test_a_path_beyond_ascii_in_a_c_locale():
    """In a C locale, with Python's UTF-8 mode off, a program built in a folder whose name goes
    beyond ASCII is drawn as in any other: GDB's side reads its sources' names as UTF-8."""
    program = pictures.built("stackdemo", SCRATCH / "a folder named é")
    done = subprocess.run(
        [sys.executable, "-m", "lessons", "pictures", "stackdemo",
         str(program.command[0]), str(program.sources[0])], cwd=ROOT,
        env=dict(environment(), LC_ALL="C", PYTHONUTF8="0"), capture_output=True,
        encoding="utf-8", errors="replace", timeout=300, check=False)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "m_top of S1" in done.stdout
    assert "Traceback" not in done.stdout + done.stderr


def test_a_program_without_debug_information_is_said_so(tmp_path):
    binary = tmp_path / "stripped"
    subprocess.run(["g++", "-O0", "-s", "-x", "c++", "-", "-o", str(binary)],
                   input="int main() { return 0; }\n", text=True, check=True)
    done = subprocess.run([sys.executable, "-m", "lessons", "pictures", "stackdemo",
                           str(binary)], cwd=ROOT, env=environment(), capture_output=True,
                          text=True, timeout=120, check=False)
    assert done.returncode == 2
    assert "no debug information" in done.stderr
    assert "Not reached" not in done.stdout


@DRAWN
def test_a_move_is_named_under_both_stacks(drawn):
    scene = scene_of(drawn["movable"], "after `stack moved(std::move(original));`")
    assert [scene["objects"][name]["notes"] for name in ("S1", "S2")] == \
        [["moved from, into S2"], ["moved to, from S1"]]
