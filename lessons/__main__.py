"""python3 -m lessons: the project's tools, as lessons.cli describes them."""

import sys

from .cli import main

sys.exit(main())
