"""Tests of GDB's view of a lifo, run by pytest inside GDB itself on a stackdemo built for
debugging, as test_printer.py runs them:

    gdb -batch -nx -iex 'add-auto-load-safe-path BUILD' -x tooltests/printer_in_gdb.py \
        BUILD/stackdemo

GDB loads the printer by itself, from BUILD/stackdemo-gdb.py. Each test runs the program to a
call in main and looks at main's stack there, as `print stack` shows it and as the children that
a front end such as an IDE lists. GDB exits with status 1 if any test fails.
"""

import os
import sys

import gdb
import pytest


def stop_in_main_at(function, call):
    """Runs the program afresh to its call-th call of function, and selects main's frame."""
    gdb.execute("delete")
    gdb.execute(f"break {function}", to_string=True)
    gdb.execute("run", to_string=True)
    for _ in range(call - 1):
        gdb.execute("continue", to_string=True)
    gdb.execute("frame function main", to_string=True)


def printed(expression):
    """What `print expression` shows, after its "$N = "."""
    return gdb.execute(f"print {expression}", to_string=True).split(" = ", 1)[1].rstrip("\n")


def children():
    """The elements of main's stack as a front end lists them: (name, value) pairs."""
    printer = gdb.default_visualizer(gdb.parse_and_eval("stack"))
    return [(name, int(value)) for name, value in printer.children()]


class OptimizedOut:
    """A value that GDB says the optimiser has not kept; any other use of it fails, as using
    such a value does in GDB."""

    is_optimized_out = True

    def __getattr__(self, name):
        raise gdb.error("value has been optimized out")


def lifo_printer():
    """The printer's module, as GDB loaded it beside the program."""
    return sys.modules[type(gdb.default_visualizer(gdb.parse_and_eval("stack"))).__module__]


@pytest.mark.parametrize("call, shown, elements", [
    (("lifo::push", 1), "lifo of capacity 5 with 0 elements", []),
    # Bottom first.
    (("lifo::pop", 1), "lifo of capacity 5 with 5 elements = {1, 2, 3, 4, 5}", [1, 2, 3, 4, 5]),
    (("lifo::pop", 5), "lifo of capacity 5 with 1 element = {1}", [1]),
], ids=["empty", "full", "one"])
def test_a_stack_shows_its_elements(call, shown, elements):
    stop_in_main_at(*call)
    assert printed("stack") == shown
    assert children() == [(f"[{index}]", value) for index, value in enumerate(elements)]


def test_popped_values_still_in_memory_are_not_shown():
    stop_in_main_at("lifo::pop", 3)
    assert printed("stack") == "lifo of capacity 5 with 3 elements = {1, 2, 3}"
    assert children() == [("[0]", 1), ("[1]", 2), ("[2]", 3)]
    assert printed("stack.m_storage[3]@2") == "{4, 5}"


def test_storage_that_cannot_be_read_shows_one_marker():
    stop_in_main_at("lifo::pop", 1)
    gdb.execute("set variable stack.m_storage = (int *) 0x10")
    assert printed("stack") == "lifo of capacity 5 with 5 elements = {<unreadable>}"
    assert children() == []


def test_storage_that_the_optimiser_did_not_keep_shows_as_gdb_shows_it():
    # In an optimised build, GDB can find the count but not the array's address; a value that
    # GDB says is optimised out stands in for it here.
    stop_in_main_at("lifo::pop", 1)
    stack = gdb.parse_and_eval("stack")
    printer = lifo_printer().LifoPrinter({"max_size": stack["max_size"], "m_top": stack["m_top"],
                                          "m_storage": OptimizedOut()})
    assert printer.to_string() == "lifo of capacity 5 with 5 elements = {<optimized out>}"
    assert list(printer.children()) == []
    printer = lifo_printer().LifoPrinter({"max_size": stack["max_size"],
                                          "m_top": OptimizedOut(),
                                          "m_storage": stack["m_storage"]})
    assert printer.to_string() == "lifo of capacity 5 with <optimized out> elements"
    assert list(printer.children()) == []


def test_a_count_above_the_capacity_is_shown_as_corruption():
    stop_in_main_at("lifo::pop", 1)
    gdb.execute("set variable stack.m_top = 4000000000")
    assert printed("stack") == ("lifo of capacity 5 with 4000000000 elements:"
                                " corrupted, the count exceeds the capacity")
    assert children() == []


def test_the_raw_members_are_still_there_when_asked_for():
    stop_in_main_at("lifo::pop", 1)
    assert printed("/r stack").startswith("{max_size = 5, m_top = 5, m_storage = 0x")


if __name__ == "__main__":
    # Run by GDB: pytest collects this file again, as a module of its own, and runs its tests
    # in this GDB, one after another, with none of the project's settings for the tools' tests.
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    here = os.path.abspath(__file__)
    status = pytest.main([here, "-q", "-p", "no:cacheprovider", "-o", "addopts=",
                          "-W", "ignore::DeprecationWarning", "--noconftest", "--rootdir",
                          os.path.dirname(here)])
    gdb.execute("kill", to_string=True)
    gdb.execute(f"quit {0 if status == 0 else 1}")
