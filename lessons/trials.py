"""A trial: the sources of a change, a copy of src/ with patches in it or a folder of sources as
they are, built by the project's one CMake build with its own tests, and what fails there. Each
test is run by itself, side by side, with its results in a folder of its own, and read from what
the tools wrote of it for machines."""

import concurrent.futures
import os
import re
import shutil
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import ctest, patches, processes, reports
from .project import ROOT, SOURCES, CouldNotTry, shown_path

# What the build prints where a test binary that it runs to list its tests ends without a list,
# and how a trial says so.
LISTING_FAILED = "Error running test executable."
LISTING_ENDED = "A test binary ended before any test ran"
# The lines that GoogleTest prints of its own about a run.
GTEST_CHATTER = re.compile(r"^(Running main\(\) from |Note: Google Test filter = |\[[ =A-Z-]+\] )")


@dataclass
class TestResult:
    """One test run by itself: whether it failed, its failing assertions and the sanitizer
    reports of its run; its command, what it printed, and how it ended where it did not end by
    itself with its result ("timed out after 5 s", "ended by SIGABRT")."""
    name: str
    failed: bool = False
    messages: list = field(default_factory=list)
    reports: list = field(default_factory=list)
    command: str = ""
    output: str = ""
    ending: str = ""


@dataclass
class Trial:
    """What happened to a copy with a change in it: its compiler errors, each test run, and the
    program shown, as its command, its output and its ending, with the reports of that run."""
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


def exercise_options(name):
    """The options of the project's build of the exercise name's tests alone. A warning is no
    verdict there: the same answer may warn under one compiler and not under another."""
    return [f"-DDEMO_EXERCISE={name}", "-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF"]


def sync(sources, changes=(), origin=SOURCES):
    """Makes the folder sources hold the files of origin with each of the patches changes
    applied in turn, and nothing else; a file that already holds the right bytes keeps its
    time, so that nothing that depends on it is rebuilt. Raises CouldNotTry as apply() does."""
    with tempfile.TemporaryDirectory() as scratch:
        if changes:
            shutil.copytree(origin, Path(scratch) / "src")
            origin = Path(scratch) / "src"
            for patch in changes:
                patches.apply(patch, origin.parent)
        wanted = {path.relative_to(origin): path for path in sorted(origin.rglob("*"))
                  if path.is_file()}
        for name, path in wanted.items():
            target = sources / name
            if not target.is_file() or path.read_bytes() != target.read_bytes():
                target.parent.mkdir(parents=True, exist_ok=True)
                # A copy made now, with the time of now, so that what depends on it is rebuilt.
                shutil.copy(path, target)
    for path in sorted(sources.rglob("*"), reverse=True):
        if path.is_dir() and not path.is_symlink():
            if not any(path.iterdir()):
                path.rmdir()
        elif path.relative_to(sources) not in wanted:
            path.unlink()


def listing_failure(log):
    """The words of a build whose test binary ended as it listed its tests."""
    lines = log.splitlines()
    start = next(index for index, line in enumerate(lines) if LISTING_FAILED in line)
    block = [line for line in lines[start:start + 40] if not line.startswith(("[", "ninja:"))]
    return f"{LISTING_ENDED}, as it listed its tests:\n" + "\n".join(block).rstrip()


def own_output(output):
    """What a test printed of its own: its output less GoogleTest's lines about the run."""
    return "\n".join(line for line in output.splitlines()
                     if not GTEST_CHATTER.match(line)).strip("\n")


class Tree:
    """The sources of a trial, a copy of src/ in FOLDER/src/ or a folder such as a learner's copy,
    and their builds with the project's tests and further -D options, one a preset in
    FOLDER/PRESET/, kept from one run to the next, so that a build redoes only what changed."""

    def __init__(self, folder, sources=None, options=()):
        self.folder = Path(folder)
        self.sources = Path(sources) if sources is not None else self.folder / "src"
        self.options = list(options)
        self._tests = {}

    def sync(self, changes=()):
        """Makes FOLDER/src/ hold src/ with the changes, as sync() does."""
        sync(self.sources, changes)

    def build_folder(self, preset):
        return self.folder / preset

    def configured(self, preset):
        """Whether the preset's build has been configured, for these sources and options, in
        this project; and whether its folder holds a configuration at all."""
        cache = self.build_folder(preset) / "CMakeCache.txt"
        text = cache.read_text(encoding="utf-8", errors="replace") if cache.exists() else ""
        here = f"CMAKE_HOME_DIRECTORY:INTERNAL={ROOT}\n" in text
        settings = [f"DEMO_SOURCES={self.sources}"] + [
            option[2:] for option in self.options if option.startswith("-D")]
        same = all(re.search(rf"^{re.escape(name)}(:\w+)?={re.escape(value)}$", text,
                             re.MULTILINE)
                   for name, _, value in (setting.partition("=") for setting in settings))
        # A compiler asked for by CXX, as CXX=clang++ asks, that the build was not made with
        # needs the build made afresh: CMake reads CXX only then.
        asked = shutil.which(os.environ.get("CXX", "")) if os.environ.get("CXX") else None
        cached = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", text, re.MULTILINE)
        other = asked is not None and cached is not None and \
            os.path.realpath(asked) != os.path.realpath(cached[1])
        return (here and same and not other and (self.build_folder(preset) / "build.ninja")
                .exists(), bool(text) and (not here or other))

    def configure(self, preset):
        """Configures the preset's build, unless it has been, afresh where a moved or copied
        clone left it; raises CouldNotTry if that fails, or where CMake cannot build here."""
        quoted = [path for path in (ROOT, self.sources) if '"' in str(path)]
        if quoted:
            raise CouldNotTry(f"{quoted[0]} holds a double quote, which CMake cannot build in:"
                              " clone the project to a folder whose path holds none")
        done, elsewhere = self.configured(preset)
        if done:
            return
        status, output = processes.run(
            ["cmake", "--preset", preset, "-B", str(self.build_folder(preset)),
             f"-DDEMO_SOURCES={self.sources}", *self.options, *(["--fresh"] if elsewhere else [])],
            ROOT)
        if status != 0:
            raise CouldNotTry(f"the {preset} configuration failed:\n{output.rstrip()}")

    def build(self, preset, jobs=None, progress=None, targets=()):
        """Builds all that the preset's build can, or the targets, with at most jobs compilers at
        a time, showing its status line on progress, a terminal's stream; returns its compiler
        errors, empty when it built, and its output. Raises CouldNotTry for any other failure."""
        command = ["cmake", "--build", str(self.build_folder(preset))]
        command += ["--target", *targets] if targets else []
        command += ["--parallel", str(jobs)] if jobs is not None else []
        status, output = _built(command, progress)
        log = reports.relative(output, ROOT).rstrip()
        if status == 0:
            return [], log
        if status < 0:
            raise CouldNotTry(f"the {preset} build was ended by signal {-status}:\n{log}")
        errors = reports.compiler_errors(output, ROOT)
        if not errors and LISTING_FAILED in output:
            # The test binaries are run as they are built, to list their tests: one that ends
            # there, as a crash in a static initialiser ends it, runs none.
            errors = [listing_failure(log)]
        if not errors:
            raise CouldNotTry(f"the {preset} build failed with no compiler error:\n{log}")
        return errors, log

    def tests(self, preset, pattern):
        """The names of the preset's tests that pattern finds; raises CouldNotTry if none does."""
        found = [test for test in ctest.listed(self.build_folder(preset))
                 if pattern.search(test.name)]
        if not found:
            raise CouldNotTry(f"no test of the {preset} preset matches {pattern.pattern}")
        self._tests.update((test.name, test) for test in found)
        return [test.name for test in found]

    def run_test(self, preset, name, folder):
        """Runs one test by itself, with its results in folder, and returns what it showed."""
        env = reports.sanitizer_environment(folder / "sanitizers", ROOT)
        env.update(reports.results_environment(folder))
        test = self._tests.get(name) or next(
            test for test in ctest.listed(self.build_folder(preset)) if test.name == name)
        outcome = ctest.run(test, env, folder / "output.txt")
        output = outcome.output
        result = TestResult(name, failed=outcome.failed, ending=outcome.ending,
                            command=ctest.command_line(self.build_folder(preset), name),
                            output=reports.relative(output, ROOT))
        # UndefinedBehaviorSanitizer built in with AddressSanitizer by GCC writes its reports to
        # standard error whatever its log_path (GCC bug 94328), so they are read from the
        # test's output as well.
        result.reports = (reports.read_reports(folder / "sanitizers", ROOT) +
                          reports.parse_reports(output, ROOT))
        _judge(result, folder)
        if not outcome.skipped:
            _check_it_ran(result, folder, test)
        if outcome.left:
            result.messages.append(_left_running(outcome.left))
        return result

    def trial(self, preset, pattern, results, jobs=None, progress=None):
        """Configures and builds the preset's build and, if it built, runs each of its tests that
        the regular expression finds, none for None, by itself, its results in a folder of
        results, emptied first; returns the trial."""
        self.configure(preset)
        errors, log = self.build(preset, jobs, progress)
        found = Trial(compiler_errors=errors, build_output=log)
        shutil.rmtree(results, ignore_errors=True)
        if not found.build_failed and pattern is not None:
            # Side by side, so that tests that hang are heard of at once, all after one deadline.
            names = self.tests(preset, pattern)
            with concurrent.futures.ThreadPoolExecutor(jobs or processes.processors()) as pool:
                found.results = list(pool.map(
                    lambda index: self.run_test(preset, names[index], results / str(index)),
                    range(len(names))))
        return found

    def run_program(self, program, preset, folder):
        """Runs a program of the preset's build; returns the command, its output and its ending
        as one text, and its sanitizers' reports, written in folder."""
        binary = self.build_folder(preset) / program
        if not binary.exists():
            return f"$ {shown_path(binary)}\n(not built)", []
        status, output = processes.run([str(binary)], ROOT,
                                       reports.sanitizer_environment(folder, ROOT))
        ending = f"exit status {status}" if status >= 0 else f"killed by signal {-status}"
        return f"$ {shown_path(binary)}\n{output}({ending})", reports.read_reports(folder, ROOT)


def _built(command, progress):
    """Runs a build, showing the build tool's status line on progress where it is given."""
    def status_line(line):
        if line.startswith("["):
            # Cut to the terminal's width, less one column, so that it never wraps.
            width = shutil.get_terminal_size().columns - 1
            progress.write("\r\033[K" + line.rstrip("\n")[:width])
            progress.flush()

    try:
        return processes.run([*command, "--", "-k", "0"], ROOT,
                             each_line=status_line if progress else None)
    finally:
        if progress:
            progress.write("\r\033[K")
            progress.flush()


def _check_it_ran(result, folder, test):
    """Fails a test that would pass, but whose framework, GoogleTest or pytest, reports no result
    of it, as when a copy rewrites its arguments."""
    if any(word.startswith("--gtest_filter=") for word in test.command):
        framework = "gtest"
    elif any(word.endswith("pytest") for word in test.command):
        framework = "pytest"
    else:
        return
    if result.failed:
        return
    names = reports.reported(folder, framework)
    if names is None:
        why = f"it ended with no report of {'GoogleTest' if framework == 'gtest' else 'pytest'}"
    elif result.name not in names:
        why = "its run reported no result for it: it never ran"
    else:
        return
    result.failed = True
    result.messages.append(f"{why}, having printed:\n{own_output(result.output)}"
                           if own_output(result.output) else why)


def _left_running(left):
    """The words of a test that left processes running when it ended."""
    shown = "\n".join(f"  {line}" for line in left[:5])
    more = f"\n  and {len(left) - 5} more" if len(left) > 5 else ""
    return (f"your code started {'a process' if len(left) == 1 else f'{len(left)} processes'}"
            f" that {'was' if len(left) == 1 else 'were'} still running when the test ended,"
            f" and {'has' if len(left) == 1 else 'have'} been ended since:\n{shown}{more}")


def _judge(result, folder):
    """Completes a test's result from what its run left in folder: GoogleTest's JSON, pytest's
    JUnit XML, and the file that GoogleTest removes once it has its result, which a binary that
    exited before its test finished leaves, whatever its status."""
    premature = (folder / "premature-exit").exists()
    # A sanitizer's report that ended the test says why it did not finish; a test that ended
    # with none said nothing of why.
    if not result.ending and premature and not result.reports:
        result.ending = "exited before the test finished"
    result.failed = result.failed or result.ending != "" or premature
    if result.ending:
        printed = own_output(result.output)
        said = f"having printed:\n{printed}" if printed else "having printed nothing of its own"
        result.messages.append(f"{result.ending}, {said}")
    failure = (reports.read_gtest_failures(folder / "gtest", ROOT).get(result.name)
               or reports.read_pytest_failures(folder / "pytest", ROOT).get(result.name))
    if failure:
        # A test that its framework reports as failed has failed, whatever its exit status says.
        result.failed = True
        result.messages = failure.messages + result.messages
    elif result.failed and not result.ending:
        result.messages = reports.gtest_failures_in_output(result.output, ROOT)
    result.messages = [reports.never_written(message) for message in result.messages]
