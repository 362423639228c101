"""Tests of refresh-docs: how it remakes a patch, fills a document's block and makes machine
specifics the same, and that its check names each stale fact without changing it."""

import contextlib
import os
import subprocess
from pathlib import Path, PurePosixPath
from unittest import mock

import pytest

from helpers import assert_matches, tool
from lessons import blocks, docs, drawing, lesson_map, links, patches
from lessons.patches import read_fault
from lessons.project import CouldNotTry

HERE = Path(__file__).resolve().parent
STACKDEMO = HERE.parent / "src" / "stackdemo.cpp"


def in_root(root):
    """Patches are made as if the project were at root."""
    return mock.patch.multiple(patches, ROOT=root, SOURCES=root / "src")


def git(*args, cwd):
    return subprocess.run(["git", "-c", "user.name=test", "-c", "user.email=test@localhost",
                           *args], cwd=cwd, check=True, capture_output=True, text=True).stdout


# A fault's patch made against sources that have since moved is made again so that it applies
# exactly, its header kept.

@pytest.fixture
def project(tmp_path):
    """A project of its own, with src/stackdemo.cpp as the real one, committed, and a patch made
    against it; returns its root and the patch's path."""
    root = tmp_path
    (root / "src").mkdir()
    (root / "faults").mkdir()
    (root / "src" / "stackdemo.cpp").write_text(STACKDEMO.read_text())
    git("init", "-q", cwd=root)
    git("add", "-A", cwd=root)
    git("commit", "-q", "-m", "sources", cwd=root)
    text = STACKDEMO.read_text().replace("    ++m_top;\n", "    m_top += 2;\n", 1)
    (root / "src" / "stackdemo.cpp").write_text(text)
    diff = git("diff", "--", "src", cwd=root)
    git("checkout", "-q", "--", "src", cwd=root)
    patch = root / "faults" / "double-step.patch"
    patch.write_text("Fault: push counts two.\nPreset: sanitize\n\n" + diff)
    return root, patch


def move_sources(root):
    """Puts one line more at the top of the project's src/stackdemo.cpp, so that its patch
    applies only at an offset."""
    source = root / "src" / "stackdemo.cpp"
    source.write_text("// One line more at the top.\n" + source.read_text())


def in_project(root, facts):
    """The project at root, with the documents' facts made by facts(faults), stands for the real
    one."""
    stack = contextlib.ExitStack()
    stack.enter_context(in_root(root))
    stack.enter_context(mock.patch.multiple(docs, ROOT=root, FAULTS=root / "faults",
                                            FIXTURES=root / "fixtures",
                                            EXERCISES=root / "exercises", facts=facts))
    return stack


def test_a_patch_against_moved_sources_is_made_again_to_apply_exactly(project):
    root, patch = project
    move_sources(root)
    with in_root(root):
        remade = patches.remade(patch)
    assert remade.startswith("Fault: push counts two.\nPreset: sanitize\n\n"
                             "diff --git a/src/stackdemo.cpp")
    assert remade != patch.read_text()
    patch.write_text(remade)
    applied = subprocess.run(["patch", "-p1", "--dry-run", "-F0", "-i", str(patch)],
                             cwd=root, capture_output=True, text=True)
    assert applied.returncode == 0, applied.stdout
    assert "offset" not in applied.stdout
    assert "fuzz" not in applied.stdout


def test_the_user_s_and_the_system_s_git_settings_change_nothing(project):
    root, patch = project
    move_sources(root)
    with in_root(root):
        plain = patches.remade(patch)
        home = root / "home"
        (home / ".config" / "git").mkdir(parents=True)
        settings = ("[diff]\n\tsuppressBlankEmpty = true\n\tnoprefix = true\n"
                    "[commit]\n\tgpgsign = true\n[core]\n\tabbrev = 12\n")
        (home / ".gitconfig").write_text(settings)
        (home / ".config" / "git" / "config").write_text(settings)
        with mock.patch.dict(os.environ, {"HOME": str(home),
                                          "XDG_CONFIG_HOME": str(home / ".config")}):
            assert patches.remade(patch) == plain
    assert "\n \n" in plain, "the diff should hold an empty line of context"


def test_a_fact_that_cannot_be_made_leaves_every_file_as_it_was(project):
    root, patch = project
    broken = root / "faults" / "lost-lines.patch"
    broken.write_text(patch.read_text().replace("++m_top;", "a line that never was;"))
    move_sources(root)
    before = patch.read_text()
    with in_project(root, lambda faults: []):
        with pytest.raises(CouldNotTry, match="lost-lines.patch"):
            docs.refresh(check=False)
    assert patch.read_text() == before


def test_the_check_names_a_run_that_shows_a_stale_patch(project):
    root, patch = project
    move_sources(root)
    document = root / "doc.md"
    document.write_text(blocks.begin_marker(docs.TOOL, "run") + "\n" +
                        patch.read_text() + blocks.end_marker("run") + "\n")

    # A run of the gallery shows the patch that it tries.
    def facts(faults):
        return [docs.Fact(document, "run", lambda: (faults / patch.name).read_text())]

    with in_project(root, facts):
        assert docs.refresh(check=True) == [(patch, "its diff"), (document, "run")]


def test_a_patch_whose_lines_are_gone_cannot_be_made(project):
    root, patch = project
    source = root / "src" / "stackdemo.cpp"
    source.write_text(source.read_text().replace("    ++m_top;\n", "    m_top++;\n", 1))
    git("commit", "-q", "-am", "the line the patch changes, changed", cwd=root)
    with in_root(root):
        with pytest.raises(CouldNotTry, match="faults/double-step.patch does not apply"):
            patches.remade(patch)


# The blocks of the documents, and what is made the same in them.

def test_machine_specifics_are_made_the_same():
    text = "\n".join([
        "[Thread debugging using libthread_db enabled]",
        'Using host libthread_db library "/lib/x86_64-linux-gnu/libthread_db.so.1".',
        f"Breakpoint 1, lifo::pop (this=0x7fffffffe3f0) at {docs.ROOT}/src/a.cpp:39",
    ])
    assert docs.normalised(text) == "Breakpoint 1, lifo::pop (this=0x...) at src/a.cpp:39"


def test_the_check_names_each_stale_fact_and_changes_nothing(tmp_path):
    root = tmp_path
    (root / "faults").mkdir()
    document = root / "doc.md"
    text = ("# A\n\n" + blocks.begin_marker(docs.TOOL, "one") + "\nfresh\n" +
            blocks.end_marker("one") + "\n\n" + blocks.begin_marker(docs.TOOL, "two") +
            "\nold\n" + blocks.end_marker("two") + "\n")
    document.write_text(text)
    facts = [docs.Fact(document, "one", lambda: "fresh"),
             docs.Fact(document, "two", lambda: "new")]
    with mock.patch.object(docs, "ROOT", root), \
            mock.patch.object(docs, "FAULTS", root / "faults"), \
            mock.patch.object(docs, "FIXTURES", root / "fixtures"), \
            mock.patch.object(docs, "EXERCISES", root / "exercises"), \
            mock.patch.object(docs, "facts", lambda faults: facts):
        assert docs.refresh(check=True) == [(document, "two")]
        assert document.read_text() == text
        assert docs.refresh(check=False) == [(document, "two")]
        assert document.read_text() == text.replace("\nold\n", "\nnew\n")
        assert docs.refresh(check=True) == []


def test_a_document_without_its_markers_cannot_be_filled():
    with pytest.raises(CouldNotTry, match="doc.md has no line <!-- end of"):
        blocks.span(blocks.begin_marker(docs.TOOL, "one") + "\nold\n",
                    docs.ROOT / "doc.md", docs.TOOL, "one")


# The lesson map, made from the headers of the gallery's faults.

def real_faults():
    """The faults of the gallery, read."""
    return [read_fault(patch) for patch in sorted(docs.FAULTS.glob("*.patch"))]


@pytest.mark.parametrize("fault", [fault for fault in real_faults()
                                   if fault.field("Held by") != "the build"],
                         ids=lambda fault: fault.name)
def test_each_command_is_a_line_of_its_own_that_runs_as_copied(fault):
    text = docs.lesson_map()
    command = f"ctest --preset {fault.field('Preset')} -R '{fault.field('Held by')}'"
    assert command in [line.strip() for line in text.splitlines()]


@pytest.mark.parametrize("fault, name", [(fault, name) for fault in real_faults()
                                         for name in fault.each("Exercise")],
                         ids=lambda value: value if isinstance(value, str) else value.name)
def test_an_item_names_each_exercise_that_its_faults_name(fault, name):
    assert_matches(rf"\n   - \[\d+\. `{name}`\]\(\.\./exercises/README\.md#", docs.lesson_map())


def test_an_item_names_no_exercise_that_is_not_there(tmp_path):
    shallow = (docs.FAULTS / "shallow-copy.patch").read_text()
    (tmp_path / "shallow-copy.patch").write_text(
        shallow.replace("\n\n", "\nExercise: no-such-exercise\n\n", 1))
    with mock.patch.object(lesson_map, "FAULTS", tmp_path):
        with pytest.raises(CouldNotTry, match="names the exercise no-such-exercise"):
            docs.lesson_map()


def test_each_link_resolves_from_the_document_that_holds_the_map():
    # The links, those of In the code too, are written from the root of the project, and must
    # be made relative to the document's folder.
    document = PurePosixPath(docs.LESSON_MAP.as_posix())
    files, directories = links.tracked_paths()
    assert links.check(document, docs.lesson_map(), files, directories) == []


def test_help_and_a_command_line_it_does_not_know():
    status, output = tool("maintain", "refresh-docs", "--help")
    assert status == 0
    assert "check-docs" in output
    assert tool("maintain", "refresh-docs", "--no-such-option")[0] == 2
    assert tool("maintain", "check-docs", "--check")[0] == 2


# An SVG's stamp names the DOT it was rendered from and holds its drawing's hash, so that a
# drawing edited by hand is stale, whatever Graphviz's version.

def test_an_svg_edited_by_hand_is_stale():
    dot = "digraph memory { a; }\n"
    drawn = "<svg><text>drawn 3</text></svg>\n"
    svg = ('<?xml version="1.0"?>\n<!-- made by scripts/pictures.py from DOT of sha256'
           f' {drawing.stamp_of(dot)}; drawing of sha256 {drawing.stamp_of(drawn)} -->\n'
           f"{drawn}")
    assert drawing.stamped(svg) == drawing.stamp_of(dot)
    assert drawing.stamped(svg.replace("drawn 3", "drawn 8")) is None
    assert drawing.stamped(drawn) is None
