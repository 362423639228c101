"""The fault gallery: break one design decision of src/, and watch what catches it.

--faults DIR takes the patches of DIR in place of faults/, as the gallery's own tests and
refresh-docs do.

Trying a fault has one of three outcomes, with its own exit status:
  0  caught: the build failed with a compiler error, a test failed, or a sanitizer reported on
     the program shown; with check-faults, every fault was caught as its header says
  1  not caught: the build and every test passed; with check-faults, at least one fault was not
     caught as its header says
  2  could not try: the file is not a patch, or the patch does not apply or changes files
     outside src/; the configuration fails; the build fails with no compiler error, is ended by
     a signal, or fails without the patch too; or no test matches the header's Held by; with
     check-faults, at least one fault could not be tried, and every other was caught. So too
     ends a run with no fault to try (an empty or missing folder, or a NAME that is neither a
     fault nor a file), one refused because another is using build/faults/, one interrupted by
     Ctrl-C or SIGTERM, and a command line that this help does not describe.

Each fault is tried in a copy of src/ of its own, build/faults/NAME/src/, made again from src/,
then holding the fault, and built with the project's tests by the fault's preset in
build/faults/NAME/PRESET/; a file that is already as it should be keeps its time, so that a
later run rebuilds only what changed. Where the build fails, the project's own build/PRESET/ is
built too, to tell the fault's errors from a build that fails anyway. The work tree is never
changed. check-faults tries the faults side by side. One run at a time uses build/faults/: a
second refuses while the first runs. Ctrl-C, or SIGTERM, ends whatever the run started.

Only the tests that the header's Held by names are run, each by itself, as CTest would, with
whatever it leaves running ended with it. What fails is read from what the tools write for
machines: the compiler's first error, whole, with its context and its notes; GoogleTest's JSON,
with a parameterised test's parameters; pytest's JUnit XML; and each sanitizer report, its paths
relative to the project, less its registers, its stacks cut to the frames in the project's own
files, each with its line of code. An assertion or a sanitizer's finding that several tests show
alike is shown once, under all their names. What a test printed is shown by its first and last
100 lines at most.

The fields of a patch's header are those of docs/reference.md, "Patch headers".
"""

import os
import re
import textwrap
import threading
from pathlib import Path

from . import display, pictures, processes, trials
from .patches import patched_files, read_fault
from .project import BUILD, CAUGHT, COULD_NOT_TRY, NOT_CAUGHT, SOURCES, CouldNotTry

COPY = BUILD / "faults"
# The project's own builds, in build/PRESET/, against which a build that fails with a fault is
# tried; one thread at a time builds each.
OWN = trials.Tree(BUILD, SOURCES)
OWN_LOCK = threading.Lock()


def held_by(fault):
    """The regular expression of the tests that hold the decision, or None for the build."""
    held = fault.field("Held by")
    return None if held in ("", "the build") else re.compile(held)


def try_fault(fault, patch, jobs=None):
    """Builds the fault's own copy of src/ with the project's tests, with at most jobs compilers
    at a time, runs the tests that hold the decision and the program to show, and returns the
    trial. A build that fails is tried again on the project's own sources, which must build."""
    outside = [name for name in patched_files(patch) if not name.startswith("src/")]
    if outside:
        raise CouldNotTry(f"{patch.name} changes files outside src/: {' '.join(outside)}")
    preset = fault.field("Preset")
    if preset not in ("sanitize", "test"):
        raise CouldNotTry(f"{patch.name} names no preset this gallery builds: {preset!r}")
    tree = trials.Tree(COPY / fault.name)
    tree.sync([patch])
    show = fault.field("Show")
    if show:
        # A program left from an earlier build would not show whether this one built.
        (tree.build_folder(preset) / show).unlink(missing_ok=True)
    results = tree.folder / "results"
    trial = tree.trial(preset, held_by(fault), results / "tests", jobs)
    if trial.build_failed:
        # A build that fails without the fault as well says nothing of the fault.
        with OWN_LOCK:
            try:
                OWN.configure(preset)
                errors, _ = OWN.build(preset, jobs)
            except CouldNotTry as reason:
                raise CouldNotTry(f"without the fault, {reason}") from None
        if errors:
            raise CouldNotTry(f"the {preset} build fails without the fault too")
    if show:
        trial.shown, trial.shown_reports = tree.run_program(show, preset, results / "shown")
    return trial


def unmet(fault, trial):
    """What the header says catches the fault, and did not: empty when all of it did."""
    missing = []
    held = held_by(fault)
    if held is None and fault.field("Held by") == "the build" and not trial.build_failed:
        missing.append("the build did not fail")
    if held and not trial.failed():
        missing.append(f"no test matching {held.pattern} failed")
    every = trial.shown_reports + [report for result in trial.results
                                   for report in result.reports]
    said = [line for report in every for line in (report.headline, report.summary)]
    for text in fault.each("Sanitizer"):
        if not any(text in line for line in said):
            missing.append(f"no sanitizer report holds {text!r}")
    return missing


def patches(folder):
    """The patches of the folder, by name; raises CouldNotTry when the folder holds none."""
    found = sorted(folder.glob("*.patch")) if folder.is_dir() else []
    if not found:
        where = "is no folder" if not folder.is_dir() else "holds no NAME.patch"
        raise CouldNotTry(f"there is no fault to try: {folder} {where}")
    return found


def find_patch(folder, name):
    """The patch that NAME names: a file's path where it holds a / or ends with .patch, or where
    no fault has that name, else the fault; raises CouldNotTry if there is neither."""
    path = Path(name)
    if "/" in name or os.sep in name or name.endswith(".patch"):
        if not path.is_file():
            raise CouldNotTry(f"{name} is no file")
        return path
    if (folder / f"{name}.patch").is_file():
        return folder / f"{name}.patch"
    if path.is_file():
        return path
    known = "\n".join(listing(patches(folder)))
    raise CouldNotTry(f"no fault named {name}; these are the faults:\n{known}")


def show_one(folder, name, verbose=False):
    """Shows one fault, and returns its outcome."""
    patch = find_patch(folder, name)
    patched_files(patch)
    # The lock is taken first, so that a run that is refused has said nothing of the fault.
    with processes.locked(COPY):
        fault = read_fault(patch)
        print(textwrap.fill(f"==> The fault: {fault.field('Fault')}", width=100) + "\n")
        print(fault.diff.rstrip("\n"))
        print("\n" + textwrap.fill(f"==> Building a copy of src/ with the fault (build/faults/"
                                   f"{fault.name}/) and the {fault.field('Preset')} build of"
                                   " the tests, and running them", width=100), flush=True)
        try:
            trial = try_fault(fault, patch)
        except CouldNotTry as reason:
            print(f"\n==> Could not try: {reason}")
            return COULD_NOT_TRY
        if verbose:
            display.print_tool_output(trial)
        if trial.shown:
            print("\n==> What the broken program does\n")
            print(trial.shown)
            if trial.shown_reports:
                print("\n" + "\n".join(display.report_lines(trial.shown_reports)).rstrip("\n"))
        if pictures.fault_scenes(fault.name):
            print_pictures(fault, patch)
        if not trial.caught():
            print("\n==> Not caught: the build and every test passed")
            return NOT_CAUGHT
        display.print_failures(trial)
        print("\n" + textwrap.fill(f"==> Caught by: {fault.field('Caught by')}", width=100))
        return CAUGHT


def print_pictures(fault, patch):
    """Prints the text pictures of the fault's scenes, drawn from its copy of src/ built by the
    debug preset, or why there are none, which changes nothing of what catches it."""
    folder = COPY / fault.name
    lacking = pictures.missing()
    if lacking:
        print(f"\n==> No pictures of its memory: {' and '.join(lacking)} not found;"
              " scripts/deps.sh debug installs them")
        return
    print("\n" + textwrap.fill(f"==> Its memory, drawn by GDB from the debug build (build/faults/"
                               f"{fault.name}/{pictures.PRESET}/) under Valgrind's Memcheck",
                               width=100) + "\n", flush=True)
    try:
        program = pictures.built(fault.name, folder, [patch])
        print(pictures.run_text(pictures.run(program, pictures.SCENES[fault.name])))
    except (CouldNotTry, RuntimeError) as reason:
        print(f"No pictures: {reason}")


def judge(patch, jobs):
    """Tries one fault for check-faults: the fault, its outcome, and the note of its line."""
    fault = read_fault(patch)
    try:
        trial = try_fault(fault, patch, jobs)
    except CouldNotTry as reason:
        return fault, COULD_NOT_TRY, str(reason).splitlines()[0]
    missing = unmet(fault, trial)
    if not trial.caught():
        return fault, NOT_CAUGHT, "the build and every test passed"
    if missing:
        return fault, NOT_CAUGHT, "something failed, but " + "; ".join(missing)
    return fault, CAUGHT, ""


def check_all(folder):
    """Tries every fault of the folder, and returns the tally's status."""
    found = patches(folder)
    tally = display.Tally({CAUGHT: "caught", NOT_CAUGHT: "NOT CAUGHT",
                           COULD_NOT_TRY: "COULD NOT TRY"},
                          "{} caught, {} not caught, {} could not be tried")
    with processes.locked(COPY):
        for fault, outcome, note in processes.Pool(len(found)).map(judge, found):
            tally.add(outcome, fault.name, note)
    return tally.end()


def listing(found):
    """One line a fault: its name and what it breaks."""
    return [f"{patch.stem:22} {read_fault(patch).field('Fault')}" for patch in found]


def list_faults(folder):
    """Lists the faults of the folder, and returns 0."""
    print("\n".join(listing(patches(folder))))
    return 0
