"""Tests of GDB's view of a lifo, run by GDB itself on a stackdemo built for debugging, as
test_printer.py runs them:

    gdb -batch -nx -iex 'add-auto-load-safe-path BUILD' -x tooltests/printer_in_gdb.py \
        BUILD/stackdemo

GDB loads the printer by itself, from BUILD/stackdemo-gdb.py. Each test runs the program to a
call in main and looks at main's stack there, as `print stack` shows it and as the children that
a front end such as an IDE lists. GDB exits with status 1 if any test fails.
"""

import sys
import unittest

import gdb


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


class LifoPrinterTest(unittest.TestCase):
    def test_an_empty_stack_shows_no_elements(self):
        stop_in_main_at("lifo::push", 1)
        self.assertEqual(printed("stack"), "lifo of capacity 5 with 0 elements")
        self.assertEqual(children(), [])

    def test_a_full_stack_shows_its_elements_bottom_first(self):
        stop_in_main_at("lifo::pop", 1)
        self.assertEqual(printed("stack"), "lifo of capacity 5 with 5 elements = {1, 2, 3, 4, 5}")
        self.assertEqual(children(), [("[0]", 1), ("[1]", 2), ("[2]", 3), ("[3]", 4), ("[4]", 5)])

    def test_popped_values_still_in_memory_are_not_shown(self):
        stop_in_main_at("lifo::pop", 3)
        self.assertEqual(printed("stack"), "lifo of capacity 5 with 3 elements = {1, 2, 3}")
        self.assertEqual(children(), [("[0]", 1), ("[1]", 2), ("[2]", 3)])
        self.assertEqual(printed("stack.m_storage[3]@2"), "{4, 5}")

    def test_one_element_is_one(self):
        stop_in_main_at("lifo::pop", 5)
        self.assertEqual(printed("stack"), "lifo of capacity 5 with 1 element = {1}")
        self.assertEqual(children(), [("[0]", 1)])

    def test_storage_that_cannot_be_read_shows_one_marker(self):
        stop_in_main_at("lifo::pop", 1)
        gdb.execute("set variable stack.m_storage = (int *) 0x10")
        self.assertEqual(printed("stack"), "lifo of capacity 5 with 5 elements = {<unreadable>}")
        self.assertEqual(children(), [])

    def test_storage_that_the_optimiser_did_not_keep_shows_as_gdb_shows_it(self):
        # In an optimised build, GDB can find the count but not the array's address; a value
        # that GDB says is optimised out stands in for it here.
        stop_in_main_at("lifo::pop", 1)
        stack = gdb.parse_and_eval("stack")
        printer = lifo_printer().LifoPrinter({"max_size": stack["max_size"],
                                              "m_top": stack["m_top"],
                                              "m_storage": OptimizedOut()})
        self.assertEqual(printer.to_string(),
                         "lifo of capacity 5 with 5 elements = {<optimized out>}")
        self.assertEqual(list(printer.children()), [])
        printer = lifo_printer().LifoPrinter({"max_size": stack["max_size"],
                                              "m_top": OptimizedOut(),
                                              "m_storage": stack["m_storage"]})
        self.assertEqual(printer.to_string(),
                         "lifo of capacity 5 with <optimized out> elements")
        self.assertEqual(list(printer.children()), [])

    def test_a_count_above_the_capacity_is_shown_as_corruption(self):
        stop_in_main_at("lifo::pop", 1)
        gdb.execute("set variable stack.m_top = 4000000000")
        self.assertEqual(printed("stack"), "lifo of capacity 5 with 4000000000 elements:"
                         " corrupted, the count exceeds the capacity")
        self.assertEqual(children(), [])

    def test_the_raw_members_are_still_there_when_asked_for(self):
        stop_in_main_at("lifo::pop", 1)
        self.assertRegex(printed("/r stack"), r"^\{max_size = 5, m_top = 5, m_storage = 0x")


gdb.execute("set pagination off")
gdb.execute("set confirm off")
outcome = unittest.main(argv=["printer_in_gdb"], exit=False, verbosity=2).result
gdb.execute("kill", to_string=True)
gdb.execute(f"quit {0 if outcome.wasSuccessful() else 1}")
