"""The command line of the project's tools: python3 -m lessons COMMAND ACTION, each action's
--help its reference. A learner's commands are `exercise` (list, start, check, draw, steps),
`fault` (list, show) and `pictures`; a maintainer's are `maintain` (check-faults,
check-exercises, refresh-docs, check-docs, check-links, steps, measure) and `bench`. The scripts
that the documents name run them: scripts/exercise.py is `exercise`, scripts/show-fault.py
`fault`, scripts/pictures.py `pictures`, scripts/maintain.py `maintain`, and bench/report.py
`bench`."""

import argparse
import os
import sys
from pathlib import Path

from . import (bench, charts, docs, exercises, faults, links, measure, pictures, processes,
               step_pages, steps)
from .project import COULD_NOT_TRY, FAULTS, CouldNotTry, shown_path


def _parser(parent, name, summary, module=None, handler=None, prog=None):
    """A command's or an action's parser: its summary, then its module's text as its reference,
    its handler, and the script that runs it, where prog names one."""
    parser = parent.add_parser(name, help=summary, description=summary,
                               epilog=module.__doc__ if module else None,
                               formatter_class=argparse.RawDescriptionHelpFormatter,
                               **({"prog": prog} if prog else {}))
    if handler:
        parser.set_defaults(handler=handler)
    return parser


def _positive(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is no count of runs")
    return int(text)


def _guarded(name, main, *arguments):
    """A handler that calls main with the arguments of those names, as processes.guarded() runs
    a tool, and says a CouldNotTry in one line."""
    def run(args):
        def attempt():
            try:
                return main(*[getattr(args, argument) for argument in arguments])
            except CouldNotTry as reason:
                print(f"{name}: could not try: {reason}", file=sys.stderr)
                return COULD_NOT_TRY
        return processes.guarded(attempt, name)
    return run


def _fault_command(commands, named):
    parser = _parser(commands, "fault", "the fault gallery: list the faults, or show one: break"
                     " a design decision of src/ and watch what catches it", faults,
                     prog=named.get("fault"))
    actions = parser.add_subparsers(title="actions", metavar="ACTION", required=True)
    listing = _parser(actions, "list", "list the faults, each with what it breaks", faults,
                      _guarded("show-fault.py", faults.list_faults, "faults"))
    show = _parser(actions, "show", "apply a fault to a copy of src/, build and test it, and"
                   " show what fails, and why", faults,
                   _guarded("show-fault.py", faults.show_one, "faults", "name", "verbose"))
    show.add_argument("name", metavar="NAME", help="a fault's name, or the path of a patch: one"
                      " that holds a / or ends with .patch, or that no fault has, is read as a"
                      " path")
    show.add_argument("--verbose", action="store_true",
                      help="show first all that the build and each test printed")
    for action in (listing, show):
        _faults_folder(action)


def _faults_folder(parser):
    parser.add_argument("--faults", metavar="DIR", type=lambda text: Path(text).resolve(),
                        default=FAULTS, help="the patches of DIR in place of faults/")


def _exercise_command(commands, named):
    parser = _parser(commands, "exercise", "the exercises: list them, start one, check your"
                     " answer, draw it, or record a test of it step by step", exercises,
                     prog=named.get("exercise"))
    actions = parser.add_subparsers(title="actions", metavar="ACTION", required=True)
    _parser(actions, "list", "list the exercises, in order, each with its task", exercises,
            _guarded("exercise.py", exercises.list_exercises))
    for action, summary, main, more in [
            ("start", "copy src/ to exercises/NAME/work/src/, your copy, which git ignores, and"
                      " say which files to edit; a copy that is already there is kept",
             exercises.start, []),
            ("check", "build your copy with the exercise's tests under the sanitizers, run each"
                      " test by itself, and show what fails, or the compiler's first error",
             exercises.check, ["verbose"]),
            ("draw", "draw your stacks at each of the exercise's scenes beside the"
                     " solution's, from runs under Valgrind's Memcheck and GDB", exercises.draw,
             []),
            ("steps", "record your run of a test of the exercise line by line, the scene test"
                      " unless --test names another, and write its page, whose path is the last"
                      " line", exercises.steps, ["test"])]:
        parsed = _parser(actions, action, summary, exercises,
                         _guarded("exercise.py", main, "name", *more))
        parsed.add_argument("name", metavar="NAME", help="the exercise")
        if action == "check":
            parsed.add_argument("--verbose", action="store_true",
                                help="show first all that the build and each test printed")
        if action == "steps":
            parsed.add_argument("--test", metavar="TEST", help="the test to record, by its full"
                                " name, as check shows it")


def _pictures_command(commands, named):
    parser = _parser(commands, "pictures", "print the text pictures of a run of a program built"
                     " by the debug preset, at each of its scenes", pictures,
                     lambda args: pictures.main(args.scenes, args.binary, args.sources),
                     named.get("pictures"))
    parser.add_argument("scenes", metavar="SCENES", choices=list(pictures.SCENES),
                        help=f"whose scenes: {', '.join(pictures.SCENES)}")
    parser.add_argument("binary", metavar="BINARY", help="the program, or the exercise's test"
                        " binary")
    parser.add_argument("sources", metavar="SOURCES", nargs="?",
                        help="the folder of the sources it was built from; src/ unless given")


def _maintain_command(commands, named):
    parser = _parser(commands, "maintain", "a maintainer's checks and makings: every fault"
                     " caught, every exercise's answers judged as they should be, the documents"
                     " made again or checked, their links, and the pages of steps",
                     prog=named.get("maintain"))
    actions = parser.add_subparsers(title="actions", metavar="ACTION", required=True)
    _faults_folder(_parser(actions, "check-faults", "try every fault, check that each is caught"
                           " as its patch's header says, and end with a tally", faults,
                           _guarded("check-faults", faults.check_all, "faults")))
    _parser(actions, "check-exercises", "for each exercise: the untouched src/ fails its tests,"
            " its solution and each right answer pass them, and each broken answer fails those"
            " that its Held by names; ends with a tally", exercises,
            _guarded("check-exercises", exercises.check_all))
    _parser(actions, "refresh-docs", "make again every fact that the documents copy from the"
            " code, and rewrite each that is stale, in place", docs,
            _guarded("refresh-docs", lambda: docs.main(False)))
    _parser(actions, "check-docs", "change nothing, and name each fact of the documents that"
            " refresh-docs would change, with its file", docs,
            _guarded("check-docs", lambda: docs.main(True)))
    _parser(actions, "check-links", "check the documentation's relative links and the anchors"
            " that they name", links, _guarded("check-links", links.main))
    page = _parser(actions, "steps", "record one of the project's runs line by line, and write"
                   " its page", steps, _guarded("steps", _steps, "name", "out"))
    page.add_argument("name", metavar="NAME", choices=list(steps.PAGES),
                      help=f"the run: {', '.join(steps.PAGES)}")
    page.add_argument("--out", metavar="PATH", type=Path,
                      help="where to write the page; build/steps/NAME.html unless given")
    measured = _parser(actions, "measure", "measure how long the pictures of memory take to"
                       " draw, and the steps to record and to show, against their targets",
                       measure, _guarded("measure", measure.main, "runs"))
    measured.add_argument("runs", metavar="RUNS", nargs="?", type=_positive, default=5,
                          help="how many runs each figure of the pictures is the median of (5)")


def _steps(name, out):
    if steps.missing():
        raise CouldNotTry(f"{' and '.join(steps.missing())} not found, so no run can be"
                          " recorded; scripts/deps.sh debug installs them")
    path = out or step_pages.BUILDS / f"{name}.html"
    try:
        step_pages.make_page(name, path)
    except RuntimeError as reason:
        raise CouldNotTry(f"{name} could not be recorded: {reason}") from None
    print(shown_path(path.resolve()))
    return 0


def _bench_command(commands, named):
    parser = _parser(commands, "bench", "run the benchmarks, or read a run of them, and report"
                     " on it", bench, _bench, named.get("bench"))
    parser.add_argument("--json", metavar="FILE", required=True, type=Path,
                        help="the benchmark's JSON output; written first with --run")
    parser.add_argument("--run", metavar="BINARY", help="run this benchmark first")
    parser.add_argument("--brief", action="store_true",
                        help="with --run: a brief smoke run, which states no verdicts")
    parser.add_argument("--out", metavar="DIR", type=Path,
                        help=f"write the charts and {charts.BLOCK}, the results block, into DIR")
    parser.add_argument("--publish", metavar="ROOT", type=Path,
                        help="write the charts into ROOT/docs, the results block into"
                        " ROOT/docs/benchmarks.md and the headline into ROOT/README.md")
    parser.add_argument("--verbose", action="store_true", help="print every case")
    parser.error = _bench_error


def _bench_error(message):
    """A bad command line of the report, said in one line, as its other errors are."""
    print(f"report.py: {message} (see --help)", file=sys.stderr)
    sys.exit(COULD_NOT_TRY)


def _bench(args):
    try:
        charts.report(args)
    except CouldNotTry as error:
        print(f"report.py: {error}", file=sys.stderr)
        return COULD_NOT_TRY
    return 0


def parser(named=None):
    """The command line's parser; named gives a command the name of the script that runs it."""
    named = named or {}
    top = argparse.ArgumentParser(prog="python3 -m lessons", description=__doc__,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = top.add_subparsers(title="commands", metavar="COMMAND", required=True)
    for define in (_exercise_command, _fault_command, _pictures_command, _maintain_command,
                   _bench_command):
        define(commands, named)
    return top


def main(argv=None):
    """Runs the command that argv names, and returns its exit status, writing what the terminal
    cannot show with a replacement. A script that runs a command names itself in LESSONS_AS, as
    COMMAND|SCRIPT, for the command's usage and help, and no child inherits it."""
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="replace")
    argv = sys.argv[1:] if argv is None else argv
    command, _, script = os.environ.pop("LESSONS_AS", "").rpartition("|")
    args = parser({command: script} if script else {}).parse_args(argv)
    return args.handler(args)
