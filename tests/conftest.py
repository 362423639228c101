"""What the build tells program_test.py: where the programs and the preload libraries are, the
emulator that runs them, if any, and the facts of the programs' own system and build. CTest
passes them as options; tests/CMakeLists.txt writes the command of each row."""

from dataclasses import dataclass, field

import pytest


def pytest_addoption(parser):
    group = parser.getgroup("programs", "the programs under test, as the build made them")
    group.addoption("--program", action="append", default=[], metavar="NAME=PATH",
                    help="a program to test, and the path of its binary")
    group.addoption("--preload", action="append", default=[], metavar="NAME=PATH",
                    help="a library to load ahead of the C++ library, and its path")
    group.addoption("--emulator", action="append", default=[], metavar="ARG",
                    help="one word of the command that runs a program of the target, in order")
    group.addoption("--crlf", action="store_true",
                    help="the programs end a line of text with CR LF, as on Windows")
    group.addoption("--no-sigpipe", action="store_true",
                    help="the programs' system has no SIGPIPE, so a write to a pipe whose "
                         "reader has gone fails as any other")
    group.addoption("--built-with", action="append", default=[],
                    choices=["address-sanitizer", "coverage"],
                    help="an instrumentation that the programs were built with")


@dataclass(frozen=True)
class Build:
    """The programs under test as the build made them."""
    programs: dict
    preloads: dict
    emulator: list
    line_end: str
    has_sigpipe: bool
    built_with: list = field(default_factory=list)

    def command(self, program, args=()):
        """The command that runs program with args, through the emulator if there is one."""
        if program not in self.programs:
            pytest.fail(f"no --program {program}=PATH was given; CTest gives it, and "
                        "`ctest -R NAME` runs one row as the build means it to run")
        return [*self.emulator, self.programs[program], *args]


def _named(values, option):
    pairs = {}
    for value in values:
        name, equals, path = value.partition("=")
        if not equals or not name or not path:
            raise pytest.UsageError(f"{option} takes NAME=PATH, not {value!r}")
        pairs[name] = path
    return pairs


@pytest.fixture(scope="session")
def build(request):
    option = request.config.getoption
    return Build(programs=_named(option("--program"), "--program"),
                 preloads=_named(option("--preload"), "--preload"),
                 emulator=option("--emulator"),
                 line_end="\r\n" if option("--crlf") else "\n",
                 has_sigpipe=not option("--no-sigpipe"),
                 built_with=option("--built-with"))
