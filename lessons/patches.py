"""Patches: a patch's header and diff, the files it changes, applying it to a copy of src/, and
a patch made again against src/ as it is now."""

import re
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

from .git import git, status_of
from .project import ROOT, SOURCES, CouldNotTry

FIELD = re.compile(r"^([A-Z][a-z ]*): (.*)$")


@dataclass
class Fault:
    """A patch: its file's name less .patch, its header's fields, each a list, and its diff."""
    name: str
    fields: dict
    diff: str

    def field(self, name):
        """The field's text, its lines joined by spaces; empty if the header lacks it."""
        return " ".join(self.fields.get(name, [""])[0].split())

    def each(self, name):
        """Each value of a field that may be given more than once, its lines joined."""
        return [" ".join(value.split()) for value in self.fields.get(name, [])]


def read_fault(path):
    """The fault of a patch file. Its header is the lines before the first empty line, where a
    field starts a line with "Name: ", and the lines after it that start no field continue it."""
    text = path.read_text(encoding="utf-8")
    header, _, _ = text.partition("\n\n")
    fields = {}
    current = None
    for line in header.splitlines():
        match = FIELD.match(line)
        if match:
            current = fields.setdefault(match[1], [])
            current.append(match[2])
        elif current is not None:
            current[-1] += "\n" + line
    start = text.find("diff --git")
    return Fault(path.name.removesuffix(".patch"), fields, text[start:] if start >= 0 else "")


def patched_files(patch):
    """The paths, relative to the tree, of the files that a patch changes; raises CouldNotTry,
    saying "not a patch", if git finds no diff in it."""
    with tempfile.TemporaryDirectory() as empty:
        status, listing = status_of("apply", "--numstat", str(Path(patch).resolve()), cwd=empty,
                                    ceiling=empty)
    names = [line.split("\t")[2] for line in listing.splitlines() if line.count("\t") == 2]
    if status != 0 or not names:
        raise CouldNotTry(f"{patch} is not a patch: {listing.strip() or 'it holds no diff'}")
    return names


def apply(patch, folder):
    """Applies a patch to the files of folder; raises CouldNotTry if it does not apply."""
    # The ceiling keeps git from taking a repository around folder for its own.
    status, output = status_of("apply", str(Path(patch).resolve()), cwd=folder,
                               ceiling=folder.parent)
    if status != 0:
        raise CouldNotTry(f"{Path(patch).name} does not apply to src/ as it is now:\n"
                          f"{output.rstrip()}")


def remade(path, under=None):
    """The patch at path, its header kept and its diff made again against src/ as it is, with the
    diff under applied first where given, by a three-way merge from the sources it was made
    against, where git still has them, or else at the offset where its context now stands."""
    text = path.read_text(encoding="utf-8")
    start = text.find("diff --git")
    if start < 0:
        raise CouldNotTry(f"{path.relative_to(ROOT)} holds no diff")
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        _repository_of_src(work, under)
        (work / "fault.diff").write_text(text[start:], encoding="utf-8")
        try:
            git("apply", "--3way", "fault.diff", cwd=work)
        except CouldNotTry as reason:
            raise CouldNotTry(f"{path.relative_to(ROOT)} does not apply to src/ as it is, even"
                              f" by a three-way merge; make it again by hand:\n{reason}") from None
        diff = git("diff", "--no-color", "--no-ext-diff", "--diff-algorithm=myers",
                   "--unified=3", "HEAD", "--", "src", cwd=work)
        if not diff:
            raise CouldNotTry(f"{path.relative_to(ROOT)}: no diff came of it")
    return text[:start] + diff


def _repository_of_src(work, under):
    """Makes work a repository whose one commit holds src/ as it is, with the diff under applied
    where given, and which borrows the project's objects, for a three-way merge to find."""
    objects = git("rev-parse", "--path-format=absolute", "--git-path", "objects", cwd=ROOT)
    git("init", "-q", cwd=work)
    (work / ".git" / "objects" / "info" / "alternates").write_text(objects.strip() + "\n")
    shutil.copytree(SOURCES, work / "src")
    if under is not None:
        (work / "under.diff").write_text(under[under.find("diff --git"):], encoding="utf-8")
        git("apply", "under.diff", cwd=work)
        (work / "under.diff").unlink()
    git("add", "-A", cwd=work)
    git("commit", "-q", "-m", "src/ as it is", cwd=work)
