"""Tests of the documentation's links and anchors, on small documents given as text."""

import unittest
from pathlib import PurePosixPath

from lessons import links

README = PurePosixPath("README.md")
GUIDE = PurePosixPath("docs/guide.md")
FILES = {README, GUIDE, PurePosixPath("src/main.cpp")}
DIRECTORIES = {PurePosixPath("."), PurePosixPath("docs"), PurePosixPath("src")}
GUIDE_TEXT = ("# Guide\n\n## The `lifo` class\n\n## Set-up, step by step\n\n"
              "## Set-up, step by step\n")


def problems(text):
    return links.check(README, text, FILES, DIRECTORIES,
                       lambda path: links.anchors_of(
                                 GUIDE_TEXT if path == GUIDE else text))


class AnchorTest(unittest.TestCase):
    def test_anchors_are_written_as_github_writes_them(self):
        self.assertEqual(links.anchors_of(GUIDE_TEXT),
                         {"guide", "the-lifo-class", "set-up-step-by-step",
                          "set-up-step-by-step-1"})

    def test_a_heading_in_fenced_code_has_no_anchor(self):
        self.assertEqual(links.anchors_of("```sh\n# not a heading\n```\n# Real\n"),
                         {"real"})


class LinkTest(unittest.TestCase):
    def test_good_links_pass(self):
        self.assertEqual(problems("[a](src/main.cpp), [b](docs/), [c](docs/guide.md#the-lifo-class)"
                                  " and [d](https://example.org/x) and [e](#top)\n\n# Top\n"), [])

    def test_each_kind_of_broken_link_is_reported_with_its_line(self):
        self.assertEqual(problems("\n[a](src/gone.cpp)\n[b](../outside.md)\n"
                                  "[c](docs/guide.md#the--class)\n[d](src/main.cpp#top)\n"),
                         ["README.md:2: src/gone.cpp: no tracked file or directory src/gone.cpp",
                          "README.md:3: ../outside.md: no tracked file or directory ../outside.md",
                          "README.md:4: docs/guide.md#the--class: docs/guide.md has no heading "
                          "#the--class",
                          "README.md:5: src/main.cpp#top: an anchor needs a Markdown file"])

    def test_a_link_wrapped_over_two_lines_is_checked(self):
        self.assertEqual(problems("Read [the\nguide](docs/gone.md) and [that](\nsrc/gone.cpp).\n"),
                         ["README.md:1: docs/gone.md: no tracked file or directory docs/gone.md",
                          "README.md:2: src/gone.cpp: no tracked file or directory src/gone.cpp"])

    def test_brackets_across_a_blank_line_are_no_link(self):
        self.assertEqual(problems("[not\n\nlinked](src/gone.cpp)\n"), [])

    def test_links_in_code_are_not_followed(self):
        self.assertEqual(problems("`[a](src/gone.cpp)`\n```\n[b](src/gone.cpp)\n```\n"), [])
