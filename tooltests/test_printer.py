"""GDB's view of a lifo, tested by GDB itself: printer_in_gdb.py, run inside GDB on a stackdemo
of the debug preset that this test builds in build/tooltests/printer/, which loads the printer
by itself, as a plain `gdb build/debug/stackdemo` does."""

import shutil
import subprocess
from pathlib import Path

import pytest

from lessons import processes, trials
from lessons.project import BUILD, SOURCES

CHECKS = Path(__file__).resolve().parent / "printer_in_gdb.py"
# The debug build of src/ as it is, kept from one run to the next, so that a run rebuilds only
# what changed.
PRINTER_BUILD = BUILD / "tooltests" / "printer"


@pytest.fixture(scope="session")
def debug_build():
    """The folder of a stackdemo of the debug preset, with its printer beside it; built with the
    folder's lock held, so that two workers or two runs at once wait for each other."""
    tree = trials.Tree(PRINTER_BUILD, SOURCES)
    with processes.locked(tree.folder, wait=True):
        tree.configure("debug")
        errors, log = tree.build("debug", targets=["stackdemo"])
    assert errors == [], log
    return tree.build_folder("debug")


def test_gdb_shows_a_lifo_as_its_elements(debug_build):
    if shutil.which("gdb") is None:
        pytest.skip("no GDB: scripts/deps.sh debug installs it")
    done = subprocess.run(["gdb", "-batch", "-nx", "-iex",
                           f"add-auto-load-safe-path {debug_build}", "-x", str(CHECKS),
                           str(debug_build / "stackdemo")], capture_output=True, text=True,
                          errors="replace", timeout=120, check=False)
    assert done.returncode == 0, done.stdout + done.stderr
