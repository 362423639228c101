"""The tests that CTest knows of a build, read from what it writes for machines, `ctest
--show-only=json-v1`, and one of them run by itself, as CTest would run it: its command, in its
working folder, with its environment and within its timeout, each as the test's properties say.
Running it here, rather than through CTest's console, tells how it ended: the signal that ended
it, or its deadline."""

import json
import re
import shlex
import signal
import sys
from dataclasses import dataclass, field

from . import processes
from .project import ROOT, CouldNotTry, importing_lessons

# The properties of a test that this runner honours; a test with any other property that would
# change its verdict cannot be run here as CTest would run it.
VERDICT_PROPERTIES = {"PASS_REGULAR_EXPRESSION", "FAIL_REGULAR_EXPRESSION",
                      "SKIP_REGULAR_EXPRESSION", "SKIP_RETURN_CODE", "WILL_FAIL"}


@dataclass
class Test:
    """A test as CTest lists it: its name, its command, and its properties by name."""
    name: str
    command: list
    properties: dict = field(default_factory=dict)

    @property
    def timeout(self):
        """The seconds it may run, or None for no limit."""
        value = self.properties.get("TIMEOUT")
        return float(value) if value else None


@dataclass
class Outcome:
    """How a test run ended: whether it failed or was skipped, how it ended where it did not end
    by itself ("timed out after 5 s", "ended by SIGABRT"), the command line of each process that
    it left running, ended since, and what it printed, as processes.head_and_tail() reads it."""
    failed: bool
    skipped: bool = False
    ending: str = ""
    left: list = field(default_factory=list)
    output: str = ""


def listed(folder):
    """The tests of the build in folder, in CTest's order; raises CouldNotTry if CTest cannot
    list them."""
    status, listing = processes.run(["ctest", "--test-dir", str(folder), "--show-only=json-v1"],
                                    ROOT)
    if status != 0:
        raise CouldNotTry(f"CTest could not list the tests of {folder}:\n{listing.rstrip()}")
    return [Test(test["name"], test.get("command", []),
                 {item["name"]: item["value"] for item in test.get("properties", [])})
            for test in json.loads(listing)["tests"]]


def environment_of(test, env):
    """env as CTest changes it for a test, by its ENVIRONMENT and ENVIRONMENT_MODIFICATION
    properties, of the operations that this project's tests use."""
    env = dict(env)
    for setting in test.properties.get("ENVIRONMENT", []):
        name, _, value = setting.partition("=")
        env[name] = value
    for change in test.properties.get("ENVIRONMENT_MODIFICATION", []):
        name, _, rest = change.partition("=")
        operation, _, value = rest.partition(":")
        old = env.pop(name, "")
        if operation == "set":
            env[name] = value
        elif operation in ("string_append", "string_prepend"):
            env[name] = old + value if operation == "string_append" else value + old
        elif operation not in ("reset", "unset"):
            raise CouldNotTry(f"the test's ENVIRONMENT_MODIFICATION {operation} of {name} is not"
                              " one that this runner knows")
    return env


def run(test, env, log):
    """Runs a test by itself, its output and errors written to the file log, and returns how it
    ended. Raises CouldNotTry for a test with no command, or with a property of its verdict
    that is not honoured here."""
    unknown = [name for name in test.properties if name not in VERDICT_PROPERTIES
               and name.endswith(("_REGULAR_EXPRESSION", "_RETURN_CODE"))]
    if not test.command or unknown:
        raise CouldNotTry(f"the test {test.name} cannot be run by itself here:"
                          f" {' '.join(unknown) or 'it has no command'}")
    cwd = test.properties.get("WORKING_DIRECTORY") or ROOT
    report = log.with_name(log.name + ".reaper.json")
    report.unlink(missing_ok=True)
    # The reaper runs the command, and ends whatever it leaves running, however far it went.
    status = processes.run_logged(
        [sys.executable, "-m", "lessons.reaper", str(report), *test.command], cwd,
        importing_lessons(environment_of(test, env)), log, test.timeout)
    reaped = json.loads(report.read_text(encoding="utf-8")) if report.exists() else {}
    output = processes.head_and_tail(log)
    if status is None:
        outcome = Outcome(failed=True, ending=f"timed out after {test.timeout:.0f} s")
    else:
        status = reaped.get("status", status)
        if status is not None and status < 0:
            outcome = Outcome(failed=True, ending=f"ended by {_signal_name(-status)}")
        else:
            outcome = _verdict(test, status, output)
    outcome.left, outcome.output = reaped.get("left", []), output
    outcome.failed = outcome.failed or bool(outcome.left)
    return outcome


def _verdict(test, status, output):
    """The outcome of a test that ended by itself, by its status and its properties."""
    properties = test.properties
    skip = properties.get("SKIP_REGULAR_EXPRESSION", [])
    if any(re.search(pattern, output) for pattern in skip) or (
            "SKIP_RETURN_CODE" in properties and status == int(properties["SKIP_RETURN_CODE"])):
        return Outcome(failed=False, skipped=True)
    passing = properties.get("PASS_REGULAR_EXPRESSION")
    failed = (not any(re.search(pattern, output) for pattern in passing) if passing
              else status != 0)
    failed = failed or any(re.search(pattern, output)
                           for pattern in properties.get("FAIL_REGULAR_EXPRESSION", []))
    return Outcome(failed=failed != bool(properties.get("WILL_FAIL")))


def _signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


def command_line(folder, name):
    """The command, run in the project's root, that runs one test by itself through CTest, as a
    person runs it: a shell's words, the paths relative to the root."""
    words = ["ctest", "--test-dir", str(folder), "--output-on-failure", "--tests-regex",
             f"^{re.escape(name)}$"]
    return shlex.join([word.removeprefix(f"{ROOT}/") for word in words])
