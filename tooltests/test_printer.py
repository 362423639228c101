"""GDB's view of a lifo, tested by GDB itself: printer_in_gdb.py, run inside GDB on the debug
build's stackdemo, which loads the printer by itself, as a plain `gdb build/debug/stackdemo`
does."""

import shutil
import subprocess
from pathlib import Path

import pytest

from lessons.project import BUILD

DEBUG = BUILD / "debug"
CHECKS = Path(__file__).resolve().parent / "printer_in_gdb.py"


@pytest.mark.skipif(shutil.which("gdb") is None, reason="no GDB: scripts/deps.sh debug installs it")
@pytest.mark.skipif(not (DEBUG / "stackdemo").exists(),
                    reason="no build/debug/stackdemo: cmake --workflow --preset debug builds it")
def test_gdb_shows_a_lifo_as_its_elements():
    done = subprocess.run(["gdb", "-batch", "-nx", "-iex", f"add-auto-load-safe-path {DEBUG}",
                           "-x", str(CHECKS), str(DEBUG / "stackdemo")], capture_output=True,
                          text=True, errors="replace", timeout=120, check=False)
    assert done.returncode == 0, done.stdout + done.stderr
