"""The relative links of the documentation: README.md, CONTRIBUTING.md, faults/README.md,
exercises/README.md and docs/*.md.

Each link must name a file or directory that git tracks, and a link with a #fragment must name
a heading of the Markdown file it points to, as GitHub writes its anchor. Links with a scheme
(https:, mailto:) are not followed. Prints one line for each broken link and exits 1 if there
is any, 0 otherwise.
"""

import functools
import posixpath
import re
import sys
from pathlib import PurePosixPath

from .git import git
from .project import ROOT

# [text](target) and ![alt](target), with an optional "title" after the target. The text and the
# space around the target may run over several lines, but not over a blank line.
LINK = re.compile(r"!?\[(?:[^\]\n]|\n(?![ \t]*\n))*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
INLINE_CODE = re.compile(r"`[^`\n]*`")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
FENCE = re.compile(r"^\s*(`{3,}|~{3,})")


def tracked_paths():
    """The tracked files, and every directory that holds one, relative to the root."""
    listing = git("ls-files", "-z", cwd=ROOT)
    files = {PurePosixPath(name) for name in listing.split("\0") if name}
    directories = {parent for name in files for parent in name.parents}
    return files, directories


def prose_lines(text):
    """Each line of text, with the lines of fenced code, fences included, left empty."""
    fence = None
    for line in text.splitlines():
        marker = FENCE.match(line)
        if marker:
            if fence is None:
                fence = marker.group(1)[0]
            elif marker.group(1)[0] == fence:
                fence = None
            yield ""
        else:
            yield "" if fence is not None else line


def links(text):
    """(line number, target) for each link of a Markdown text, outside code."""
    prose = "\n".join(INLINE_CODE.sub("", line) for line in prose_lines(text))
    for match in LINK.finditer(prose):
        yield prose.count("\n", 0, match.start()) + 1, match.group(1)


def anchor(title):
    """The anchor that GitHub gives a heading's title: in lower case, punctuation but hyphens
    dropped, and each space made a hyphen."""
    return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")


def anchors_of(text):
    """The anchors that GitHub gives the headings of a Markdown text, as anchor() makes them, of
    their titles with links replaced by their text; a repeated anchor gets -1, -2 and so on."""
    seen = {}
    result = set()
    for line in prose_lines(text):
        heading = HEADING.match(line)
        if not heading:
            continue
        slug = anchor(re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1)))
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


@functools.cache
def anchors(document):
    """The anchors of a tracked Markdown file."""
    return anchors_of((ROOT / document).read_text(encoding="utf-8"))


def normalise(path):
    """A relative path with . and .. resolved, or None if it leaves the root."""
    resolved = PurePosixPath(posixpath.normpath(path))
    return None if resolved.parts[:1] == ("..",) else resolved


def check(document, text, files, directories, anchors_of_file=anchors):
    """The broken links of one document, whose text is given, as printable lines."""
    problems = []
    for number, target in links(text):
        if SCHEME.match(target):
            continue
        path, _, fragment = target.partition("#")
        where = f"{document}:{number}: {target}"
        if path:
            resolved = normalise(document.parent / path)
            if resolved is None or (resolved not in files and resolved not in directories):
                problems.append(f"{where}: no tracked file or directory {path}")
                continue
        else:
            resolved = document
        if fragment:
            if resolved.suffix != ".md" or resolved not in files:
                problems.append(f"{where}: an anchor needs a Markdown file")
            elif fragment not in anchors_of_file(resolved):
                problems.append(f"{where}: {resolved} has no heading #{fragment}")
    return problems


def main():
    """Checks every document's links, and returns 1 if any is broken, else 0."""
    files, directories = tracked_paths()
    documents = sorted(name for name in files
                       if str(name) in ("README.md", "CONTRIBUTING.md", "faults/README.md",
                                        "exercises/README.md")
                       or (name.parts[0] == "docs" and name.suffix == ".md"))
    problems = [problem for document in documents
                for problem in check(document, (ROOT / document).read_text(encoding="utf-8"),
                                     files, directories)]
    for problem in problems:
        print(problem)
    print(f"check-links: {len(documents)} documents, "
          f"{'no broken links' if not problems else f'{len(problems)} broken links'}",
          file=sys.stderr if problems else sys.stdout)
    return 1 if problems else 0
