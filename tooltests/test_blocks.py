"""Tests of the blocks that the tools write into the documents: a block is found between its
two markers, in that order, and nothing else of the file changes."""

import tempfile
import unittest
from pathlib import Path

from lessons import blocks
from lessons.project import CouldNotTry

BEGIN, END = blocks.begin_marker("a tool", "figures"), blocks.end_marker("figures")


class RewriteTest(unittest.TestCase):

    def rewrite(self, text):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "doc.md"
            path.write_text(text)
            blocks.rewrite(path, "a tool", "figures", "new")
            return path.read_text()

    def test_the_block_is_replaced_whole(self):
        for text, expected in [
            (f"a\n{BEGIN}\nold\nlines\n{END}\nb\n", f"a\n{BEGIN}\nnew\n{END}\nb\n"),
            # An end marker before the block is not the block's end.
            (f"{END}\n{BEGIN}\nold\n{END}\n", f"{END}\n{BEGIN}\nnew\n{END}\n"),
            # At the very end of a file, with no newline after it, nothing more is taken.
            (f"a\n{BEGIN}\nold\n{END}", f"a\n{BEGIN}\nnew\n{END}"),
        ]:
            with self.subTest(text=text):
                self.assertEqual(self.rewrite(text), expected)

    def test_a_missing_or_misordered_marker_is_an_error(self):
        for text, message in [
            (f"a\n{END}\n", f"has no line {BEGIN}"),
            (f"{BEGIN}\nold\n", f"has no line {END} after {BEGIN}"),
            (f"{END}\n{BEGIN}\nold\n", f"has no line {END} after {BEGIN}"),
        ]:
            with self.subTest(text=text):
                with self.assertRaisesRegex(CouldNotTry, message):
                    self.rewrite(text)
