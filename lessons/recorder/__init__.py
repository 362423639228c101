"""The recorder: the code that runs inside GDB's own Python, connected to a program under
Valgrind's Memcheck, and writes the trace of the run. Nothing here runs in the tools' own
process; lessons.recording starts GDB with it, and docs/reference.md describes the trace.

  memcheck    Memcheck's words, asked through monitor commands: which bytes are defined, and
              what an address is
  memory      the model of the memory at a stop, from Memcheck and the allocator
  stepper     the run stepped line by line, each step recorded
"""
