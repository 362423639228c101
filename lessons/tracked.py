"""The project's own files as git tracks them: those that differ from their commit, with what
each holds now, so that a run that changes one is told from one that does not."""

import hashlib

from . import git
from .project import ROOT, CouldNotTry


def changed():
    """The tracked files that differ from the commit, by their paths from the root, each with a
    hash of what it holds now, or None where it is gone; empty where git can tell nothing."""
    try:
        listing = git.git("status", "--porcelain=v1", "-z", "--untracked-files=no", cwd=ROOT)
    except CouldNotTry:
        return {}
    found = {}
    entries = iter(listing.split("\0"))
    for entry in entries:
        if len(entry) < 4:
            continue
        status, path = entry[:2], entry[3:]
        if "R" in status or "C" in status:
            next(entries, None)
        file = ROOT / path
        found[path] = hashlib.sha256(file.read_bytes()).hexdigest() if file.is_file() else None
    return found
