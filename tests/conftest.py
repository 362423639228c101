"""What the build tells program_test.py: where the programs and the preload libraries are, the
emulator that runs them, if any, and the facts of the programs' own system and build. The build
writes them into one file, tests/program-facts.json in its folder (tests/CMakeLists.txt says how),
which CTest gives each row with --build-facts, as a person may to run rows by hand."""

import json
from dataclasses import dataclass

import pytest

# Where a row that was given no facts, or a file that is not there, is told to look.
WHERE_THE_FACTS_ARE = ("a build writes its facts as it builds, into tests/program-facts.json in "
                       "its folder: for the test preset, build/test/tests/program-facts.json")


def pytest_addoption(parser):
    group = parser.getgroup("programs", "the programs under test, as the build made them")
    group.addoption("--build-facts", metavar="PATH",
                    help="the file of facts that the build wrote: its tests/program-facts.json")


@dataclass(frozen=True)
class Build:
    """The programs under test as the build made them: each member is one of the file's."""
    # Each program's path, and each preload library's, by its name in the build.
    programs: dict
    preloads: dict
    # The words of the command that runs a program of the target, in order, before its path.
    emulator: list
    line_end: str
    # Without SIGPIPE, a write to a pipe whose reader has gone fails as any other.
    has_sigpipe: bool
    # The instrumentation that the programs were built with: address-sanitizer, coverage.
    built_with: list

    def command(self, program, args=()):
        """The command that runs program with args, through the emulator if there is one."""
        return [*self.emulator, self.programs[program], *args]


@pytest.fixture(scope="session")
def build(request):
    path = request.config.getoption("--build-facts")
    if path is None:
        pytest.fail(f"no --build-facts=PATH was given: {WHERE_THE_FACTS_ARE}")
    try:
        with open(path, encoding="utf-8") as facts:
            return Build(**json.load(facts))
    except FileNotFoundError:
        pytest.fail(f"--build-facts={path} names no file: {WHERE_THE_FACTS_ARE}")
