"""Tests of the reaper, which runs a test's command and names each process that the command left
running: named whatever its command line says, or holds, and ended; the symbolizer that a
sanitizer's runtime starts, to name the frames of its report, is ended too, and named nowhere,
for the test's code did not start it."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from helpers import alive
from lessons.project import importing_lessons

# Starts what a test's code might leave running, prints the number of each, and ends.
LEAVER = textwrap.dedent("""
    import subprocess, sys
    started = [subprocess.Popen(["sleep", "300"]),
               # A command line that says llvm-symbolizer, over a sleep.
               subprocess.Popen(["llvm-symbolizer", "301"], executable="sleep"),
               # Perl blanks its command line, and its comm with it, once it runs.
               subprocess.Popen(["perl", "-e", '$| = 1; $0 = ""; print "blank\\\\n";'
                                 ' sleep 302'], stdout=subprocess.PIPE, text=True)]
    assert started[-1].stdout.readline() == "blank\\n"
    if len(sys.argv) > 1:
        # A symbolizer that waits for addresses on a pipe that a sleep holds open.
        sleeper = subprocess.Popen(["sleep", "303"], stdout=subprocess.PIPE)
        started += [sleeper, subprocess.Popen([sys.argv[1]], stdin=sleeper.stdout,
                                              stdout=subprocess.DEVNULL)]
    print(" ".join(str(child.pid) for child in started), flush=True)
""")

OVERFLOW = textwrap.dedent("""
    int main(int argc, char**)
    {
        int* slots = new int[1];
        slots[argc] = 1;
        delete[] slots;
    }
""")


def reaped(folder, command):
    """Runs command under the reaper, in folder; returns the reaper's report, and what the
    command printed to its output and its errors."""
    report = folder / "reaper.json"
    done = subprocess.run([sys.executable, "-m", "lessons.reaper", str(report), *command],
                          cwd=folder, env=importing_lessons(os.environ), capture_output=True,
                          text=True, timeout=60, check=True)
    return json.loads(report.read_text(encoding="utf-8")), done.stdout, done.stderr


@pytest.fixture
def perl():
    if not shutil.which("perl"):
        pytest.skip("no perl, to blank a command line")


def test_what_the_command_leaves_running_is_named_and_ended(tmp_path, perl):
    report, printed, _ = reaped(tmp_path, [sys.executable, "-c", LEAVER])
    assert sorted(report["left"]) == sorted(["sleep 300", "llvm-symbolizer 301",
                                             shutil.which("perl")])
    assert report["status"] == 0
    assert [pid for pid in map(int, printed.split()) if alive(pid)] == []


def test_a_symbolizer_is_ended_and_not_named(tmp_path, perl):
    symbolizer = shutil.which("llvm-symbolizer") or shutil.which("addr2line")
    if not symbolizer:
        pytest.skip("no llvm-symbolizer or addr2line")
    report, printed, _ = reaped(tmp_path, [sys.executable, "-c", LEAVER, symbolizer])
    # The sleep that feeds it is the command's own, as the others are.
    assert sorted(report["left"]) == sorted(["sleep 300", "llvm-symbolizer 301",
                                             shutil.which("perl"), "sleep 303"])
    assert [pid for pid in map(int, printed.split()) if alive(pid)] == []


@pytest.fixture(scope="module")
def overflow(tmp_path_factory):
    """A program that writes past an array under AddressSanitizer, built by clang++, whose
    runtime names the frames of its report through llvm-symbolizer, which it starts as its
    child."""
    if not (shutil.which("clang++") and shutil.which("llvm-symbolizer")):
        pytest.skip("no clang++ and llvm-symbolizer")
    folder = tmp_path_factory.mktemp("overflow")
    (folder / "overflow.cpp").write_text(OVERFLOW)
    subprocess.run(["clang++", "-fsanitize=address", "-g", "-O0", "overflow.cpp", "-o",
                    "overflow"], cwd=folder, check=True, capture_output=True)
    return folder / "overflow"


def test_a_sanitizers_report_leaves_nothing_running(tmp_path, overflow):
    # The symbolizer is still there as the program ends, most often exiting, at times not yet:
    # a few runs see it in either state.
    for _ in range(5):
        report, _, errors = reaped(tmp_path, [str(overflow)])
        assert "AddressSanitizer: heap-buffer-overflow" in errors
        # A frame named by its line: the symbolizer ran.
        assert "overflow.cpp:5" in errors
        assert report == {"status": 1, "left": []}
