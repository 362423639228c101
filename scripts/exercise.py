#!/usr/bin/env python3
"""The exercises: write what the programs' classes leave out, and let the tests judge it.

  scripts/exercise.py              lists the exercises, in order, one line each
  scripts/exercise.py start NAME   copies src/ to exercises/NAME/work/src/, your copy, which git
                                   ignores, and says which files to edit; a copy that is already
                                   there is kept as it is
  scripts/exercise.py check NAME   builds your copy with the exercise's tests, under
                                   AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer,
                                   runs each test by itself, and shows each failing assertion,
                                   whole, and each sanitizer report, as the fault gallery shows
                                   them, under the command that runs the test by itself, or the
                                   compiler's first error
  scripts/exercise.py check NAME --verbose
                                   checks the same, and shows first all that the build and each
                                   test run printed, whole and untrimmed
  scripts/exercise.py --check      for each exercise, in a scratch copy of the work tree: the
                                   untouched src/ fails its tests, its solution.patch passes them,
                                   and each of its broken/*.patch fails them; ends with a tally
  scripts/exercise.py --help       prints this

Exit status of check: 0 when every test passes; 1 when one fails, or when the build fails on
your copy; 2 when it could not try: no such exercise, no copy yet, the configuration failed, or
it was interrupted. Of --check: 0 when every exercise is as it should be; 1 when one is not; 2
when one could not be tried and every other is as it should be. Of start and the listing: 0, or
2 when there is no such exercise. A command line that this help does not describe exits with 2.

An exercise is a folder exercises/NAME/ holding test.cpp, its tests; solution.patch, a solution
to read after trying, which applies with `patch -p1` in exercises/NAME/work/; and broken/*.patch,
solutions that are wrong on purpose. The header of solution.patch, before the diff, holds:
  Exercise:  what you build, in one line
  Order:     where it comes in exercises/README.md: 1, 2, ...
  Program:   stackdemo or vecdemo, whose classes the tests link
  Edit:      the files of src/ that you edit
and that of a broken patch holds Breaks: how it is wrong.

The tests are built in a copy of the work tree, with your src/ in place of its own:
build/exercises/NAME/learner/ for check, build/exercises/NAME/check/ for --check. Your copy
and the tracked src/ are never changed.
"""

import json
import os
import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gallery  # noqa: E402  (the engine, beside this script)
from gallery import COULD_NOT_TRY, CouldNotTry, read_fault  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
EXERCISES = ROOT / "exercises"
BUILDS = ROOT / "build" / "exercises"

PASSED, FAILED = 0, 1
# The name of an exercise: lower-case words joined by dashes, so that it names one folder of
# exercises/ and nothing outside it.
NAME = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)*$")
PROGRAMS = ("stackdemo", "vecdemo")
# The label of the exercise's build, in the engine's messages.
BUILD = "exercise"
# Every test of the exercise's build is run.
ALL = re.compile("")


class Exercise:
    """An exercise: its name, its folder and its solution's header."""

    def __init__(self, name):
        self.name = name
        self.folder = EXERCISES / name
        self.solution = self.folder / "solution.patch"
        self.header = read_fault(self.solution)
        missing = [field for field in ("Exercise", "Order", "Program", "Edit")
                   if not self.header.field(field)]
        if missing:
            raise CouldNotTry(f"exercises/{name}/solution.patch has no {', no '.join(missing)}"
                              " in its header")
        if not self.header.field("Order").isdigit():
            raise CouldNotTry(f"exercises/{name}/solution.patch: Order is no number:"
                              f" {self.header.field('Order')!r}")
        if self.program not in PROGRAMS:
            raise CouldNotTry(f"exercises/{name}/solution.patch: Program is none of"
                              f" {', '.join(PROGRAMS)}: {self.program!r}")

    @property
    def order(self):
        return int(self.header.field("Order"))

    @property
    def program(self):
        return self.header.field("Program")

    @property
    def work(self):
        """The learner's copy of src/."""
        return self.folder / "work" / "src"

    def broken(self):
        return sorted((self.folder / "broken").glob("*.patch"))


class ExerciseTree(gallery.Tree):
    """A copy of the work tree in which one exercise's tests are built, by exercises/
    CMakeLists.txt, against the copy's src/."""

    def __init__(self, exercise, folder):
        super().__init__(ROOT, folder)
        self.exercise = exercise

    def configure_command(self, preset):
        # The sanitize preset's build type and warnings, with the exercise's settings.
        return ["cmake", "-S", "exercises", "-B", str(self.build_folder(preset)), "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON",
                f"-DDEMO_EXERCISE={self.exercise.name}",
                f"-DDEMO_EXERCISE_PROGRAM={self.exercise.program}",
                f"-DDEMO_EXERCISE_SOURCES={self.folder / 'src'}"]

    def ctest_command(self, preset):
        return ["ctest", "--test-dir", str(self.build_folder(preset)), "--output-on-failure",
                "--no-tests=error"]


def exercises():
    """Every exercise, in order; raises CouldNotTry if there is none, or two share an Order."""
    found = sorted((Exercise(path.parent.name) for path in EXERCISES.glob("*/solution.patch")
                    if NAME.match(path.parent.name)), key=lambda exercise: exercise.order)
    if not found:
        raise CouldNotTry(f"there is no exercise: {EXERCISES} holds no NAME/solution.patch")
    for first, second in zip(found, found[1:]):
        if first.order == second.order:
            raise CouldNotTry(f"exercises {first.name} and {second.name} are both number"
                              f" {first.order}")
    return found


def listing(found):
    """One line an exercise: its number, its name and what it builds."""
    return [f"{exercise.order}. {exercise.name:16} {exercise.header.field('Exercise')}"
            for exercise in found]


def find(name):
    """The exercise that NAME names, or CouldNotTry, with the list of exercises."""
    if NAME.match(name) and (EXERCISES / name / "solution.patch").is_file():
        return Exercise(name)
    known = "\n".join(listing(exercises()))
    raise CouldNotTry(f"no exercise named {name}; these are the exercises:\n{known}")


def start(name):
    exercise = find(name)
    work = exercise.work.relative_to(ROOT)
    edit = " and ".join(f"{work.parent}/{path}" for path in exercise.header.field("Edit").split())
    if exercise.work.exists():
        print(f"{work}/ is already there: your copy is kept as it is. To start again from src/,"
              f" remove {work.parent}/ and run this again.")
    else:
        exercise.work.parent.mkdir(parents=True, exist_ok=True)
        shutil.copytree(ROOT / "src", exercise.work)
        print(f"Your copy of src/ is {work}/, which git ignores.")
    print(f"Edit {edit}, then check it with:\n\n    scripts/exercise.py check {name}")
    return PASSED


def all_test_presets(path):
    """The test presets of a presets file and of the files that it includes, each of which is
    named relative to the file that includes it."""
    presets = json.loads(path.read_text(encoding="utf-8"))
    found = list(presets.get("testPresets", []))
    for included in presets.get("include", []):
        found += all_test_presets(path.parent / included)
    return found


def take_sanitize_environment():
    """Sets this process's environment, which the tests inherit, as the sanitize test preset of
    CMakePresets.json, or of a file that it includes, sets a test's: its options for the
    sanitizers, each added to those already given, which $penv{NAME} stands for."""
    preset = next((preset for preset in all_test_presets(ROOT / "CMakePresets.json")
                   if preset.get("name") == "sanitize"), None)
    if preset is None:
        raise CouldNotTry("CMakePresets.json and the files it includes have no sanitize test"
                          " preset")
    for name, value in preset.get("environment", {}).items():
        value = value.replace(f"$penv{{{name}}}", os.environ.get(name, ""))
        if "$" in value:
            raise CouldNotTry(f"the sanitize test preset sets {name} with a macro that this"
                              f" script does not expand: {value}")
        os.environ[name] = value


def check(name, verbose=False):
    exercise = find(name)
    work = exercise.work.relative_to(ROOT)
    if not exercise.work.is_dir():
        raise CouldNotTry(f"there is no copy of src/ for {name} yet: start it with"
                          f" scripts/exercise.py start {name}")
    take_sanitize_environment()
    tree = ExerciseTree(exercise, BUILDS / name / "learner")
    with gallery.locked(BUILDS / name):
        print(f"==> Building {work}/ with the tests of {name}, under the sanitizers"
              f" ({tree.build_folder(BUILD).relative_to(ROOT)}), and running each test",
              flush=True)
        tree.sync(replace=("src", exercise.work))
        found = tree.trial(BUILD, ALL, tree.build_folder(BUILD) / "exercise-results")
    if verbose:
        gallery.print_tool_output(found)
    if found.build_failed:
        print("\n==> Your copy does not build\n")
        print("\n".join(gallery.what_fails(found)).rstrip("\n"))
        print(f"\n==> Not yet. The paths in src/ are those of your copy, {work}/.")
        return FAILED
    failed = found.failed()
    if not failed:
        print(f"\n==> Passed: all {len(found.results)} tests of {name}. Compare your answer with"
              f" the reference solution, {exercise.solution.relative_to(ROOT)}.")
        return PASSED
    gallery.print_failures(found)
    print(f"\n==> Not yet: {len(failed)} of {len(found.results)} tests fail. The paths in src/"
          f" are those of your copy, {work}/.")
    return FAILED


def verdict(found, should_pass):
    """What is wrong with a trial of the exercise's tests, which should pass or fail; empty when
    it is as it should be. A tree that does not build tests no test, so it is never right."""
    if found.build_failed:
        return f"it does not build: {found.compiler_errors[0].splitlines()[0]}"
    reports = [report for result in found.results for report in result.reports]
    if should_pass and found.failed():
        names = ", ".join(result.name for result in found.failed())
        return f"a test fails: {names}" + (f"; {reports[0].headline}" if reports else "")
    if not should_pass and not found.failed():
        return "every test passes"
    return ""


def patch_fits(exercise, patch):
    """Raises CouldNotTry unless the patch changes files of src/ alone: for the solution, those
    that its Edit names; for a broken one, with a Breaks field that says how."""
    changed = gallery.patched_files(patch)
    outside = [name for name in changed if not name.startswith("src/")]
    if outside:
        raise CouldNotTry(f"it changes files outside src/: {' '.join(outside)}")
    if patch == exercise.solution:
        unnamed = sorted(set(changed) - set(exercise.header.field("Edit").split()))
        if unnamed:
            raise CouldNotTry(f"it changes {' '.join(unnamed)}, which its Edit does not name")
    elif not read_fault(patch).field("Breaks"):
        raise CouldNotTry("its header has no Breaks field, which says how it is wrong")


def check_all():
    take_sanitize_environment()
    tally = gallery.Tally({PASSED: "as it should be", FAILED: "NOT AS IT SHOULD BE",
                           COULD_NOT_TRY: "COULD NOT TRY"},
                          "{} as they should be, {} not, {} could not be tried")
    for exercise in exercises():
        tree = ExerciseTree(exercise, BUILDS / exercise.name / "check")
        cases = [("the untouched src/", None, False), ("solution.patch", exercise.solution, True)]
        cases += [(f"broken/{patch.name}", patch, False) for patch in exercise.broken()]
        with gallery.locked(BUILDS / exercise.name):
            for label, patch, should_pass in cases:
                try:
                    if patch is not None:
                        patch_fits(exercise, patch)
                    tree.sync(patch)
                    found = tree.trial(BUILD, ALL,
                                       tree.build_folder(BUILD) / "check-results")
                except CouldNotTry as reason:
                    outcome, note = COULD_NOT_TRY, str(reason).splitlines()[0]
                else:
                    note = verdict(found, should_pass)
                    outcome = FAILED if note else PASSED
                tally.add(outcome, f"{exercise.name}, {label}", note)
    return tally.end()


def main(argv):
    try:
        if not argv:
            print("\n".join(listing(exercises())))
            return PASSED
        if argv in (["--help"], ["-h"]):
            print(__doc__.rstrip("\n"))
            return PASSED
        if argv == ["--check"]:
            return check_all()
        if len(argv) == 2 and argv[0] == "start":
            return start(argv[1])
        if len(argv) in (2, 3) and argv[0] == "check" and argv[2:] in ([], ["--verbose"]):
            return check(argv[1], verbose=argv[2:] == ["--verbose"])
    except CouldNotTry as reason:
        print(f"exercise.py: could not try: {reason}", file=sys.stderr)
        return COULD_NOT_TRY
    print("usage: scripts/exercise.py [start NAME | check NAME [--verbose] | --check | --help]",
          file=sys.stderr)
    return COULD_NOT_TRY


if __name__ == "__main__":
    sys.exit(gallery.guarded(lambda: main(sys.argv[1:]), "exercise.py"))
