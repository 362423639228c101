"""Tests of the pictures of memory, drawn from real runs.

STACKDEMO is the debug build's stackdemo, built from src/; the shallow-copy fault is built, with
its patch, in a copy of src/ in SCRATCH, as the gallery builds a fault, and so are the exercises'
test binaries, with their solutions, and a learner's copy that crashes. Each run is under
Valgrind's Memcheck and GDB, once for each class of tests. Without the debug build, GDB or
Valgrind, they are skipped, and say why.
"""

import contextlib
import io
import re
import subprocess
import sys
import unittest

import pytest

from helpers import environment
from lessons import drawing, exercises, pictures, trials
from lessons.project import BUILD, EXERCISES, ROOT, SOURCES

STACKDEMO = BUILD / "debug" / "stackdemo"
SCRATCH = BUILD / "debug" / "pictures"
WHY_NOT = (f"{' and '.join(pictures.missing())} not found" if pictures.missing() else
           f"no {STACKDEMO}: cmake --workflow --preset debug builds it"
           if not STACKDEMO.exists() else "")
pytestmark = pytest.mark.skipif(bool(WHY_NOT), reason=WHY_NOT)


def picture(scene):
    """The essentials of a scene: each frame with what it holds, each object's members, and each
    block's cells as the text picture marks them, with whether it is freed."""
    frames = [(frame["function"], frame["objects"], frame.get("this"))
              for frame in scene["frames"]]
    objects = {name: (shown["variable"], shown["max_size"], shown["m_top"], shown["m_storage"])
               for name, shown in scene["objects"].items()}
    heap = {block: ([value for value, _ in drawing.marks(scene, block)], shown["freed"])
            for block, shown in scene["heap"].items()}
    return frames, objects, heap


def cell_row(text, block):
    """The cells of a block as its text picture shows them, read back from the row under its
    indices."""
    lines = text.splitlines()
    start = next(index for index, line in enumerate(lines) if line.startswith(f"  {block} : "))
    return [cell.strip() for cell in lines[start + 2].strip().strip("|").split("|")]


class StackdemoPictureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = pictures.run(STACKDEMO, pictures.SCENES["stackdemo"], SOURCES)

    def test_each_scene_is_exactly_the_memory_of_its_stop(self):
        unset, pushed = ["?"] * 5, ["1", "2", "3", "4", "5"]
        expected = [
            ("after the constructor", "lifo::push", "0", unset),
            ("after the pushes", "lifo::pop", "5", pushed),
            ("after two pops", "lifo::pop", "3", ["1", "2", "3", "(4)", "(5)"]),
        ]
        self.assertEqual([scene["title"] for scene in self.model["scenes"]],
                         [title for title, *_ in expected])
        for scene, (title, member, count, cells) in zip(self.model["scenes"], expected):
            with self.subTest(scene=title):
                self.assertEqual(picture(scene), (
                    [("main", ["S1"], None), (member, [], "S1")],
                    {"S1": ("stack", "5", count, "H1")},
                    {"H1": (cells, False)}))
        self.assertEqual(self.model["ended"]["how"], "stopped")
        self.assertEqual(self.model["not reached"], [])

    def test_the_pictures_hold_no_address_and_nothing_of_the_c_library(self):
        shown = drawing.run_text(self.model) + "".join(
            drawing.dot(scene) for scene in self.model["scenes"])
        self.assertNotRegex(shown, r"0x[0-9a-fA-F]|__|libc|_start|std::")

    def test_a_second_run_draws_the_same_pictures(self):
        again = pictures.run(STACKDEMO, pictures.SCENES["stackdemo"], SOURCES)
        self.assertEqual(drawing.run_text(again), drawing.run_text(self.model))
        self.assertEqual([drawing.dot(scene) for scene in again["scenes"]],
                         [drawing.dot(scene) for scene in self.model["scenes"]])


class ShallowCopyPictureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        binary, sources = pictures.built("shallow-copy", SCRATCH / "shallow-copy")
        cls.model = pictures.run(binary, pictures.SCENES["shallow-copy"], sources)
        cls.scenes = {scene["title"]: scene for scene in cls.model["scenes"]}

    def test_two_stacks_point_at_one_block_which_is_then_freed(self):
        filled, stack = ("filled", "5", "5", "H1"), ("stack", "5", "5", "H1")
        after_copy = self.scenes["after the copy"]
        self.assertEqual(picture(after_copy)[1], {"S1": filled, "S2": stack})
        self.assertEqual(picture(after_copy)[2],
                         {"H1": (["1", "2", "3", "4", "5"], False)})
        # Two pops on S2 leave the values live for S1, whose count is still 5.
        popped = self.scenes["after two pops on one of the two stacks"]
        self.assertEqual(picture(popped)[1]["S2"], ("stack", "5", "3", "H1"))
        self.assertEqual(picture(popped)[2]["H1"][0], ["1", "2", "3", "4", "5"])
        self.assertFalse(self.scenes["at the first destructor"]["heap"]["H1"]["freed"])
        second = self.scenes["at the second delete[]"]
        frames, objects, heap = picture(second)
        self.assertEqual(frames[-1], ("lifo::~lifo", [], "S1"))
        self.assertEqual(objects, {"S1": filled, "S2": ("stack", "5", "0", "H1")})
        # The first destructor has run on S2, and released H1: S1 alone still points at it,
        # and the cells it held are drawn as freed. Memcheck's allocator leaves a freed
        # block's bytes alone, so none is masked.
        self.assertEqual(second["objects"]["S2"]["state"], "destroyed")
        self.assertEqual(second["heap"]["H1"]["owners"], ["S1"])
        self.assertEqual(heap, {"H1": (["{1}", "{2}", "{3}", "{4}", "{5}"], True)})
        self.assertIn("  H1 : int[5], freed", drawing.text(second))
        self.assertIn("    S2 stack : lifo, destroyed", drawing.text(second))
        # Both stacks own H1 from the copy on, before anything is freed.
        self.assertIn("    H1 has two owners: S1 and S2", drawing.text(after_copy))


class ExercisePictureTest(unittest.TestCase):
    """The exercises' scenes, each drawn from its own test binary, built with the changes of its
    target picture: deep-copy's and movable's solutions, smart-owner's before its fix."""

    # Each row: the exercise, a scene's title, and the stacks and the blocks that it shows.
    EXPECTED = [
        ("deep-copy", "after the copy",
         {"S1": ("original", "4", "2", "H1"), "S2": ("copy", "4", "2", "H2")},
         {"H1": (["1", "2", "?", "?"], False), "H2": (["1", "2", "?", "?"], False)}),
        ("deep-copy", "after each changed",
         {"S1": ("original", "4", "3", "H1"), "S2": ("copy", "4", "2", "H2")},
         {"H1": (["1", "2", "3", "?"], False), "H2": (["1", "9", "?", "?"], False)}),
        ("movable", "before the move",
         {"S1": ("original", "5", "3", "H1"), "S2": ("moved", "?", "?", "?")},
         {"H1": (["1", "2", "3", "?", "?"], False)}),
        ("movable", "after the move",
         {"S1": ("original", "5", "0", "nullptr"), "S2": ("moved", "5", "3", "H1")},
         {"H1": (["1", "2", "3", "?", "?"], False)}),
        # The compiler's move copies the count, and leaves it beside a null pointer.
        ("smart-owner", "after the member-wise move",
         {"S1": ("original", "5", "3", "nullptr"), "S2": ("moved", "5", "3", "H1")},
         {"H1": (["1", "2", "3", "?", "?"], False)}),
    ]

    @classmethod
    def setUpClass(cls):
        names = list(pictures.TESTS)
        built = [pictures.built(name, SCRATCH / name) for name in names]
        models = pictures.runs([pictures.Run(program, pictures.SCENES[name])
                                for name, program in zip(names, built)])
        cls.models = dict(zip(names, models))

    def test_each_scene_shows_the_stacks_and_blocks_of_its_stop(self):
        for name, title, objects, heap in self.EXPECTED:
            with self.subTest(exercise=name, scene=title):
                scene = next(scene for scene in self.models[name]["scenes"]
                             if scene["title"] == title)
                self.assertEqual(picture(scene)[1:], (objects, heap))
        for name, model in self.models.items():
            with self.subTest(exercise=name):
                self.assertEqual((model["ended"]["how"], model["not reached"]), ("stopped", []))

    def test_a_move_is_named_under_both_stacks(self):
        scenes = {scene["title"]: scene for scene in self.models["movable"]["scenes"]}
        for title, under_way in [("before the move", "being "), ("after the move", "")]:
            with self.subTest(scene=title):
                objects = scenes[title]["objects"]
                self.assertEqual(objects["S1"]["notes"], [f"{under_way}moved from, into S2"])
                self.assertEqual(objects["S2"]["notes"], [f"{under_way}moved to, from S1"])

    def test_the_pictures_hold_no_address_and_nothing_of_a_library(self):
        for name, model in self.models.items():
            with self.subTest(exercise=name):
                shown = drawing.run_text(model) + "".join(
                    drawing.dot(scene) for scene in model["scenes"])
                self.assertNotRegex(shown, r"0x[0-9a-fA-F]|__|_M_|libc|std::|testing::")


class DrawTest(unittest.TestCase):
    """A learner's copy drawn by exercise.py's draw beside the solution's, each scene said to
    match or to differ, and how the copy ended named where it crashed or hung, before the last
    scene or after it."""

    def drawn(self, name, case, changes, edit=None):
        """What draw says of a copy of src/ with the changes, and then edit applied to its
        stackdemo.cpp, in a folder of the case's own."""
        tree = trials.Tree(SCRATCH / case)
        tree.sync(changes)
        source = tree.sources / "stackdemo.cpp"
        text = source.read_text(encoding="utf-8")
        if edit is not None:
            edited = edit(text)
            self.assertNotEqual(edited, text, "the solution has changed where the edit goes")
            if edited != text:
                source.write_text(edited, encoding="utf-8")
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            status = exercises.draw_beside(exercises.find(name), tree.sources,
                                           SCRATCH / case / "draw")
        self.assertEqual(status, exercises.PASSED, said.getvalue())
        return said.getvalue()

    def test_a_copy_that_crashes_is_drawn_up_to_the_crash(self):
        said = self.drawn("deep-copy", "crash", [EXERCISES / "deep-copy" / "solution.patch"],
                          lambda text: text.replace("m_storage(new int[other.max_size])",
                                                    "m_storage(nullptr)")
                          .replace("    std::copy_n(other.m_storage, m_top, m_storage);\n", ""))
        before, crash = said.split("==> Your copy crashed: SIGSEGV in lifo::pop.")
        # The first scene is drawn for both, the copy's pointer null in the learner's.
        first, second = before.split("==> after each changed")
        self.assertEqual(first.count("S2 copy : lifo"), 2, said)
        self.assertEqual(first.count("m_storage = nullptr"), 1, said)
        self.assertIn("Your stacks here: differs: S2.m_storage: nullptr, where the solution's is"
                      " H2.", first)
        self.assertIn("not reached: it crashed first", second)
        self.assertIn("the crash: SIGSEGV (in lifo::pop)", crash)
        self.assertRegex(crash, r"S2 copy : lifo\n.*\n      m_top     = 1\n"
                                r"      m_storage = nullptr")

    def test_a_crash_after_the_last_scene_is_named(self):
        folder = EXERCISES / "smart-owner"
        said = self.drawn("smart-owner", "crash-after", [
            folder / "solution.patch", folder / "broken" / "pop-reads-no-array.patch"])
        self.assertIn("Your stacks here: matches.", said)
        self.assertIn("==> Your copy crashed: SIGSEGV in lifo::pop, after its last scene.", said)

    def test_a_copy_that_hangs_is_ended_and_drawn_up_to_the_hang(self):
        said = self.drawn("deep-copy", "hang", [EXERCISES / "deep-copy" / "solution.patch"],
                          lambda text: text.replace("int lifo::pop()\n{\n", "int lifo::pop()\n"
                                                    "{\n    while (m_top == 3) {\n    }\n", 1))
        self.assertEqual(said.count("Your stacks here: matches."), 2, said)
        self.assertIn("==> Your copy hung: still running after", said)


class UnsetCellTest(unittest.TestCase):
    """`?` stands exactly where Memcheck holds a live cell's bytes undefined, in each scene's
    model and in its text picture; in a freed block, where they were undefined before the
    free."""

    def test_question_marks_follow_memcheck(self):
        runs = {"stackdemo": (STACKDEMO, SOURCES),
                "shallow-copy": pictures.built("shallow-copy", SCRATCH / "shallow-copy")}
        runs.update({name: pictures.built(name, SCRATCH / name) for name in pictures.TESTS})
        for scenes, (binary, sources) in runs.items():
            model = pictures.run(binary, pictures.SCENES[scenes], sources)
            last_live = {}
            for scene in model["scenes"]:
                for block, shown in scene["heap"].items():
                    with self.subTest(scenes=scenes, scene=scene["title"], block=block):
                        undefined = [cell["memcheck"] == "undefined" for cell in shown["cells"]]
                        if shown["freed"]:
                            self.assertEqual(set(cell["memcheck"] for cell in shown["cells"]),
                                             {"unaddressable"})
                            undefined = last_live[block]
                        else:
                            last_live[block] = undefined
                        drawn = cell_row(drawing.text(scene), block)
                        self.assertEqual([cell == "?" for cell in drawn], undefined)
                        # The block's own node of the diagram, apart from the others and
                        # from the stacks, whose members may be ? too.
                        node = re.search(rf"^    {block} \[label=<.*$", drawing.dot(scene),
                                         re.MULTILINE)[0]
                        self.assertEqual(len(re.findall(r"<td[^>]*>\?</td>", node)),
                                         sum(undefined))


class LocaleTest(unittest.TestCase):
    """In a C locale, with Python's UTF-8 mode off, a program built in a folder whose name goes
    beyond ASCII is drawn as in any other: GDB's side reads its sources' names as UTF-8."""

    def test_a_path_beyond_ascii_in_a_c_locale(self):
        program = pictures.built("stackdemo", SCRATCH / "a folder named é")
        done = subprocess.run(
            [sys.executable, "-m", "lessons", "pictures", "stackdemo",
             str(program.command[0]), str(program.sources[0])], cwd=ROOT,
            env=dict(environment(), LC_ALL="C", PYTHONUTF8="0"), capture_output=True,
            encoding="utf-8", errors="replace", timeout=300, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("^ m_top of S1", done.stdout)
        self.assertNotIn("Traceback", done.stdout + done.stderr)
