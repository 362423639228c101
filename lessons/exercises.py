"""The exercises: write what the programs' classes leave out, and let the tests judge it.

Exit status of check: 0 when every test passes; 1 when one fails, or when your copy does not build.
A test fails when it ends without its result as well: when it runs past its deadline of 5 s ("timed
out after 5 s"), is ended by a signal ("ended by SIGABRT"), or exits before it has finished ("exited
before the test finished"), each shown with what it printed; and your copy does not build when the
compiler or the linker gives an error, a file of it is not there, or its test binary ends before any
test runs. A warning is no verdict. 2 when it could not try: no such exercise, no copy yet, the
configuration failed, the project's path holds a double quote, or it was interrupted. Of
check-exercises: 0 when every exercise is as it should be; 1 when one is not; 2 when one could not
be tried and every other is as it should be. Of start and the listing: 0, or 2 when there is no such
exercise. Of draw: 0 once drawn, a crash or a hang of your copy included; of steps: 0 once the page
is written, its path the last line; of both, 1 when your copy does not build; 2 when it could not
try: no such exercise or none with scenes, no copy yet, no GDB or Valgrind, or a configuration or a
run that failed. A command line that this help does not describe exits with 2.

An exercise is a folder exercises/NAME/ holding test.cpp, its tests; solution.patch, a solution
to read after trying, which applies with `patch -p1` in exercises/NAME/work/; broken/*.patch,
solutions that are wrong on purpose, and right/*.patch, right ones written another way, some of
them Over the solution: applied after it. The fields of their headers are those of
docs/reference.md, "Patch headers".

The project's CMake build, configured by the sanitize preset with -DDEMO_EXERCISE=NAME, builds
the exercise's tests alone: for check, against your copy, in build/exercises/NAME/learner/sanitize/;
for check-exercises, against a copy of src/ with the case's patches, in
build/exercises/NAME/CASE/. draw and steps build them with the debug preset, against your copy
in build/exercises/NAME/draw/debug/, and draw against the solution in
build/exercises/NAME/draw/solution/; steps writes its page to build/exercises/NAME/NAME-steps.html,
or, for another test, NAME-TEST-steps.html.
A build folder that a moved or copied clone left is configured afresh. Your copy and the tracked
src/ are never changed.
"""

import re
import shlex
import shutil
import sys
from dataclasses import dataclass
from pathlib import Path

from . import compare, display, git, pictures, processes, trials
from . import steps as step_record
from .patches import patched_files, read_fault
from .project import BUILD, COULD_NOT_TRY, EXERCISES, ROOT, SOURCES, CouldNotTry, shown_path

BUILDS = BUILD / "exercises"

PASSED, FAILED = 0, 1
# The name of an exercise: lower-case words joined by dashes, so that it names one folder of
# exercises/ and nothing outside it.
NAME = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)*$")
PROGRAMS = ("stackdemo", "vecdemo")
# The configuration that builds an exercise's tests: under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer.
PRESET = "sanitize"
ALL = re.compile("")
# The project's files that an exercise's build reads beside the learner's copy, whose committed
# text alone gives a verdict.
INPUTS = ("exercises/", "tests/", "cmake/", "CMakeLists.txt", "CMakePresets.json")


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

    def answers(self, kind):
        """The broken answers, or the right ones written another way than the solution."""
        return sorted((self.folder / kind).glob("*.patch"))

    def started(self):
        """Raises CouldNotTry where the learner has no copy of src/ yet."""
        if not self.work.is_dir():
            raise CouldNotTry(f"there is no copy of src/ for {self.name} yet: start it with"
                              f" scripts/exercise.py start {self.name}")

    def tree(self, folder, sources=None):
        """The build of this exercise's tests alone, in folder, against sources or its src/."""
        return trials.Tree(folder, sources, trials.exercise_options(self.name))

    def patches(self, patch):
        """The patches that make an answer: the solution, or a broken one, which comes after the
        solution where its header says that it is Over it."""
        over = read_fault(patch).field("Over")
        if not over:
            return [patch]
        if over != "solution.patch":
            raise CouldNotTry(f"{patch.name} is Over {over!r}; only solution.patch can be")
        return [self.solution, patch]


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


def list_exercises():
    """Lists the exercises, and returns PASSED."""
    print("\n".join(listing(exercises())))
    return PASSED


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
        # Copies made now, with the time of now: a copy that kept src/'s times would look older
        # than a build of an earlier copy, which would then not be rebuilt.
        shutil.copytree(SOURCES, exercise.work, copy_function=shutil.copyfile)
        print(f"Your copy of src/ is {work}/, which git ignores.")
    print(f"Edit {edit}, then check it with:\n\n    scripts/exercise.py check {name}")
    return PASSED


def check(name, verbose=False):
    """Builds the learner's copy with the exercise's tests, runs them, and says what fails."""
    exercise = find(name)
    exercise.started()
    work = exercise.work.relative_to(ROOT)
    missing = [f"{work}/{file}" for file in (f"{exercise.program}.h", f"{exercise.program}.cpp")
               if not (exercise.work / file).is_file()]
    if missing:
        print(f"==> Your copy does not build: {' and '.join(missing)} is not there. Write it"
              f" again, or start afresh: remove {work.parent}/ and run scripts/exercise.py start"
              f" {name}.")
        return FAILED
    tree = exercise.tree(BUILDS / name / "learner", exercise.work)
    with processes.locked(BUILDS / name):
        before = git.changed()
        print(f"==> Building the tests of {name} against {work}/, under the sanitizers"
              f" ({tree.build_folder(PRESET).relative_to(ROOT)}/), and running each test",
              flush=True)
        # On a terminal, the build shows its progress; in a pipe, nothing but the outcome.
        found = tree.trial(PRESET, ALL, tree.folder / "results",
                           progress=sys.stderr if sys.stderr.isatty() else None)
        after = git.changed()
    if verbose:
        display.print_tool_output(found)
    made = sorted(path for path in after if after[path] != before.get(path))
    earlier = sorted(path for path in before if path not in made and path.startswith(INPUTS))
    return untrusted(found, made, earlier) if made or earlier else verdict_of(exercise, found)


def verdict_of(exercise, found):
    """Says what a check of the learner's copy found, and returns PASSED or FAILED."""
    if found.build_failed:
        if found.ended_early:
            print("\n==> Your copy's tests end before any of them runs\n")
            print("\n".join(found.compiler_errors))
        else:
            print("\n==> Your copy does not build\n")
            print("\n".join(display.what_fails(found)).rstrip("\n"))
        print("\n==> Not yet.")
        return FAILED
    failed = found.failed()
    if not failed:
        print(f"\n==> Passed: all {len(found.results)} tests of {exercise.name}. Compare your"
              f" answer with the reference solution, {exercise.solution.relative_to(ROOT)}.")
        return PASSED
    display.print_failures(found, lambda test: f"To step it: {step_command(exercise.name, test)}")
    print(f"\n==> Not yet: {len(failed)} of {len(found.results)} tests fail.")
    if exercise.name in pictures.TESTS:
        print(f"To see your stacks beside the solution's: scripts/exercise.py draw"
              f" {exercise.name}")
    return FAILED


def untrusted(found, made, earlier):
    """Says that no verdict stands, as the check changed files of the project's own, made, or
    they differed from their commit before it, earlier; returns FAILED."""
    if made:
        print(f"\n==> Your copy changed files of the project's as it was built or run:"
              f" {', '.join(made)}. No verdict stands on tests that it may have rewritten.")
    if earlier:
        print(f"\n==> Files of the project's differ from their commit: {', '.join(earlier)}."
              " The exercise's tests are the committed ones, so no verdict stands on these.")
    print(f"Restore them with: {shlex.join(['git', 'checkout', '--', *made, *earlier])}")
    if found.failed():
        display.print_failures(found)
    print("\n==> Not yet.")
    return FAILED


def drawable(name, scenes=True):
    """The exercise of that name; raises CouldNotTry where it lacks a learner's copy, the tools
    of a run under Memcheck and GDB, or, where scenes, scenes to draw."""
    exercise = find(name)
    if scenes and name not in pictures.TESTS:
        raise CouldNotTry(f"{name} has no scenes to draw; draw draws the stacks of"
                          f" {', '.join(pictures.TESTS)}")
    exercise.started()
    lacking = pictures.missing()
    if lacking:
        raise CouldNotTry(f"{' and '.join(lacking)} not found, so no run can be recorded;"
                          " scripts/deps.sh debug installs them")
    return exercise


def draw(name):
    """Draws the learner's stacks at each of the exercise's scenes beside the solution's."""
    exercise = drawable(name)
    folder = BUILDS / name / "draw"
    with processes.locked(BUILDS / name):
        print(f"==> Building the tests of {name} against {shown_path(exercise.work)}/ and"
              f" against its solution, unoptimised ({shown_path(folder)}/), and drawing the"
              f" stacks of {pictures.TESTS[name]} in each, under Valgrind's Memcheck and GDB",
              flush=True)
        return draw_beside(exercise, exercise.work, folder)


def step_command(name, test):
    """The command that records a test of the exercise step by step."""
    return shlex.join(["scripts/exercise.py", "steps", name, "--test", test])


def steps(name, test=None):
    """Records the learner's run of a test of the exercise, its scene test unless given, step
    by step, and writes its page, whose path is the last line."""
    exercise = drawable(name, scenes=test is None)
    test = test or pictures.TESTS[name]
    folder = BUILDS / name / "draw"
    with processes.locked(BUILDS / name):
        print(f"==> Building the tests of {name} against {shown_path(exercise.work)}/,"
              f" unoptimised ({shown_path(folder)}/), and recording {test}"
              " step by step, under Valgrind's Memcheck and GDB", flush=True)
        try:
            tree = pictures.compiled(folder, f"{name}_test", trials.exercise_options(name),
                                     sources=exercise.work)
        except pictures.NotBuilt as reason:
            print(f"\n==> Your copy does not build, so there is nothing to record\n\n{reason}")
            return FAILED
        binary = tree.build_folder(pictures.PRESET) / "tests" / f"{name}_test"
        known = listed_tests(binary)
        if test not in known:
            raise CouldNotTry(f"{name} has no test {test}; its tests are: {', '.join(known)}")
        try:
            page = step_record.exercise_page(name, exercise.work, binary, BUILDS / name, test)
        except RuntimeError as reason:
            raise CouldNotTry(f"the steps could not be recorded: {reason}") from None
    print(f"\n==> The page of your run, step by step, to open in a browser:\n{shown_path(page)}")
    return PASSED


def listed_tests(binary):
    """The full names of the tests of a GoogleTest binary, as --gtest_filter takes them."""
    status, output = processes.run([str(binary), "--gtest_list_tests"], binary.parent)
    if status != 0:
        raise CouldNotTry(f"{binary.name} could not list its tests:\n{output.rstrip()}")
    names, suite = [], ""
    for line in output.splitlines():
        if line and not line.startswith(" "):
            suite = line.split()[0]
        elif line.strip():
            names.append(suite + line.split()[0])
    return names


def draw_beside(exercise, sources, folder):
    """Prints the pictures of the exercise's scenes in the copy of src/ in sources beside the
    solution's, each built in folder, and returns PASSED; FAILED where the copy does not build."""
    try:
        yours = pictures.built(exercise.name, folder, sources=sources)
    except pictures.NotBuilt as reason:
        print(f"\n==> Your copy does not build, so there is nothing to draw\n\n{reason}")
        return FAILED
    scenes = pictures.SCENES[exercise.name]
    try:
        solution = pictures.built(exercise.name, folder / "solution", [exercise.solution])
        mine, theirs = pictures.draw([(yours, scenes, True), (solution, scenes, False)])
    except (pictures.NotBuilt, RuntimeError) as reason:
        raise CouldNotTry(f"the pictures could not be drawn: {reason}") from None
    titles = [pictures.title(scene) for scene in scenes]
    print("\n".join(compare.pictures_beside(exercise.name, titles, mine, theirs)))
    return PASSED


def verdict(found, should_pass, held=None):
    """What is wrong with a trial of the exercise's tests, which should pass or fail, and where
    held, a regular expression, is given, fail each test it finds; empty when nothing is. A tree
    that does not build tests nothing, so it is never right."""
    if found.build_failed:
        lines = found.compiler_errors[0].splitlines()
        # The error's own line, which may come after the lines that say where it was met.
        error = next((line for line in lines if " error: " in line), lines[0])
        return f"it does not build: {error}"
    failed = [result.name for result in found.failed()]
    if should_pass:
        if not failed:
            return ""
        reports = [report for result in found.results for report in result.reports]
        return f"a test fails: {', '.join(failed)}" + (f"; {reports[0].headline}"
                                                       if reports else "")
    if not failed:
        return "every test passes"
    if held is not None:
        named = [result.name for result in found.results if held.search(result.name)]
        if not named:
            return f"no test matches its Held by, {held.pattern}"
        passed = [name for name in named if name not in failed]
        if passed:
            return f"a test that its Held by names passes: {', '.join(passed)}"
    return ""


def patch_fits(exercise, patch):
    """Raises CouldNotTry unless the patch changes files of src/ alone, those that its Edit
    names for the solution, and its header has the fields of its kind: Right, or Breaks and Held
    by. Returns Held by's regular expression, or None for a patch that passes."""
    changed = patched_files(patch)
    outside = [name for name in changed if not name.startswith("src/")]
    if outside:
        raise CouldNotTry(f"it changes files outside src/: {' '.join(outside)}")
    if patch == exercise.solution:
        unnamed = sorted(set(changed) - set(exercise.header.field("Edit").split()))
        if unnamed:
            raise CouldNotTry(f"it changes {' '.join(unnamed)}, which its Edit does not name")
        return None
    header = read_fault(patch)
    if patch.parent.name == "right":
        if not header.field("Right"):
            raise CouldNotTry("its header has no Right field, which says how it is written")
        return None
    if not header.field("Breaks"):
        raise CouldNotTry("its header has no Breaks field, which says how it is wrong")
    if not header.field("Held by"):
        raise CouldNotTry("its header has no Held by field, which names the tests that must fail")
    try:
        return re.compile(header.field("Held by"))
    except re.error as error:
        raise CouldNotTry(f"its Held by is no regular expression: {error}") from None


@dataclass
class Case:
    """One case that check-exercises tries: the exercise, its words, the folder of its copy, the
    patch it applies, or None for the untouched src/, and whether its tests should pass."""
    exercise: Exercise
    label: str
    folder: str
    patch: Path = None
    should_pass: bool = False


def cases():
    """Every case that check-exercises tries, in order."""
    found = []
    for exercise in exercises():
        found += [Case(exercise, "the untouched src/", "untouched"),
                  Case(exercise, "solution.patch", "solution", exercise.solution, True)]
        found += [Case(exercise, f"{kind}/{patch.name}", f"{kind}-{patch.stem}", patch,
                       kind == "right")
                  for kind in ("broken", "right") for patch in exercise.answers(kind)]
    return found


def try_case(case, jobs):
    """Tries one case in a copy of src/ of its own: its outcome, and its note."""
    exercise, patch = case.exercise, case.patch
    try:
        held = None if patch is None else patch_fits(exercise, patch)
        tree = exercise.tree(BUILDS / exercise.name / case.folder)
        tree.sync([] if patch is None else exercise.patches(patch))
        found = tree.trial(PRESET, ALL, tree.folder / "results", jobs)
    except CouldNotTry as reason:
        return COULD_NOT_TRY, str(reason).splitlines()[0]
    note = verdict(found, case.should_pass, held)
    return (FAILED if note else PASSED), note


def check_all():
    """Tries every case of every exercise, and returns the tally's status."""
    tally = display.Tally({PASSED: "as it should be", FAILED: "NOT AS IT SHOULD BE",
                           COULD_NOT_TRY: "COULD NOT TRY"},
                          "{} as they should be, {} not, {} could not be tried")
    found = cases()
    with processes.locked(BUILDS):
        for case, (outcome, note) in zip(found, processes.Pool(len(found)).map(try_case, found)):
            tally.add(outcome, f"{case.exercise.name}, {case.label}", note)
    return tally.end()
