"""What a trial shows: the lines of what fails, each assertion and report once under every test
that showed it, the command that runs each test by itself, and a check's tally of its trials."""

from .project import CAUGHT, COULD_NOT_TRY, NOT_CAUGHT


class Tally:
    """The outcomes of a check of many trials: a line for each trial as it ends, then the counts.
    words gives the word of each outcome, CAUGHT, NOT_CAUGHT and COULD_NOT_TRY; summary is a
    format of their counts in that order."""

    def __init__(self, words, summary):
        self.words = words
        self.summary = summary
        self.counts = dict.fromkeys(words, 0)
        self.width = max(len(word) for word in words.values()) + 2

    def add(self, outcome, subject, note=""):
        """Prints the line of one trial, and counts its outcome."""
        print(f"{self.words[outcome] + ':':{self.width}} {subject}{': ' + note if note else ''}",
              flush=True)
        self.counts[outcome] += 1

    def end(self):
        """Prints the counts, and returns the worst outcome: NOT_CAUGHT, COULD_NOT_TRY, CAUGHT."""
        print("\n" + self.summary.format(*(self.counts[outcome]
                                           for outcome in (CAUGHT, NOT_CAUGHT, COULD_NOT_TRY))))
        if self.counts[NOT_CAUGHT]:
            return NOT_CAUGHT
        return COULD_NOT_TRY if self.counts[COULD_NOT_TRY] else CAUGHT


def split_case(name):
    """A test's name without its parameter's case, and the case: ("A/T.Test", "Case")."""
    suite, _, test = name.partition(".")
    base, slash, case = test.rpartition("/")
    return (f"{suite}.{base}", case) if slash else (name, "")


def names_of(names):
    """Test names, those of one parameterised test as its name and its cases."""
    bases = {split_case(name)[0] for name in names}
    if len(bases) == 1 and all(split_case(name)[1] for name in names):
        return f"{bases.pop()}, for {', '.join(split_case(name)[1] for name in names)}"
    return ", ".join(names)


def report_lines(reports):
    """The lines of reports that are not tied to a test, each distinct report once."""
    groups = {}
    for report in reports:
        groups.setdefault(report.key(), []).append(report)
    lines = []
    for same in groups.values():
        count = [f"({len(same)} identical reports)"] if len(same) > 1 else []
        lines += count + same[0].lines() + [""]
    return lines


def commands_of(trial, names, stepping=None):
    """A line "$ COMMAND" that runs each of the named tests by itself, where it has one, and
    under it the line that stepping, where given, makes of the test's name."""
    commands = {result.name: result.command for result in trial.results}
    return [line for name in names if commands.get(name)
            for line in [f"$ {commands[name]}", *([stepping(name)] if stepping else [])]]


def what_fails(trial, stepping=None):
    """The lines that show what fails: the compiler's first error, or each failing assertion, by
    its test and first line, and each sanitizer report, by what it finds and where, once, whole,
    under every test and case that showed it, with the command that runs each by itself."""
    lines = []
    if trial.build_failed:
        lines += trial.compiler_errors
        lines.append("The build failed, so no test was run.")
    groups = {}
    for result in trial.failed():
        base, _ = split_case(result.name)
        for text in result.messages:
            groups.setdefault(("assertion", base, text.partition("\n")[0]), []).append(
                (result.name, text))
        for report in result.reports:
            groups.setdefault(("report", report.finding()), []).append((result.name, report))
    for key, shown in groups.items():
        lines += (_report_lines(trial, shown, stepping) if key[0] == "report" else
                  _assertion_lines(trial, shown, stepping)) + [""]
    return lines


def _assertion_lines(trial, shown, stepping=None):
    """The lines of one assertion that failed in each of the tests shown, (name, text)."""
    names = list(dict.fromkeys(name for name, _ in shown))
    # Assertions alike, at one place, may differ in their values.
    differ = any(text != shown[0][1] for _, text in shown)
    as_for = f"; as it failed for {split_case(names[0])[1] or names[0]}" if differ else ""
    return [f"{names_of(names)}{as_for}:", *commands_of(trial, names, stepping), shown[0][1]]


def _report_lines(trial, shown, stepping=None):
    """The lines of one finding of a sanitizer in each of the tests shown, (name, report): the
    first report whole, then each case where it had other values, by its headline."""
    names = list(dict.fromkeys(name for name, _ in shown))
    first = shown[0][1]
    same = [name for name, report in shown if report.key() == first.key()]
    other = [(name, report) for name, report in shown if report.key() != first.key()]
    count = f" ({len(same)} identical reports)" if len(same) > 1 else ""
    commands = commands_of(trial, names[:1] if other else names, stepping)
    lines = [f"{names_of(names)}{count}:", *commands, "\n".join(first.lines())]
    if other:
        lines += ["", "The same finding, at the same place, in the other cases:"]
        lines += [f"  {split_case(name)[1] or name}: {report.headline.partition(': ')[2]}"
                  if report.headline.startswith(first.headline.partition(": ")[0]) else
                  f"  {split_case(name)[1] or name}: {report.headline}" for name, report in other]
    return lines


def others(trial, stepping=None):
    """The tests that failed with no assertion and no report to show, each with its command."""
    return [line for result in trial.failed() if not result.messages and not result.reports
            for line in [names_of([result.name]),
                         *commands_of(trial, [result.name], stepping)]]


def print_failures(trial, stepping=None):
    """Prints what fails in a trial, then the tests that failed with nothing to show."""
    print("\n==> What fails\n")
    print("\n".join(what_fails(trial, stepping)).rstrip("\n"))
    also = others(trial, stepping)
    if also:
        print("\n==> Also failed, with nothing to show\n")
        print("\n".join(also))


def print_tool_output(trial):
    """Prints all that the build and each test printed in a trial, each under its command."""
    print("\n==> What the build printed\n")
    print(trial.build_output.rstrip("\n") or "(no output)")
    for result in trial.results:
        outcome = "failed" if result.failed else "passed"
        print(f"\n==> What {result.name} printed, which {outcome}\n")
        print("\n".join(commands_of(trial, [result.name]) +
                        [result.output.rstrip("\n") or "(no output)"]))
