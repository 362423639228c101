#!/usr/bin/env python3
"""How long the pictures take to draw: python3 -m lessons measure-pictures, from anywhere."""
import os
import sys

# The package beside this script, never one of the folder it is run from.
root = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
path = os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH")]))
os.execve(sys.executable, [sys.executable, "-m", "lessons", "measure-pictures", *sys.argv[1:]],
          dict(os.environ, PYTHONPATH=path, PYTHONSAFEPATH="1"))
