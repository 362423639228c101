"""Tests of refresh-docs: how it remakes a patch, fills a document's block and makes machine
specifics the same, and that its check names each stale fact without changing it."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path, PurePosixPath
from unittest import mock

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "refresh-docs"

_LOADER = importlib.machinery.SourceFileLoader("refresh_docs", str(SCRIPT))
_SPEC = importlib.util.spec_from_loader("refresh_docs", _LOADER)
refresh_docs = importlib.util.module_from_spec(_SPEC)
_LOADER.exec_module(refresh_docs)

_CHECK_LINKS = importlib.util.spec_from_file_location("check_links", HERE / "check-links.py")
check_links = importlib.util.module_from_spec(_CHECK_LINKS)
_CHECK_LINKS.loader.exec_module(check_links)

STACKDEMO = HERE.parent / "src" / "stackdemo.cpp"


def git(*args, cwd):
    return subprocess.run(["git", "-c", "user.name=test", "-c", "user.email=test@localhost",
                           *args], cwd=cwd, check=True, capture_output=True, text=True).stdout


class PatchTest(unittest.TestCase):
    """A fault's patch made against sources that have since moved is made again so that it
    applies exactly, its header kept."""

    def make_project(self, folder):
        """A project of its own, with src/stackdemo.cpp as the real one, committed, and a patch
        made against it; returns the patch's path."""
        root = Path(folder)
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

    @staticmethod
    def move_sources(root):
        """Puts one line more at the top of the project's src/stackdemo.cpp, so that its patch
        applies only at an offset."""
        source = root / "src" / "stackdemo.cpp"
        source.write_text("// One line more at the top.\n" + source.read_text())

    @staticmethod
    def in_project(root, blocks):
        """The project at root, with the documents' blocks made by blocks(faults), stands for
        the real one."""
        return mock.patch.multiple(refresh_docs, ROOT=root, FAULTS=root / "faults",
                                   FIXTURES=root / "fixtures", EXERCISES=root / "exercises",
                                   blocks=blocks)

    def test_a_patch_against_moved_sources_is_made_again_to_apply_exactly(self):
        with tempfile.TemporaryDirectory() as folder:
            root, patch = self.make_project(folder)
            self.move_sources(root)
            with mock.patch.object(refresh_docs, "ROOT", root):
                remade = refresh_docs.remade_patch(patch)
            self.assertTrue(remade.startswith("Fault: push counts two.\nPreset: sanitize\n\n"
                                              "diff --git a/src/stackdemo.cpp"))
            self.assertNotEqual(remade, patch.read_text())
            patch.write_text(remade)
            applied = subprocess.run(["patch", "-p1", "--dry-run", "-F0", "-i", str(patch)],
                                     cwd=root, capture_output=True, text=True)
            self.assertEqual(applied.returncode, 0, applied.stdout)
            self.assertNotIn("offset", applied.stdout)
            self.assertNotIn("fuzz", applied.stdout)

    def test_the_user_s_and_the_system_s_git_settings_change_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            root, patch = self.make_project(folder)
            self.move_sources(root)
            with mock.patch.object(refresh_docs, "ROOT", root):
                plain = refresh_docs.remade_patch(patch)
                home = root / "home"
                (home / ".config" / "git").mkdir(parents=True)
                settings = ("[diff]\n\tsuppressBlankEmpty = true\n\tnoprefix = true\n"
                            "[commit]\n\tgpgsign = true\n[core]\n\tabbrev = 12\n")
                (home / ".gitconfig").write_text(settings)
                (home / ".config" / "git" / "config").write_text(settings)
                with mock.patch.dict(os.environ, {"HOME": str(home),
                                                  "XDG_CONFIG_HOME": str(home / ".config")}):
                    self.assertEqual(refresh_docs.remade_patch(patch), plain)
            self.assertIn("\n \n", plain, "the diff should hold an empty line of context")

    def test_a_fact_that_cannot_be_made_leaves_every_file_as_it_was(self):
        with tempfile.TemporaryDirectory() as folder:
            root, patch = self.make_project(folder)
            broken = root / "faults" / "lost-lines.patch"
            broken.write_text(patch.read_text().replace("++m_top;", "a line that never was;"))
            self.move_sources(root)
            before = patch.read_text()
            with self.in_project(root, lambda faults: []):
                with self.assertRaisesRegex(refresh_docs.CannotMake, "lost-lines.patch"):
                    refresh_docs.refresh(check=False)
            self.assertEqual(patch.read_text(), before)

    def test_the_check_names_a_run_that_shows_a_stale_patch(self):
        with tempfile.TemporaryDirectory() as folder:
            root, patch = self.make_project(folder)
            self.move_sources(root)
            document = root / "doc.md"
            document.write_text(refresh_docs.begin_marker("run") + "\n" + patch.read_text() +
                                refresh_docs.end_marker("run") + "\n")
            # A run of the gallery shows the patch that it tries.
            blocks = lambda faults: [(document, "run",
                                      lambda: (faults / patch.name).read_text())]
            with self.in_project(root, blocks):
                self.assertEqual(refresh_docs.refresh(check=True),
                                 [(patch, "its diff"), (document, "run")])

    def test_a_patch_whose_lines_are_gone_cannot_be_made(self):
        with tempfile.TemporaryDirectory() as folder:
            root, patch = self.make_project(folder)
            source = root / "src" / "stackdemo.cpp"
            source.write_text(source.read_text().replace("    ++m_top;\n", "    m_top++;\n", 1))
            git("commit", "-q", "-am", "the line the patch changes, changed", cwd=root)
            with mock.patch.object(refresh_docs, "ROOT", root):
                with self.assertRaisesRegex(refresh_docs.CannotMake,
                                            "faults/double-step.patch does not apply"):
                    refresh_docs.remade_patch(patch)


class BlockTest(unittest.TestCase):
    def test_machine_specifics_are_made_the_same(self):
        text = "\n".join([
            "[Thread debugging using libthread_db enabled]",
            'Using host libthread_db library "/lib/x86_64-linux-gnu/libthread_db.so.1".',
            f"Breakpoint 1, lifo::pop (this=0x7fffffffe3f0) at {refresh_docs.ROOT}/src/a.cpp:39",
        ])
        self.assertEqual(refresh_docs.normalised(text),
                         "Breakpoint 1, lifo::pop (this=0x...) at src/a.cpp:39")

    def test_the_check_names_each_stale_fact_and_changes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            (root / "faults").mkdir()
            document = root / "doc.md"
            text = ("# A\n\n" + refresh_docs.begin_marker("one") + "\nfresh\n" +
                    refresh_docs.end_marker("one") + "\n\n" + refresh_docs.begin_marker("two") +
                    "\nold\n" + refresh_docs.end_marker("two") + "\n")
            document.write_text(text)
            blocks = [(document, "one", lambda: "fresh"), (document, "two", lambda: "new")]
            with mock.patch.object(refresh_docs, "ROOT", root), \
                    mock.patch.object(refresh_docs, "FAULTS", root / "faults"), \
                    mock.patch.object(refresh_docs, "FIXTURES", root / "fixtures"), \
                    mock.patch.object(refresh_docs, "EXERCISES", root / "exercises"), \
                    mock.patch.object(refresh_docs, "blocks", lambda faults: blocks):
                self.assertEqual(refresh_docs.refresh(check=True), [(document, "two")])
                self.assertEqual(document.read_text(), text)
                self.assertEqual(refresh_docs.refresh(check=False), [(document, "two")])
                self.assertEqual(document.read_text(), text.replace("\nold\n", "\nnew\n"))
                self.assertEqual(refresh_docs.refresh(check=True), [])

    def test_a_document_without_its_markers_cannot_be_filled(self):
        with self.assertRaisesRegex(refresh_docs.CannotMake, "doc.md has no line <!-- end of"):
            refresh_docs.block_span(refresh_docs.begin_marker("one") + "\nold\n",
                                    refresh_docs.ROOT / "doc.md", "one")


class LessonMapTest(unittest.TestCase):
    def test_each_command_is_a_line_of_its_own_that_runs_as_copied(self):
        text = refresh_docs.lesson_map()
        for patch in sorted(refresh_docs.FAULTS.glob("*.patch")):
            fault = refresh_docs.gallery.read_fault(patch)
            if fault.field("Held by") != "the build":
                with self.subTest(fault=fault.name):
                    command = (f"ctest --preset {fault.field('Preset')} -R "
                               f"'{fault.field('Held by')}'")
                    self.assertIn(command, [line.strip() for line in text.splitlines()])

    def test_an_item_names_each_exercise_that_its_faults_name_and_no_other(self):
        text = refresh_docs.lesson_map()
        for patch in sorted(refresh_docs.FAULTS.glob("*.patch")):
            for name in refresh_docs.gallery.read_fault(patch).each("Exercise"):
                with self.subTest(fault=patch.stem, exercise=name):
                    self.assertRegex(text,
                                     rf"\n   - \[\d+\. `{name}`\]\(\.\./exercises/README\.md#")
        with tempfile.TemporaryDirectory() as folder:
            faults = Path(folder)
            shallow = (refresh_docs.FAULTS / "shallow-copy.patch").read_text()
            (faults / "shallow-copy.patch").write_text(
                shallow.replace("\n\n", "\nExercise: no-such-exercise\n\n", 1))
            with mock.patch.object(refresh_docs, "FAULTS", faults):
                with self.assertRaisesRegex(refresh_docs.CannotMake,
                                            "names the exercise no-such-exercise"):
                    refresh_docs.lesson_map()


    def test_each_link_resolves_from_the_document_that_holds_the_map(self):
        # The links, those of In the code too, are written from the root of the project, and
        # must be made relative to the document's folder.
        document = PurePosixPath(refresh_docs.LESSON_MAP.as_posix())
        files, directories = check_links.tracked_paths()
        self.assertEqual(check_links.check(document, refresh_docs.lesson_map(), files,
                                           directories), [])


class CommandLineTest(unittest.TestCase):
    def test_help_and_a_command_line_it_does_not_know(self):
        done = subprocess.run([sys.executable, str(SCRIPT), "--help"], capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 0)
        self.assertIn("--check", done.stdout)
        done = subprocess.run([sys.executable, str(SCRIPT), "--no-such-option"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    unittest.main()
