"""A learner's scene beside the solution's: compared by shape, every difference a sentence."""

import pytest

from lessons.compare import differences


def stack(variable, top, block, capacity="5", state="live"):
    return {"variable": variable, "state": state, "members": [
        {"name": "max_size", "kind": "value", "value": capacity},
        {"name": "m_top", "kind": "value", "value": top},
        {"name": "m_storage", "kind": "pointer", "value": block or "nullptr",
         **({"block": block} if block else {})}]}


def block(*values, freed=False, owners=("S1",), length=5):
    cells = [{"value": value} for value in values] + [{"value": "?"}] * (length - len(values))
    return {"type": "int", "length": length, "freed": freed, "cells": cells,
            "owners": list(owners)}


def scene(objects, heap):
    return {"objects": dict(objects), "heap": dict(heap)}


# After a copy assignment, in the solution: the target holds a new array with the source's
# elements, its old one released.
SOLUTION = scene({"S1": stack("target", "2", "H3"), "S2": stack("source", "2", "H2")},
                 {"H1": block("1", freed=True, owners=(), length=3),
                  "H2": block("1", "2", owners=("S2",)), "H3": block("1", "2")})


@pytest.mark.parametrize("mine, said", [
    # The same shape, its blocks met in another order: a right answer written another way.
    (scene({"S1": stack("target", "2", "H2"), "S2": stack("source", "2", "H3")},
           {"H1": block("1", freed=True, owners=(), length=3),
            "H2": block("1", "2"), "H3": block("1", "2", owners=("S2",))}), []),
    # A member-wise copy: both share the source's array, and the old one has no owner.
    (scene({"S1": stack("target", "2", "H2"), "S2": stack("source", "2", "H2")},
           {"H1": block("1", owners=(), length=3), "H2": block("1", "2", owners=("S1", "S2"))}),
     ["`source` and `target` share one array, where in the solution each owns its own",
      "0 arrays are released, where the solution has 1",
      "1 array is still allocated with no owner, where the solution has 0"]),
    # Elements copied short, and a count that says so.
    (scene({"S1": stack("target", "1", "H3"), "S2": stack("source", "2", "H2")},
           {"H1": block("1", freed=True, owners=(), length=3),
            "H2": block("1", "2", owners=("S2",)), "H3": block("1")}),
     ["`target.m_top` is 1, where the solution's is 2",
      "`target` holds 1, where the solution's holds 1, 2"]),
    # The target keeps its old array: its capacity and its array's length differ.
    (scene({"S1": stack("target", "2", "H1", capacity="3"), "S2": stack("source", "2", "H2")},
           {"H1": block("1", "2", length=3), "H2": block("1", "2", owners=("S2",))}),
     ["`target.max_size` is 3, where the solution's is 5",
      "`target`'s array holds 3 ints, where the solution's holds 5 ints",
      "0 arrays are released, where the solution has 1"]),
    # A stack left with no array, and one destroyed early.
    (scene({"S1": stack("target", "2", None),
            "S2": stack("source", "2", "H2", state="destroyed")},
           {"H2": block("1", "2", owners=())}),
     ["`target` points to no array, where the solution's owns 5 ints",
      "`source` is destroyed, where the solution's is live",
      "1 array is allocated, where the solution has 2",
      "0 arrays are released, where the solution has 1",
      "1 array is still allocated with no owner, where the solution has 0"]),
    # A stack missing, and elements that differ.
    (scene({"S1": stack("target", "2", "H3")}, {"H3": block("2", "1")}),
     ["`source` is not there, where the solution has it",
      "`target` holds 2, 1, where the solution's holds 1, 2",
      "1 array is allocated, where the solution has 2",
      "0 arrays are released, where the solution has 1"]),
])
def test_every_difference_in_shape_is_said(mine, said):
    assert differences(mine, SOLUTION) == said
