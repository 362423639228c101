"""Tests of how the tools' reports are read: the compiler's, the sanitizers', GoogleTest's and
pytest's, on samples of them, and the lines that show what a trial found."""

import contextlib
import io
import json
import os
import textwrap
from pathlib import Path
from xml.sax.saxutils import escape

import pytest

from lessons import display, faults, reports as found_in, trials

HERE = Path(__file__).resolve().parent

COPY = faults.COPY / "a fault"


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


# What each tool reports is read from its own results.

def test_a_sanitizer_report_keeps_its_lines_and_the_frames_of_the_projects_files(tmp_path):
    root = tmp_path / "a root with spaces"
    # The project's sources, a fault's copy among them, in which each line says where it
    # stands.
    for name in ["build/faults/leak/src/stackdemo.cpp", "src/stackdemo.cpp",
                 "src/vecdemo.cpp", "tests/lifo_test.cpp", "tests/vec3i_test.cpp"]:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text("".join(f"  line {number} of {name}\n"
                                         for number in range(1, 100)))
    (root / "logs").mkdir()
    (root / "logs" / "asan.42").write_text(LOG)
    reports = found_in.read_reports(root / "logs", root)
    code = "        line {} of {}".format
    copy = "build/faults/leak/src/stackdemo.cpp"
    assert [report.lines() for report in reports] == [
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
    ]


@pytest.fixture
def files_of_a_project(tmp_path):
    """A project in a folder with spaces, whose files each say their name on their first line,
    and a file beside it, outside it; returns the project's root."""
    folder = tmp_path / "a folder with spaces"
    root = folder / "project"
    for name in ["src/stackdemo.cpp", "exercises/lifo_checks.h", "exercises/deep-copy/test.cpp"]:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(f"  the first line of {name}\n")
    (folder / "outside.h").write_text("  a file outside the project\n")
    return root


@pytest.mark.parametrize("name, known", [
    ("src/stackdemo.cpp", True),
    ("exercises/deep-copy/../lifo_checks.h", True),
    ("../outside.h", False),
    ("{root}/src/stackdemo.cpp", False),
    ("/usr/include/c++/12/bits/unique_ptr.h", False),
    ("<null>", False),
])
def test_a_file_of_the_project_is_known_however_its_path_reaches_it(
        files_of_a_project, name, known):
    root = files_of_a_project
    name = name.format(root=root)
    assert found_in.in_project(root, name) == known
    assert found_in.line_of_code(root, f"{name}:1") == \
        (f"the first line of {Path(os.path.normpath(name))}" if known else "")


def test_what_several_tests_show_alike_is_shown_once_under_all_their_names():
    def overflow(address):
        return found_in.Report(f"AddressSanitizer: heap-buffer-overflow on address {address}",
                               ["    lifo::push(int) src/stackdemo.cpp:31"],
                               "SUMMARY: AddressSanitizer: heap-buffer-overflow")
    assertion = "tests/lifo_test.cpp:92\nExpected equality of these values:"
    trial = trials.Trial(results=[
        trials.TestResult("Scripts/LifoScriptTest.Pops/Full", True, [], [overflow("0x6024")]),
        trials.TestResult("Scripts/LifoScriptTest.Pops/Refill", True, [assertion],
                          [overflow("0x6030")]),
        trials.TestResult("Scripts/LifoScriptTest.Pops/Empty", False, [], []),
        trials.TestResult("LifoModelTest.Random", True, [], []),
    ])
    assert display.what_fails(trial) == [
        "Scripts/LifoScriptTest.Pops, for Full, Refill (2 identical reports):",
        "AddressSanitizer: heap-buffer-overflow on address 0x6024\n"
        "    lifo::push(int) src/stackdemo.cpp:31\n"
        "SUMMARY: AddressSanitizer: heap-buffer-overflow", "",
        "Scripts/LifoScriptTest.Pops, for Refill:", assertion, ""]
    assert display.others(trial) == ["LifoModelTest.Random"]


def test_one_finding_in_many_cases_is_shown_once_with_each_cases_values():
    def overflow(values, column=14):
        return found_in.Report(f"src/vecdemo.cpp:37:{column}: runtime error: signed integer"
                               f" overflow: {values} cannot be represented in type 'int'",
                               ["    #0 math::vec3i::dot src/vecdemo.cpp:37"])
    trial = trials.Trial(results=[
        trials.TestResult("Wrapping/DotTest.Sym/Large", True, [], [overflow("2 * 3")],
                          command="ctest -R Large"),
        trials.TestResult("Wrapping/DotTest.Sym/Small", True, [], [overflow("4 * 5")],
                          command="ctest -R Small"),
        trials.TestResult("Wrapping/DotTest.Sym/Sum", True, [], [overflow("6 + 7", 24)],
                          command="ctest -R Sum"),
    ])
    assert display.what_fails(trial) == [
        "Wrapping/DotTest.Sym, for Large, Small:", "$ ctest -R Large",
        "\n".join(overflow("2 * 3").lines()), "",
        "The same finding, at the same place, in the other cases:",
        "  Small: runtime error: signed integer overflow: 4 * 5 cannot be represented in"
        " type 'int'", "",
        "Wrapping/DotTest.Sym, for Sum:", "$ ctest -R Sum",
        "\n".join(overflow("6 + 7", 24).lines()), ""]


@pytest.mark.parametrize("message, said", [
    ("Which is: { 1, -1094795586 }", "Which is: { 1, -1094795586 (never written: "),
    ("Which is: -10947955860", "Which is: -10947955860"),
    ("Which is: 1094795586", "Which is: 1094795586"),
], ids=["the-fill", "longer", "positive"])
def test_a_value_of_the_sanitizers_fill_is_said_to_be_never_written(message, said):
    assert found_in.never_written(message).startswith(said)
    if "never" not in said:
        assert found_in.never_written(message) == message


@pytest.mark.parametrize("test, where", [
    ({"name": "Pops"}, ""),
    ({"name": "Pops/Full", "value_param": "{ 5, pop, pop }"},
     "\nwhere GetParam() = { 5, pop, pop }"),
    ({"name": "Pops/0", "type_param": "int"}, "\nwhere TypeParam = int"),
    ({"name": "Pops/0", "type_param": "int", "value_param": "3"},
     "\nwhere TypeParam = int and GetParam() = 3"),
], ids=["plain", "value", "type", "type-and-value"])
def test_googletest_failures_are_read_whole_from_its_json_with_their_parameters(
        tmp_path, test, where):
    failure = {"failure": f"{COPY}/tests/lifo_test.cpp:92\nExpected equality\n", "type": ""}
    run = {"testsuites": [{"name": "Scripts/LifoScriptTest", "testsuite": [
        dict(test, failures=[failure]), {"name": "Passes"}]}]}
    (tmp_path / "lifo_test.json").write_text(json.dumps(run))
    failures = found_in.read_gtest_failures(tmp_path, COPY)
    name = f"Scripts/LifoScriptTest.{test['name']}"
    assert list(failures) == [name]
    assert failures[name].messages == [f"tests/lifo_test.cpp:92\nExpected equality{where}"]


def test_googletest_failures_name_a_path_beyond_ascii_as_it_is(tmp_path):
    root = COPY.parent / "tëst"
    # GoogleTest writes each byte of the path's UTF-8 beyond ASCII as a character.
    written = f"{root}/tests/lifo_test.cpp:92\nExpected équality\n".encode().decode("latin-1")
    run = {"testsuites": [{"name": "LifoTest", "testsuite": [
        {"name": "Pops", "failures": [{"failure": written, "type": ""}]}]}]}
    (tmp_path / "lifo_test.json").write_text(json.dumps(run))
    failures = found_in.read_gtest_failures(tmp_path, root)
    assert failures["LifoTest.Pops"].messages == ["tests/lifo_test.cpp:92\nExpected équality"]


def test_pytest_failures_are_read_whole_from_its_junit_xml_by_their_ids(tmp_path):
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
    (tmp_path / "results.xml").write_text(junit)
    failures = found_in.read_pytest_failures(tmp_path, COPY)
    assert list(failures) == ["Stackdemo/ProgramTest.OnAFullDevice"]
    assert failures["Stackdemo/ProgramTest.OnAFullDevice"].messages == [report]


def test_googletest_failures_are_read_from_its_output_where_a_sanitizer_ended_the_test():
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
    assert found_in.gtest_failures_in_output(output, COPY) == [
        "exercises/deep-copy/test.cpp:72\nExpected equality of these values:\n"
        "  drain(original)\n    Which is: { 3, 9, 1 }\nthe original, after both changed",
        "exercises/deep-copy/test.cpp:80\nValue of: copied"]


@pytest.mark.parametrize("name, expected", [
    ("Wrapping/DotTest.IsSymmetric/SquaresOfLargest", ("Wrapping/DotTest.IsSymmetric",
                                                       "SquaresOfLargest")),
    ("LifoModelTest.RandomOperations", ("LifoModelTest.RandomOperations", "")),
], ids=["a-case", "no-case"])
def test_a_parameterised_name_is_split_into_its_test_and_its_case(name, expected):
    assert display.split_case(name) == expected


# Ninja's logs of one build, by GCC and by clang, of three files: a template whose
# instantiation fails, a call that converts an int to a string, and a missing header.
BUILD_ROOT = Path("/a root with spaces")


@pytest.mark.parametrize("compiler, first, expected", [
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
], ids=["gcc-template", "gcc-conversion", "gcc-header", "clang-template", "clang-header"])
def test_the_first_compiler_error_is_its_whole_diagnostic_as_the_compiler_printed_it(
        compiler, first, expected):
    log = (HERE / "tool-output" / f"{compiler}-build.log").read_text() \
        .replace("@ROOT@", str(BUILD_ROOT))
    assert found_in.compiler_errors(log[log.index(first):], BUILD_ROOT) == ["\n".join(expected)]


def test_the_linkers_error_is_the_first_error_where_no_compiler_failed():
    root = BUILD_ROOT
    log = "\n".join(["[9/9] Linking CXX executable stackdemo", "FAILED: stackdemo",
                     "/usr/bin/ld: CMakeFiles/stackdemo.dir/src/stackdemo.cpp.o: in function "
                     "`main':", f"{root}/src/stackdemo.cpp:91: undefined reference to `f()'",
                     "collect2: error: ld returned 1 exit status"])
    assert found_in.compiler_errors(log, root) == [
        "/usr/bin/ld: CMakeFiles/stackdemo.dir/src/stackdemo.cpp.o: in function `main':\n"
        "src/stackdemo.cpp:91: undefined reference to `f()'"]
    assert found_in.compiler_errors("[1/9] Building CXX object\nninja: no work to do.\n",
                                    root) == []


def test_each_failing_case_gives_the_command_that_runs_it_by_itself():
    def command(case):
        return f"ctest --preset sanitize --tests-regex '^Wrapping/DotTest.Sym/{case}$'"
    assertion = "tests/vec3i_test.cpp:75\nExpected equality of these values:"
    trial = trials.Trial(results=[
        trials.TestResult("Wrapping/DotTest.Sym/Large", True, [assertion],
                          command=command("Large")),
        trials.TestResult("Wrapping/DotTest.Sym/Small", True, [assertion],
                          command=command("Small")),
        trials.TestResult("Wrapping/DotTest.Sym/Zero", False, command=command("Zero")),
        trials.TestResult("LifoModelTest.Random", True, command="ctest -R Random"),
    ])
    assert display.what_fails(trial) == [
        "Wrapping/DotTest.Sym, for Large, Small:", f"$ {command('Large')}",
        f"$ {command('Small')}", assertion, ""]
    assert display.others(trial) == ["LifoModelTest.Random", "$ ctest -R Random"]


def test_verbose_shows_what_the_build_and_each_run_printed_whole():
    trial = trials.Trial(build_output="[1/2] Building CXX object\n[2/2] Linking\n", results=[
        trials.TestResult("LifoModelTest.Random", True, command="ctest -R Random",
                          output="1/1 Test #7: LifoModelTest.Random ***Failed\n"),
        trials.TestResult("LifoTest.Push", False, command="ctest -R Push")])
    shown = io.StringIO()
    with contextlib.redirect_stdout(shown):
        display.print_tool_output(trial)
    assert shown.getvalue() == textwrap.dedent("""
        ==> What the build printed

        [1/2] Building CXX object
        [2/2] Linking

        ==> What LifoModelTest.Random printed, which failed

        $ ctest -R Random
        1/1 Test #7: LifoModelTest.Random ***Failed

        ==> What LifoTest.Push printed, which passed

        $ ctest -R Push
        (no output)
    """)
