"""Tests of show-fault.py: how it reads each tool's results, on samples of them, and its three
outcomes, on the fixture patches of fault-fixtures/ and on one fault of the real gallery.

Each outcome test that tries a patch does so in that patch's copy of the work tree,
build/faults/NAME/, as the gallery does: the first run builds it, and later runs rebuild only
what changed. The real fault's is the copy that `show-fault.py --check` builds.
"""

import importlib.util
import json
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
from xml.sax.saxutils import escape

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "show-fault.py"
FIXTURES = HERE / "fault-fixtures"

_SPEC = importlib.util.spec_from_file_location("show_fault", SCRIPT)
show_fault = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(show_fault)
engine = show_fault.gallery

COPY = show_fault.COPY / "a fault"


def alive(pid):
    """Whether the process pid runs: it exists, and is no zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat.rpartition(")")[2].split()[0] != "Z"


def gallery(*args):
    """Runs show-fault.py, and returns its exit status and its output."""
    done = subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True,
                          check=False)
    return done.returncode, done.stdout + done.stderr


class ResultsTest(unittest.TestCase):
    """What each tool reports is read from its own results."""

    def test_a_sanitizer_report_keeps_its_structure_with_frames_in_src_and_tests(self):
        with tempfile.TemporaryDirectory(prefix="a copy with spaces ") as folder:
            copy = Path(folder)
            # The copy's sources, in which each line says where it stands.
            for name in ["src/stackdemo.cpp", "src/vecdemo.cpp", "tests/lifo_test.cpp",
                         "tests/vec3i_test.cpp"]:
                (copy / name).parent.mkdir(exist_ok=True)
                (copy / name).write_text("".join(f"  line {number} of {name}\n"
                                                 for number in range(1, 100)))
            (copy / "logs").mkdir()
            (copy / "logs" / "asan.42").write_text(self.log(copy))
            reports = engine.read_reports(copy / "logs", copy)
        code = "        line {} of {}".format
        self.assertEqual([report.lines() for report in reports], [
            ["AddressSanitizer: heap-buffer-overflow on address 0x602000000024",
             "WRITE of size 4 at 0x602000000024 thread T0",
             "    lifo::push(int) src/stackdemo.cpp:31", code(31, "src/stackdemo.cpp"),
             "    TestBody tests/lifo_test.cpp:92", code(92, "tests/lifo_test.cpp"),
             "0x602000000024 is located 0 bytes to the right of 20-byte region "
             "[0x602000000010,0x602000000024)",
             "allocated by thread T0 here:", "    lifo::lifo(unsigned long) src/stackdemo.cpp:15",
             code(15, "src/stackdemo.cpp"),
             "SUMMARY: AddressSanitizer: heap-buffer-overflow src/stackdemo.cpp:31 in x"],
            ["AddressSanitizer: SEGV on unknown address 0x6ffff",
             "The signal is caused by a READ memory access.",
             "    lifo::pop() src/stackdemo.cpp:44", code(44, "src/stackdemo.cpp"),
             "AddressSanitizer can not provide additional info.",
             "SUMMARY: AddressSanitizer: SEGV src/stackdemo.cpp:44 in lifo::pop()"],
            ["src/vecdemo.cpp:38:14: runtime error: signed integer overflow: 2147483647 * 2",
             "    math::vec3i::dot(math::vec3i const&) const src/vecdemo.cpp:38",
             code(38, "src/vecdemo.cpp"),
             "    TestBody tests/vec3i_test.cpp:81", code(81, "tests/vec3i_test.cpp")],
        ])

    @staticmethod
    def log(copy):
        """A sanitizers' log of three reports from programs built in copy."""
        return "\n".join([
            "=================================================================",
            "==42==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000024 at pc "
            "0x55d1 bp 0x7ffc sp 0x7ffb",
            "WRITE of size 4 at 0x602000000024 thread T0",
            f"    #0 0x55 in lifo::push(int) {copy}/src/stackdemo.cpp:31",
            f"    #1 0x55 in TestBody {copy}/tests/lifo_test.cpp:92",
            "    #2 0x7f in testing::Test::Run() /usr/src/googletest/googletest/src/gtest.cc:2631",
            "",
            "0x602000000024 is located 0 bytes to the right of 20-byte region "
            "[0x602000000010,0x602000000024)",
            "allocated by thread T0 here:",
            "    #0 0x7f in operator new[](unsigned long) ../../src/asan_new_delete.cpp:102",
            f"    #1 0x55 in lifo::lifo(unsigned long) {copy}/src/stackdemo.cpp:15",
            "",
            f"SUMMARY: AddressSanitizer: heap-buffer-overflow {copy}/src/stackdemo.cpp:31 in x",
            "Shadow bytes around the buggy address:",
            "  0x0c047fff8000: fa fa 00 00 00 fa fa fa",
            "==42==ABORTING",
            "==43==ERROR: AddressSanitizer: SEGV on unknown address 0x6ffff (pc 0x55 bp 0x7f sp "
            "0x7e T0)",
            "==43==The signal is caused by a READ memory access.",
            f"    #0 0x55 in lifo::pop() {copy}/src/stackdemo.cpp:44",
            "AddressSanitizer can not provide additional info.",
            f"SUMMARY: AddressSanitizer: SEGV {copy}/src/stackdemo.cpp:44 in lifo::pop()",
            # GCC's UndefinedBehaviorSanitizer, built in with AddressSanitizer, writes no SUMMARY
            # to standard error, where CTest's own lines follow it.
            f"{copy}/src/vecdemo.cpp:38:14: runtime error: signed integer overflow: 2147483647 * 2",
            f"    #0 0x56 in math::vec3i::dot(math::vec3i const&) const {copy}/src/vecdemo.cpp:38",
            f"    #1 0x56 in TestBody {copy}/tests/vec3i_test.cpp:81",
            "1/1 Test #30: Wrapping/DotTest.IsSymmetric/SquaresOfLargest ...***Failed",
        ])

    def test_what_several_tests_show_alike_is_shown_once_under_all_their_names(self):
        def overflow(address):
            return engine.Report(f"AddressSanitizer: heap-buffer-overflow on address {address}",
                                     ["    lifo::push(int) src/stackdemo.cpp:31"],
                                     "SUMMARY: AddressSanitizer: heap-buffer-overflow")
        assertion = "tests/lifo_test.cpp:92\nExpected equality of these values:"
        trial = engine.Trial(results=[
            engine.TestResult("Scripts/LifoScriptTest.Pops/Full", True, [],
                                  [overflow("0x6024")]),
            engine.TestResult("Scripts/LifoScriptTest.Pops/Refill", True, [assertion],
                                  [overflow("0x6030")]),
            engine.TestResult("Scripts/LifoScriptTest.Pops/Empty", False, [], []),
            engine.TestResult("LifoModelTest.Random", True, [], []),
        ])
        self.assertEqual(engine.what_fails(trial), [
            "Scripts/LifoScriptTest.Pops, for Full, Refill (2 identical reports):",
            "AddressSanitizer: heap-buffer-overflow on address 0x6024\n"
            "    lifo::push(int) src/stackdemo.cpp:31\n"
            "SUMMARY: AddressSanitizer: heap-buffer-overflow", "",
            "Scripts/LifoScriptTest.Pops, for Refill:", assertion, ""])
        self.assertEqual(engine.others(trial), ["LifoModelTest.Random"])

    def test_googletest_failures_are_read_whole_from_its_json(self):
        run = {"testsuites": [{"name": "Scripts/LifoScriptTest", "testsuite": [
            {"name": "Pops/Full", "failures": [
                {"failure": f"{COPY}/tests/lifo_test.cpp:92\nExpected equality\n", "type": ""}]},
            {"name": "Pops/Empty"}]}]}
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "lifo_test.json").write_text(json.dumps(run))
            failures = engine.read_gtest_failures(Path(folder), COPY)
        self.assertEqual(list(failures), ["Scripts/LifoScriptTest.Pops/Full"])
        self.assertEqual(failures["Scripts/LifoScriptTest.Pops/Full"].messages,
                         ["tests/lifo_test.cpp:92\nExpected equality"])

    def test_pytest_failures_are_read_whole_from_its_junit_xml_by_their_ids(self):
        report = ("tests/program_test.py:153: in test_shows_what_it_should\n"
                  "    assert shown == expected\n"
                  "E   AssertionError: assert Shown(end='exit status 0') == "
                  "Shown(end='exit status 1')")
        junit = (
            '<?xml version="1.0" encoding="utf-8"?><testsuites><testsuite name="pytest">'
            '<testcase classname="tests.program_test" '
            'name="test_shows_what_it_should[Stackdemo/ProgramTest.OnAFullDevice]">'
            f'<failure message="AssertionError: assert">{escape(report)}\n</failure>'
            '</testcase><testcase classname="tests.program_test" '
            'name="test_shows_what_it_should[Stackdemo/ProgramTest.WithNoArguments]"/>'
            '<testcase classname="tests.program_test" '
            'name="test_shows_what_it_should[Vecdemo/ProgramTest.WhenNewThrows]">'
            '<skipped message="the build made no throwing_new library"/></testcase>'
            '</testsuite></testsuites>')
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "results.xml").write_text(junit)
            failures = engine.read_pytest_failures(Path(folder), COPY)
        self.assertEqual(list(failures), ["Stackdemo/ProgramTest.OnAFullDevice"])
        self.assertEqual(failures["Stackdemo/ProgramTest.OnAFullDevice"].messages, [report])

    def test_googletest_failures_are_read_from_its_output_where_a_sanitizer_ended_the_test(self):
        output = (f"[ RUN      ] DeepCopyTest.CopiesAreIndependent\n"
                  f"{COPY}/exercises/deep-copy/test.cpp:72: Failure\n"
                  "Expected equality of these values:\n"
                  "  drain(original)\n"
                  "    Which is: { 3, 9, 1 }\n"
                  "the original, after both changed\n"
                  "=================================================================\n"
                  "==42==ERROR: AddressSanitizer: attempting double-free on 0x602000000010\n"
                  f"{COPY}/exercises/deep-copy/test.cpp:80: Failure\n"
                  "Value of: copied\n"
                  "\n"
                  "[  FAILED  ] DeepCopyTest.CopiesAreIndependent (0 ms)\n")
        self.assertEqual(engine.gtest_failures_in_output(output, COPY), [
            "exercises/deep-copy/test.cpp:72\nExpected equality of these values:\n"
            "  drain(original)\n    Which is: { 3, 9, 1 }\nthe original, after both changed",
            "exercises/deep-copy/test.cpp:80\nValue of: copied"])

    def test_a_parameterised_name_is_split_into_its_test_and_its_case(self):
        for name, expected in [
            ("Wrapping/DotTest.IsSymmetric/SquaresOfLargest", ("Wrapping/DotTest.IsSymmetric",
                                                               "SquaresOfLargest")),
            ("LifoModelTest.RandomOperations", ("LifoModelTest.RandomOperations", "")),
        ]:
            with self.subTest(name=name):
                self.assertEqual(engine.split_case(name), expected)

    def test_compiler_errors_keep_their_source_lines_and_are_told_once(self):
        error = ["tests/lifo_test.cpp:19:15: error: static assertion failed",
                 "   19 | static_assert(!std::is_copy_constructible_v<lifo>);",
                 "      |               ^~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"]
        log = "\n".join(["[1/3] Building CXX object", *error, "ninja: build stopped", *error])
        self.assertEqual(engine.compiler_errors(log), ["\n".join(error)])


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
            env = engine.sanitizer_environment(root / "the logs",
                                               dict(os.environ, ASAN_OPTIONS="detect_leaks=1:"))
            status, output = engine.run([str(root / "a leak")], root, env)
            self.assertEqual(output, "")
            self.assertNotEqual(status, 0)
            self.assertEqual([report.headline for report in
                              engine.read_reports(root / "the logs", root)],
                             ["LeakSanitizer: detected memory leaks"])
            # The options already given are kept, and one entry is added.
            self.assertEqual(env["ASAN_OPTIONS"],
                             f"detect_leaks=1:log_path='{root}/the logs/asan'")

    def test_a_second_run_refuses_while_one_runs(self):
        with engine.locked(show_fault.COPY):
            for args in [["--check"], ["breaks-nothing"]]:
                with self.subTest(args=args):
                    status, output = gallery("--faults", str(FIXTURES), *args)
                    self.assertEqual(status, 2)
                    self.assertIn(f"another run is using {show_fault.COPY}", output)
                    self.assertNotIn("caught", output.lower().replace("could not", ""))

    def test_a_build_that_fails_with_no_compiler_error_says_nothing_of_the_fault(self):
        tree = engine.Tree(show_fault.ROOT, COPY)
        for status, log, reason in [
            (-signal.SIGINT, "[3/9] Building CXX object", "was ended by signal 2"),
            (1, "ninja: build stopped: interrupted by user.", "failed with no compiler error"),
        ]:
            with self.subTest(reason=reason), \
                    mock.patch.object(engine, "run", return_value=(status, log)):
                with self.assertRaisesRegex(engine.CouldNotTry, f"the test build {reason}"):
                    tree.build("test")
        error = f"{COPY}/tests/lifo_test.cpp:19:15: error: static assertion failed"
        with mock.patch.object(engine, "run", return_value=(1, error)):
            self.assertEqual(tree.build("test"),
                             ["tests/lifo_test.cpp:19:15: error: static assertion failed"])

    def test_an_interrupted_run_ends_what_it_started_and_says_so(self):
        # A child that starts a grandchild, as CMake starts Ninja and Ninja the compilers.
        script = textwrap.dedent(f"""
            import sys
            sys.path.insert(0, {str(HERE)!r})
            import gallery
            sys.exit(gallery.guarded(lambda: gallery.run(
                ["sh", "-c", "sleep 300 & echo $! > grandchild; wait"], "."), "a tool"))
        """)
        for sent in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal=sent.name), tempfile.TemporaryDirectory() as folder:
                child = subprocess.Popen([sys.executable, "-c", script], cwd=folder,
                                         stderr=subprocess.PIPE, text=True)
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
            tree = engine.Tree(source, copy)
            tree.sync(patch)
            times = {path: path.stat().st_mtime_ns for path in copy.rglob("*.cpp")}
            (source / "src" / "gone.cpp").unlink()
            time.sleep(0.01)
            tree.sync(patch)
            self.assertEqual((copy / "src" / "a.cpp").read_text(), "int a() { return 2; }\n")
            self.assertFalse((copy / "src" / "gone.cpp").exists())
            self.assertEqual({path: path.stat().st_mtime_ns for path in copy.rglob("*.cpp")},
                             {path: stamp for path, stamp in times.items() if path.exists()})


class OutcomeTest(unittest.TestCase):
    """The three outcomes, each with its own words and exit status."""

    def test_help_describes_every_form_and_exits_0(self):
        status, output = gallery("--help")
        self.assertEqual(status, 0)
        for form in ["--check", "NAME", "could not try", "not caught", "caught"]:
            self.assertIn(form, output)

    def test_a_command_line_it_does_not_know_exits_2(self):
        self.assertEqual(gallery("--no-such-option")[0], 2)
        self.assertEqual(gallery("no-such-fault")[0], 2)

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
            (HERE / "gallery.py", f"{HERE / 'gallery.py'} is not a patch"),
        ]:
            with self.subTest(path=path.name):
                status, output = gallery(str(path))
                self.assertEqual(status, 2)
                self.assertIn(reason, output)

    def test_a_patch_that_does_not_apply_or_leaves_src_could_not_be_tried(self):
        for fixture, reason in [
            ("does-not-apply", "does-not-apply.patch does not apply to the tree as it is now"),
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
        self.assertIn("Stackdemo/ProgramTest.WritingEachLineByItself:\n"
                      "tests/program_test.py:", what_fails)
        for line in ["E   AssertionError: assert Shown(out=('5\\n4\\n3\\n2\\n1\\n',), err='', "
                     "end='exit status 0') == Shown(out=('5\\n', '4\\n', '3\\n', '2\\n', '1\\n'), "
                     "err='', end='exit status 0')",
                     "Stackdemo/ProgramTest.OnAFullDevice:",
                     "E       end: 'exit status 0' != 'exit status 1'"]:
            self.assertIn(line + "\n", what_fails)
        self.assertNotIn("==> Also failed", output)
        self.assertIn("==> Caught by: Stackdemo/ProgramTest.WritingEachLineByItself", output)

    def test_the_copy_loses_what_the_work_tree_does_not_hold(self):
        tree = engine.Tree(show_fault.ROOT, show_fault.COPY / show_fault.NO_FAULT)
        stray = tree.folder / "src" / "left-by-a-patch.cpp"
        stray.parent.mkdir(parents=True, exist_ok=True)
        stray.write_text("// added by a patch that was tried before\n")
        tree.sync()
        self.assertFalse(stray.exists())
        self.assertTrue((tree.folder / "src" / "stackdemo.cpp").is_file())

    def test_a_build_that_fails_without_the_fault_too_could_not_be_tried(self):
        fault = show_fault.read_fault(FIXTURES / "breaks-nothing.patch")
        with mock.patch.object(engine.Tree, "sync"), \
                mock.patch.object(engine.Tree, "configure"), \
                mock.patch.object(engine.Tree, "build", return_value=["src/a.cpp:1:1: error: "]):
            with self.assertRaisesRegex(show_fault.CouldNotTry,
                                        "the test build fails without the fault too"):
                show_fault.try_fault(fault, FIXTURES / "breaks-nothing.patch")


if __name__ == "__main__":
    unittest.main()
