"""Tests of the fault gallery: its three outcomes, on the fixture patches of fault-fixtures/ and
on one fault of the real gallery, and how it holds on the user's machine.

Each outcome test that tries a patch does so in that patch's copy of the work tree,
build/faults/NAME/, as the gallery does: the first run builds it, and later runs rebuild only
what changed. The gallery holds the lock of build/faults/ as it tries a fault, and refuses a
second run while one holds it, so the tests that try one are the xdist group "gallery", which
one worker runs in turn; every other test works in a folder of its own.
"""

import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path
from unittest import mock

import pytest

from helpers import alive, assert_matches, tool
from lessons import faults, pictures, processes, reports as found_in, trials
from lessons.patches import read_fault
from lessons.project import ROOT, CouldNotTry, importing_lessons

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fault-fixtures"
# The tests that take the gallery's lock of build/faults/, one after another on one worker.
GALLERY = pytest.mark.xdist_group("gallery")


def show(*args):
    """Shows a fault, as the gallery's command does, and returns its exit status and output."""
    return tool("fault", "show", *args)


def check(*args):
    """Checks every fault, as the maintainer's command does, and returns its exit status and
    its output."""
    return tool("maintain", "check-faults", *args)


def compiler(name):
    """The path of the compiler name, or a skip that names it."""
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"no {name}")
    return path


# The verdict holds on the user's machine: in any path, with another run going, and when a build
# or the run itself is ended.

def test_sanitizer_reports_reach_a_folder_whose_path_holds_spaces(tmp_path):
    cxx = shutil.which("c++") or compiler("g++")
    root = tmp_path / "a folder with spaces"
    root.mkdir()
    (root / "leak.cpp").write_text("int main() { int* p = new int[4]; p = nullptr; }\n")
    subprocess.run([cxx, "-fsanitize=address", "-g", "-O0", "leak.cpp", "-o", "a leak"],
                   cwd=root, check=True, capture_output=True)
    env = found_in.sanitizer_environment(root / "the logs", root,
                                         dict(os.environ, ASAN_OPTIONS="detect_leaks=1:"))
    status, output = processes.run([str(root / "a leak")], root, env)
    assert output == ""
    assert status != 0
    assert [report.headline for report in found_in.read_reports(root / "the logs", root)] == \
        ["LeakSanitizer: detected memory leaks"]
    # The options already given are kept, and the engine's follow them.
    assert env["ASAN_OPTIONS"] == (f"detect_leaks=1:strip_path_prefix='{root}/':"
                                   "stack_trace_format='    #%n %f %s:%l':malloc_context_size=5:"
                                   f"log_path='{root}/the logs/asan'")


# A signed overflow, then a leak whose allocation is 9 calls deep, of which the sanitizers keep
# 5 frames.
OVERFLOW_AND_LEAK = textwrap.dedent("""\
    #include <climits>
    int twice(int a) { return a * 2; }
    int* deep(int n) { return n == 0 ? new int[4] : deep(n - 1); }
    int main() {
        deep(8);
        return twice(INT_MAX) == 0;
    }
""")


@pytest.mark.parametrize("name", ["g++", "clang++"])
def test_the_sanitizers_own_options_shape_their_reports_under_gcc_and_clang(tmp_path, name):
    cxx = compiler(name)
    code = OVERFLOW_AND_LEAK.splitlines()
    root = tmp_path / "a root with spaces"
    (root / "src").mkdir(parents=True)
    (root / "src" / "faults.cpp").write_text(OVERFLOW_AND_LEAK)
    subprocess.run([cxx, "-fsanitize=address,undefined", "-g", "-O0",
                    str(root / "src" / "faults.cpp"), "-o", str(root / "faults")],
                   check=True, capture_output=True)
    # The options of the sanitize test preset, as CTest gives them.
    env = found_in.sanitizer_environment(root / "logs", root, dict(
        os.environ, ASAN_OPTIONS="detect_leaks=1", UBSAN_OPTIONS="print_stacktrace=1"))
    _, output = processes.run([str(root / "faults")], root, env)
    # GCC's UndefinedBehaviorSanitizer writes to standard error whatever its log_path.
    reports = found_in.parse_reports(output, root) + found_in.read_reports(root / "logs", root)
    assert len(reports) == 2, output
    leak, overflow = sorted(reports, key=lambda report: report.headline)
    assert_matches(r"^src/faults\.cpp:2:\d+: runtime error: signed integer overflow: "
                   r"2147483647 \* 2 cannot be", overflow.headline)
    assert overflow.body == ["    #0 twice(int) src/faults.cpp:2", f"        {code[1]}",
                             "    #1 main src/faults.cpp:6", f"        {code[5].strip()}"]
    assert leak.lines() == [
        "LeakSanitizer: detected memory leaks",
        "Direct leak of 16 byte(s) in 1 object(s) allocated from:",
        *[line for number in range(1, 5)
          for line in (f"    #{number} deep(int) src/faults.cpp:3", f"        {code[2]}")],
        "SUMMARY: AddressSanitizer: 16 byte(s) leaked in 1 allocation(s)."]


@GALLERY
@pytest.mark.parametrize("run", [check, lambda *args: show(*args, "breaks-nothing")],
                         ids=["check", "one"])
def test_a_second_run_refuses_while_one_runs(run):
    with processes.locked(faults.COPY):
        status, output = run("--faults", str(FIXTURES))
    assert status == 2
    assert f"another run is using {faults.COPY}" in output
    assert "caught" not in output.lower().replace("could not", "")


@pytest.mark.parametrize("status, log, reason", [
    (-signal.SIGINT, "[3/9] Building CXX object", "was ended by signal 2"),
    (1, "ninja: build stopped: interrupted by user.", "failed with no compiler error"),
], ids=["signal", "no-error"])
def test_a_build_that_fails_with_no_compiler_error_says_nothing_of_the_fault(
        tmp_path, status, log, reason):
    tree = trials.Tree(tmp_path / "a fault")
    with mock.patch.object(processes, "run", return_value=(status, log)):
        with pytest.raises(CouldNotTry, match=f"the test build {reason}"):
            tree.build("test")


def test_a_build_that_fails_with_a_compiler_error_gives_it(tmp_path):
    tree = trials.Tree(tmp_path / "a fault")
    error = f"{ROOT}/tests/lifo_test.cpp:19:15: error: static assertion failed"
    with mock.patch.object(processes, "run", return_value=(1, error)):
        assert tree.build("test")[0] == \
            ["tests/lifo_test.cpp:19:15: error: static assertion failed"]


# A tool whose child starts a grandchild, as CMake starts Ninja and Ninja the compilers.
INTERRUPTED = textwrap.dedent("""
    import sys
    from lessons import processes
    sys.exit(processes.guarded(lambda: processes.run(
        ["sh", "-c", "sleep 300 & echo $! > grandchild; wait"], "."), "a tool"))
""")


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_an_interrupted_run_ends_what_it_started_and_says_so(tmp_path, sent):
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED], cwd=tmp_path,
                             env=importing_lessons(os.environ), stderr=subprocess.PIPE, text=True)
    pid_file = tmp_path / "grandchild"
    deadline = time.monotonic() + 30
    while not pid_file.is_file() or not pid_file.read_text().strip():
        assert time.monotonic() < deadline, "the grandchild never started"
        time.sleep(0.05)
    grandchild = int(pid_file.read_text())
    # Sent to the tool alone, as its process group holds none of its children.
    child.send_signal(sent)
    _, errors = child.communicate(timeout=60)
    assert child.returncode == 2
    assert "a tool: interrupted" in errors
    while alive(grandchild) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not alive(grandchild)


def test_a_later_run_of_a_fault_leaves_its_copy_as_it_was(tmp_path):
    folder = tmp_path / "a tree"
    source, copy = folder / "source", folder / "build" / "copy"
    (source / "src").mkdir(parents=True)
    for name in ["a.cpp", "b.cpp", "gone.cpp"]:
        (source / "src" / name).write_text(f"int {name[0]}() {{ return 1; }}\n")
    subprocess.run(["git", "init", "-q"], cwd=source, check=True)
    patch = folder / "fault.patch"
    patch.write_text("diff --git a/src/a.cpp b/src/a.cpp\n--- a/src/a.cpp\n"
                     "+++ b/src/a.cpp\n@@ -1 +1 @@\n-int a() { return 1; }\n"
                     "+int a() { return 2; }\n")
    trials.sync(copy / "src", [patch], source / "src")
    times = {path: path.stat().st_mtime_ns for path in copy.rglob("*.cpp")}
    (source / "src" / "gone.cpp").unlink()
    time.sleep(0.01)
    trials.sync(copy / "src", [patch], source / "src")
    assert (copy / "src" / "a.cpp").read_text() == "int a() { return 2; }\n"
    assert not (copy / "src" / "gone.cpp").exists()
    assert {path: path.stat().st_mtime_ns for path in copy.rglob("*.cpp")} == \
        {path: stamp for path, stamp in times.items() if path.exists()}


# The three outcomes, each with its own words and exit status.

def test_help_describes_every_form_and_exits_0():
    status, output = show("--help")
    assert status == 0
    for form in ["check-faults", "NAME", "--verbose", "could not try", "not caught", "caught"]:
        assert form in output


@pytest.mark.parametrize("args", [
    ["--no-such-option"], ["show", "no-such-fault"], ["show", "--verbose"],
    ["show", "breaks-nothing", "--loud"], ["--check"], ["list", "breaks-nothing"],
])
def test_a_command_line_it_does_not_know_exits_2(args):
    assert tool("fault", *args)[0] == 2


@pytest.mark.parametrize("missing", [False, True], ids=["empty", "missing"])
@pytest.mark.parametrize("args", [["fault", "list"], ["maintain", "check-faults"]],
                         ids=["list", "check"])
def test_no_fault_to_try_exits_2(tmp_path, missing, args):
    folder = str(tmp_path / "missing" if missing else tmp_path)
    status, output = tool(*args, "--faults", folder)
    assert status == 2
    assert f"there is no fault to try: {folder}" in output


@GALLERY
@pytest.mark.parametrize("path, reason", [
    (FIXTURES / "outside-src.patch", "outside-src.patch changes files outside src/"),
    (HERE / "helpers.py", f"{HERE / 'helpers.py'} is not a patch"),
], ids=["patch", "not-a-patch"])
def test_a_name_that_is_a_path_is_read_as_that_file(path, reason):
    status, output = show(str(path))
    assert status == 2
    assert reason in output


@GALLERY
@pytest.mark.parametrize("fixture, reason", [
    ("does-not-apply", "does-not-apply.patch does not apply to src/ as it is now"),
    ("outside-src", "outside-src.patch changes files outside src/: tests/vec3i_test.cpp"),
])
def test_a_patch_that_does_not_apply_or_leaves_src_could_not_be_tried(fixture, reason):
    status, output = show("--faults", str(FIXTURES), fixture)
    assert status == 2
    assert f"==> Could not try: {reason}" in output


@GALLERY
def test_a_patch_that_breaks_nothing_is_not_caught():
    status, output = show("--faults", str(FIXTURES), "breaks-nothing")
    assert status == 1
    assert "==> Not caught: the build and every test passed" in output


@GALLERY
def test_check_tallies_each_outcome():
    status, output = check("--faults", str(FIXTURES))
    assert status == 1
    assert output.splitlines()[-1] == "0 caught, 1 not caught, 2 could not be tried"
    assert "NOT CAUGHT:     breaks-nothing: the build and every test passed" in output


@GALLERY
def test_a_real_fault_shows_its_failing_assertions_whole():
    status, output = show("buffered-lines")
    assert status == 0
    what_fails = output[output.index("==> What fails"):output.index("==> Caught by")]
    # Under its heading, the command that runs the test by itself, then pytest's own words.
    assert_matches(r"Stackdemo/ProgramTest\.WritingEachLineByItself:\n"
                   r"\$ ctest --test-dir build/faults/buffered-lines/sanitize .*"
                   r"WritingEachLineByItself.*\ntests/program_test\.py:", what_fails)
    for line in ["E   AssertionError: assert Shown(out=('5\\n4\\n3\\n2\\n1\\n',), err='', "
                 "end='exit status 0') == Shown(out=('5\\n', '4\\n', '3\\n', '2\\n', '1\\n'), "
                 "err='', end='exit status 0')",
                 "Stackdemo/ProgramTest.OnAFullDevice:",
                 "E       end: 'exit status 0' != 'exit status 1'"]:
        assert line + "\n" in what_fails
    assert "==> Also failed" not in output
    assert "==> Caught by: Stackdemo/ProgramTest.WritingEachLineByItself" in output


@GALLERY
def test_a_fault_with_scenes_shows_its_pictures_and_is_caught():
    lacking = pictures.missing()
    if lacking:
        pytest.skip(f"{' and '.join(lacking)} not found, to draw the pictures")
    status, output = show("shallow-copy")
    assert status == 0, output
    pictured = output[output.index("==> Its memory"):output.index("==> What fails")]
    assert "H1 has two owners: S1 and S2" in pictured
    assert "H1 : int[5], freed at step" in pictured
    assert "Traceback" not in output


def test_the_copy_loses_what_the_work_tree_does_not_hold(tmp_path):
    tree = trials.Tree(tmp_path / "a fault")
    stray = tree.folder / "src" / "left-by-a-patch.cpp"
    stray.parent.mkdir(parents=True, exist_ok=True)
    stray.write_text("// added by a patch that was tried before\n")
    tree.sync()
    assert not stray.exists()
    assert (tree.folder / "src" / "stackdemo.cpp").is_file()


def test_a_build_that_fails_without_the_fault_too_could_not_be_tried():
    fault = read_fault(FIXTURES / "breaks-nothing.patch")
    with mock.patch.object(trials.Tree, "sync"), \
            mock.patch.object(trials.Tree, "configure"), \
            mock.patch.object(trials.Tree, "build",
                              return_value=(["src/a.cpp:1:1: error: "], "")):
        with pytest.raises(CouldNotTry, match="the test build fails without the fault too"):
            faults.try_fault(fault, FIXTURES / "breaks-nothing.patch")
