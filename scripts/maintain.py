#!/usr/bin/env python3
"""python3 -m lessons maintain, run from anywhere; --help says what it does."""
import os
import sys

# The package beside this script, never one of the folder it is run from.
root = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
path = os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH")]))
words = "maintain"
os.execve(sys.executable, [sys.executable, "-m", "lessons", *words.split(), *sys.argv[1:]],
          dict(os.environ, PYTHONPATH=path, PYTHONSAFEPATH="1",
               LESSONS_AS=f"{words}|scripts/maintain.py"))
