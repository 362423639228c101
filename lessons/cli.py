"""The command line of the project's tools: python3 -m lessons COMMAND, each command's --help its
reference. The scripts that the documents name run these commands: scripts/show-fault.py is
`fault`, scripts/exercise.py `exercise`, scripts/pictures.py `pictures`,
scripts/measure-pictures.py `measure-pictures`, scripts/refresh-docs `docs refresh`,
scripts/check-links.py `docs links`, and bench/report.py `bench`."""

import argparse
import functools
import os
import sys
from pathlib import Path

from . import (bench, charts, docs, exercises, faults, links, measure, measure_steps, pictures,
               processes, step_pages, steps)
from .project import COULD_NOT_TRY, FAULTS, CouldNotTry, shown_path


def _command(commands, name, module, summary):
    """A command's parser: its summary, then its module's text as its reference."""
    return commands.add_parser(name, help=summary, description=summary, epilog=module.__doc__,
                               formatter_class=argparse.RawDescriptionHelpFormatter)


def _positive(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is no count of runs")
    return int(text)


def _fault_command(commands):
    parser = _command(commands, "fault", faults, "the fault gallery: list the faults, show one,"
                      " or check that each is caught")
    parser.add_argument("--faults", metavar="DIR", type=Path, default=FAULTS,
                        help="the patches of DIR in place of faults/")
    parser.add_argument("--check", action="store_true",
                        help="try every fault, check that each is caught as its patch's header"
                        " says, and end with a tally")
    parser.add_argument("name", metavar="NAME", nargs="?",
                        help="a fault's name, or the path of a patch: one that holds a / or"
                        " ends with .patch, or that no fault has, is read as a path")
    parser.add_argument("--verbose", action="store_true",
                        help="with NAME: show all that the build and each test printed first")
    parser.set_defaults(handler=_fault)


def _fault(args):
    if args.check and (args.name or args.verbose):
        return _usage(args, "--check takes no NAME and no --verbose")
    if args.verbose and not args.name:
        return _usage(args, "--verbose needs a NAME")
    folder = args.faults.resolve()
    if args.check:
        main = functools.partial(faults.check_all, folder)
    elif args.name:
        main = functools.partial(faults.show_one, folder, args.name, args.verbose)
    else:
        main = functools.partial(faults.list_faults, folder)
    return processes.guarded(main, "show-fault.py")


def _exercise_command(commands):
    parser = _command(commands, "exercise", exercises, "the exercises: list them, start one,"
                      " check or draw your answer, or check every answer of the project's")
    parser.add_argument("--check", action="store_true",
                        help="for each exercise: the untouched src/ fails its tests, its"
                        " solution and each right answer pass them, and each broken answer"
                        " fails those that its Held by names; ends with a tally")
    parser.set_defaults(handler=_exercise, action=None)
    actions = parser.add_subparsers(title="actions", metavar="ACTION")
    for name, summary in [
            ("start", "copy src/ to exercises/NAME/work/src/, your copy, which git ignores, and"
                      " say which files to edit; a copy that is already there is kept"),
            ("check", "build your copy with the exercise's tests under the sanitizers, run each"
                      " test by itself, and show what fails, or the compiler's first error"),
            ("draw", "draw your stacks at each of the exercise's scenes beside the"
                     " solution's, from runs under Valgrind's Memcheck and GDB"),
            ("steps", "record your run of a test of the exercise line by line, the scene test"
                      " unless --test names another, and write its page, whose path is the last"
                      " line")]:
        action = actions.add_parser(name, help=summary, description=summary)
        action.add_argument("name", metavar="NAME", help="the exercise")
        action.set_defaults(action=name, verbose=False)
        if name == "check":
            action.add_argument("--verbose", action="store_true",
                                help="show first all that the build and each test printed")
        if name == "steps":
            action.add_argument("--test", metavar="TEST", help="the test to record, by its full"
                                " name, as check shows it")


def _exercise(args):
    if args.check and args.action:
        return _usage(args, "--check takes no action")

    def main():
        try:
            if args.check:
                return exercises.check_all()
            if args.action is None:
                print("\n".join(exercises.listing(exercises.exercises())))
                return exercises.PASSED
            if args.action == "check":
                return exercises.check(args.name, args.verbose)
            if args.action == "steps":
                return exercises.steps(args.name, args.test)
            return getattr(exercises, args.action)(args.name)
        except CouldNotTry as reason:
            print(f"exercise.py: could not try: {reason}", file=sys.stderr)
            return COULD_NOT_TRY
    return processes.guarded(main, "exercise.py")


def _pictures_commands(commands):
    parser = _command(commands, "pictures", pictures, "print the text pictures of a run of a"
                      " program built by the debug preset, at each of its scenes")
    parser.add_argument("scenes", metavar="SCENES", choices=list(pictures.SCENES),
                        help=f"whose scenes: {', '.join(pictures.SCENES)}")
    parser.add_argument("binary", metavar="BINARY", help="the program, or the exercise's test"
                        " binary")
    parser.add_argument("sources", metavar="SOURCES", nargs="?",
                        help="the folder of the sources it was built from; src/ unless given")
    parser.set_defaults(
        handler=lambda args: pictures.main(args.scenes, args.binary, args.sources))
    parser = _command(commands, "measure-pictures", measure,
                      "measure how long the pictures of memory take to draw")
    parser.add_argument("runs", metavar="RUNS", nargs="?", type=_positive, default=5,
                        help="how many runs each figure is the median of (5)")
    parser.set_defaults(handler=lambda args: measure.main(args.runs))
    parser = _command(commands, "steps", steps, "record one of the project's runs line by line,"
                      " and write its page")
    parser.add_argument("name", metavar="NAME", choices=list(steps.PAGES),
                        help=f"the run: {', '.join(steps.PAGES)}")
    parser.add_argument("--out", metavar="PATH", type=Path,
                        help="where to write the page; build/steps/NAME.html unless given")
    parser.set_defaults(handler=_steps)
    parser = _command(commands, "measure-steps", measure_steps,
                      "measure how long the steps take to record and to show")
    parser.set_defaults(handler=lambda args: measure_steps.main())


def _steps(args):
    def main():
        if steps.missing():
            print(f"steps: {' and '.join(steps.missing())} not found, so no run can be"
                  " recorded; scripts/deps.sh debug installs them", file=sys.stderr)
            return COULD_NOT_TRY
        path = args.out or step_pages.BUILDS / f"{args.name}.html"
        try:
            step_pages.make_page(args.name, path)
        except (CouldNotTry, RuntimeError) as reason:
            print(f"steps: could not record {args.name}: {reason}", file=sys.stderr)
            return COULD_NOT_TRY
        print(shown_path(path.resolve()))
        return 0
    return processes.guarded(main, "steps")


def _docs_command(commands):
    parser = _command(commands, "docs", docs, "the documents: make again every fact that they"
                      " copy from the code, check that each is fresh, or check their links")
    actions = parser.add_subparsers(title="actions", metavar="ACTION", required=True)
    refresh = actions.add_parser("refresh", help="rewrite each fact that is stale, in place",
                                 description="Make again every fact that the documents copy"
                                 " from the code, and rewrite each that is stale, in place.",
                                 epilog=docs.__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    refresh.add_argument("--check", action="store_true", help="change nothing, and name each"
                         " fact that a rewrite would change, with its file")
    refresh.set_defaults(handler=_refresh)
    check = actions.add_parser("check", help="the same as refresh --check")
    check.set_defaults(handler=_refresh, check=True)
    found = actions.add_parser("links", help="check the documentation's relative links",
                               description=links.__doc__,
                               formatter_class=argparse.RawDescriptionHelpFormatter)
    found.set_defaults(handler=lambda args: links.main())


def _refresh(args):
    return processes.guarded(functools.partial(docs.main, args.check), "refresh-docs")


def _bench_command(commands):
    parser = _command(commands, "bench", bench, "run the benchmarks, or read a run of them, and"
                      " report on it")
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
    parser.set_defaults(handler=_bench)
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


def _usage(args, message):
    args.parser.error(message)


def _named(top, words, script):
    """Gives the command of the words, and every action under it, the name of the script that
    runs it, in their usage and help."""
    current = top
    for word in words:
        current = next(action for action in current._actions
                       if isinstance(action, argparse._SubParsersAction)).choices[word]
    old = current.prog
    for parser in _under(current):
        parser.prog = script + parser.prog[len(old):]


def _under(parser):
    """A parser, and every parser of its subcommands, at any depth."""
    yield parser
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for child in set(action.choices.values()):
                yield from _under(child)


def parser():
    """The command line's parser."""
    top = argparse.ArgumentParser(prog="python3 -m lessons", description=__doc__,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = top.add_subparsers(title="commands", metavar="COMMAND", required=True)
    for define in (_fault_command, _exercise_command, _pictures_commands, _docs_command,
                   _bench_command):
        define(commands)
    for command in _under(top):
        command.set_defaults(parser=command)
    return top


def main(argv=None):
    """Runs the command that argv names, and returns its exit status. What the terminal's
    encoding cannot show is written with a replacement, in any locale. A script that runs a
    command names itself in LESSONS_AS, which its usage and help then give, and which no child
    inherits."""
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="replace")
    argv = sys.argv[1:] if argv is None else argv
    top = parser()
    words, _, script = os.environ.pop("LESSONS_AS", "").rpartition("|")
    if script:
        _named(top, words.split(), script)
    args, unknown = top.parse_known_args(argv)
    if unknown:
        args.parser.error(f"unrecognized arguments: {' '.join(unknown)}")
    return args.handler(args)
