"""What the tools write, read: the compiler's first error, the sanitizers' reports, GoogleTest's
JSON and pytest's JUnit XML; and the sanitizers' own options, which shape their reports before
anything here reads them."""

import json
import os
import re
import shlex
import shutil
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from pathlib import Path

from .project import CouldNotTry

# The lines of a compiler's diagnostics, as GCC and clang print them. Each error, warning or
# note names its place, "FILE:LINE:COLUMN: error: ", or the linker's "FILE:LINE: undefined
# reference to ...". The lines that lead to one, GCC's and clang's "In file included from" and
# "from", and GCC's "FILE: In function ...:" and "FILE:LINE:COLUMN:   required from here",
# are its context. Ninja's lines, the compiler's count of errors and the linker driver's last
# word are no part of any diagnostic.
DIAGNOSTIC = re.compile(r"^.+?:\d+:(?:\d+:)? (fatal error|error|warning|note): "
                        r"|^.+?: undefined reference to ")
CONTEXT = re.compile(r"^In file included from |^\s+from .+[:,]$|^.+?: (In |At global scope:)"
                     r"|^.+?:\d+:(?:\d+:)?   \S|^.+?: in function .+:$")
NOT_A_DIAGNOSTIC = re.compile(r"^\[\d+/\d+\] |^FAILED: |^ninja: |^\d+ (warning|error)s? .*"
                              r"generated\.$|^compilation terminated\.$|^cc1plus: |^collect2: "
                              r"|^clang(\+\+)?(-\d+)?: error: ")
# The first line of a sanitizer's report: AddressSanitizer's and LeakSanitizer's, or
# UndefinedBehaviorSanitizer's.
REPORT_START = re.compile(r"^==\d+==ERROR: (.*)$|^(\S+: runtime error: .*)$")
# An UndefinedBehaviorSanitizer's headline, up to the end of its kind of finding.
RUNTIME_ERROR = re.compile(r"^\S+: runtime error: [^:]*")
# The first line of a failure as GoogleTest prints it: "FILE:LINE: Failure".
GTEST_FAILURE = re.compile(r"^(\S.*):(\d+): Failure$")
# How the sanitizers print a frame of a stack, by their option stack_trace_format: its number,
# its function, and its file and line, "<null>:0" where they know none.
FRAME_FORMAT = "    #%n %f %s:%l"
FRAME = re.compile(r"^    #\d+ .* (\S+):(\d+)$")
# The frames of the stack of an allocation that a sanitizer reports, where a leak or a freed
# block was allocated: enough to reach the project's code from operator new.
MALLOC_CONTEXT_SIZE = 5
# The registers in a headline: " at pc 0x… bp 0x… sp 0x…", or " (pc 0x… bp 0x… sp 0x… T0)".
REGISTERS = re.compile(r" at pc 0x[0-9a-f]+ bp 0x[0-9a-f]+ sp 0x[0-9a-f]+| \(pc 0x[0-9a-f]+ "
                       r"bp 0x[0-9a-f]+ sp 0x[0-9a-f]+ T\d+\)")
# The process's number, in front of a line of AddressSanitizer's own: "==42==".
PROCESS = re.compile(r"^==\d+==")


@dataclass
class Report:
    """One sanitizer report: its headline, less the registers; its body, less the process's
    number, its stacks cut to the frames of the project's own files, each with its line of code
    under it; and its SUMMARY, which UndefinedBehaviorSanitizer's may lack."""
    headline: str
    body: list = field(default_factory=list)
    summary: str = ""

    def lines(self):
        """The report's lines, as they are shown."""
        return [self.headline] + self.body + ([self.summary] if self.summary else [])

    def key(self):
        """The report with its addresses left out, which is the same in every process."""
        return re.sub(r"0x[0-9a-f]+", "0x...", "\n".join(self.lines()))

    def finding(self):
        """What the report finds, and where, less what differs from one case of a test to
        another: its addresses, and an UndefinedBehaviorSanitizer's headline after its kind,
        "FILE:LINE:COLUMN: runtime error: signed integer overflow"."""
        kind = RUNTIME_ERROR.match(self.headline)
        headline = kind[0] if kind else self.headline
        return re.sub(r"0x[0-9a-f]+", "0x...", "\n".join([headline, *self.body]))


def relative(text, root):
    """text with the paths under the project's root made relative to it."""
    return text.replace(f"{root}/", "")


def in_project(root, name):
    """Whether a file's name, as a tool printed it, is a path relative to the project's root
    that exists there: not a system header, a library's, nor "<null>"."""
    # A test's include of "../lifo_checks.h" names its file through its own folder.
    path = Path(os.path.normpath(name))
    return not path.is_absolute() and ".." not in path.parts and (root / path).is_file()


def line_of_code(root, place):
    """The line of code, stripped, at a place "FILE:LINE" of the project; empty if none."""
    name, _, number = place.rpartition(":")
    if not number.isdigit() or not in_project(root, name):
        return ""
    lines = (root / os.path.normpath(name)).read_text(encoding="utf-8",
                                                      errors="replace").splitlines()
    return lines[int(number) - 1].strip() if 0 < int(number) <= len(lines) else ""


def parse_reports(text, root):
    """The sanitizer reports in a text, in its order. AddressSanitizer's and LeakSanitizer's end
    with their SUMMARY, before the map of shadow memory; UndefinedBehaviorSanitizer's, a headline,
    notes and one stack, ends at the first line after its stack that is not its SUMMARY."""
    reports, report = [], None
    for line in text.splitlines():
        start = REPORT_START.match(line)
        frame = FRAME.match(line)
        if start:
            report = Report(REGISTERS.sub("", start[1] or start[2]))
            reports.append(report)
            runtime_error, in_stack = start[2] is not None, False
        elif report is None or not line.strip():
            continue
        elif line.startswith("SUMMARY: "):
            report.summary = line
            report = None
        elif frame:
            in_stack = True
            if in_project(root, frame[1]):
                report.body.append(line)
                code = line_of_code(root, f"{frame[1]}:{frame[2]}")
                if code:
                    report.body.append(f"        {code}")
        elif runtime_error and in_stack:
            report = None
        else:
            report.body.append(PROCESS.sub("", line))
    return reports


def read_reports(folder, root):
    """The sanitizer reports in the log files of a folder, in the order they were written."""
    if not folder.exists():
        return []
    return [report for log in sorted(folder.glob("*"), key=lambda path: path.stat().st_mtime_ns)
            for report in parse_reports(log.read_text(encoding="utf-8", errors="replace"), root)]


@dataclass
class Failure:
    """One failed test as GoogleTest or pytest reports it: its name and each failure's text."""
    name: str
    messages: list


def parameters(test):
    """The parameters of a test in GoogleTest's JSON, as its console names them after a failed
    test: "where TypeParam = ... and GetParam() = ...", or empty for a test with none."""
    named = [f"{label} = {test[key]}" for key, label in [("type_param", "TypeParam"),
                                                         ("value_param", "GetParam()")]
             if key in test]
    return f"where {' and '.join(named)}" if named else ""


def bytes_as_written(text):
    """A text of GoogleTest's JSON as the test wrote it: GoogleTest escapes each byte beyond
    ASCII as a character of its own, so its UTF-8 reads as Latin-1."""
    try:
        return text.encode("latin-1").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return text


def _gtest_tests(folder):
    """(full name, test) of each test in GoogleTest's JSON files of a folder."""
    for path in sorted(folder.glob("*.json")):
        for suite in json.loads(path.read_text(encoding="utf-8")).get("testsuites", []):
            for test in suite.get("testsuite", []):
                yield f"{suite['name']}.{test['name']}", test


def _pytest_cases(folder):
    """(CTest name, test case) of each case in pytest's JUnit XML files of a folder: the CTest
    name is the id of its parameters, where it has any."""
    for path in sorted(folder.glob("*.xml")):
        for case in ElementTree.parse(path).iter("testcase"):
            test, bracket, rest = case.get("name", "").partition("[")
            yield (rest[:-1] if bracket and rest.endswith("]") else test), case


def read_gtest_failures(folder, root):
    """The failed tests in GoogleTest's JSON files of a folder, by their full names, each failure
    with the project's paths made relative, and ended by the test's parameters, if it has any."""
    failures = {}
    for name, test in _gtest_tests(folder):
        messages = ["\n".join(filter(None, [
            relative(bytes_as_written(item["failure"]), root).rstrip("\n"), parameters(test)]))
            for item in test.get("failures", [])]
        if messages:
            failures[name] = Failure(name, messages)
    return failures


def gtest_failures_in_output(output, root):
    """The failures that GoogleTest printed in a test's output, each as "FILE:LINE" then its
    message, as its JSON gives one, for a test that ended before its JSON was written. A failure
    ends at a blank line, or where a line of GoogleTest's own or of a sanitizer begins."""
    failures = []
    lines = relative(output, root).splitlines()
    for index, line in enumerate(lines):
        start = GTEST_FAILURE.match(line)
        if start:
            block = [f"{start[1]}:{start[2]}"]
            for more in lines[index + 1:]:
                if not more.strip() or more.startswith(("[ ", "==")) or REPORT_START.match(more):
                    break
                block.append(more)
            failures.append("\n".join(block))
    return failures


def read_pytest_failures(folder, root):
    """The failed tests in pytest's JUnit XML files of a folder, by their CTest names, each with
    pytest's report of the failure, whole, the project's paths made relative."""
    failures = {}
    for name, case in _pytest_cases(folder):
        messages = [relative(item.text or item.get("message", ""), root).rstrip("\n")
                    for item in case if item.tag in ("failure", "error")]
        if messages:
            failures[name] = Failure(name, messages)
    return failures


def reported(folder, framework):
    """The names of the tests that a framework's results in folder report, run, failed or
    skipped: GoogleTest's JSON in folder/gtest, or pytest's JUnit XML in folder/pytest, each
    by its CTest name; None where the framework wrote no results at all."""
    results = folder / framework
    if not any(results.glob("*.json" if framework == "gtest" else "*.xml")):
        return None
    return {name for name, _ in (_gtest_tests if framework == "gtest" else _pytest_cases)(results)}


def compiler_errors(log, root):
    """The compiler's first error in a build log, whole, from the context that leads to it to
    its last note, the project's paths made relative; empty if there is none. Context after a
    diagnostic leads to the next one, or to its note, as GCC gives a note's file."""
    diagnostics = []
    current, context = None, []
    for line in relative(log, root).splitlines():
        said = DIAGNOSTIC.match(line)
        if NOT_A_DIAGNOSTIC.match(line):
            current, context = None, []
        elif said and said[1] == "note" and current is not None:
            current += context + [line]
            context = []
        elif said:
            current = context + [line]
            diagnostics.append((said[1] != "warning", current))
            context = []
        elif CONTEXT.match(line):
            context.append(line)
        elif current is not None and not context:
            current.append(line)
    errors = [lines for error, lines in diagnostics if error]
    return ["\n".join(errors[0])] if errors else []


def sanitizer_option(value):
    """A value of a sanitizer's option, quoted, since their parser ends an unquoted value at a
    space; raises CouldNotTry for one that holds both kinds of quote."""
    for quote in ("'", '"'):
        if quote not in str(value):
            return f"{quote}{value}{quote}"
    raise CouldNotTry(f"{value} holds both kinds of quote, which no sanitizer's option can hold")


def sanitizer_environment(folder, root, env=None):
    """env, or this process's environment, with each sanitizer report written to a file of its
    own in folder, emptied first, and shaped by options that win over those given: paths
    relative to the root, frames as FRAME_FORMAT, allocation stacks of MALLOC_CONTEXT_SIZE."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    env = dict(os.environ if env is None else env)
    shaping = [f"strip_path_prefix={sanitizer_option(f'{root}/')}",
               f"stack_trace_format={sanitizer_option(FRAME_FORMAT)}",
               f"malloc_context_size={MALLOC_CONTEXT_SIZE}"]
    for name, prefix in [("ASAN_OPTIONS", "asan"), ("UBSAN_OPTIONS", "ubsan")]:
        given = env.get(name, "").strip(": ")
        env[name] = ":".join(filter(None, [given, *shaping,
                                           f"log_path={sanitizer_option(folder / prefix)}"]))
    return env


def results_environment(folder):
    """The variables that make a test write its results into folder: GoogleTest's JSON, pytest's
    JUnit XML, and the file that GoogleTest makes as it starts and removes once it has a result."""
    (folder / "gtest").mkdir(parents=True, exist_ok=True)
    (folder / "pytest").mkdir(exist_ok=True)
    junit = shlex.quote(f"--junitxml={folder / 'pytest' / 'results.xml'}")
    return {"GTEST_OUTPUT": f"json:{folder / 'gtest'}/",
            "PYTEST_ADDOPTS": " ".join(filter(None, [os.environ.get("PYTEST_ADDOPTS"), junit])),
            "TEST_PREMATURE_EXIT_FILE": str(folder / "premature-exit")}


# An int whose four bytes are AddressSanitizer's fill of memory that it gives and no one has
# written, 0xbe each, as a test prints it.
FILLED = re.compile(r"(?<![\w.-])-1094795586(?![\w.])")


def never_written(message):
    """A test's message, each value of AddressSanitizer's fill said to be never written."""
    return FILLED.sub("-1094795586 (never written: the bytes 0xbe with which AddressSanitizer"
                      " fills memory it gives)", message)
