"""Tests of the fault gallery: its three outcomes, on the fixture patches of fault-fixtures/ and
on one fault of the real gallery, and how it holds on the user's machine.

Each outcome test that tries a patch does so in that patch's copy of the work tree,
build/faults/NAME/, as the gallery does: the first run builds it, and later runs rebuild only
what changed. The real fault's is the copy that the gallery's --check builds.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from pathlib import Path
from unittest import mock

from helpers import alive, environment, tool
from lessons import faults, pictures, processes, reports as found_in, trials
from lessons.patches import read_fault
from lessons.project import ROOT, CouldNotTry

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fault-fixtures"
COPY = faults.COPY / "a fault"


def gallery(*args):
    """Runs the fault gallery's command, and returns its exit status and its output."""
    return tool("fault", *args)


class MachineTest(unittest.TestCase):
    """The verdict holds on the user's machine: in any path, with another run going, and when
    a build or the run itself is ended."""

    def test_sanitizer_reports_reach_a_folder_whose_path_holds_spaces(self):
        compiler = shutil.which("c++") or shutil.which("g++")
        if compiler is None:
            self.skipTest("no C++ compiler")
        with tempfile.TemporaryDirectory(prefix="a folder with spaces ") as folder:
            root = Path(folder)
            (root / "leak.cpp").write_text("int main() { int* p = new int[4]; p = nullptr; }\n")
            subprocess.run([compiler, "-fsanitize=address", "-g", "-O0", "leak.cpp", "-o",
                            "a leak"], cwd=root, check=True, capture_output=True)
            env = found_in.sanitizer_environment(root / "the logs", root,
                                                 dict(os.environ, ASAN_OPTIONS="detect_leaks=1:"))
            status, output = processes.run([str(root / "a leak")], root, env)
            self.assertEqual(output, "")
            self.assertNotEqual(status, 0)
            self.assertEqual([report.headline for report in
                              found_in.read_reports(root / "the logs", root)],
                             ["LeakSanitizer: detected memory leaks"])
            # The options already given are kept, and the engine's follow them.
            self.assertEqual(env["ASAN_OPTIONS"],
                             f"detect_leaks=1:strip_path_prefix='{root}/':"
                             "stack_trace_format='    #%n %f %s:%l':malloc_context_size=5:"
                             f"log_path='{root}/the logs/asan'")

    def test_the_sanitizers_own_options_shape_their_reports_under_gcc_and_clang(self):
        # A signed overflow, then a leak whose allocation is 9 calls deep, of which the
        # sanitizers keep 5 frames.
        program = textwrap.dedent("""\
            #include <climits>
            int twice(int a) { return a * 2; }
            int* deep(int n) { return n == 0 ? new int[4] : deep(n - 1); }
            int main() {
                deep(8);
                return twice(INT_MAX) == 0;
            }
        """)
        code = program.splitlines()
        found = 0
        for compiler in ("g++", "clang++"):
            if shutil.which(compiler) is None:
                continue
            found += 1
            with self.subTest(compiler=compiler), \
                    tempfile.TemporaryDirectory(prefix="a root with spaces ") as folder:
                root = Path(folder)
                (root / "src").mkdir()
                (root / "src" / "faults.cpp").write_text(program)
                subprocess.run([compiler, "-fsanitize=address,undefined", "-g", "-O0",
                                str(root / "src" / "faults.cpp"), "-o", str(root / "faults")],
                               check=True, capture_output=True)
                # The options of the sanitize test preset, as CTest gives them.
                env = found_in.sanitizer_environment(root / "logs", root, dict(
                    os.environ, ASAN_OPTIONS="detect_leaks=1", UBSAN_OPTIONS="print_stacktrace=1"))
                _, output = processes.run([str(root / "faults")], root, env)
                # GCC's UndefinedBehaviorSanitizer writes to standard error whatever its log_path.
                reports = (found_in.parse_reports(output, root) +
                           found_in.read_reports(root / "logs", root))
                self.assertEqual(len(reports), 2, output)
                leak, overflow = sorted(reports, key=lambda report: report.headline)
                self.assertRegex(overflow.headline, r"^src/faults\.cpp:2:\d+: runtime error: "
                                 r"signed integer overflow: 2147483647 \* 2 cannot be")
                self.assertEqual(overflow.body, ["    #0 twice(int) src/faults.cpp:2",
                                                 f"        {code[1]}",
                                                 "    #1 main src/faults.cpp:6",
                                                 f"        {code[5].strip()}"])
                self.assertEqual(leak.lines(), [
                    "LeakSanitizer: detected memory leaks",
                    "Direct leak of 16 byte(s) in 1 object(s) allocated from:",
                    *[line for number in range(1, 5)
                      for line in (f"    #{number} deep(int) src/faults.cpp:3",
                                   f"        {code[2]}")],
                    "SUMMARY: AddressSanitizer: 16 byte(s) leaked in 1 allocation(s)."])
        if not found:
            self.skipTest("neither g++ nor clang++")

    def test_a_second_run_refuses_while_one_runs(self):
        with processes.locked(faults.COPY):
            for args in [["--check"], ["breaks-nothing"]]:
                with self.subTest(args=args):
                    status, output = gallery("--faults", str(FIXTURES), *args)
                    self.assertEqual(status, 2)
                    self.assertIn(f"another run is using {faults.COPY}", output)
                    self.assertNotIn("caught", output.lower().replace("could not", ""))

    def test_a_build_that_fails_with_no_compiler_error_says_nothing_of_the_fault(self):
        tree = trials.Tree(COPY)
        for status, log, reason in [
            (-signal.SIGINT, "[3/9] Building CXX object", "was ended by signal 2"),
            (1, "ninja: build stopped: interrupted by user.", "failed with no compiler error"),
        ]:
            with self.subTest(reason=reason), \
                    mock.patch.object(processes, "run", return_value=(status, log)):
                with self.assertRaisesRegex(CouldNotTry, f"the test build {reason}"):
                    tree.build("test")
        error = f"{ROOT}/tests/lifo_test.cpp:19:15: error: static assertion failed"
        with mock.patch.object(processes, "run", return_value=(1, error)):
            self.assertEqual(tree.build("test")[0],
                             ["tests/lifo_test.cpp:19:15: error: static assertion failed"])

    def test_an_interrupted_run_ends_what_it_started_and_says_so(self):
        # A child that starts a grandchild, as CMake starts Ninja and Ninja the compilers.
        script = textwrap.dedent("""
            import sys
            from lessons import processes
            sys.exit(processes.guarded(lambda: processes.run(
                ["sh", "-c", "sleep 300 & echo $! > grandchild; wait"], "."), "a tool"))
        """)
        for sent in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal=sent.name), tempfile.TemporaryDirectory() as folder:
                child = subprocess.Popen([sys.executable, "-c", script], cwd=folder,
                                         env=environment(), stderr=subprocess.PIPE, text=True)
                pid_file = Path(folder) / "grandchild"
                deadline = time.monotonic() + 30
                while not pid_file.is_file() or not pid_file.read_text().strip():
                    self.assertLess(time.monotonic(), deadline, "the grandchild never started")
                    time.sleep(0.05)
                grandchild = int(pid_file.read_text())
                # Sent to the tool alone, as its process group holds none of its children.
                child.send_signal(sent)
                _, errors = child.communicate(timeout=60)
                self.assertEqual(child.returncode, 2)
                self.assertIn("a tool: interrupted", errors)
                while alive(grandchild) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(alive(grandchild))

    def test_a_later_run_of_a_fault_leaves_its_copy_as_it_was(self):
        with tempfile.TemporaryDirectory(prefix="a tree ") as folder:
            source, copy = Path(folder) / "source", Path(folder) / "build" / "copy"
            (source / "src").mkdir(parents=True)
            for name in ["a.cpp", "b.cpp", "gone.cpp"]:
                (source / "src" / name).write_text(f"int {name[0]}() {{ return 1; }}\n")
            subprocess.run(["git", "init", "-q"], cwd=source, check=True)
            patch = Path(folder) / "fault.patch"
            patch.write_text("diff --git a/src/a.cpp b/src/a.cpp\n--- a/src/a.cpp\n"
                             "+++ b/src/a.cpp\n@@ -1 +1 @@\n-int a() { return 1; }\n"
                             "+int a() { return 2; }\n")
            trials.sync(copy / "src", [patch], source / "src")
            times = {path: path.stat().st_mtime_ns for path in copy.rglob("*.cpp")}
            (source / "src" / "gone.cpp").unlink()
            time.sleep(0.01)
            trials.sync(copy / "src", [patch], source / "src")
            self.assertEqual((copy / "src" / "a.cpp").read_text(), "int a() { return 2; }\n")
            self.assertFalse((copy / "src" / "gone.cpp").exists())
            self.assertEqual({path: path.stat().st_mtime_ns for path in copy.rglob("*.cpp")},
                             {path: stamp for path, stamp in times.items() if path.exists()})


class OutcomeTest(unittest.TestCase):
    """The three outcomes, each with its own words and exit status."""

    def test_help_describes_every_form_and_exits_0(self):
        status, output = gallery("--help")
        self.assertEqual(status, 0)
        for form in ["--check", "NAME", "--verbose", "could not try", "not caught", "caught"]:
            self.assertIn(form, output)

    def test_a_command_line_it_does_not_know_exits_2(self):
        self.assertEqual(gallery("--no-such-option")[0], 2)
        self.assertEqual(gallery("no-such-fault")[0], 2)
        self.assertEqual(gallery("--verbose")[0], 2)
        self.assertEqual(gallery("breaks-nothing", "--loud")[0], 2)

    def test_no_fault_to_try_exits_2(self):
        with tempfile.TemporaryDirectory() as empty:
            for folder in [empty, str(Path(empty) / "missing")]:
                for args in [[], ["--check"]]:
                    with self.subTest(folder=folder, args=args):
                        status, output = gallery("--faults", folder, *args)
                        self.assertEqual(status, 2)
                        self.assertIn(f"there is no fault to try: {folder}", output)

    def test_a_name_that_is_a_path_is_read_as_that_file(self):
        for path, reason in [
            (FIXTURES / "outside-src.patch", "outside-src.patch changes files outside src/"),
            (HERE / "helpers.py", f"{HERE / 'helpers.py'} is not a patch"),
        ]:
            with self.subTest(path=path.name):
                status, output = gallery(str(path))
                self.assertEqual(status, 2)
                self.assertIn(reason, output)

    def test_a_patch_that_does_not_apply_or_leaves_src_could_not_be_tried(self):
        for fixture, reason in [
            ("does-not-apply", "does-not-apply.patch does not apply to src/ as it is now"),
            ("outside-src", "outside-src.patch changes files outside src/: tests/vec3i_test.cpp"),
        ]:
            with self.subTest(fixture=fixture):
                status, output = gallery("--faults", str(FIXTURES), fixture)
                self.assertEqual(status, 2)
                self.assertIn(f"==> Could not try: {reason}", output)

    def test_a_patch_that_breaks_nothing_is_not_caught(self):
        status, output = gallery("--faults", str(FIXTURES), "breaks-nothing")
        self.assertEqual(status, 1)
        self.assertIn("==> Not caught: the build and every test passed", output)

    def test_check_tallies_each_outcome(self):
        status, output = gallery("--faults", str(FIXTURES), "--check")
        self.assertEqual(status, 1)
        self.assertEqual(output.splitlines()[-1], "0 caught, 1 not caught, 2 could not be tried")
        self.assertIn("NOT CAUGHT:     breaks-nothing: the build and every test passed", output)

    def test_a_real_fault_shows_its_failing_assertions_whole(self):
        status, output = gallery("buffered-lines")
        self.assertEqual(status, 0)
        what_fails = output[output.index("==> What fails"):output.index("==> Caught by")]
        # Under its heading, the command that runs the test by itself, then pytest's own words.
        self.assertRegex(what_fails, r"Stackdemo/ProgramTest\.WritingEachLineByItself:\n"
                                     r"\$ ctest --test-dir build/faults/buffered-lines/sanitize .*"
                                     r"WritingEachLineByItself.*\ntests/program_test\.py:")
        for line in ["E   AssertionError: assert Shown(out=('5\\n4\\n3\\n2\\n1\\n',), err='', "
                     "end='exit status 0') == Shown(out=('5\\n', '4\\n', '3\\n', '2\\n', '1\\n'), "
                     "err='', end='exit status 0')",
                     "Stackdemo/ProgramTest.OnAFullDevice:",
                     "E       end: 'exit status 0' != 'exit status 1'"]:
            self.assertIn(line + "\n", what_fails)
        self.assertNotIn("==> Also failed", output)
        self.assertIn("==> Caught by: Stackdemo/ProgramTest.WritingEachLineByItself", output)

    @unittest.skipIf(pictures.missing(), "GDB or Valgrind is missing")
    def test_a_fault_with_scenes_shows_its_pictures_and_is_caught(self):
        status, output = gallery("shallow-copy")
        self.assertEqual(status, 0, output)
        pictured = output[output.index("==> Its memory"):output.index("==> What fails")]
        self.assertIn("H1 has two owners: S1 and S2", pictured)
        self.assertIn("S2 stack : lifo, destroyed", pictured)
        self.assertNotIn("Traceback", output)

    def test_the_copy_loses_what_the_work_tree_does_not_hold(self):
        tree = trials.Tree(COPY)
        stray = tree.folder / "src" / "left-by-a-patch.cpp"
        stray.parent.mkdir(parents=True, exist_ok=True)
        stray.write_text("// added by a patch that was tried before\n")
        tree.sync()
        self.assertFalse(stray.exists())
        self.assertTrue((tree.folder / "src" / "stackdemo.cpp").is_file())

    def test_a_build_that_fails_without_the_fault_too_could_not_be_tried(self):
        fault = read_fault(FIXTURES / "breaks-nothing.patch")
        with mock.patch.object(trials.Tree, "sync"), \
                mock.patch.object(trials.Tree, "configure"), \
                mock.patch.object(trials.Tree, "build",
                                  return_value=(["src/a.cpp:1:1: error: "], "")):
            with self.assertRaisesRegex(CouldNotTry,
                                        "the test build fails without the fault too"):
                faults.try_fault(fault, FIXTURES / "breaks-nothing.patch")
