"""The lesson map: one item a design decision, made from the headers of the faults that undo
it, each with the tests that hold it, the command that runs them, and the exercises that explore
its alternative. refresh-docs writes it into docs/reference.md.
"""

import re
from pathlib import Path

from .links import anchor
from .patches import read_fault
from .project import EXERCISES, FAULTS, CouldNotTry

# The document that holds the lesson map, whose links are relative to its folder.
LESSON_MAP = Path("docs") / "reference.md"
# The target of a Markdown link that is a path, with no scheme and not an anchor alone.
PATH_LINK = re.compile(r"\]\((?![a-zA-Z][a-zA-Z0-9+.-]*:|#)([^)\s]+)\)")


def from_lesson_map(path):
    """A path of the project, as a link of the lesson map's document: relative to its folder."""
    return "../" * len(LESSON_MAP.parent.parts) + path


def lesson_map():
    """The lesson map, in the order of the faults' Lesson fields, its links from its document."""
    items = {}
    for patch in sorted(FAULTS.glob("*.patch")):
        fault = read_fault(patch)
        missing = [name for name in ("Lesson", "Decision", "In the code", "Tests in", "Preset",
                                     "Held by") if name not in fault.fields]
        if missing:
            raise CouldNotTry(f"faults/{patch.name} has no {', no '.join(missing)} in its header")
        lesson = int(fault.field("Lesson"))
        item = items.setdefault(lesson, {"fault": fault, "faults": [], "exercises": {}})
        if item["fault"].field("Decision") != fault.field("Decision"):
            raise CouldNotTry(f"faults/{patch.name} gives lesson {lesson} another decision than"
                              f" faults/{item['faults'][0]}.patch")
        item["faults"].append(patch.stem)
        for name in fault.each("Exercise"):
            # Faults that undo one decision may name the same exercise.
            item["exercises"].setdefault(name, exercise_link(name, patch.stem))
    lines = []
    for lesson in sorted(items):
        fault, faults = items[lesson]["fault"], items[lesson]["faults"]
        # Each line under the item's first is indented to the item's text.
        indent = " " * len(f"{lesson}. ")
        files = " and ".join(f"[{Path(name).name}]({from_lesson_map(name)})"
                             for name in fault.field("Tests in").split())
        # In the code's links are written from the project's root.
        code = PATH_LINK.sub(lambda link: f"]({from_lesson_map(link[1])})",
                             fault.field("In the code"))
        lines.append(f"{lesson}. **{fault.field('Decision')}**: {code}.")
        held, preset = fault.field("Held by"), fault.field("Preset")
        if held == "the build":
            lines.append(f"{indent}Held by the build, at the `static_assert`s of {files}.")
        else:
            # A command of its own, outside any table, so that it is copied as it runs.
            lines += [f"{indent}Held by {files}:", "", f"{indent}```sh",
                      f"{indent}ctest --preset {preset} -R '{held}'", f"{indent}```"]
        named = ", ".join(f"[`{fault}`]({from_lesson_map(f'faults/{fault}.patch')})"
                          for fault in faults)
        lines += ["", f"{indent}Undone by {named}.", ""]
        if items[lesson]["exercises"]:
            lines += [f"{indent}Its alternative, in the exercises:", ""]
            lines += [f"{indent}- {exercise}"
                      for exercise in items[lesson]["exercises"].values()] + [""]
    return "\n".join(lines).rstrip("\n")


def exercise_link(name, fault):
    """An exercise's number and name, linked to its heading in exercises/README.md, and what it
    builds; raises CouldNotTry for an exercise, named by the fault, or a heading that is not
    there."""
    solution = EXERCISES / name / "solution.patch"
    if not solution.is_file():
        raise CouldNotTry(f"faults/{fault}.patch names the exercise {name}, and there is no"
                          f" exercises/{name}/solution.patch")
    header = read_fault(solution)
    order = header.field("Order")
    readme = (EXERCISES / "README.md").read_text(encoding="utf-8")
    heading = re.search(rf"^## ({re.escape(order)}\. {re.escape(name)}\b.*)$", readme,
                        re.MULTILINE)
    if heading is None:
        raise CouldNotTry(f"exercises/README.md has no heading \"## {order}. {name}...\" for"
                          f" the exercise {name}")
    return (f"[{order}. `{name}`]({from_lesson_map('exercises/README.md')}#{anchor(heading[1])}):"
            f" {header.field('Exercise')}")
