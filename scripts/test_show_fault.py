"""Tests of show-fault.py: how it reads each tool's results, on samples of them, and its three
outcomes, on the fixture patches of fault-fixtures/ and on one fault of the real gallery.

The outcome tests build the gallery's copy of the work tree, in build/faults/, as the gallery
does; after `show-fault.py --check` has built it, they rebuild only what their patches change.
"""

import importlib.util
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "show-fault.py"
FIXTURES = HERE / "fault-fixtures"

_SPEC = importlib.util.spec_from_file_location("show_fault", SCRIPT)
show_fault = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(show_fault)
engine = show_fault.gallery

COPY = show_fault.COPY / "a fault"


def gallery(*args):
    """Runs show-fault.py, and returns its exit status and its output."""
    done = subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True,
                          check=False)
    return done.returncode, done.stdout + done.stderr


class ResultsTest(unittest.TestCase):
    """What each tool reports is read from its own results."""

    def test_a_sanitizer_report_keeps_its_structure_with_frames_in_src_and_tests(self):
        log = "\n".join([
            "=================================================================",
            "==42==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000024 at pc "
            "0x55d1 bp 0x7ffc sp 0x7ffb",
            "WRITE of size 4 at 0x602000000024 thread T0",
            f"    #0 0x55 in lifo::push(int) {COPY}/src/stackdemo.cpp:31",
            f"    #1 0x55 in TestBody {COPY}/tests/lifo_test.cpp:92",
            "    #2 0x7f in testing::Test::Run() /usr/src/googletest/googletest/src/gtest.cc:2631",
            "",
            "0x602000000024 is located 0 bytes to the right of 20-byte region "
            "[0x602000000010,0x602000000024)",
            "allocated by thread T0 here:",
            "    #0 0x7f in operator new[](unsigned long) ../../src/asan_new_delete.cpp:102",
            f"    #1 0x55 in lifo::lifo(unsigned long) {COPY}/src/stackdemo.cpp:15",
            "",
            f"SUMMARY: AddressSanitizer: heap-buffer-overflow {COPY}/src/stackdemo.cpp:31 in x",
            "Shadow bytes around the buggy address:",
            "  0x0c047fff8000: fa fa 00 00 00 fa fa fa",
            "==42==ABORTING",
            "==43==ERROR: AddressSanitizer: SEGV on unknown address 0x6ffff (pc 0x55 bp 0x7f sp "
            "0x7e T0)",
            "==43==The signal is caused by a READ memory access.",
            f"    #0 0x55 in lifo::pop() {COPY}/src/stackdemo.cpp:44",
            "AddressSanitizer can not provide additional info.",
            f"SUMMARY: AddressSanitizer: SEGV {COPY}/src/stackdemo.cpp:44 in lifo::pop()",
            # GCC's UndefinedBehaviorSanitizer, built in with AddressSanitizer, writes no SUMMARY
            # to standard error, where CTest's own lines follow it.
            f"{COPY}/src/vecdemo.cpp:38:14: runtime error: signed integer overflow: 2147483647 * 2",
            f"    #0 0x56 in math::vec3i::dot(math::vec3i const&) const {COPY}/src/vecdemo.cpp:38",
            f"    #1 0x56 in TestBody {COPY}/tests/vec3i_test.cpp:81",
            "1/1 Test #30: Wrapping/DotTest.IsSymmetric/SquaresOfLargest ...***Failed",
        ])
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "asan.42").write_text(log)
            reports = engine.read_reports(Path(folder), COPY)
        self.assertEqual([report.lines() for report in reports], [
            ["AddressSanitizer: heap-buffer-overflow on address 0x602000000024",
             "WRITE of size 4 at 0x602000000024 thread T0",
             "    lifo::push(int) src/stackdemo.cpp:31", "    TestBody tests/lifo_test.cpp:92",
             "0x602000000024 is located 0 bytes to the right of 20-byte region "
             "[0x602000000010,0x602000000024)",
             "allocated by thread T0 here:", "    lifo::lifo(unsigned long) src/stackdemo.cpp:15",
             "SUMMARY: AddressSanitizer: heap-buffer-overflow src/stackdemo.cpp:31 in x"],
            ["AddressSanitizer: SEGV on unknown address 0x6ffff",
             "The signal is caused by a READ memory access.",
             "    lifo::pop() src/stackdemo.cpp:44",
             "AddressSanitizer can not provide additional info.",
             "SUMMARY: AddressSanitizer: SEGV src/stackdemo.cpp:44 in lifo::pop()"],
            ["src/vecdemo.cpp:38:14: runtime error: signed integer overflow: 2147483647 * 2",
             "    math::vec3i::dot(math::vec3i const&) const src/vecdemo.cpp:38",
             "    TestBody tests/vec3i_test.cpp:81"],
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
        run = {"testsuites": [{"name": "Stackdemo/ProgramTest", "testsuite": [
            {"name": "ShowsWhatItShould/OnAFullDevice", "failures": [
                {"failure": f"{COPY}/tests/program_test.cpp:131\nExpected equality\n", "type": ""}]},
            {"name": "ShowsWhatItShould/WithNoArguments"}]}]}
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "program_test.json").write_text(json.dumps(run))
            failures = engine.read_gtest_failures(Path(folder), COPY)
        self.assertEqual(list(failures), ["Stackdemo/ProgramTest.ShowsWhatItShould/OnAFullDevice"])
        self.assertEqual(failures["Stackdemo/ProgramTest.ShowsWhatItShould/OnAFullDevice"].messages,
                         ["tests/program_test.cpp:131\nExpected equality"])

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
        self.assertIn("Stackdemo/ProgramTest.ShowsWhatItShould, for WritingEachLineByItself:\n"
                      "tests/program_test.cpp:", what_fails)
        for line in ["Expected equality of these values:", "  actual.writes",
                     '    Which is: { "5\\n4\\n3\\n2\\n1\\n" }', "  should.writes",
                     '    Which is: { "5\\n", "4\\n", "3\\n", "2\\n", "1\\n" }',
                     "Stackdemo/ProgramTest.ShowsWhatItShould, for OnAFullDevice:",
                     "    Which is: exit status 0"]:
            self.assertIn(line + "\n", what_fails)
        self.assertNotIn("==> Also failed", output)
        self.assertIn("==> Caught by: Stackdemo/ProgramTest.ShowsWhatItShould/"
                      "WritingEachLineByItself", output)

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
