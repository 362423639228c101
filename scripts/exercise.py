#!/usr/bin/env python3
"""The exercises: python3 -m lessons exercise, run from anywhere; its --help says more."""
import os
import sys

# The package beside this script, never one of the folder it is run from.
root = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
path = os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH")]))
os.execve(sys.executable, [sys.executable, "-m", "lessons", "exercise", *sys.argv[1:]],
          dict(os.environ, PYTHONPATH=path, PYTHONSAFEPATH="1"))
