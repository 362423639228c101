"""git, as every tool runs it: with none of the user's or the system's settings, only those of
the repository it runs in, if any, and with those that shape a diff or a commit fixed; and the
project's own files that differ from their commit."""

import hashlib
import os

from . import processes
from .project import ROOT, CouldNotTry

# The settings that make a diff, and a commit made to diff against, the same on every machine.
FIXED = {"diff.noprefix": "false", "diff.mnemonicPrefix": "false",
         "diff.suppressBlankEmpty": "false", "core.quotepath": "false", "core.abbrev": "7",
         "commit.gpgsign": "false", "user.name": "refresh-docs",
         "user.email": "refresh-docs@localhost"}


def status_of(*args, cwd, ceiling=None):
    """Runs git in cwd, reading none of the user's or the system's settings, and where ceiling,
    a folder, is given, taking no repository around it for its own; returns its status and its
    output."""
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    for name in ("GIT_CONFIG", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS", "GIT_DIR",
                 "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_EXTERNAL_DIFF"):
        env.pop(name, None)
    if ceiling is not None:
        env["GIT_CEILING_DIRECTORIES"] = str(ceiling)
    settings = [word for name, value in FIXED.items() for word in ("-c", f"{name}={value}")]
    return processes.run(["git", *settings, *args], cwd, env)


def git(*args, cwd):
    """Runs git in cwd, and returns its output; raises CouldNotTry with its errors if it fails."""
    status, output = status_of(*args, cwd=cwd)
    if status != 0:
        raise CouldNotTry(f"git {args[0]} failed in {cwd}:\n{output.rstrip()}")
    return output


def changed():
    """The tracked files that differ from the commit, by their paths from the root, each with a
    hash of what it holds now, or None where it is gone; empty where git can tell nothing."""
    try:
        listing = git("status", "--porcelain=v1", "-z", "--untracked-files=no", cwd=ROOT)
    except CouldNotTry:
        return {}
    found = {}
    entries = iter(listing.split("\0"))
    for entry in entries:
        if len(entry) < 4:
            continue
        status, path = entry[:2], entry[3:]
        # A rename or a copy is followed by the path it was made from.
        if "R" in status or "C" in status:
            next(entries, None)
        file = ROOT / path
        found[path] = hashlib.sha256(file.read_bytes()).hexdigest() if file.is_file() else None
    return found
