"""What every tool of the project shares: where the project is, the outcomes of a trial, and the
errors that say a change could not be tried."""

import os
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCES = ROOT / "src"
FAULTS = ROOT / "faults"
EXERCISES = ROOT / "exercises"
BUILD = ROOT / "build"

# A trial's outcomes, which are the exit statuses of the commands that try a change.
CAUGHT, NOT_CAUGHT, COULD_NOT_TRY = 0, 1, 2


class CouldNotTry(Exception):
    """The change could not be tried, for the reason given."""


class Busy(Exception):
    """Another run holds the lock of the folder it needs."""


def shown_path(path):
    """A path as a person reads it from the project's root: relative to it, where it can be."""
    path = Path(path)
    return path.relative_to(ROOT) if path.is_relative_to(ROOT) else path


def path_text(path):
    """A path as the text of its UTF-8 bytes, whatever the locale: in a C locale, Python holds
    the bytes beyond ASCII as surrogates, which GDB, reading names as UTF-8, would never match."""
    return os.fsencode(path).decode("utf-8", "surrogateescape")


def importing_lessons(env):
    """env, with the project's root first on PYTHONPATH, so that a Python started with it, the
    reaper's or GDB's, imports this package from any folder."""
    path = os.pathsep.join(filter(None, [str(ROOT), env.get("PYTHONPATH")]))
    return dict(env, PYTHONPATH=path)
