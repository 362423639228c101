"""Tests of the engine's Pool, which both --checks use to try their cases side by side: the
outcomes come in the order asked for, and an interrupt ends what every trial started."""

import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
from pathlib import Path

from helpers import alive, environment
from lessons import processes


class PoolTest(unittest.TestCase):

    def test_outcomes_come_in_the_order_asked_for_whichever_ends_first(self):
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
        self.assertEqual([item for item, _ in outcomes], [0, 1, 2, 3])
        self.assertEqual({jobs for _, jobs in outcomes}, {pool.jobs})
        self.assertGreaterEqual(pool.jobs, 2)
        if processes.processors() > 1:
            self.assertGreater(most[0], 1, "no two trials ran at once")

    def test_an_interrupt_ends_what_every_trial_started(self):
        # Each trial starts a child that starts a grandchild, as CMake starts Ninja and Ninja
        # the compilers; the grandchild of the first leaves the group, in a session of its own.
        script = textwrap.dedent("""
            import sys
            from lessons import processes
            def trial(item, jobs):
                apart = "setsid " if item == 0 else ""
                return processes.run(
                    ["sh", "-c", f"{apart}sleep 300 & echo $! > grandchild-{item}; wait"], ".")
            sys.exit(processes.guarded(lambda: list(processes.Pool(3).map(trial, range(3))),
                                       "a check"))
        """)
        with tempfile.TemporaryDirectory() as folder:
            child = subprocess.Popen([sys.executable, "-c", script], cwd=folder,
                                     env=environment(), stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 30
            files = [Path(folder) / f"grandchild-{item}" for item in range(min(
                3, processes.processors()))]
            while not all(path.is_file() and path.read_text().strip() for path in files):
                self.assertLess(time.monotonic(), deadline, "the grandchildren never started")
                time.sleep(0.05)
            grandchildren = [int(path.read_text()) for path in files]
            child.send_signal(signal.SIGINT)
            _, errors = child.communicate(timeout=60)
            self.assertEqual(child.returncode, 2, errors)
            self.assertIn("a check: interrupted; every process that it started has been ended",
                          errors)
            while any(map(alive, grandchildren)) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual([pid for pid in grandchildren if alive(pid)], [])


class HeadAndTailTest(unittest.TestCase):
    """What a test printed is shown by its first and last lines, however much it printed, and
    never held whole."""

    def test_a_long_output_keeps_its_head_and_its_tail(self):
        for count, size in [(150, "short"), (1000, "long"), (300_000, "beyond the windows")]:
            with self.subTest(size), tempfile.TemporaryDirectory() as folder:
                path = Path(folder) / "output.txt"
                path.write_text("".join(f"line {number}\n" for number in range(count)))
                shown = processes.head_and_tail(path).splitlines()
                if count <= 200:
                    self.assertEqual(len(shown), count)
                    continue
                self.assertEqual(shown[:2] + shown[-1:], ["line 0", "line 1",
                                                          f"line {count - 1}"])
                self.assertEqual(shown[100], f"[... {count - 200} lines cut ...]")
                self.assertEqual(len(shown), 201)
