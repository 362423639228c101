"""What the tools' tests share: a tool run as a user runs it, and whether a process still runs."""

import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def environment():
    """This process's environment, with the project's root first on PYTHONPATH, so that a child
    Python imports the project's package from any folder."""
    path = os.pathsep.join(filter(None, [str(ROOT), os.environ.get("PYTHONPATH")]))
    return dict(os.environ, PYTHONPATH=path)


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
