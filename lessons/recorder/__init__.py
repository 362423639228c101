"""The recorder: the code that runs inside GDB's own Python, connected to a program under
Valgrind's Memcheck, and writes the trace of the run. Nothing here runs in the tools' own
process; lessons.recording starts GDB with it, and docs/reference.md describes the trace.

  memcheck    Memcheck's words, asked through monitor commands: which bytes are defined, and
              what an address is
  memory      the model of the memory at a stop, from Memcheck and the allocator
  heap        the heap blocks that the model has met, and their cells
  search      the objects of the project's classes, wherever the program holds them
  stepper     the run stepped line by line, each step recorded
  events      the special members entered and left between two steps
  errors      Memcheck's errors, read from its XML as it grows
  keeper      the trace written as it grows, so that a run ended from outside keeps its steps
"""
