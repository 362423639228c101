#!/usr/bin/env python3
"""The fault gallery: break one design decision of src/, and watch what catches it.

  scripts/show-fault.py            lists the faults, one line each
  scripts/show-fault.py NAME       shows one fault: its patch, what the broken program does, and
                                   under each test that holds the decision and failed, each of its
                                   failing assertions, whole, and each sanitizer report that ended
                                   it, as the sanitizer structures it; then what catches it
  scripts/show-fault.py --check    tries every fault, checks that each is caught as its patch's
                                   header says, and ends with a tally
  scripts/show-fault.py --help     prints this

Before any of these, --faults DIR takes the patches of DIR in place of faults/; the gallery's
own tests try their fixture patches so.

Trying a fault has one of three outcomes, with its own exit status:
  0  caught: the build failed, a test failed, or a sanitizer reported on the program shown;
     with --check, every fault was caught as its header says
  1  not caught: the build and every test passed; with --check, at least one fault was not
     caught as its header says
  2  could not try: the patch does not apply or changes files outside src/, the configuration
     fails, the build fails without the patch too, no test matches the header's Held by, or
     CTest fails with no test failed; with --check, at least one fault could not be tried, and
     every other was caught. A command line that this help does not describe also exits with 2.

Each fault is tried in a copy of the work tree in build/faults/, which is brought up to date
with the work tree first, deletions included, so that a later run rebuilds only what changed.
The work tree itself is never changed. Only the tests that the header's Held by names are run,
each by itself, so that what each shows is its own. What fails is read from the tools' own
results: the compiler's errors, each GoogleTest failure (GTEST_OUTPUT's JSON), each pytest
failure (its JUnit XML) and each sanitizer report, which goes to a file of its own (log_path),
or, for the reports that GCC's UndefinedBehaviorSanitizer writes to standard error all the same,
the output that CTest kept of the test. A report is shown with its headline, less the registers,
each line that says what was accessed and where it lies, each stack under its own label, trimmed
to its frames in src/ and tests/, and its SUMMARY. An assertion or report that several tests
show alike is shown once, under the names of all of them.

A patch's header holds these fields, each on lines of its own before the diff:
  Fault:      what the patch breaks
  Caught by:  what catches it, in words
  Preset:     the configuration that shows it: sanitize or test
  Show:       a program of the copy to run as well, even when the build fails
  Held by:    "the build", or a regular expression of the CTest names of the tests that hold the
              decision, which are the tests run; --check needs the build, or one of these
              tests, to fail
  Sanitizer:  a text that a sanitizer report's first line or SUMMARY must hold for --check; one
              field for each
  Lesson, Decision, In the code, Tests in:
              the row of the README's lesson map, its number and its cells, which
              scripts/refresh-docs makes from them; faults that undo one decision share its row
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FAULTS = ROOT / "faults"
COPY = ROOT / "build" / "faults"

CAUGHT, NOT_CAUGHT, COULD_NOT_TRY = 0, 1, 2

FIELD = re.compile(r"^([A-Z][a-z ]*): (.*)$")
# A compiler's error, or the linker's.
COMPILER_ERROR = re.compile(r"^\S+:\d+:\d+: error: |^\S+:\d+: undefined reference to ")
# The first line of a sanitizer's report: AddressSanitizer's and LeakSanitizer's, or
# UndefinedBehaviorSanitizer's.
REPORT_START = re.compile(r"^==\d+==ERROR: (.*)$|^(\S+: runtime error: .*)$")
FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ in (.+) (\S+)$")
# The registers in a headline: " at pc 0x… bp 0x… sp 0x…", or " (pc 0x… bp 0x… sp 0x… T0)".
REGISTERS = re.compile(r" at pc 0x[0-9a-f]+ bp 0x[0-9a-f]+ sp 0x[0-9a-f]+| \(pc 0x[0-9a-f]+ "
                       r"bp 0x[0-9a-f]+ sp 0x[0-9a-f]+ T\d+\)")
# The process's number, in front of a line of AddressSanitizer's own: "==42==".
PROCESS = re.compile(r"^==\d+==")


class CouldNotTry(Exception):
    """The fault could not be tried, for the reason given."""


@dataclass
class Fault:
    name: str
    fields: dict
    diff: str

    def field(self, name):
        """The field's text, its lines joined by spaces; empty if the header lacks it."""
        return " ".join(self.fields.get(name, [""])[0].split())

    def each(self, name):
        return [" ".join(value.split()) for value in self.fields.get(name, [])]


def read_fault(path):
    """The fault of a patch file: its header's fields, each a list of values, and its diff."""
    text = path.read_text(encoding="utf-8")
    header, _, _ = text.partition("\n\n")
    fields = {}
    current = None
    for line in header.splitlines():
        match = FIELD.match(line)
        if match:
            current = fields.setdefault(match[1], [])
            current.append(match[2])
        elif current is not None:
            current[-1] += "\n" + line
    start = text.find("diff --git")
    return Fault(path.stem, fields, text[start:] if start >= 0 else "")


def relative(text):
    """text with the copy's own paths made relative to it, as they are in the work tree."""
    return text.replace(f"{COPY}/", "")


@dataclass
class Report:
    """One sanitizer report, as the sanitizer structures it: its headline, less the registers;
    its body, in which each line that says what was accessed or where it lies stands as it is,
    and each stack, under its label, keeps its frames in src/ and tests/, indented; its SUMMARY,
    which UndefinedBehaviorSanitizer's may lack."""
    headline: str
    body: list = field(default_factory=list)
    summary: str = ""

    def lines(self):
        return [self.headline] + self.body + ([self.summary] if self.summary else [])

    def key(self):
        """The report with its addresses left out, which is the same in every process."""
        return re.sub(r"0x[0-9a-f]+", "0x...", "\n".join(self.lines()))


def parse_reports(text):
    """The sanitizer reports in a text, in its order. AddressSanitizer's and LeakSanitizer's end
    with their SUMMARY, after which comes only the map of shadow memory. UndefinedBehaviorSanitizer's
    is its headline and one stack, so it ends at the first line that is neither a frame nor its
    SUMMARY, or where the text ends."""
    reports = []
    report = None
    for line in relative(text).splitlines():
        start = REPORT_START.match(line)
        if start:
            if report is not None:
                reports.append(report)
            report = Report(REGISTERS.sub("", start[1] or start[2]))
            runtime_error = start[2] is not None
            continue
        if report is None or not line.strip():
            continue
        if line.startswith("SUMMARY: "):
            report.summary = line
            reports.append(report)
            report = None
            continue
        frame = FRAME.match(line)
        if frame:
            if frame[2].startswith(("src/", "tests/")):
                report.body.append(f"    {frame[1]} {frame[2]}")
        elif runtime_error:
            reports.append(report)
            report = None
        else:
            report.body.append(PROCESS.sub("", line))
    if report is not None:
        reports.append(report)
    return reports


def read_reports(folder):
    """The sanitizer reports in the log files of a folder, in the order they were written."""
    if not folder.exists():
        return []
    return [report for log in sorted(folder.glob("*"), key=lambda path: path.stat().st_mtime_ns)
            for report in parse_reports(log.read_text(encoding="utf-8", errors="replace"))]


@dataclass
class Failure:
    """One failed test as GoogleTest reports it: its name and the text of each failure."""
    name: str
    messages: list


def read_gtest_failures(folder):
    """The failed tests in GoogleTest's JSON files of a folder, by their full names."""
    failures = {}
    for path in sorted(folder.glob("*.json")):
        for suite in json.loads(path.read_text(encoding="utf-8")).get("testsuites", []):
            for test in suite.get("testsuite", []):
                messages = [relative(item["failure"]).rstrip("\n")
                            for item in test.get("failures", [])]
                if messages:
                    name = f"{suite['name']}.{test['name']}"
                    failures[name] = Failure(name, messages)
    return failures


def read_pytest_failures(folder):
    """The failed tests in pytest's JUnit XML files of a folder, each by its CTest name, which is
    its parameters' id, and with pytest's report of the failure, whole."""
    failures = {}
    for path in sorted(folder.glob("*.xml")):
        for case in ElementTree.parse(path).iter("testcase"):
            messages = [relative(item.text or item.get("message", "")).rstrip("\n")
                        for item in case if item.tag in ("failure", "error")]
            if messages:
                test, bracket, rest = case.get("name", "").partition("[")
                name = rest[:-1] if bracket and rest.endswith("]") else test
                failures[name] = Failure(name, messages)
    return failures


def split_case(name):
    """A test's name without its parameter's case, and the case: ("A/T.Test", "Case")."""
    suite, _, test = name.partition(".")
    base, slash, case = test.rpartition("/")
    return (f"{suite}.{base}", case) if slash else (name, "")


@dataclass
class TestResult:
    """One test that holds the decision, run by itself: whether it failed, its failing
    assertions, as GoogleTest reports them, and the sanitizer reports that its run made."""
    name: str
    failed: bool = False
    messages: list = field(default_factory=list)
    reports: list = field(default_factory=list)


@dataclass
class Trial:
    """What happened to the copy with a fault in it."""
    build_failed: bool = False
    compiler_errors: list = field(default_factory=list)
    results: list = field(default_factory=list)
    shown: str = ""
    shown_reports: list = field(default_factory=list)

    def failed(self):
        return [result for result in self.results if result.failed]

    def caught(self):
        return self.build_failed or bool(self.failed()) or bool(self.shown_reports)


def run(command, cwd, env=None):
    """Runs a command, and returns its status and its output and errors together."""
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", check=False)
    return done.returncode, done.stdout


def refresh_copy():
    """Brings the copy up to date with the work tree, file by file, so that an unchanged file
    keeps its time and is not rebuilt, and deletes what the work tree does not hold, outside the
    copy's own build/. Its src/ is then as in the work tree, with no fault."""
    listing = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], check=True, capture_output=True,
                             text=True).stdout
    names = set()
    for name in filter(None, listing.split("\0")):
        source, target = ROOT / name, COPY / name
        if not source.is_file():
            continue
        names.add(Path(name))
        if not target.exists() or source.read_bytes() != target.read_bytes():
            target.parent.mkdir(parents=True, exist_ok=True)
            # A copy made now, with the time of now, so that what depends on it is rebuilt.
            shutil.copyfile(source, target)
            shutil.copymode(source, target)
    for path in sorted(COPY.rglob("*"), reverse=True):
        name = path.relative_to(COPY)
        if name.parts[0] == "build":
            continue
        if path.is_dir():
            if not any(path.iterdir()):
                path.rmdir()
        elif name not in names:
            path.unlink()


def sanitizer_environment(folder):
    """This environment, with every sanitizer report written to a file of its own in folder."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    env = dict(os.environ)
    # A sanitizer splits its options at spaces, colons and commas, except within quotes.
    if '"' in str(folder):
        raise CouldNotTry(f"a sanitizer cannot be given {folder}, which holds a double quote")
    for name, prefix in [("ASAN_OPTIONS", "asan"), ("UBSAN_OPTIONS", "ubsan")]:
        env[name] = f'{env.get(name, "")}:log_path="{folder / prefix}"'
    return env


def apply(patch):
    """Applies the fault to the copy, or raises CouldNotTry."""
    status, listing = run(["git", "apply", "--numstat", str(patch)], ROOT)
    if status != 0:
        raise CouldNotTry(f"{patch.name} is not a patch: {listing.strip()}")
    outside = [line.split("\t")[2] for line in listing.splitlines()
               if not line.split("\t")[2].startswith("src/")]
    if outside:
        raise CouldNotTry(f"{patch.name} changes files outside src/: {' '.join(outside)}")
    # The copy lies inside the work tree's repository; the ceiling keeps git from finding it,
    # so that the patch applies to the copy's files as a plain patch.
    env = dict(os.environ, GIT_CEILING_DIRECTORIES=str(ROOT / "build"))
    status, output = run(["git", "apply", str(patch)], COPY, env)
    if status != 0:
        raise CouldNotTry(f"{patch.name} does not apply to src/ as it is now:\n{output.rstrip()}")


def tests_held(fault, preset, build):
    """The CTest names of the preset's tests that hold the decision, or CouldNotTry if none."""
    held = held_by(fault)
    if held is None:
        return []
    status, listing = run(["ctest", "--preset", preset, "--show-only=json-v1"], COPY)
    if status != 0:
        raise CouldNotTry(f"CTest could not list the tests of {build}:\n{listing.rstrip()}")
    names = [test["name"] for test in json.loads(listing)["tests"] if held.search(test["name"])]
    if not names:
        raise CouldNotTry(f"no test of the {preset} preset matches {held.pattern}")
    return names


def run_test(preset, name, folder):
    """Runs one test by itself, with its results in folder, and returns what it showed."""
    env = sanitizer_environment(folder / "sanitizers")
    (folder / "gtest").mkdir()
    env["GTEST_OUTPUT"] = f"json:{folder / 'gtest'}/"
    (folder / "pytest").mkdir()
    junit = shlex.quote(f"--junitxml={folder / 'pytest' / 'results.xml'}")
    env["PYTEST_ADDOPTS"] = " ".join(filter(None, [env.get("PYTEST_ADDOPTS"), junit]))
    status, output = run(["ctest", "--preset", preset, "--tests-regex", f"^{re.escape(name)}$"],
                         COPY, env)
    result = TestResult(name, failed=status != 0)
    if status != 0 and "tests failed out of" not in output:
        raise CouldNotTry(f"CTest failed, with no test failed:\n{output.rstrip()}")
    failure = (read_gtest_failures(folder / "gtest").get(name)
               or read_pytest_failures(folder / "pytest").get(name))
    result.messages = failure.messages if failure else []
    # UndefinedBehaviorSanitizer built in with AddressSanitizer by GCC writes its reports to
    # standard error whatever its log_path (GCC bug 94328), so they are read from the output that
    # CTest kept of the test as well.
    result.reports = read_reports(folder / "sanitizers") + parse_reports(output)
    return result


def build_copy(build):
    """Builds the copy, and returns whether the build failed and its compiler errors."""
    status, output = run(["cmake", "--build", str(build), "--", "-k", "0"], COPY)
    return status != 0, compiler_errors(relative(output)) if status != 0 else []


def try_fault(fault, patch):
    """Builds the copy with the fault, runs the tests that hold the decision and the program
    to show, and returns the trial."""
    preset = fault.field("Preset")
    if preset not in ("sanitize", "test"):
        raise CouldNotTry(f"{patch.name} names no preset this gallery builds: {preset!r}")
    refresh_copy()
    apply(patch)
    build = COPY / "build" / preset
    if not (build / "build.ninja").exists():
        status, output = run(["cmake", "--preset", preset], COPY)
        if status != 0:
            raise CouldNotTry(f"the {preset} configuration failed:\n{output.rstrip()}")
    show = fault.field("Show").split()
    if show:
        # A program left from an earlier build would not hold the fault.
        (COPY / show[0]).unlink(missing_ok=True)

    trial = Trial()
    trial.build_failed, trial.compiler_errors = build_copy(build)
    results = build / "fault-results"
    shutil.rmtree(results, ignore_errors=True)
    if trial.build_failed:
        # A build that fails without the fault as well says nothing of the fault.
        refresh_copy()
        if build_copy(build)[0]:
            raise CouldNotTry(f"the {preset} build fails without the fault too")
        apply(patch)
        if show:
            # The program to show is built again with the fault, as far as the build goes.
            (COPY / show[0]).unlink(missing_ok=True)
            build_copy(build)
    else:
        for index, name in enumerate(tests_held(fault, preset, build)):
            trial.results.append(run_test(preset, name, results / "tests" / str(index)))
    if show:
        folder = results / "shown"
        if (COPY / show[0]).exists():
            status, output = run(show, COPY, sanitizer_environment(folder))
            ending = f"exit status {status}" if status >= 0 else f"killed by signal {-status}"
            trial.shown = f"$ {' '.join(show)}\n{output}({ending})"
            trial.shown_reports = read_reports(folder)
        else:
            trial.shown = f"$ {' '.join(show)}\n(not built)"
    return trial


def compiler_errors(log):
    """Each compiler error of a build log, with the source lines under it, told once."""
    errors = []
    lines = log.splitlines()
    for index, line in enumerate(lines):
        if COMPILER_ERROR.match(line):
            block = [line]
            for more in lines[index + 1:]:
                if not re.match(r"^\s+(\d+ )?\|", more):
                    break
                block.append(more)
            if "\n".join(block) not in errors:
                errors.append("\n".join(block))
    return errors


def held_by(fault):
    """The regular expression of the tests that hold the decision, or None for the build."""
    held = fault.field("Held by")
    return None if held in ("", "the build") else re.compile(held)


def names_of(names):
    """Test names, those of one parameterised test as its name and its cases."""
    bases = {split_case(name)[0] for name in names}
    if len(bases) == 1 and all(split_case(name)[1] for name in names):
        return f"{bases.pop()}, for {', '.join(split_case(name)[1] for name in names)}"
    return ", ".join(names)


def report_lines(reports):
    """The lines of reports that are not tied to a test, each distinct report once."""
    groups = {}
    for report in reports:
        groups.setdefault(report.key(), []).append(report)
    lines = []
    for same in groups.values():
        count = f"({len(same)} identical reports)" if len(same) > 1 else ""
        lines += ([count] if count else []) + same[0].lines() + [""]
    return lines


def what_fails(trial):
    """The lines that show what fails: the compiler's errors, or under each test that holds the
    decision and failed, each of its failing assertions, whole, and each sanitizer report that
    its run made. An assertion is known by its test and its place, the first line of its text,
    and a report by its text less its addresses: each is shown once, under every test that
    showed it."""
    lines = []
    if trial.build_failed:
        lines += trial.compiler_errors
        lines.append("The build failed, so no test was run.")
    groups = {}
    for result in trial.failed():
        base, _ = split_case(result.name)
        for text in result.messages:
            groups.setdefault(("assertion", base, text.partition("\n")[0]), []).append(
                (result.name, text))
        for report in result.reports:
            groups.setdefault(("report", report.key()), []).append(
                (result.name, "\n".join(report.lines())))
    for key, shown in groups.items():
        names = list(dict.fromkeys(name for name, _ in shown))
        # Reports alike are the same but for their addresses; assertions alike may differ.
        differ = key[0] == "assertion" and any(text != shown[0][1] for _, text in shown)
        as_for = f"; as it failed for {split_case(names[0])[1] or names[0]}" if differ else ""
        count = f" ({len(shown)} identical reports)" if key[0] == "report" and len(shown) > 1 \
            else ""
        lines += [f"{names_of(names)}{as_for}{count}:", shown[0][1], ""]
    return lines


def others(trial):
    """The tests that failed with no assertion and no report to show, by name."""
    return [names_of([result.name]) for result in trial.failed()
            if not result.messages and not result.reports]


def unmet(fault, trial):
    """What the header says catches the fault, and did not: empty when all of it did."""
    missing = []
    held = held_by(fault)
    if held is None and fault.field("Held by") == "the build" and not trial.build_failed:
        missing.append("the build did not fail")
    if held and not trial.failed():
        missing.append(f"no test matching {held.pattern} failed")
    every = trial.shown_reports + [report for result in trial.results
                                   for report in result.reports]
    said = [line for report in every for line in (report.headline, report.summary)]
    for text in fault.each("Sanitizer"):
        if not any(text in line for line in said):
            missing.append(f"no sanitizer report holds {text!r}")
    return missing


def show_one(name):
    patch = FAULTS / f"{name}.patch"
    if not patch.is_file():
        print(f"show-fault.py: no fault named {name}; these are the faults:", file=sys.stderr)
        list_faults(sys.stderr)
        return COULD_NOT_TRY
    fault = read_fault(patch)
    print(textwrap.fill(f"==> The fault: {fault.field('Fault')}", width=100) + "\n")
    print(fault.diff.rstrip("\n"))
    print(f"\n==> Building a copy with the fault (build/faults/build/{fault.field('Preset')})"
          " and running its tests")
    try:
        trial = try_fault(fault, patch)
    except CouldNotTry as reason:
        print(f"\n==> Could not try: {reason}")
        return COULD_NOT_TRY
    finally:
        refresh_copy()
    if trial.shown:
        print("\n==> What the broken program does\n")
        print(trial.shown)
        if trial.shown_reports:
            print("\n" + "\n".join(report_lines(trial.shown_reports)).rstrip("\n"))
    if not trial.caught():
        print("\n==> Not caught: the build and every test passed")
        return NOT_CAUGHT
    print("\n==> What fails\n")
    print("\n".join(what_fails(trial)).rstrip("\n"))
    also = others(trial)
    if also:
        print("\n==> Also failed, with nothing to show\n")
        print("\n".join(also))
    print("\n" + textwrap.fill(f"==> Caught by: {fault.field('Caught by')}", width=100))
    return CAUGHT


def check_all():
    tally = {CAUGHT: 0, NOT_CAUGHT: 0, COULD_NOT_TRY: 0}
    for patch in sorted(FAULTS.glob("*.patch")):
        fault = read_fault(patch)
        try:
            trial = try_fault(fault, patch)
        except CouldNotTry as reason:
            outcome, note = COULD_NOT_TRY, str(reason).splitlines()[0]
        else:
            missing = unmet(fault, trial)
            if not trial.caught():
                outcome, note = NOT_CAUGHT, "the build and every test passed"
            elif missing:
                outcome, note = NOT_CAUGHT, "something failed, but " + "; ".join(missing)
            else:
                outcome, note = CAUGHT, ""
        finally:
            refresh_copy()
        words = {CAUGHT: "caught", NOT_CAUGHT: "NOT CAUGHT", COULD_NOT_TRY: "COULD NOT TRY"}
        print(f"{words[outcome] + ':':15} {fault.name}{': ' + note if note else ''}", flush=True)
        tally[outcome] += 1
    print(f"\n{tally[CAUGHT]} caught, {tally[NOT_CAUGHT]} not caught, "
          f"{tally[COULD_NOT_TRY]} could not be tried")
    if tally[NOT_CAUGHT]:
        return NOT_CAUGHT
    return COULD_NOT_TRY if tally[COULD_NOT_TRY] else CAUGHT


def list_faults(out=sys.stdout):
    for patch in sorted(FAULTS.glob("*.patch")):
        print(f"{patch.stem:22} {read_fault(patch).field('Fault')}", file=out)


def main(argv):
    global FAULTS
    # --faults DIR tries the patches of another folder: the gallery's own tests use it.
    if len(argv) >= 2 and argv[0] == "--faults":
        FAULTS = Path(argv[1]).resolve()
        argv = argv[2:]
    if not argv:
        list_faults()
        return 0
    if argv in (["--help"], ["-h"]):
        print(__doc__.rstrip("\n"))
        return 0
    if argv == ["--check"]:
        return check_all()
    if len(argv) == 1 and not argv[0].startswith("-"):
        return show_one(argv[0])
    print("usage: scripts/show-fault.py [--faults DIR] [NAME | --check | --help]",
          file=sys.stderr)
    return COULD_NOT_TRY


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, subprocess.SubprocessError) as error:
        # The gallery itself could not run: that is no finding about a fault.
        print(f"show-fault.py: {error}", file=sys.stderr)
        sys.exit(COULD_NOT_TRY)
