"""The project's teaching tools, one package with one command line: python3 -m lessons --help.

The modules, each with one job:

  project     the project's root and folders, the outcomes and the errors every tool shares
  processes   the one runner of a tool: its session, its deadline, its end with its children
  git         git, with none of the user's or the system's settings, and the files that differ
              from their commit
  patches     a patch's header and diff, the files it changes, and a patch made again
  reports     what the compilers, the sanitizers, GoogleTest and pytest write, read
  ctest       the tests that CTest knows of a build, and one of them run by itself
  trials      a copy of src/ with a change, built with the project's tests, and what fails
  display     the lines that show what a trial found, and a check's tally
  faults      the fault gallery
  exercises   the exercises: start, check, draw, and the check of every answer
  recorder    the code that runs inside GDB's own Python and records a run's trace
  recording   the one launcher of a recorded run: Memcheck, vgdb and GDB, and the trace completed
  words       the sentences of a trace's events and of Memcheck's errors
  text_picture
              the one text picture of a memory, for the pages, the pictures and the terminal
  pictures    the scenes of the pictures of memory, each a step of a trace at the test's own line
  drawing     a scene as Graphviz DOT, and as a stamped SVG
  page        the page of a run's steps, with its template, style and script
  steps       the project's runs that have pages, and a learner's page of any test
  step_pages  the pages of steps that the documents hold, made again or checked
  compare     a learner's memory beside the solution's: every difference in shape
  reaper      a test's command, run so that nothing it starts outlives it
  browser     a headless Chromium for the pages of steps, with no network
  blocks      the blocks of a document that a tool writes between its markers
  links       the documentation's relative links and the anchors of its headings
  docs        every fact that the documents copy from the code, made again or checked
  lesson_map  the lesson map, from the headers of the faults
  bench       the benchmarks' runs, their statistics and their report
  charts      the benchmarks' charts
  measure     how long the pictures take to draw, and the steps to record and to show
  cli         the command line
"""
