"""The project's pages of steps: each of steps.PAGES built from src/ with its patches, by the
debug preset, recorded, and written; the committed ones in docs/steps/ made again, or checked.

build() keeps each program's build in a folder of its own, from one run to the next, so that a
page made again rebuilds only what changed.
"""

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from lessons import steps

ROOT = steps.ROOT
BUILDS = ROOT / "build" / "steps"
PRESET = "debug"


class NotBuilt(RuntimeError):
    """The sources of a page's program do not build, or cannot be built here."""


def sync(target, patches):
    """Makes target hold src/ with each patch applied, leaving a file that already holds the
    right bytes alone, with its time, so that nothing that depends on it is rebuilt."""
    with tempfile.TemporaryDirectory() as scratch:
        copy = Path(scratch) / "src"
        shutil.copytree(ROOT / "src", copy)
        env = dict(os.environ, GIT_CEILING_DIRECTORIES=scratch)
        for patch in patches:
            done = subprocess.run(["git", "apply", str(patch)], cwd=scratch, env=env,
                                  capture_output=True, text=True, errors="replace")
            if done.returncode != 0:
                raise NotBuilt(f"{Path(patch).name} does not apply: {done.stderr.strip()}")
        wanted = {path.relative_to(copy) for path in copy.rglob("*") if path.is_file()}
        for name in wanted:
            old = target / name
            if not old.is_file() or old.read_bytes() != (copy / name).read_bytes():
                old.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(copy / name, old)
        for path in [path for path in target.rglob("*") if path.is_file()]:
            if path.relative_to(target) not in wanted:
                path.unlink()


def cmake(arguments):
    done = subprocess.run(["cmake", *arguments], cwd=ROOT, capture_output=True, text=True,
                          errors="replace", stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise NotBuilt(f"cmake {arguments[0]} failed:\n{done.stdout[-3000:]}{done.stderr[-2000:]}")


def build(name, folder=None):
    """The steps.Program of the page of that name, built in folder, BUILDS/NAME unless given.
    Raises NotBuilt if it cannot be built."""
    page = steps.PAGES[name]
    folder = Path(folder or BUILDS / name)
    sources = folder / "src"
    sources.mkdir(parents=True, exist_ok=True)
    sync(sources, page.patches)
    build_folder = folder / PRESET
    options = [f"-DDEMO_EXERCISE={page.exercise}", "-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF"] \
        if page.exercise else []
    if not (build_folder / "build.ninja").exists():
        cmake(["--preset", PRESET, "-B", str(build_folder), f"-DDEMO_SOURCES={sources}",
               *options])
    cmake(["--build", str(build_folder), "--target", page.target])
    return program(page, build_folder, sources)


def program(page, build_folder, sources):
    """The steps.Program of a page whose target is built in build_folder from sources."""
    if page.test is None:
        return steps.Program([build_folder / page.target], [sources], [sources], None)
    own = [sources, ROOT / ("tests" if page.tests_own else "exercises")]
    command = [build_folder / "tests" / page.target, f"--gtest_filter={page.test}",
               "--gtest_print_time=0", "--gtest_color=no"]
    return steps.Program(command, own, [sources], steps.test_body(page.test))


def make_page(name, path=None, folder=None):
    """Builds the program of the page of that name, records it and writes its page, to path,
    docs/steps/NAME.html unless given; returns the trace."""
    built = build(name, folder)
    trace = steps.record(built.command, built.sources, built.start, classes=built.classes)
    trace["title"] = name
    steps.write_page(trace, Path(path or steps.DOCS / f"{name}.html"), built.sources)
    return trace


def refresh_pages(names=None):
    """Makes the committed pages again, all of them unless names are given; returns their
    paths."""
    made = []
    for name in names or steps.COMMITTED:
        make_page(name)
        made.append(steps.DOCS / f"{name}.html")
    return made


def check_pages(names=None):
    """Records each committed page's run again and compares its trace with the page's, every
    step of it: returns a line for each page that differs, naming its first difference, or
    that is missing."""
    problems = []
    for name in names or steps.COMMITTED:
        path = steps.DOCS / f"{name}.html"
        if not path.exists():
            problems.append(f"{path.relative_to(ROOT)} is missing")
            continue
        built = build(name)
        trace = steps.record(built.command, built.sources, built.start, classes=built.classes)
        trace["title"] = name
        difference = first_change(steps.trace_of_page(path), json.loads(json.dumps(trace)))
        if difference:
            problems.append(f"{path.relative_to(ROOT)} is out of date: {difference}")
    return problems


def first_change(old, new, where="trace"):
    """Where two traces first differ, in words, or None where they are the same."""
    if type(old) is not type(new):
        return f"{where} was {json.dumps(old)[:80]}, and is now {json.dumps(new)[:80]}"
    if isinstance(old, dict):
        for key in sorted(set(old) | set(new)):
            found = first_change(old.get(key), new.get(key), f"{where}.{key}")
            if found:
                return found
        return None
    if isinstance(old, list):
        for index, (before, after) in enumerate(zip(old, new)):
            found = first_change(before, after, f"{where}[{index}]")
            if found:
                return found
        if len(old) != len(new):
            return f"{where} had {len(old)} entries, and now has {len(new)}"
        return None
    return None if old == new else f"{where} was {old!r}, and is now {new!r}"
