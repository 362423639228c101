"""Tests of the blocks that the tools write into the documents: a block is found between its
two markers, in that order, and nothing else of the file changes."""

import pytest

from lessons import blocks
from lessons.project import CouldNotTry

BEGIN, END = blocks.begin_marker("a tool", "figures"), blocks.end_marker("figures")


def rewrite(folder, text):
    """The text of a document that held text once its block is rewritten."""
    path = folder / "doc.md"
    path.write_text(text)
    blocks.rewrite(path, "a tool", "figures", "new")
    return path.read_text()


@pytest.mark.parametrize("text, expected", [
    (f"a\n{BEGIN}\nold\nlines\n{END}\nb\n", f"a\n{BEGIN}\nnew\n{END}\nb\n"),
    # An end marker before the block is not the block's end.
    (f"{END}\n{BEGIN}\nold\n{END}\n", f"{END}\n{BEGIN}\nnew\n{END}\n"),
    # At the very end of a file, with no newline after it, nothing more is taken.
    (f"a\n{BEGIN}\nold\n{END}", f"a\n{BEGIN}\nnew\n{END}"),
], ids=["between-lines", "an-end-before-it", "at-the-very-end"])
def test_the_block_is_replaced_whole(tmp_path, text, expected):
    assert rewrite(tmp_path, text) == expected


@pytest.mark.parametrize("text, message", [
    (f"a\n{END}\n", f"has no line {BEGIN}"),
    (f"{BEGIN}\nold\n", f"has no line {END} after {BEGIN}"),
    (f"{END}\n{BEGIN}\nold\n", f"has no line {END} after {BEGIN}"),
], ids=["no-begin", "no-end", "an-end-before-the-begin"])
def test_a_missing_or_misordered_marker_is_an_error(tmp_path, text, message):
    with pytest.raises(CouldNotTry, match=message):
        rewrite(tmp_path, text)
