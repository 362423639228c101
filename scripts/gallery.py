"""The engine that tries a change to the programs' sources in a copy of src/ of its own, built
with the project's own tests, and reads what fails.

scripts/show-fault.py tries the faults of faults/ with it, scripts/exercise.py the exercises of
exercises/, and scripts/refresh-docs reads the headers of both and runs its commands with it.
The parts, in the order a trial uses them:

  guarded(main, name)    runs a command's main: Ctrl-C and SIGTERM end every child it started,
                         and an error of the machine ends it with COULD_NOT_TRY, saying which
  locked(folder)         holds a folder's lock for a whole run; a second run refuses (Busy)
  read_fault(path)       a patch's header fields and its diff
  patched_files(patch)   the files a patch changes, or CouldNotTry if it is not a patch
  Tree(root, folder, sources, options)
                         the sources of a trial: a copy of src/ in folder, which sync() makes
                         again with the patches given, or a folder of sources as they are; it
                         configures the project's build of them by a preset in folder, builds
                         it, lists and runs its tests, or does all of that as one trial(), and
                         runs a program of that build, each child in a process group of its own
  Pool(count)            tries trials side by side, and gives their outcomes in order
  Trial, what_fails, others, report_lines
                         what a trial found, and the lines that show it
  print_failures, print_tool_output
                         print what fails, or all that the build and each test printed

Every git that the engine runs ignores the user's and the system's git settings (git_environment).
"""

import concurrent.futures
import contextlib
import fcntl
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from pathlib import Path

CAUGHT, NOT_CAUGHT, COULD_NOT_TRY = 0, 1, 2

FIELD = re.compile(r"^([A-Z][a-z ]*): (.*)$")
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

# How long a process group that was sent SIGTERM has to end before it is sent SIGKILL. Ninja,
# on SIGTERM, ends the compilers that it runs in process groups of their own.
GRACE_SECONDS = 5


class CouldNotTry(Exception):
    """The change could not be tried, for the reason given."""


class Busy(Exception):
    """Another run holds the lock of the folder it needs."""


# Processes.

def run(command, cwd, env=None, each_line=None):
    """Runs a command in cwd, in a session and process group of its own, and returns its status
    and its output and errors together; a status below 0 is the signal that ended it. Where
    each_line is given, it is called with each line of the output as it comes. If this process
    is interrupted meanwhile, the command's whole group is ended first. Once stop_all() has been
    called, it starts nothing, and raises KeyboardInterrupt."""
    with _children_lock:
        if _stopping.is_set():
            raise KeyboardInterrupt
        child = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 errors="replace", start_new_session=True)
        _children.add(child)
    try:
        if each_line is None:
            output, _ = child.communicate()
        else:
            lines = []
            for line in child.stdout:
                lines.append(line)
                each_line(line)
            child.wait()
            output = "".join(lines)
    except BaseException:
        end_group(child)
        raise
    finally:
        with _children_lock:
            _children.discard(child)
    if _stopping.is_set():
        raise KeyboardInterrupt
    return child.returncode, output


# The children that run() has started and not yet reaped, in every thread; once _stopping is
# set, run() starts no more.
_children = set()
_children_lock = threading.Lock()
_stopping = threading.Event()


def stop_all():
    """Ends the process group of every child that run() is waiting for, in any thread, as
    end_group() does, and keeps run() from starting another."""
    with _children_lock:
        _stopping.set()
        children = list(_children)
    for child in children:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(child.pid, signal.SIGTERM)
    deadline = time.monotonic() + GRACE_SECONDS
    while time.monotonic() < deadline and any(child.poll() is None for child in children):
        time.sleep(0.05)
    for child in children:
        if child.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(child.pid, signal.SIGKILL)


def end_group(child):
    """Ends the process group that a child of run leads, and reaps the child. The group has
    GRACE_SECONDS to end on SIGTERM, then is sent SIGKILL. The child is reaped last, so that its
    number cannot have been given to another group in between."""
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    try:
        if child.returncode is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(child.pid, signal.SIGTERM)
            deadline = time.monotonic() + GRACE_SECONDS
            while time.monotonic() < deadline and not os.waitid(
                    os.P_PID, child.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
                time.sleep(0.05)
            with contextlib.suppress(ProcessLookupError):
                os.killpg(child.pid, signal.SIGKILL)
        child.wait()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)


def _interrupted(signum, frame):
    raise KeyboardInterrupt


def guarded(main, name):
    """Calls main(), which returns an exit status, and returns that status. SIGTERM is taken as
    Ctrl-C is; on either, every child that run started has been ended when it returns
    COULD_NOT_TRY, saying that the run was interrupted. Busy, and an error of the machine (an
    OSError or a SubprocessError), also return COULD_NOT_TRY, with what it was."""
    previous = signal.signal(signal.SIGTERM, _interrupted)
    try:
        return main()
    except KeyboardInterrupt:
        print(f"\n{name}: interrupted; every process that it started has been ended",
              file=sys.stderr)
    except Busy as reason:
        print(f"{name}: {reason}", file=sys.stderr)
    except (OSError, subprocess.SubprocessError) as error:
        # The tool itself could not run: that is no finding about the change.
        print(f"{name}: {error}", file=sys.stderr)
    finally:
        signal.signal(signal.SIGTERM, previous)
    return COULD_NOT_TRY


class Tally:
    """The outcomes of a check of many trials: a line for each trial as it ends, its outcome in
    words, then the counts, and the check's exit status. words holds, for CAUGHT, NOT_CAUGHT and
    COULD_NOT_TRY, the word of a trial's line; summary is the line of counts, a format of the
    three in that order."""

    def __init__(self, words, summary):
        self.words = words
        self.summary = summary
        self.counts = dict.fromkeys(words, 0)
        self.width = max(len(word) for word in words.values()) + 2

    def add(self, outcome, subject, note=""):
        """Prints the line of one trial, and counts its outcome."""
        print(f"{self.words[outcome] + ':':{self.width}} {subject}{': ' + note if note else ''}",
              flush=True)
        self.counts[outcome] += 1

    def end(self):
        """Prints the counts, and returns the status: NOT_CAUGHT if any trial was, else
        COULD_NOT_TRY if any could not be tried, else CAUGHT."""
        print("\n" + self.summary.format(*(self.counts[outcome]
                                           for outcome in (CAUGHT, NOT_CAUGHT, COULD_NOT_TRY))))
        if self.counts[NOT_CAUGHT]:
            return NOT_CAUGHT
        return COULD_NOT_TRY if self.counts[COULD_NOT_TRY] else CAUGHT


@contextlib.contextmanager
def locked(folder):
    """Holds the lock of folder, the file "gallery.lock" in it, for the block; raises Busy at
    once if another process holds it. The lock ends with the process that holds it."""
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / "gallery.lock", "w", encoding="utf-8") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Busy(f"another run is using {folder}; try again when it has ended") from None
        yield


def git_environment(env=None):
    """env, or this process's environment, for a git that reads none of the user's or the
    system's settings: only those of the repository it runs in, if any."""
    env = dict(os.environ if env is None else env)
    env.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    for name in ("GIT_CONFIG", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS", "GIT_DIR",
                 "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_EXTERNAL_DIFF"):
        env.pop(name, None)
    return env


def git(*args, cwd, env=None):
    """Runs git with git_environment() in cwd, and returns its output; raises CouldNotTry with
    its errors if it fails."""
    status, output = run(["git", *args], cwd, git_environment(env))
    if status != 0:
        raise CouldNotTry(f"git {args[0]} failed in {cwd}:\n{output.rstrip()}")
    return output


# Patches.

@dataclass
class Fault:
    """A patch: its name (the file's name less .patch), its header's fields, each a list of
    values, and its diff."""
    name: str
    fields: dict
    diff: str

    def field(self, name):
        """The field's text, its lines joined by spaces; empty if the header lacks it."""
        return " ".join(self.fields.get(name, [""])[0].split())

    def each(self, name):
        """Each value of a field that may be given more than once, its lines joined."""
        return [" ".join(value.split()) for value in self.fields.get(name, [])]


def read_fault(path):
    """The fault of a patch file: its header's fields and its diff, which is empty where the
    file holds none. The header is the lines before the first empty line; a field starts a line
    with "Name: ", and the lines after it that start no field continue it."""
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
    return Fault(path.name.removesuffix(".patch"), fields, text[start:] if start >= 0 else "")


def patched_files(patch):
    """The paths, relative to the tree, of the files that a patch changes; raises CouldNotTry,
    saying "not a patch", if git finds no diff in it."""
    with tempfile.TemporaryDirectory() as empty:
        status, listing = run(["git", "apply", "--numstat", str(Path(patch).resolve())], empty,
                              git_environment(dict(os.environ, GIT_CEILING_DIRECTORIES=empty)))
    names = [line.split("\t")[2] for line in listing.splitlines() if line.count("\t") == 2]
    if status != 0 or not names:
        raise CouldNotTry(f"{patch} is not a patch: {listing.strip() or 'it holds no diff'}")
    return names


# What the tools report.

@dataclass
class Report:
    """One sanitizer report, as the sanitizer prints it with the options that
    sanitizer_environment() gives: its headline, less the registers; its body, each line as it
    stands, less the process's number, but of its stacks only the frames of the project's own
    files, each with its line of code under it; its SUMMARY, which UndefinedBehaviorSanitizer's
    may lack."""
    headline: str
    body: list = field(default_factory=list)
    summary: str = ""

    def lines(self):
        """The report's lines, as they are shown."""
        return [self.headline] + self.body + ([self.summary] if self.summary else [])

    def key(self):
        """The report with its addresses left out, which is the same in every process."""
        return re.sub(r"0x[0-9a-f]+", "0x...", "\n".join(self.lines()))


def relative(text, root):
    """text with the paths under the project's root made relative to it."""
    return text.replace(f"{root}/", "")


def in_project(root, name):
    """Whether a file's name, as a tool printed it, is a path relative to the project's root
    that exists there: not a system header, GoogleTest's, the C library's nor the sanitizers'
    own, and not "<null>"."""
    # A test's include of "../lifo_checks.h" names its file through its own folder.
    path = Path(os.path.normpath(name))
    return not path.is_absolute() and ".." not in path.parts and (root / path).is_file()


def line_of_code(root, place):
    """The line of code that a place "FILE:LINE" names, FILE relative to the project's root,
    stripped; empty if there is no such line."""
    name, _, number = place.rpartition(":")
    if not number.isdigit() or not in_project(root, name):
        return ""
    lines = (root / os.path.normpath(name)).read_text(encoding="utf-8",
                                                      errors="replace").splitlines()
    return lines[int(number) - 1].strip() if 0 < int(number) <= len(lines) else ""


def parse_reports(text, root):
    """The sanitizer reports in a text written by programs whose sources are under the project's
    root, in its order. AddressSanitizer's and LeakSanitizer's reports end with their SUMMARY,
    after which comes only the map of shadow memory. UndefinedBehaviorSanitizer's is its
    headline, its notes and one stack, so it ends at the first line after its stack that is not
    its SUMMARY, or where the text ends."""
    reports = []
    report = None
    for line in text.splitlines():
        start = REPORT_START.match(line)
        if start:
            if report is not None:
                reports.append(report)
            report = Report(REGISTERS.sub("", start[1] or start[2]))
            runtime_error, in_stack = start[2] is not None, False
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
            in_stack = True
            if in_project(root, frame[1]):
                report.body.append(line)
                code = line_of_code(root, f"{frame[1]}:{frame[2]}")
                if code:
                    report.body.append(f"        {code}")
        elif runtime_error and in_stack:
            reports.append(report)
            report = None
        else:
            report.body.append(PROCESS.sub("", line))
    if report is not None:
        reports.append(report)
    return reports


def read_reports(folder, root):
    """The sanitizer reports in the log files of a folder, in the order they were written."""
    if not folder.exists():
        return []
    return [report for log in sorted(folder.glob("*"), key=lambda path: path.stat().st_mtime_ns)
            for report in parse_reports(log.read_text(encoding="utf-8", errors="replace"), root)]


@dataclass
class Failure:
    """One failed test as GoogleTest or pytest reports it: its name and the text of each
    failure."""
    name: str
    messages: list


def parameters(test):
    """The parameters of a test in GoogleTest's JSON, as its console names them after a failed
    test: "where TypeParam = ... and GetParam() = ...", or empty for a test with none."""
    named = [f"{label} = {test[key]}" for key, label in [("type_param", "TypeParam"),
                                                         ("value_param", "GetParam()")]
             if key in test]
    return f"where {' and '.join(named)}" if named else ""


def read_gtest_failures(folder, root):
    """The failed tests in GoogleTest's JSON files of a folder, by their full names, each failure
    with the project's paths made relative, and ended by the test's parameters, if it has any."""
    failures = {}
    for path in sorted(folder.glob("*.json")):
        for suite in json.loads(path.read_text(encoding="utf-8")).get("testsuites", []):
            for test in suite.get("testsuite", []):
                where = parameters(test)
                messages = ["\n".join(filter(None, [relative(item["failure"], root).rstrip("\n"),
                                                    where]))
                            for item in test.get("failures", [])]
                if messages:
                    name = f"{suite['name']}.{test['name']}"
                    failures[name] = Failure(name, messages)
    return failures


def gtest_failures_in_output(output, root):
    """The failures that GoogleTest printed in a test's output, each as its JSON gives one: its
    place, "FILE:LINE", then its message. They are read where a test ended before GoogleTest
    wrote its JSON, as when a sanitizer's report ends the process. A failure ends at the blank
    line after it, or where a line of GoogleTest's own or of a sanitizer begins."""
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
    """The failed tests in pytest's JUnit XML files of a folder, each by its CTest name, which is
    its parameters' id, and with pytest's report of the failure, whole, the project's paths made
    relative."""
    failures = {}
    for path in sorted(folder.glob("*.xml")):
        for case in ElementTree.parse(path).iter("testcase"):
            messages = [relative(item.text or item.get("message", ""), root).rstrip("\n")
                        for item in case if item.tag in ("failure", "error")]
            if messages:
                test, bracket, rest = case.get("name", "").partition("[")
                name = rest[:-1] if bracket and rest.endswith("]") else test
                failures[name] = Failure(name, messages)
    return failures


def compiler_errors(log, root):
    """The compiler's first error in a build log, as the compiler printed it, with the project's
    paths made relative: the whole diagnostic, from the context that leads to it to its last
    note, with their source lines; empty if the log holds no error. The context that follows a
    diagnostic leads to the next one, or, where a note follows it, to a note of the same one,
    as GCC gives the file that holds a note."""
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
    """A path or a text as a value of a sanitizer's option, quoted, since the sanitizers' parser
    ends an unquoted value at a space; raises CouldNotTry for one that holds both kinds of
    quote."""
    for quote in ("'", '"'):
        if quote not in str(value):
            return f"{quote}{value}{quote}"
    raise CouldNotTry(f"{value} holds both kinds of quote, which no sanitizer's option can hold")


def sanitizer_environment(folder, root, env=None):
    """env, or this process's environment, with every sanitizer report written to a file of its
    own in folder, which is emptied, and shaped by the sanitizers' own options: paths relative
    to the project's root, each frame as FRAME_FORMAT, and allocation stacks of
    MALLOC_CONTEXT_SIZE frames. The options are added after those already given, so that they
    win."""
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


# A trial.

def split_case(name):
    """A test's name without its parameter's case, and the case: ("A/T.Test", "Case")."""
    suite, _, test = name.partition(".")
    base, slash, case = test.rpartition("/")
    return (f"{suite}.{base}", case) if slash else (name, "")


@dataclass
class TestResult:
    """One test run by itself: whether it failed, its failing assertions, as GoogleTest or
    pytest reports them, and the sanitizer reports that its run made; how it ended, where it
    did not end by itself with its result ("timed out after 5 s", "ended by SIGABRT", "exited
    before the test finished"), with what it printed."""
    name: str
    failed: bool = False
    messages: list = field(default_factory=list)
    reports: list = field(default_factory=list)
    command: str = ""
    output: str = ""
    ending: str = ""


@dataclass
class Trial:
    """What happened to a copy with a change in it: whether its build failed, and its compiler
    errors; each test run; the program shown, as its command, its output and its ending, and
    the sanitizer reports of that run."""
    compiler_errors: list = field(default_factory=list)
    results: list = field(default_factory=list)
    shown: str = ""
    shown_reports: list = field(default_factory=list)
    build_output: str = ""

    @property
    def ended_early(self):
        """Whether the build failed as a test binary ended before any test ran."""
        return bool(self.compiler_errors) and self.compiler_errors[0].startswith(LISTING_ENDED)

    @property
    def build_failed(self):
        """Whether the build failed: a build that fails with no compiler error is no trial."""
        return bool(self.compiler_errors)

    def failed(self):
        """The results of the tests that failed."""
        return [result for result in self.results if result.failed]

    def caught(self):
        """Whether the build failed, a test failed, or a sanitizer reported on the program."""
        return self.build_failed or bool(self.failed()) or bool(self.shown_reports)


class Tree:
    """The sources of a trial and their builds, in a folder of their own: a copy of the project's
    src/ in FOLDER/src/, which sync() makes with the changes given, or a folder of sources built
    as they are, such as a learner's copy. The project's one CMake build compiles them with its
    own tests, configured by the project's presets in FOLDER/PRESET/; options are further
    -D options of that build. The builds are kept from one run to the next, so that a build
    redoes only what changed."""

    def __init__(self, root, folder, sources=None, options=()):
        self.root = Path(root)
        self.folder = Path(folder)
        self.sources = Path(sources) if sources is not None else self.folder / "src"
        self.options = list(options)

    def sync(self, patches=()):
        """Makes FOLDER/src/ hold the files of the project's src/, with each of the patches
        applied in turn, and nothing else. A file that already holds the right bytes is left
        alone, with its time, so that nothing that depends on it is rebuilt. Raises CouldNotTry
        if a patch does not apply."""
        source = self.root / "src"
        wanted = {path.relative_to(source): path for path in sorted(source.rglob("*"))
                  if path.is_file()}
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch) / "src"
            if patches:
                shutil.copytree(source, scratch)
                for patch in patches:
                    _apply(patch, scratch.parent)
                wanted = {path.relative_to(scratch): path for path in sorted(scratch.rglob("*"))
                          if path.is_file()}
            for name, origin in wanted.items():
                target = self.sources / name
                if not target.is_file() or origin.read_bytes() != target.read_bytes():
                    target.parent.mkdir(parents=True, exist_ok=True)
                    # A copy made now, with the time of now, so that what depends on it is rebuilt.
                    shutil.copyfile(origin, target)
                    shutil.copymode(origin, target)
        for path in sorted(self.sources.rglob("*"), reverse=True):
            name = path.relative_to(self.sources)
            if path.is_dir() and not path.is_symlink():
                if not any(path.iterdir()):
                    path.rmdir()
            elif name not in wanted:
                path.unlink()

    def relative(self, text):
        """text with the project's paths made relative to its root."""
        return relative(text, self.root)

    def build_folder(self, preset):
        """The build folder of a preset."""
        return self.folder / preset

    def configure_command(self, preset):
        """The command, run in the project's root, that configures the preset's build."""
        return ["cmake", "--preset", preset, "-B", str(self.build_folder(preset)),
                f"-DDEMO_SOURCES={self.sources}", *self.options]

    def ctest_command(self, preset):
        """The command, run in the project's root, that runs the tests of the preset's build.
        CTest takes a test preset's build folder from its configure preset whenever that folder
        exists, so the build folder is named without the preset, whose environment
        preset_environment() gives."""
        return ["ctest", "--test-dir", str(self.build_folder(preset)), "--output-on-failure"]

    def environment(self, preset, env=None):
        """env, or this process's environment, as the test preset of that name sets a test's."""
        env = dict(os.environ if env is None else env)
        env.update(preset_environment(self.root, preset, env))
        return env

    def configure(self, preset):
        """Configures the preset's build, unless it has been, for these sources and options, in
        this project; a build folder that a moved or copied clone left is configured afresh. Raises CouldNotTry if it fails, or where CMake cannot build in the
        project's folder."""
        quoted = [path for path in (self.root, self.sources) if '"' in str(path)]
        if quoted:
            raise CouldNotTry(f"{quoted[0]} holds a double quote, which CMake cannot build in:"
                              " clone the project to a folder whose path holds none")
        folder = self.build_folder(preset)
        cache = folder / "CMakeCache.txt"
        text = cache.read_text(encoding="utf-8", errors="replace") if cache.exists() else ""
        here = f"CMAKE_HOME_DIRECTORY:INTERNAL={self.root}\n" in text
        settings = [f"DEMO_SOURCES={self.sources}"] + [
            option[2:] for option in self.options if option.startswith("-D")]
        if here and (folder / "build.ninja").exists() and all(
                re.search(rf"^{re.escape(name)}(:\w+)?={re.escape(value)}$", text, re.MULTILINE)
                for name, _, value in (setting.partition("=") for setting in settings)):
            return
        fresh = ["--fresh"] if text and not here else []
        status, output = run([*self.configure_command(preset), *fresh], self.root)
        if status != 0:
            raise CouldNotTry(f"the {preset} configuration failed:\n{output.rstrip()}")

    def build(self, preset, jobs=None, progress=None, targets=()):
        """Builds all that the preset's build can, or the targets given, with at most jobs
        compilers at a time where given, and returns its compiler errors, empty when it
        succeeded, and the build's output. Where progress, a terminal's stream, is given, the build tool's status line
        is shown on it as the build goes, and cleared at its end. Raises CouldNotTry for a
        build that failed with no compiler error, or that a signal ended: it says nothing of
        the change."""
        command = ["cmake", "--build", str(self.build_folder(preset))]
        if targets:
            command += ["--target", *targets]
        if jobs is not None:
            command += ["--parallel", str(jobs)]

        def status_line(line):
            if line.startswith("["):
                progress.write("\r\033[K" + line.rstrip("\n")[:progress_width()])
                progress.flush()

        try:
            status, output = run([*command, "--", "-k", "0"], self.root,
                                 each_line=status_line if progress else None)
        finally:
            if progress:
                progress.write("\r\033[K")
                progress.flush()
        log = self.relative(output).rstrip()
        if status == 0:
            return [], log
        if status < 0:
            raise CouldNotTry(f"the {preset} build was ended by signal {-status}:\n{log}")
        errors = compiler_errors(output, self.root)
        if not errors and LISTING_FAILED in output:
            # The test binaries are run as they are built, to list their tests: one that ends
            # there, as a crash in a static initialiser ends it, runs none.
            errors = [listing_failure(log)]
        if not errors:
            raise CouldNotTry(f"the {preset} build failed with no compiler error:\n{log}")
        return errors, log

    def tests(self, preset, pattern):
        """The CTest names of the preset's tests that the regular expression finds; raises
        CouldNotTry if none does."""
        status, listing = run([*self.ctest_command(preset), "--show-only=json-v1"], self.root,
                              self.environment(preset))
        if status != 0:
            raise CouldNotTry(f"CTest could not list the tests of {preset}:\n{listing.rstrip()}")
        names = [test["name"] for test in json.loads(listing)["tests"]
                 if pattern.search(test["name"])]
        if not names:
            raise CouldNotTry(f"no test of the {preset} preset matches {pattern.pattern}")
        return names

    def test_command(self, preset, name):
        """The command, run in the project's root, that runs one test by itself."""
        return [*self.ctest_command(preset), "--tests-regex", f"^{re.escape(name)}$"]

    def shown_command(self, preset, name):
        """test_command() as a person runs it, from the project's root: a shell's words, with
        the preset's environment set in front, and the paths relative to the root."""
        settings = [f"{name}={value}" for name, value in
                    preset_environment(self.root, preset, os.environ).items()]
        words = [word.removeprefix(f"{self.root}/") for word in self.test_command(preset, name)]
        return shlex.join(["env", *settings, *words] if settings else words)

    def run_test(self, preset, name, folder):
        """Runs one test by itself, with its results in folder, and returns what it showed;
        raises CouldNotTry if CTest fails with no test failed."""
        env = sanitizer_environment(folder / "sanitizers", self.root, self.environment(preset))
        (folder / "gtest").mkdir()
        env["GTEST_OUTPUT"] = f"json:{folder / 'gtest'}/"
        (folder / "pytest").mkdir()
        junit = shlex.quote(f"--junitxml={folder / 'pytest' / 'results.xml'}")
        env["PYTEST_ADDOPTS"] = " ".join(filter(None, [env.get("PYTEST_ADDOPTS"), junit]))
        # GoogleTest makes this file as it starts, and removes it once it has its result: a
        # test binary that leaves it exited before its test finished, whatever its status.
        premature = folder / "premature-exit"
        env["TEST_PREMATURE_EXIT_FILE"] = str(premature)
        command = self.test_command(preset, name)
        status, output = run(command, self.root, env)
        result = TestResult(name, failed=status != 0, command=self.shown_command(preset, name),
                            output=self.relative(output))
        if status != 0 and "tests failed out of" not in output:
            raise CouldNotTry(f"CTest failed, with no test failed:\n{output.rstrip()}")
        # UndefinedBehaviorSanitizer built in with AddressSanitizer by GCC writes its reports to
        # standard error whatever its log_path (GCC bug 94328), so they are read from the output
        # that CTest kept of the test as well.
        result.reports = (read_reports(folder / "sanitizers", self.root) +
                          parse_reports(output, self.root))
        # A sanitizer's report that ended the test says why it did not finish; a test that
        # ended with none said nothing of why.
        result.ending = ending_of(output) or (
            "exited before the test finished"
            if premature.exists() and not result.reports else "")
        result.failed = result.failed or result.ending != "" or premature.exists()
        if result.ending:
            printed = own_output(self.relative(output))
            result.messages.append(f"{result.ending}, " + (f"having printed:\n{printed}"
                                                          if printed else "having printed"
                                                          " nothing of its own"))
        failure = (read_gtest_failures(folder / "gtest", self.root).get(name)
                   or read_pytest_failures(folder / "pytest", self.root).get(name))
        if failure:
            result.messages = failure.messages + result.messages
        elif result.failed and not result.ending:
            result.messages = gtest_failures_in_output(output, self.root)
        return result

    def trial(self, preset, pattern, results, jobs=None, progress=None):
        """Configures and builds the preset's build and, if it built, runs each of its tests that
        the regular expression finds, none for None, by itself, with its results in a folder of
        results, which is emptied first; returns the trial. Raises CouldNotTry as configure(),
        build(), tests() and run_test() do."""
        self.configure(preset)
        errors, log = self.build(preset, jobs, progress)
        found = Trial(compiler_errors=errors, build_output=log)
        shutil.rmtree(results, ignore_errors=True)
        if not found.build_failed and pattern is not None:
            # Side by side, so that tests that hang are heard of at once, all after one deadline.
            names = self.tests(preset, pattern)
            with concurrent.futures.ThreadPoolExecutor(jobs or processors()) as executor:
                found.results = list(executor.map(
                    lambda index: self.run_test(preset, names[index], results / str(index)),
                    range(len(names))))
        return found

    def run_program(self, program, preset, folder):
        """Runs a program of the preset's build, with its sanitizers' reports in folder; returns
        the command, its output and its ending as one text, and the reports."""
        binary = self.build_folder(preset) / program
        shown = binary.relative_to(self.root) if binary.is_relative_to(self.root) else binary
        if not binary.exists():
            return f"$ {shown}\n(not built)", []
        status, output = run([str(binary)], self.root,
                             sanitizer_environment(folder, self.root))
        ending = f"exit status {status}" if status >= 0 else f"killed by signal {-status}"
        return f"$ {shown}\n{output}({ending})", read_reports(folder, self.root)


# What the build prints where a test binary that it runs to list its tests ends without a list,
# and how the engine says so.
LISTING_FAILED = "Error running test executable."
LISTING_ENDED = "A test binary ended before any test ran"
# CTest's line of a test that ran, its status between the dots and its time.
CTEST_STATUS = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: \S+ \.+\s*(.*?)\s*([\d.]+) sec$")
# CTest's words for a test ended by a signal, and the signal.
CTEST_SIGNALS = {"Subprocess aborted": "SIGABRT", "SegFault": "SIGSEGV", "Illegal": "SIGILL",
                 "Numerical": "SIGFPE", "Interrupt": "SIGINT", "Bus error": "SIGBUS"}
# The lines that GoogleTest prints of its own about a run, and CTest's after the test's output.
GTEST_CHATTER = re.compile(r"^(Running main\(\) from |Note: Google Test filter = |\[[ =A-Z-]+\] )")
CTEST_AFTER = re.compile(r"^\d+% tests passed, ")


def ending_of(output):
    """How CTest says a test ended, where it did not end by itself: "timed out after N s" or
    "ended by SIGNAL"; empty for a test that passed or failed by its own result."""
    for line in output.splitlines():
        status = CTEST_STATUS.match(line)
        if not status:
            continue
        word, seconds = status[1], float(status[2])
        if "Timeout" in word:
            return f"timed out after {seconds:.0f} s"
        if "Exception" in word:
            name = next((signal for said, signal in CTEST_SIGNALS.items() if said in word),
                        "a signal")
            return f"ended by {name}"
    return ""


def own_output(output):
    """What a test run printed of its own in CTest's output: the lines after CTest's line of
    the test, less GoogleTest's own, up to CTest's summary."""
    lines = output.splitlines()
    start = next((index + 1 for index, line in enumerate(lines) if CTEST_STATUS.match(line)),
                 len(lines))
    own = []
    for line in lines[start:]:
        if CTEST_AFTER.match(line):
            break
        if not GTEST_CHATTER.match(line):
            own.append(line)
    return "\n".join(own).strip("\n")


def listing_failure(log):
    """The words of a build whose test binary ended as it listed its tests: the binary, and what
    it printed."""
    lines = log.splitlines()
    start = next(index for index, line in enumerate(lines) if LISTING_FAILED in line)
    block = [line for line in lines[start:start + 40] if not line.startswith(("[", "ninja:"))]
    return (f"{LISTING_ENDED}, as it listed its tests:\n"
            + "\n".join(block).rstrip())


def exercise_options(name):
    """The options of the project's build of the exercise name's tests alone. A warning is no
    verdict there: the same answer may warn under one compiler and not under another."""
    return [f"-DDEMO_EXERCISE={name}", "-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF"]


def test_presets(path):
    """The test presets of a presets file and of the files that it includes, each of which is
    named relative to the file that includes it."""
    presets = json.loads(path.read_text(encoding="utf-8"))
    found = list(presets.get("testPresets", []))
    for included in presets.get("include", []):
        found += test_presets(path.parent / included)
    return found


def preset_environment(root, name, env):
    """The variables that the test preset of that name, in root's CMakePresets.json or a file
    that it includes, sets for its tests, with $penv{NAME} taken from env; raises CouldNotTry
    where there is no such preset, or it holds a macro that this does not expand."""
    presets = {preset.get("name"): preset for preset in test_presets(root / "CMakePresets.json")}
    if name not in presets:
        raise CouldNotTry(f"CMakePresets.json and the files it includes have no {name} test"
                          " preset")
    found = {}
    preset = presets[name]
    # A preset's environment is that of the presets it inherits, each overridden by its own.
    chain = []
    while preset is not None and preset not in chain:
        chain.append(preset)
        parents = preset.get("inherits", [])
        parents = [parents] if isinstance(parents, str) else parents
        preset = presets.get(parents[0]) if parents else None
    for preset in reversed(chain):
        for variable, value in preset.get("environment", {}).items():
            value = re.sub(r"\$penv\{(\w+)\}", lambda match: env.get(match[1], ""), value)
            if "$" in value:
                raise CouldNotTry(f"the {name} test preset sets {variable} with a macro that"
                                  f" this script does not expand: {value}")
            found[variable] = value
    return found


def _apply(patch, folder):
    """Applies a patch to the files of folder, as a plain patch; raises CouldNotTry if it does
    not apply."""
    # The ceiling keeps git from taking a repository around folder for its own.
    env = dict(os.environ, GIT_CEILING_DIRECTORIES=str(folder.parent))
    status, output = run(["git", "apply", str(Path(patch).resolve())], folder,
                         git_environment(env))
    if status != 0:
        raise CouldNotTry(f"{Path(patch).name} does not apply to src/ as it is now:\n"
                          f"{output.rstrip()}")


class Pool:
    """Runs trials beside each other, as many at a time as this process may use processors,
    and gives their outcomes in the order they were asked for."""

    def __init__(self, count):
        self.workers = max(1, min(count, processors()))
        # The compilers that each trial's build may run at a time, so that the builds together
        # keep every processor busy without running many more compilers than there are.
        self.jobs = max(2, processors() // self.workers)

    def map(self, function, items):
        """function(item, jobs) for each item, run beside each other; yields each outcome in
        the order of items, as soon as it and those before it are done."""
        with concurrent.futures.ThreadPoolExecutor(self.workers) as executor:
            futures = [executor.submit(function, item, self.jobs) for item in items]
            try:
                for future in futures:
                    yield future.result()
            except BaseException:
                for future in futures:
                    future.cancel()
                stop_all()
                raise


def progress_width():
    """The width of the terminal, less one column, so that a status line never wraps."""
    return shutil.get_terminal_size().columns - 1


def processors():
    """How many processors this process may use."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0)) or 1
    return os.cpu_count() or 1


# What a trial shows.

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


def commands_of(trial, names):
    """The command that runs each of the named tests by itself, as a line "$ COMMAND", for each
    that has one."""
    commands = {result.name: result.command for result in trial.results}
    return [f"$ {commands[name]}" for name in names if commands.get(name)]


def what_fails(trial):
    """The lines that show what fails: the compiler's first error, or under each test that
    failed, the command that runs each of its cases by itself, each of its failing assertions,
    whole, and each sanitizer report that its run made. An assertion is known by its test and
    its place, the first line of its text, and a report by its text less its addresses: each is
    shown once, under every test that showed it."""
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
        lines += [f"{names_of(names)}{as_for}{count}:", *commands_of(trial, names), shown[0][1],
                  ""]
    return lines


def others(trial):
    """The tests that failed with no assertion and no report to show, by name, each with the
    command that runs it by itself under it."""
    return [line for result in trial.failed() if not result.messages and not result.reports
            for line in [names_of([result.name]), *commands_of(trial, [result.name])]]


def print_failures(trial):
    """Prints what fails in a trial, under its heading, then the tests that failed with nothing
    to show, if any."""
    print("\n==> What fails\n")
    print("\n".join(what_fails(trial)).rstrip("\n"))
    also = others(trial)
    if also:
        print("\n==> Also failed, with nothing to show\n")
        print("\n".join(also))


def print_tool_output(trial):
    """Prints what the tools printed in a trial, whole and as they printed it: the build's
    output, then each test's run, under the command that runs it by itself, as CTest printed
    it."""
    print("\n==> What the build printed\n")
    print(trial.build_output.rstrip("\n") or "(no output)")
    for result in trial.results:
        outcome = "failed" if result.failed else "passed"
        print(f"\n==> What CTest printed for {result.name}, which {outcome}\n")
        print("\n".join(commands_of(trial, [result.name]) +
                        [result.output.rstrip("\n") or "(no output)"]))
