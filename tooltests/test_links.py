"""Tests of the documentation's links and anchors, on small documents given as text."""

from pathlib import PurePosixPath

import pytest

from lessons import links

README = PurePosixPath("README.md")
GUIDE = PurePosixPath("docs/guide.md")
FILES = {README, GUIDE, PurePosixPath("src/main.cpp")}
DIRECTORIES = {PurePosixPath("."), PurePosixPath("docs"), PurePosixPath("src")}
GUIDE_TEXT = ("# Guide\n\n## The `lifo` class\n\n## Set-up, step by step\n\n"
              "## Set-up, step by step\n")


def problems(text):
    return links.check(README, text, FILES, DIRECTORIES,
                       lambda path: links.anchors_of(GUIDE_TEXT if path == GUIDE else text))


@pytest.mark.parametrize("text, anchors", [
    (GUIDE_TEXT, {"guide", "the-lifo-class", "set-up-step-by-step", "set-up-step-by-step-1"}),
    # A heading in fenced code has no anchor.
    ("```sh\n# not a heading\n```\n# Real\n", {"real"}),
], ids=["as-github-writes-them", "not-in-code"])
def test_anchors_are_written_as_github_writes_them(text, anchors):
    assert links.anchors_of(text) == anchors


@pytest.mark.parametrize("text, found", [
    ("[a](src/main.cpp), [b](docs/), [c](docs/guide.md#the-lifo-class)"
     " and [d](https://example.org/x) and [e](#top)\n\n# Top\n", []),
    ("\n[a](src/gone.cpp)\n[b](../outside.md)\n[c](docs/guide.md#the--class)\n"
     "[d](src/main.cpp#top)\n",
     ["README.md:2: src/gone.cpp: no tracked file or directory src/gone.cpp",
      "README.md:3: ../outside.md: no tracked file or directory ../outside.md",
      "README.md:4: docs/guide.md#the--class: docs/guide.md has no heading #the--class",
      "README.md:5: src/main.cpp#top: an anchor needs a Markdown file"]),
    ("Read [the\nguide](docs/gone.md) and [that](\nsrc/gone.cpp).\n",
     ["README.md:1: docs/gone.md: no tracked file or directory docs/gone.md",
      "README.md:2: src/gone.cpp: no tracked file or directory src/gone.cpp"]),
    ("[not\n\nlinked](src/gone.cpp)\n", []),
    ("`[a](src/gone.cpp)`\n```\n[b](src/gone.cpp)\n```\n", []),
], ids=["good-links-pass", "each-kind-of-broken-link-with-its-line", "wrapped-over-two-lines",
        "brackets-across-a-blank-line-are-no-link", "links-in-code-are-not-followed"])
def test_each_broken_link_is_reported_with_its_line(text, found):
    assert problems(text) == found
