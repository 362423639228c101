"""The first difference between a learner's scene and the solution's."""

import pytest

from lessons.compare import first_difference


def scene(storage="H2", top="3", freed=False, cells=("1", "2", "3")):
    return {"objects": {"S1": {"variable": "target", "state": "live", "members": [
                {"name": "m_top", "value": top}, {"name": "m_storage", "value": storage}]}},
            "heap": {"H2": {"type": "int", "length": len(cells), "freed": freed,
                            "cells": [{"value": value} for value in cells]}}}


@pytest.mark.parametrize("mine, said", [
    (scene(), None),
    (scene(storage="H1"), "S1.m_storage: H1, where the solution's is H2"),
    (scene(freed=True), "H2 is int[3], freed, where the solution's is int[3]"),
    (scene(cells=("1", "9", "3")), "H2[1]: 9, where the solution's is 2"),
    ({"objects": {}, "heap": {}}, "S1 is missing, where the solution has S1 target"),
])
def test_the_first_difference_is_named(mine, said):
    assert first_difference(mine, scene()) == said


def test_a_pictures_model_is_compared_by_its_members_by_name():
    mine = {"objects": {"S1": {"variable": "s", "max_size": "5", "m_top": "2",
                               "m_storage": "H1"}}, "heap": {}}
    solution = {"objects": {"S1": dict(mine["objects"]["S1"], m_top="3")}, "heap": {}}
    assert first_difference(mine, solution) == "S1.m_top: 2, where the solution's is 3"
