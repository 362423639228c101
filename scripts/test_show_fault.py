"""Tests of show-fault.py: how it reads each tool's results, on samples of them, and its three
outcomes, on the fixture patches of fault-fixtures/ and on one fault of the real gallery.

Each outcome test that tries a patch does so in that patch's copy of the work tree,
build/faults/NAME/, as the gallery does: the first run builds it, and later runs rebuild only
what changed. The real fault's is the copy that `show-fault.py --check` builds.
"""

import contextlib
import importlib.util
import io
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


# A sanitizers' log of four reports, as they print them with the options of
# sanitizer_environment(): paths under the root made relative, each frame as its number,
# function, file and line. The frames of the project's own files are those of
# build/faults/leak/src/, src/ and tests/; the others are GoogleTest's, the sanitizers', the C
# library's and one with no file.
LOG = "\n".join([
    "=================================================================",
    "==42==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000024 at pc "
    "0x55d1 bp 0x7ffc sp 0x7ffb",
    "WRITE of size 4 at 0x602000000024 thread T0",
    "    #0 lifo::push(int) build/faults/leak/src/stackdemo.cpp:31",
    "    #1 TestBody tests/lifo_test.cpp:92",
    "    #2 testing::Test::Run() /usr/src/googletest/googletest/src/gtest.cc:2631",
    "    #3 __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58",
    "    #4 _start <null>:0",
    "",
    "0x602000000024 is located 0 bytes to the right of 20-byte region "
    "[0x602000000010,0x602000000024)",
    "allocated by thread T0 here:",
    "    #0 operator new[](unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:98",
    "    #1 lifo::lifo(unsigned long) build/faults/leak/src/stackdemo.cpp:15",
    "",
    "SUMMARY: AddressSanitizer: heap-buffer-overflow build/faults/leak/src/stackdemo.cpp:31 in "
    "lifo::push(int)",
    "Shadow bytes around the buggy address:",
    "  0x0c047fff8000: fa fa 00 00 00 fa fa fa",
    "==42==ABORTING",
    "==43==ERROR: AddressSanitizer: SEGV on unknown address 0x6ffff (pc 0x55 bp 0x7f sp "
    "0x7e T0)",
    "==43==The signal is caused by a READ memory access.",
    "    #0 lifo::pop() src/stackdemo.cpp:44",
    "AddressSanitizer can not provide additional info.",
    "SUMMARY: AddressSanitizer: SEGV src/stackdemo.cpp:44 in lifo::pop()",
    # clang's UndefinedBehaviorSanitizer: a note and a dump of memory before its stack.
    "src/stackdemo.cpp:8:36: runtime error: store to address 0x602000000020 with insufficient "
    "space for an object of type 'int'",
    "0x602000000020: note: pointer points here",
    " be be be be  00 00 00 00",
    "              ^ ",
    "    #0 lifo::push(int) src/stackdemo.cpp:8",
    "    #1 __libc_start_main csu/../csu/libc-start.c:360",
    "",
    "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior src/stackdemo.cpp:8:36 in ",
    # GCC's UndefinedBehaviorSanitizer, built in with AddressSanitizer, writes no SUMMARY to
    # standard error, where CTest's own lines follow it.
    "src/vecdemo.cpp:38:14: runtime error: signed integer overflow: 2147483647 * 2",
    "    #0 math::vec3i::dot(math::vec3i const&) const src/vecdemo.cpp:38",
    "    #1 TestBody tests/vec3i_test.cpp:81",
    "    #2 testing::Test::Run() /usr/src/googletest/googletest/src/gtest.cc:2631",
    "1/1 Test #30: Wrapping/DotTest.IsSymmetric/SquaresOfLargest ...***Failed",
])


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

    def test_a_sanitizer_report_keeps_its_lines_and_the_frames_of_the_projects_files(self):
        with tempfile.TemporaryDirectory(prefix="a root with spaces ") as folder:
            root = Path(folder)
            # The project's sources, a fault's copy among them, in which each line says where it
            # stands.
            for name in ["build/faults/leak/src/stackdemo.cpp", "src/stackdemo.cpp",
                         "src/vecdemo.cpp", "tests/lifo_test.cpp", "tests/vec3i_test.cpp"]:
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text("".join(f"  line {number} of {name}\n"
                                                 for number in range(1, 100)))
            (root / "logs").mkdir()
            (root / "logs" / "asan.42").write_text(LOG)
            reports = engine.read_reports(root / "logs", root)
        code = "        line {} of {}".format
        copy = "build/faults/leak/src/stackdemo.cpp"
        self.assertEqual([report.lines() for report in reports], [
            ["AddressSanitizer: heap-buffer-overflow on address 0x602000000024",
             "WRITE of size 4 at 0x602000000024 thread T0",
             f"    #0 lifo::push(int) {copy}:31", code(31, copy),
             "    #1 TestBody tests/lifo_test.cpp:92", code(92, "tests/lifo_test.cpp"),
             "0x602000000024 is located 0 bytes to the right of 20-byte region "
             "[0x602000000010,0x602000000024)",
             "allocated by thread T0 here:",
             f"    #1 lifo::lifo(unsigned long) {copy}:15", code(15, copy),
             f"SUMMARY: AddressSanitizer: heap-buffer-overflow {copy}:31 in lifo::push(int)"],
            ["AddressSanitizer: SEGV on unknown address 0x6ffff",
             "The signal is caused by a READ memory access.",
             "    #0 lifo::pop() src/stackdemo.cpp:44", code(44, "src/stackdemo.cpp"),
             "AddressSanitizer can not provide additional info.",
             "SUMMARY: AddressSanitizer: SEGV src/stackdemo.cpp:44 in lifo::pop()"],
            ["src/stackdemo.cpp:8:36: runtime error: store to address 0x602000000020 with "
             "insufficient space for an object of type 'int'",
             "0x602000000020: note: pointer points here",
             " be be be be  00 00 00 00",
             "              ^ ",
             "    #0 lifo::push(int) src/stackdemo.cpp:8", code(8, "src/stackdemo.cpp"),
             "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior src/stackdemo.cpp:8:36 in "],
            ["src/vecdemo.cpp:38:14: runtime error: signed integer overflow: 2147483647 * 2",
             "    #0 math::vec3i::dot(math::vec3i const&) const src/vecdemo.cpp:38",
             code(38, "src/vecdemo.cpp"),
             "    #1 TestBody tests/vec3i_test.cpp:81", code(81, "tests/vec3i_test.cpp")],
        ])

    def test_a_file_of_the_project_is_known_however_its_path_reaches_it(self):
        with tempfile.TemporaryDirectory(prefix="a folder with spaces ") as folder:
            root = Path(folder) / "project"
            for name in ["src/stackdemo.cpp", "exercises/lifo_checks.h",
                         "exercises/deep-copy/test.cpp"]:
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(f"  the first line of {name}\n")
            (Path(folder) / "outside.h").write_text("  a file outside the project\n")
            for name, known in [("src/stackdemo.cpp", True),
                                ("exercises/deep-copy/../lifo_checks.h", True),
                                ("../outside.h", False), (str(root / "src/stackdemo.cpp"), False),
                                ("/usr/include/c++/12/bits/unique_ptr.h", False),
                                ("<null>", False)]:
                with self.subTest(name=name):
                    self.assertEqual(engine.in_project(root, name), known)
                    self.assertEqual(engine.line_of_code(root, f"{name}:1"),
                                     f"the first line of {Path(os.path.normpath(name))}"
                                     if known else "")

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

    def test_googletest_failures_are_read_whole_from_its_json_with_their_parameters(self):
        failure = {"failure": f"{COPY}/tests/lifo_test.cpp:92\nExpected equality\n", "type": ""}
        for test, where in [
            ({"name": "Pops"}, ""),
            ({"name": "Pops/Full", "value_param": "{ 5, pop, pop }"},
             "\nwhere GetParam() = { 5, pop, pop }"),
            ({"name": "Pops/0", "type_param": "int"}, "\nwhere TypeParam = int"),
            ({"name": "Pops/0", "type_param": "int", "value_param": "3"},
             "\nwhere TypeParam = int and GetParam() = 3"),
        ]:
            run = {"testsuites": [{"name": "Scripts/LifoScriptTest", "testsuite": [
                dict(test, failures=[failure]), {"name": "Passes"}]}]}
            with self.subTest(test=test["name"]), tempfile.TemporaryDirectory() as folder:
                (Path(folder) / "lifo_test.json").write_text(json.dumps(run))
                failures = engine.read_gtest_failures(Path(folder), COPY)
                name = f"Scripts/LifoScriptTest.{test['name']}"
                self.assertEqual(list(failures), [name])
                self.assertEqual(failures[name].messages,
                                 [f"tests/lifo_test.cpp:92\nExpected equality{where}"])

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

    def test_the_first_compiler_error_is_its_whole_diagnostic_as_the_compiler_printed_it(self):
        # Ninja's logs of one build, by GCC and by clang, of three files: a template whose
        # instantiation fails, a call that converts an int to a string, and a missing header.
        root = Path("/a root with spaces")
        logs = {compiler: (HERE / "tool-output" / f"{compiler}-build.log").read_text()
                .replace("@ROOT@", str(root)) for compiler in ("gcc", "clang")}
        for compiler, first, expected in [
            ("gcc", "[1/3]", [
                "In file included from tests/use_test.cpp:1:",
                "src/holder.h: In instantiation of ‘int holder<T>::size() const [with T = int]’:",
                "tests/use_test.cpp:7:18:   required from here",
                "src/holder.h:8:49: error: ‘extra’ is not a member of ‘int’",
                "    8 |     int size() const { return items.size() + T::extra; }",
                "      |                                                 ^~~~~"]),
            ("gcc", "[2/3]", [
                "tests/other_test.cpp: In function ‘void fill(holder<std::__cxx11::basic_string"
                "<char> >&)’:",
                "tests/other_test.cpp:6:11: error: cannot convert ‘int’ to ‘const std::__cxx11::"
                "basic_string<char>&’",
                "    6 |     h.put(42);", "      |           ^~", "      |           |",
                "      |           int",
                "In file included from tests/other_test.cpp:2:",
                "src/holder.h:7:23: note:   initializing argument 1 of ‘void holder<T>::put(const"
                " T&) [with T = std::__cxx11::basic_string<char>]’",
                "    7 |     void put(const T& v) { items.push_back(v); }",
                "      |              ~~~~~~~~~^"]),
            ("gcc", "[3/3]", [
                "tests/missing_test.cpp:2:10: fatal error: no_such_header.h: No such file or "
                "directory",
                '    2 | #include "no_such_header.h"', "      |          ^~~~~~~~~~~~~~~~~~"]),
            ("clang", "[1/3]", [
                "In file included from tests/use_test.cpp:1:",
                "src/holder.h:8:46: error: type 'int' cannot be used prior to '::' because it has"
                " no members",
                "    int size() const { return items.size() + T::extra; }",
                "                                             ^",
                "tests/use_test.cpp:7:14: note: in instantiation of member function "
                "'holder<int>::size' requested here",
                "    return h.size();", "             ^"]),
            ("clang", "[3/3]", [
                "tests/missing_test.cpp:2:10: fatal error: 'no_such_header.h' file not found",
                '#include "no_such_header.h"', "         ^~~~~~~~~~~~~~~~~~"]),
        ]:
            with self.subTest(compiler=compiler, first=first):
                log = logs[compiler]
                self.assertEqual(engine.compiler_errors(log[log.index(first):], root),
                                 ["\n".join(expected)])

    def test_the_linkers_error_is_the_first_error_where_no_compiler_failed(self):
        root = Path("/a root with spaces")
        log = "\n".join(["[9/9] Linking CXX executable stackdemo", "FAILED: stackdemo",
                         "/usr/bin/ld: CMakeFiles/stackdemo.dir/src/stackdemo.cpp.o: in function "
                         "`main':", f"{root}/src/stackdemo.cpp:91: undefined reference to `f()'",
                         "collect2: error: ld returned 1 exit status"])
        self.assertEqual(engine.compiler_errors(log, root), [
            "/usr/bin/ld: CMakeFiles/stackdemo.dir/src/stackdemo.cpp.o: in function `main':\n"
            "src/stackdemo.cpp:91: undefined reference to `f()'"])
        self.assertEqual(engine.compiler_errors("[1/9] Building CXX object\nninja: no work to "
                                                "do.\n", root), [])

    def test_each_failing_case_gives_the_command_that_runs_it_by_itself(self):
        def command(case):
            return f"ctest --preset sanitize --tests-regex '^Wrapping/DotTest.Sym/{case}$'"
        assertion = "tests/vec3i_test.cpp:75\nExpected equality of these values:"
        trial = engine.Trial(results=[
            engine.TestResult("Wrapping/DotTest.Sym/Large", True, [assertion],
                              command=command("Large")),
            engine.TestResult("Wrapping/DotTest.Sym/Small", True, [assertion],
                              command=command("Small")),
            engine.TestResult("Wrapping/DotTest.Sym/Zero", False, command=command("Zero")),
            engine.TestResult("LifoModelTest.Random", True, command="ctest -R Random"),
        ])
        self.assertEqual(engine.what_fails(trial), [
            "Wrapping/DotTest.Sym, for Large, Small:", f"$ {command('Large')}",
            f"$ {command('Small')}", assertion, ""])
        self.assertEqual(engine.others(trial), ["LifoModelTest.Random", "$ ctest -R Random"])

    def test_verbose_shows_what_the_build_and_each_run_printed_whole(self):
        trial = engine.Trial(build_output="[1/2] Building CXX object\n[2/2] Linking\n", results=[
            engine.TestResult("LifoModelTest.Random", True, command="ctest -R Random",
                              output="1/1 Test #7: LifoModelTest.Random ***Failed\n"),
            engine.TestResult("LifoTest.Push", False, command="ctest -R Push")])
        shown = io.StringIO()
        with contextlib.redirect_stdout(shown):
            engine.print_tool_output(trial)
        self.assertEqual(shown.getvalue(), textwrap.dedent("""
            ==> What the build printed

            [1/2] Building CXX object
            [2/2] Linking

            ==> What CTest printed for LifoModelTest.Random, which failed

            $ ctest -R Random
            1/1 Test #7: LifoModelTest.Random ***Failed

            ==> What CTest printed for LifoTest.Push, which passed

            $ ctest -R Push
            (no output)
        """))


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
            env = engine.sanitizer_environment(root / "the logs", root,
                                               dict(os.environ, ASAN_OPTIONS="detect_leaks=1:"))
            status, output = engine.run([str(root / "a leak")], root, env)
            self.assertEqual(output, "")
            self.assertNotEqual(status, 0)
            self.assertEqual([report.headline for report in
                              engine.read_reports(root / "the logs", root)],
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
                env = engine.sanitizer_environment(root / "logs", root, dict(
                    os.environ, ASAN_OPTIONS="detect_leaks=1", UBSAN_OPTIONS="print_stacktrace=1"))
                _, output = engine.run([str(root / "faults")], root, env)
                # GCC's UndefinedBehaviorSanitizer writes to standard error whatever its log_path.
                reports = (engine.parse_reports(output, root) +
                           engine.read_reports(root / "logs", root))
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
        error = f"{show_fault.ROOT}/tests/lifo_test.cpp:19:15: error: static assertion failed"
        with mock.patch.object(engine, "run", return_value=(1, error)):
            self.assertEqual(tree.build("test")[0],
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
            tree.sync([patch])
            times = {path: path.stat().st_mtime_ns for path in copy.rglob("*.cpp")}
            (source / "src" / "gone.cpp").unlink()
            time.sleep(0.01)
            tree.sync([patch])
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
            (HERE / "gallery.py", f"{HERE / 'gallery.py'} is not a patch"),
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
                                     r"\$ .*ctest --test-dir build/faults/buffered-lines/sanitize .*"
                                     r"WritingEachLineByItself.*\ntests/program_test\.py:")
        for line in ["E   AssertionError: assert Shown(out=('5\\n4\\n3\\n2\\n1\\n',), err='', "
                     "end='exit status 0') == Shown(out=('5\\n', '4\\n', '3\\n', '2\\n', '1\\n'), "
                     "err='', end='exit status 0')",
                     "Stackdemo/ProgramTest.OnAFullDevice:",
                     "E       end: 'exit status 0' != 'exit status 1'"]:
            self.assertIn(line + "\n", what_fails)
        self.assertNotIn("==> Also failed", output)
        self.assertIn("==> Caught by: Stackdemo/ProgramTest.WritingEachLineByItself", output)

    def test_the_copy_loses_what_the_work_tree_does_not_hold(self):
        tree = engine.Tree(show_fault.ROOT, COPY)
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
                mock.patch.object(engine.Tree, "build",
                                  return_value=(["src/a.cpp:1:1: error: "], "")):
            with self.assertRaisesRegex(show_fault.CouldNotTry,
                                        "the test build fails without the fault too"):
                show_fault.try_fault(fault, FIXTURES / "breaks-nothing.patch")


if __name__ == "__main__":
    unittest.main()
