"""What the built programs show of themselves, run as a user would run them: standard output,
standard error and how they end. Each scenario is one row of SCENARIOS: how a program is run,
and what each program must show then. Each row, for each program, is a CTest test of its own,
named by its id below, such as Stackdemo/ProgramTest.OnAFullDevice. program_run.py runs them."""

import os
import re
import signal
from contextlib import contextmanager
from dataclasses import dataclass

import pytest

from program_run import (DeadlinePassed, Launch, Output, Shown, exited_with, killed_by, run,
                         smallest_limit, why_no_limit)


@dataclass(frozen=True)
class Expected:
    """What a program must show: its standard output and its standard error, each as its writes,
    and how it ends. Where a row does not keep a channel's writes apart, they are compared
    joined."""
    out: tuple = ()
    err: tuple = ()
    end: str = exited_with(0)


STACKDEMO_RESULTS = Expected(out=("5\n", "4\n", "3\n", "2\n", "1\n"))
VECDEMO_RESULTS = Expected(out=("0\n",))
OUT_OF_MEMORY = Expected(err=("stackdemo: out of memory\n",), end=exited_with(1))
ENDED_BY_SIGPIPE = Expected(end=killed_by("SIGPIPE"))


def write_error(program, reason):
    return Expected(err=(f"{program}: cannot write to standard output: {reason}\n",),
                    end=exited_with(1))


@dataclass(frozen=True)
class Scenario:
    name: str
    how: Launch
    stackdemo: Expected
    vecdemo: Expected


SCENARIOS = [
    Scenario("WithNoArguments", Launch(), STACKDEMO_RESULTS, VECDEMO_RESULTS),
    # Arguments are ignored, whatever they look like.
    Scenario("WithArguments", Launch(args=("ignored", "--help", "-v", "")),
             STACKDEMO_RESULTS, VECDEMO_RESULTS),
    # Each line is flushed as soon as it is ended, so it reaches the reader in a write of its own.
    Scenario("WritingEachLineByItself", Launch(out=Output.MESSAGES),
             STACKDEMO_RESULTS, VECDEMO_RESULTS),
    # Output that cannot be written is reported in one line, with the system's reason, and the
    # line leaves in one write.
    Scenario("OnAFullDevice", Launch(out=Output.FULL_DEVICE, err=Output.MESSAGES),
             write_error("stackdemo", "No space left on device"),
             write_error("vecdemo", "No space left on device")),
    Scenario("OnAClosedDescriptor", Launch(out=Output.CLOSED, err=Output.MESSAGES),
             write_error("stackdemo", "Bad file descriptor"),
             write_error("vecdemo", "Bad file descriptor")),
    # As with other tools that write to a pipe, a reader that has gone ends the program quietly.
    Scenario("WhenTheReaderHasGone", Launch(out=Output.NO_READER),
             ENDED_BY_SIGPIPE, ENDED_BY_SIGPIPE),
    # A program starts with no signal blocked and each at its default, whatever the runner's are.
    Scenario("WhenTheRunnerBlocksSigpipe",
             Launch(out=Output.NO_READER, runner_blocks=("SIGPIPE",)),
             ENDED_BY_SIGPIPE, ENDED_BY_SIGPIPE),
    # Both ways an array allocation can fail: an exhausted heap, which calls the program's
    # new-handler, and an allocator that throws std::bad_alloc without calling it, as a
    # replacement may. vecdemo allocates no array.
    Scenario("WhenTheHeapIsExhausted", Launch(preload="exhausted_heap", err=Output.MESSAGES),
             OUT_OF_MEMORY, VECDEMO_RESULTS),
    Scenario("WhenNewThrows", Launch(preload="throwing_new", err=Output.MESSAGES),
             OUT_OF_MEMORY, VECDEMO_RESULTS),
]


@dataclass(frozen=True)
class LimitScenario:
    """Where standard output leads, and the reports that each program may end with, with
    status 1, under a limit on its memory."""
    name: str
    out: Output
    stackdemo: tuple
    vecdemo: tuple


LIMIT_SCENARIOS = [
    LimitScenario("OnAPipe", Output.PIPE, (OUT_OF_MEMORY,), ()),
    # Once the stack is there, the write fails first, and is what is reported.
    LimitScenario("OnAFullDevice", Output.FULL_DEVICE,
                  (OUT_OF_MEMORY, write_error("stackdemo", "No space left on device")),
                  (write_error("vecdemo", "No space left on device"),)),
]

PROGRAMS = ["stackdemo", "vecdemo"]
# A write error's reason, where the row cannot know the C library's words for it.
ANY_REASON = "(the C library's reason)"


def rows(table, suite):
    return [pytest.param(program, row, id=f"{program.capitalize()}/{suite}.{row.name}")
            for program in PROGRAMS for row in table]


def as_shown(expected, how, build):
    """expected in the form that a run as how says shows it: each channel as its writes where
    they are kept apart, or joined, with the line ends of the programs' system."""
    def channel(writes, where):
        writes = tuple(write.replace("\n", build.line_end) for write in writes)
        return writes if where is Output.MESSAGES else "".join(writes)
    return Shown(channel(expected.out, how.out), channel(expected.err, how.err), expected.end)


def environment(build, how):
    """This process's environment, with the loader told to load the row's preload library."""
    env = dict(os.environ)
    if how.preload is None:
        return env
    if how.preload not in build.preloads:
        pytest.skip(f"the build made no {how.preload} library to preload into these programs")
    # The loader splits LD_PRELOAD at spaces and colons, and escapes neither. A name without a
    # slash it looks for along LD_LIBRARY_PATH, which it splits at colons and semicolons alone:
    # so the library goes by its name, and its folder, which may hold a space, goes there.
    folder, name = os.path.split(os.path.abspath(build.preloads[how.preload]))
    if re.search(r"[\s:]", name) or re.search(r"[:;]", folder):
        pytest.skip(f"the loader cannot be given {folder!r} and {name!r}, which hold its "
                    "separators")
    env["LD_PRELOAD"] = name
    env["LD_LIBRARY_PATH"] = os.pathsep.join(filter(None, [folder, env.get("LD_LIBRARY_PATH")]))
    # AddressSanitizer refuses to start with a library loaded ahead of it, unless told not to
    # check; the caller's options are kept, in the same variable.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                 "verify_asan_link_order=0"]))
    return env


@contextmanager
def runner_blocking(names):
    """This process as a runner that has blocked the signals named, and ignores them, as a shell
    or a CI service may."""
    if not names:
        yield
        return
    if not hasattr(signal, "pthread_sigmask"):
        pytest.skip("this system has no signal masks")
    numbers = {signal.Signals[name] for name in names}
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, numbers)
    handlers = {number: signal.signal(number, signal.SIG_IGN) for number in numbers}
    try:
        yield
    finally:
        for number, handler in handlers.items():
            signal.signal(number, handler)
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def any_reason(err):
    """err, a channel whole or its writes, with a write error's reason made ANY_REASON."""
    def text(part):
        return re.sub(r"(standard output: )[^\r\n]*", rf"\1{ANY_REASON}", part)
    return text(err) if isinstance(err, str) else tuple(text(part) for part in err)


def loader_reads_preload(command):
    """Whether the loader that starts command loads what LD_PRELOAD names: where it does, a
    name there that no file has makes it complain, or fail."""
    missing = dict(os.environ, LD_PRELOAD="no-such-library-of-the-program-tests.so")
    return run(command, Launch(), missing) != run(command, Launch(), dict(os.environ))


@pytest.mark.parametrize("program, row", rows(SCENARIOS, "ProgramTest"))
def test_shows_what_it_should(build, program, row):
    expected = getattr(row, program)
    if row.how.out is Output.CLOSED and build.emulator:
        pytest.skip("the descriptor would be closed in the emulator, which chooses what the "
                    f"program gets in its place: {' '.join(build.emulator)}")
    if expected == ENDED_BY_SIGPIPE and not build.has_sigpipe:
        # A system with no SIGPIPE, such as Windows, fails a write to a pipe whose reader has
        # gone as it fails any other, and the program reports it. Which error the write meets
        # is the C library's to say: Wine's says EINVAL, "Invalid argument".
        expected = write_error(program, ANY_REASON)
    env = environment(build, row.how)
    if row.how.preload and not loader_reads_preload(build.command(program)):
        pytest.skip("the loader does not read LD_PRELOAD: a library there that does not exist "
                    "changes nothing")
    try:
        with runner_blocking(row.how.runner_blocks):
            shown = run(build.command(program, row.how.args), row.how, env)
    except DeadlinePassed as error:
        pytest.fail(str(error))
    if ANY_REASON in "".join(expected.err):
        shown = Shown(shown.out, any_reason(shown.err), shown.end)
    assert shown == as_shown(expected, row.how, build)


@pytest.mark.parametrize("program, row", rows(LIMIT_SCENARIOS, "MemoryLimitTest"))
def test_ends_by_itself_under_every_limit(build, program, row):
    """A real limit on memory, as `ulimit -v` sets. Under every limit, a program either cannot
    be loaded at all, and the loader ends it with status 127, or it shows what it shows with no
    limit, or it ends with status 1 and one of its row's reports, in one write. It is never
    ended by a signal.

    The limits tried: page by page from the smallest at which the program runs down to the
    largest at which it cannot be loaded, then in steps of 16 pages from half the one at which
    it cannot be loaded to twice the one at which it runs."""
    if "address-sanitizer" in build.built_with:
        pytest.skip("AddressSanitizer reserves far more address space than any limit here")
    if "coverage" in build.built_with:
        # The new-handler is still covered, through the preload that exhausts the heap.
        pytest.skip("the coverage runtime reports on standard error when it cannot allocate")
    if build.emulator:
        pytest.skip("a limit would hold the emulator as well as the program: "
                    f"{' '.join(build.emulator)}")
    reason = why_no_limit()
    if reason:
        pytest.skip(reason)
    how = Launch(out=row.out, err=Output.MESSAGES)
    command = build.command(program)
    env = dict(os.environ)
    page = os.sysconf("SC_PAGE_SIZE")

    def under(limit):
        try:
            return run(command, how, env, address_space=limit)
        except DeadlinePassed as error:
            pytest.fail(f"under a limit of {limit // 1024} KiB: {error}")

    unlimited = run(command, how, env)
    if under(16 * page) == unlimited:
        pytest.skip(f"the system does not enforce the limit: the program ran under "
                    f"{16 * page // 1024} KiB")
    allowed = [as_shown(report, how, build) for report in getattr(row, program)]

    def check(limit):
        shown = under(limit)
        loader_failed = shown.end == exited_with(127) and shown.out == ""
        if shown != unlimited and shown not in allowed and not loader_failed:
            pytest.fail(f"under a limit of {limit // 1024} KiB it showed\n  {shown}\nwhere it "
                        f"may show what it shows with no limit,\n  {unlimited}\nor fail to load, "
                        "with status 127 and nothing on standard output, or end so:\n  "
                        + "\n  ".join(str(report) for report in allowed))
        return shown

    runs = smallest_limit(lambda limit: under(limit) == unlimited, page)
    assert runs, "it did not run under any limit up to 4 GiB"
    unloadable = None
    for limit in range(runs, page, -page):
        if check(limit).end == exited_with(127):
            unloadable = limit
            break
    assert unloadable, "the loader worked under every limit"
    for limit in range(unloadable // 2, 2 * runs, 16 * page):
        check(limit)
