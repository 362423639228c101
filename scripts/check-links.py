#!/usr/bin/env python3
"""Checks the relative links of the documentation: README.md, CONTRIBUTING.md and docs/*.md.

Each link must name a file or directory that git tracks, and a link with a #fragment must name
a heading of the Markdown file it points to, as GitHub writes its anchor. Links with a scheme
(https:, mailto:) are not followed. Prints one line for each broken link and exits 1 if there
is any, 0 otherwise.
"""

import functools
import re
import subprocess
import sys
from pathlib import Path, PurePosixPath

ROOT = Path(__file__).resolve().parent.parent

# [text](target) and ![alt](target), with an optional "title" after the target.
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
INLINE_CODE = re.compile(r"`[^`]*`")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def tracked_paths():
    """The tracked files, and every directory that holds one, relative to the root."""
    listing = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True,
                             capture_output=True, text=True).stdout
    files = {PurePosixPath(name) for name in listing.split("\0") if name}
    directories = {parent for name in files for parent in name.parents}
    return files, directories


def prose_lines(text):
    """(line number, line) for each line outside fenced code, with inline code blanked."""
    fence = None
    for number, line in enumerate(text.splitlines(), start=1):
        marker = re.match(r"^\s*(`{3,}|~{3,})", line)
        if marker:
            if fence is None:
                fence = marker.group(1)[0]
            elif marker.group(1)[0] == fence:
                fence = None
            continue
        if fence is None:
            yield number, INLINE_CODE.sub("", line)


@functools.cache
def anchors(document):
    """The anchors that GitHub gives the headings of a tracked Markdown file."""
    seen = {}
    result = set()
    for _, line in prose_lines((ROOT / document).read_text(encoding="utf-8")):
        heading = HEADING.match(line)
        if not heading:
            continue
        title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1))
        slug = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def normalise(path):
    """A relative path with . and .. resolved, or None if it leaves the root."""
    parts = []
    for part in path.parts:
        if part == "..":
            if not parts:
                return None
            parts.pop()
        elif part != ".":
            parts.append(part)
    return PurePosixPath(*parts)


def check(document, files, directories):
    """The broken links of one document, as printable lines."""
    text = (ROOT / document).read_text(encoding="utf-8")
    problems = []
    for number, line in prose_lines(text):
        for match in LINK.finditer(line):
            target = match.group(1)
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
                elif fragment not in anchors(resolved):
                    problems.append(f"{where}: {resolved} has no heading #{fragment}")
    return problems


def main():
    files, directories = tracked_paths()
    documents = sorted(name for name in files
                       if str(name) in ("README.md", "CONTRIBUTING.md")
                       or (name.parts[0] == "docs" and name.suffix == ".md"))
    problems = [problem for document in documents
                for problem in check(document, files, directories)]
    for problem in problems:
        print(problem)
    print(f"check-links.py: {len(documents)} documents, "
          f"{'no broken links' if not problems else f'{len(problems)} broken links'}",
          file=sys.stderr if problems else sys.stdout)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
