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

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "show-fault.py"
FIXTURES = HERE / "fault-fixtures"

_SPEC = importlib.util.spec_from_file_location("show_fault", SCRIPT)
show_fault = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(show_fault)

COPY = show_fault.COPY


def gallery(*args):
    """Runs show-fault.py, and returns its exit status and its output."""
    done = subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True,
                          check=False)
    return done.returncode, done.stdout + done.stderr


class ResultsTest(unittest.TestCase):
    """What each tool reports is read from its own results."""

    def test_a_sanitizer_report_is_its_first_line_top_frames_in_src_and_tests_and_summary(self):
        log = "\n".join([
            "=================================================================",
            "==42==ERROR: AddressSanitizer: attempting double-free on 0x603000000040 in thread T0:",
            "    #0 0x7f in operator delete[](void*) ../../src/libsanitizer/asan_new_delete.cpp:155",
            f"    #1 0x55 in lifo::~lifo() {COPY}/src/stackdemo.cpp:21",
            f"    #2 0x55 in main {COPY}/src/stackdemo.cpp:90",
            "    #3 0x7f in __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58",
            "SUMMARY: AddressSanitizer: double-free ../../src/asan_new_delete.cpp:155 in x",
            "==42==ABORTING",
            f"{COPY}/src/vecdemo.cpp:41:12: runtime error: signed integer overflow",
            f"    #0 0x55 in math::vec3i::dot(math::vec3i const&) const {COPY}/src/vecdemo.cpp:41",
            "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior src/vecdemo.cpp:41:12 in ",
            # GCC's UndefinedBehaviorSanitizer, built in with AddressSanitizer, writes none.
            f"{COPY}/src/vecdemo.cpp:38:14: runtime error: signed integer overflow: 2147483647 * 2",
            f"    #0 0x56 in math::vec3i::dot(math::vec3i const&) const {COPY}/src/vecdemo.cpp:38",
            f"    #1 0x56 in TestBody {COPY}/tests/vec3i_test.cpp:81",
        ])
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "asan.42").write_text(log)
            reports = show_fault.read_reports(Path(folder))
        self.assertEqual([report.lines() for report in reports], [
            ["AddressSanitizer: attempting double-free on 0x603000000040 in thread T0:",
             "    lifo::~lifo() src/stackdemo.cpp:21", "    main src/stackdemo.cpp:90",
             "SUMMARY: AddressSanitizer: double-free ../../src/asan_new_delete.cpp:155 in x"],
            ["src/vecdemo.cpp:41:12: runtime error: signed integer overflow",
             "    math::vec3i::dot(math::vec3i const&) const src/vecdemo.cpp:41",
             "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior src/vecdemo.cpp:41:12 in "],
            ["src/vecdemo.cpp:38:14: runtime error: signed integer overflow: 2147483647 * 2",
             "    math::vec3i::dot(math::vec3i const&) const src/vecdemo.cpp:38",
             "    TestBody tests/vec3i_test.cpp:81"],
        ])

    def test_the_same_report_from_several_processes_is_told_once_under_each_summary(self):
        def leak(address, summary):
            return show_fault.Report(f"LeakSanitizer: detected memory leaks at {address}",
                                     ["lifo::lifo(unsigned long) src/stackdemo.cpp:16"], summary)
        reports = [leak("0x6024", "SUMMARY: 20 byte(s) leaked"), leak("0x6030", "SUMMARY: 4 byte(s)"),
                   leak("0x6048", "SUMMARY: 20 byte(s) leaked")]
        self.assertEqual(show_fault.distinct(reports), [
            "LeakSanitizer: detected memory leaks at 0x6024 (3 reports)",
            "    lifo::lifo(unsigned long) src/stackdemo.cpp:16",
            "SUMMARY: 20 byte(s) leaked (2 reports)", "SUMMARY: 4 byte(s)", ""])

    def test_googletest_failures_are_read_whole_from_its_json(self):
        run = {"testsuites": [{"name": "Stackdemo/ProgramTest", "testsuite": [
            {"name": "ShowsWhatItShould/OnAFullDevice", "failures": [
                {"failure": f"{COPY}/tests/program_test.cpp:131\nExpected equality\n", "type": ""}]},
            {"name": "ShowsWhatItShould/WithNoArguments"}]}]}
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "program_test.json").write_text(json.dumps(run))
            failures = show_fault.read_gtest_failures(Path(folder))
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
                self.assertEqual(show_fault.split_case(name), expected)

    def test_compiler_errors_keep_their_source_lines_and_are_told_once(self):
        error = ["tests/lifo_test.cpp:19:15: error: static assertion failed",
                 "   19 | static_assert(!std::is_copy_constructible_v<lifo>);",
                 "      |               ^~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"]
        log = "\n".join(["[1/3] Building CXX object", *error, "ninja: build stopped", *error])
        self.assertEqual(show_fault.compiler_errors(log), ["\n".join(error)])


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
            ("does-not-apply", "does-not-apply.patch does not apply to src/"),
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

    def test_a_real_fault_shows_its_failing_assertion_whole(self):
        status, output = gallery("buffered-lines")
        self.assertEqual(status, 0)
        what_fails = output[output.index("==> What fails"):output.index("==> Also failed")]
        self.assertIn("Stackdemo/ProgramTest.ShowsWhatItShould, for WritingEachLineByItself:\n"
                      "tests/program_test.cpp:", what_fails)
        for line in ["Expected equality of these values:", "  actual.writes",
                     '    Which is: { "5\\n4\\n3\\n2\\n1\\n" }', "  should.writes",
                     '    Which is: { "5\\n", "4\\n", "3\\n", "2\\n", "1\\n" }']:
            self.assertIn(line + "\n", what_fails)
        self.assertIn("==> Caught by: Stackdemo/ProgramTest.ShowsWhatItShould/"
                      "WritingEachLineByItself", output)


if __name__ == "__main__":
    unittest.main()
