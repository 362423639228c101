"""What the tools' tests share: a tool run as a user runs it, whether a process still runs, and a
regular expression's match shown where it fails."""

import os
import re
import subprocess
import sys
from pathlib import Path

from lessons.project import ROOT, importing_lessons


def environment():
    """This process's environment, with the project's root first on PYTHONPATH, as the package's
    importing_lessons() makes it, so that a child Python imports the project's package from any
    folder."""
    return importing_lessons(os.environ)


def tool(*args, env=None):
    """Runs python3 -m lessons with args from the project's root, and returns its exit status
    and its output and errors together."""
    done = subprocess.run([sys.executable, "-m", "lessons", *args], cwd=ROOT, env=env,
                          capture_output=True, text=True, check=False)
    return done.returncode, done.stdout + done.stderr


def alive(pid):
    """Whether the process pid runs: it exists, and is no zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat.rpartition(")")[2].split()[0] != "Z"


def assert_matches(pattern, text):
    """Fails unless the regular expression finds a match in text, showing both."""
    assert re.search(pattern, text), f"{pattern!r} not found in {text!r}"
