"""Tests of the pictures of memory, drawn from real runs by scripts/pictures.py:

    python3 tests/lifo_pictures_test.py STACKDEMO SOURCES SCRATCH

STACKDEMO is the debug build's stackdemo and SOURCES the folder it was built from; the
shallow-copy fault is built, with its patch, in a copy of src/ in SCRATCH, as the gallery builds
a fault. Each run is under Valgrind's Memcheck and GDB, once for each class of tests.
"""

import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import pictures  # noqa: E402

STACKDEMO, SOURCES, SCRATCH = (Path(argument) for argument in sys.argv[1:4])


def picture(scene):
    """The essentials of a scene: each frame with what it holds, each object's members, and each
    block's cells as the text picture marks them, with whether it is freed."""
    frames = [(frame["function"], frame["objects"], frame.get("this"))
              for frame in scene["frames"]]
    objects = {name: (shown["variable"], shown["max_size"], shown["m_top"], shown["m_storage"])
               for name, shown in scene["objects"].items()}
    heap = {block: ([value for value, _ in pictures.marks(scene, block)], shown["freed"])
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
        shown = pictures.run_text(self.model) + "".join(
            pictures.dot(scene) for scene in self.model["scenes"])
        self.assertNotRegex(shown, r"0x[0-9a-fA-F]|__|libc|_start|std::")

    def test_a_second_run_draws_the_same_pictures(self):
        again = pictures.run(STACKDEMO, pictures.SCENES["stackdemo"], SOURCES)
        self.assertEqual(pictures.run_text(again), pictures.run_text(self.model))
        self.assertEqual([pictures.dot(scene) for scene in again["scenes"]],
                         [pictures.dot(scene) for scene in self.model["scenes"]])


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
        # Memcheck's allocator leaves a freed block's bytes alone, so none is masked.
        self.assertEqual(heap, {"H1": (["1", "2", "3", "4", "5"], True)})
        self.assertIn("  H1 : int[5], freed", pictures.text(second))


class UnsetCellTest(unittest.TestCase):
    """`?` stands exactly where Memcheck holds a live cell's bytes undefined, in each scene's
    model and in its text picture; in a freed block, where they were undefined before the
    free."""

    def test_question_marks_follow_memcheck(self):
        runs = {"stackdemo": (STACKDEMO, SOURCES),
                "shallow-copy": pictures.built("shallow-copy", SCRATCH / "shallow-copy")}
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
                        drawn = cell_row(pictures.text(scene), block)
                        self.assertEqual([cell == "?" for cell in drawn], undefined)
                        self.assertEqual(len(re.findall(r"<td[^>]*>\?</td>",
                                                        pictures.dot(scene))), sum(undefined))


if __name__ == "__main__":
    outcome = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    sys.exit(0 if outcome.wasSuccessful() else 1)
