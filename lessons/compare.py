"""A learner's memory beside the solution's, at the same scene: whether they match, and where
they first differ. Pure: it reads two models of lessons.memory, or of the pictures, and runs
nothing.

Names are compared as they are: S1, S2, ... and H1, H2, ... are given in the order a run meets
them, so two runs that do the same things give the same names.
"""


def members_of(model):
    """An object's members as (name, value) pairs, from either model: the steps' list of
    members, or the pictures' three members by name."""
    if "members" in model:
        return [(member["name"], member["value"]) for member in model["members"]]
    return [(name, model[name]) for name in ("max_size", "m_top", "m_storage") if name in model]


def first_difference(mine, solution):
    """The first difference between the learner's scene and the solution's, in words, such as
    "S2.m_storage: H1, where the solution's is H2"; None where they match. Objects are compared
    first, in the solution's order, member by member; then the blocks, cell by cell."""
    for name, theirs in solution.get("objects", {}).items():
        ours = mine.get("objects", {}).get(name)
        if ours is None:
            return f"{name} is missing, where the solution has {name} {theirs['variable']}"
        if ours.get("state", "live") != theirs.get("state", "live"):
            return f"{name} is {ours.get('state', 'live')}, where the solution's is " \
                f"{theirs.get('state', 'live')}"
        found = dict(members_of(ours))
        for member, value in members_of(theirs):
            if member in found and found[member] != value:
                return f"{name}.{member}: {found[member]}, where the solution's is {value}"
    for name in mine.get("objects", {}):
        if name not in solution.get("objects", {}):
            return f"{name} is there, where the solution has no {name}"
    return block_difference(mine.get("heap", {}), solution.get("heap", {}))


def block_difference(mine, solution):
    """The first difference between two heaps, in words, or None."""
    for name, theirs in solution.items():
        ours = mine.get(name)
        if ours is None:
            return f"{name} is missing, where the solution has {name} {block_words(theirs)}"
        if (ours["length"], ours["freed"]) != (theirs["length"], theirs["freed"]):
            return f"{name} is {block_words(ours)}, where the solution's is {block_words(theirs)}"
        for index, (cell, wanted) in enumerate(zip(ours["cells"], theirs["cells"])):
            if cell["value"] != wanted["value"]:
                return f"{name}[{index}]: {cell['value']}, where the solution's is " \
                    f"{wanted['value']}"
    for name, ours in mine.items():
        if name not in solution:
            return f"{name} {block_words(ours)} is there, where the solution has no {name}"
    return None


def block_words(block):
    return f"{block['type']}[{block['length']}]" + (", freed" if block["freed"] else "")


def verdict(mine, solution):
    """What draw says at a scene: "matches", or "differs: " and the first difference."""
    difference = first_difference(mine, solution)
    return "matches" if difference is None else f"differs: {difference}"
