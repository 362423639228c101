"""Tests of the engine's Pool, which both --checks use to try their cases side by side: the
outcomes come in the order asked for, and an interrupt ends what every trial started; and of
how what a test printed is shown."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from helpers import alive
from lessons import processes
from lessons.project import importing_lessons


def test_outcomes_come_in_the_order_asked_for_whichever_ends_first():
    running, most = set(), [0]
    lock = threading.Lock()

    def trial(item, jobs):
        with lock:
            running.add(item)
            most[0] = max(most[0], len(running))
        # The first asked for ends last.
        time.sleep(0.05 * (4 - item))
        with lock:
            running.discard(item)
        return item, jobs

    pool = processes.Pool(4)
    outcomes = list(pool.map(trial, range(4)))
    assert [item for item, _ in outcomes] == [0, 1, 2, 3]
    assert {jobs for _, jobs in outcomes} == {pool.jobs}
    assert pool.jobs >= 2
    if processes.processors() > 1:
        assert most[0] > 1, "no two trials ran at once"


# Each trial starts a child that starts a grandchild, as CMake starts Ninja and Ninja the
# compilers; the grandchild of the first leaves the group, in a session of its own.
TRIALS = textwrap.dedent("""
    import sys
    from lessons import processes
    def trial(item, jobs):
        apart = "setsid " if item == 0 else ""
        return processes.run(
            ["sh", "-c", f"{apart}sleep 300 & echo $! > grandchild-{item}; wait"], ".")
    sys.exit(processes.guarded(lambda: list(processes.Pool(3).map(trial, range(3))),
                               "a check"))
""")


def test_an_interrupt_ends_what_every_trial_started(tmp_path):
    child = subprocess.Popen([sys.executable, "-c", TRIALS], cwd=tmp_path,
                             env=importing_lessons(os.environ), stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    files = [tmp_path / f"grandchild-{item}" for item in range(min(3, processes.processors()))]
    while not all(path.is_file() and path.read_text().strip() for path in files):
        assert time.monotonic() < deadline, "the grandchildren never started"
        time.sleep(0.05)
    grandchildren = [int(path.read_text()) for path in files]
    child.send_signal(signal.SIGINT)
    _, errors = child.communicate(timeout=60)
    assert child.returncode == 2, errors
    assert "a check: interrupted; every process that it started has been ended" in errors
    while any(map(alive, grandchildren)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert [pid for pid in grandchildren if alive(pid)] == []


# What a test printed is shown by its first and last lines, however much it printed, and never
# held whole.

@pytest.mark.parametrize("count", [150, 1000, 300_000],
                         ids=["short", "long", "beyond-the-windows"])
def test_a_long_output_keeps_its_head_and_its_tail(tmp_path, count):
    path = tmp_path / "output.txt"
    path.write_text("".join(f"line {number}\n" for number in range(count)))
    shown = processes.head_and_tail(path).splitlines()
    if count <= 200:
        assert len(shown) == count
        return
    assert shown[:2] + shown[-1:] == ["line 0", "line 1", f"line {count - 1}"]
    assert shown[100] == f"[... {count - 200} lines cut ...]"
    assert len(shown) == 201
