"""A learner's memory beside the solution's, at the same scenes: what differs in shape, each
difference a sentence, and the two pictures side by side. Pure: it reads the pictures of two
runs, as lessons.pictures gives them, and runs nothing.

Shape is what the test could observe: which variables hold a stack, and in what state; which
stacks own or share which array, its length, the elements below each count, and how many arrays
are allocated, released or left with no owner. Block names do not count, so that a right answer
that allocates in another order matches.
"""

import itertools
import shutil

from . import text_picture


def stacks(scene):
    """The scene's objects by the variable that holds them, each (model, its block or None)."""
    found = {}
    for shown in scene.get("objects", {}).values():
        block = next((member["block"] for member in shown.get("members", [])
                      if member.get("block")), None)
        found.setdefault(shown["variable"].removesuffix(" (a reference)"), (shown, block))
    return found


def elements(scene, shown, block):
    """The values of the cells below a stack's count, in its block."""
    cells = scene["heap"][block]["cells"] if block in scene.get("heap", {}) else []
    count = text_picture.count_of(shown)
    return [cell["value"] for cell in cells[:len(cells) if count is None else count]]


def array_words(block):
    return f"{block['length']} {block['type']}s"


def stack_differences(mine, solution):
    """The differences of each stack of either scene, by its variable."""
    ours, theirs = stacks(mine), stacks(solution)
    said = [f"`{variable}` is not there, where the solution has it"
            for variable in theirs if variable not in ours]
    said += [f"`{variable}` is there, where the solution has none"
             for variable in ours if variable not in theirs]
    for variable in (variable for variable in theirs if variable in ours):
        (model, block), (wanted, wanted_block) = ours[variable], theirs[variable]
        if model["state"] != wanted["state"]:
            said.append(f"`{variable}` is {model['state']}, where the solution's is"
                        f" {wanted['state']}")
            continue
        values = {member["name"]: member["value"] for member in model["members"]
                  if member["kind"] == "value"}
        said += [f"`{variable}.{member['name']}` is {values[member['name']]}, where the"
                 f" solution's is {member['value']}" for member in wanted["members"]
                 if member["kind"] == "value" and values.get(member["name"], member["value"])
                 != member["value"]]
        said += array_differences(variable, (mine, model, block), (solution, wanted, wanted_block))
    return said


def array_differences(variable, ours, theirs):
    """The differences of the arrays of one stack, each (scene, model, block)."""
    (mine, model, block), (solution, wanted, wanted_block) = ours, theirs
    if block is None and wanted_block is not None:
        return [f"`{variable}` points to no array, where the solution's owns"
                f" {array_words(solution['heap'][wanted_block])}"]
    if wanted_block is None:
        return [] if block is None else \
            [f"`{variable}` points to an array, where the solution's points to none"]
    have, want = mine["heap"][block], solution["heap"][wanted_block]
    if have["freed"] and not want["freed"]:
        return [f"`{variable}` points to an array that is released, where the solution's is not"]
    if want["freed"] and not have["freed"]:
        return [f"`{variable}`'s array is not released, where the solution's is"]
    if have["length"] != want["length"]:
        return [f"`{variable}`'s array holds {array_words(have)}, where the solution's holds"
                f" {array_words(want)}"]
    held, wanted_held = elements(mine, model, block), elements(solution, wanted, wanted_block)
    if model["state"] == "live" and held != wanted_held:
        return [f"`{variable}` holds {', '.join(held) or 'nothing'}, where the solution's holds"
                f" {', '.join(wanted_held) or 'nothing'}"]
    return []


def sharing(scene):
    """The pairs of live stacks, by variable, that share one array."""
    live = {variable: block for variable, (shown, block) in stacks(scene).items()
            if block and shown["state"] == "live"}
    return {(a, b) for a, b in itertools.combinations(sorted(live), 2) if live[a] == live[b]}


def heap_counts(scene):
    """How many arrays are allocated, how many released, and how many have no owner."""
    blocks = scene.get("heap", {}).values()
    return (sum(not block["freed"] for block in blocks), sum(block["freed"] for block in blocks),
            sum(not block["freed"] and not block.get("owners") for block in blocks))


def differences(mine, solution):
    """Every difference in shape between the learner's scene and the solution's, each a
    sentence, such as "`copy` and `original` share one array, where in the solution each owns
    its own"; [] where they match."""
    said = stack_differences(mine, solution)
    ours, theirs = sharing(mine), sharing(solution)
    common = set(stacks(mine)) & set(stacks(solution))
    for a, b in sorted(ours ^ theirs):
        if a in common and b in common:
            said.append(f"`{a}` and `{b}` share one array, where in the solution each owns its"
                        " own" if (a, b) in ours else f"`{a}` and `{b}` each own an array, where"
                        " in the solution they share one")
    for state, have, want in zip(("allocated", "released", "still allocated with no owner"),
                                 heap_counts(mine), heap_counts(solution)):
        if have != want:
            said.append(f"{have} {'array is' if have == 1 else 'arrays are'} {state}, where the"
                        f" solution has {want}")
    return said


def pictures_beside(name, titles, mine, theirs):
    """The lines that show each scene, by its title, of the run of a learner's copy, mine,
    beside the solution's, theirs, with every difference in shape; then how mine ended."""
    lines = []
    for heading in titles:
        (yours, left), (solution, right) = (picture_of(model, heading) for model in (mine, theirs))
        lines += ["", f"==> {heading}", ""]
        lines += side_by_side(["your copy:", ""] + left, ["the solution:", ""] + right)
        if yours and solution:
            found = differences(yours, solution)
            lines += ["", "Your stacks here match the solution's in shape." if not found else
                      "Your stacks here differ from the solution's:"]
            lines += [f"  - {sentence}" for sentence in found]
    lines += ["", f"A picture is no verdict: stacks that match may still be wrong, and only the"
              f" tests say: scripts/exercise.py check {name}."]
    return lines + ending_of(name, mine)


def picture_of(model, heading):
    """The scene of a run that has the heading, and its picture's lines; or None, and why."""
    scene = next((scene for scene in model["scenes"] if scene["title"] == heading), None)
    if scene is None:
        why = {"crashed": "it crashed first", "hung": "it hung first"}.get(model["ended"]["how"])
        return None, [f"not reached: {why}" if why else "not reached"]
    return scene, text_picture.text(scene, scene["where"]).splitlines()


def ending_of(name, mine):
    """The lines that say how a learner's run ended, where it did not end as the solution's."""
    ended = mine["ended"]
    if ended["how"] == "crashed":
        return ["", f"==> Your copy crashed: {ended['detail']}."]
    if ended["how"] == "hung":
        return ["", f"==> Your copy hung: {ended['detail']}. scripts/exercise.py check {name}"
                " names the test that does not end."]
    if ended["how"] in ("lost", "refused", "limit"):
        return ["", f"==> The run of your copy was cut short: {ended['detail']}"]
    if mine["not reached"]:
        return ["", f"==> Your copy did not reach: {'; '.join(mine['not reached'])}."
                f" scripts/exercise.py check {name} says what its tests find."]
    return []


def side_by_side(left, right):
    """Two columns of lines, their "heap" lines level, where the terminal is wide enough for
    both, else the left column above the right."""
    width = max(len(line) for line in left) + 4
    if width + max(len(line) for line in right) > shutil.get_terminal_size().columns:
        return left + [""] + right
    if "heap" in left and "heap" in right:
        lower = max(left.index("heap"), right.index("heap"))
        left, right = (column[:column.index("heap")] + [""] * (lower - column.index("heap")) +
                       column[column.index("heap"):] for column in (left, right))
    return [(a.ljust(width) + b).rstrip()
            for a, b in itertools.zip_longest(left, right, fillvalue="")]
