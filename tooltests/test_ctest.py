"""Tests of one test run by itself as CTest would run it: its environment and its verdict from
its properties, and how it ended, a deadline, a signal, or a process that it left running."""

import os

import pytest

from lessons import ctest
from lessons.project import CouldNotTry


def test_the_environment_is_changed_as_the_properties_say():
    test = ctest.Test("a", ["true"], {
        "ENVIRONMENT": ["PLAIN=1", "GONE=x"],
        "ENVIRONMENT_MODIFICATION": ["ASAN_OPTIONS=string_append::detect_leaks=1",
                                     "FIRST=string_prepend:a:", "GONE=unset:", "NEW=set:2"]})
    env = ctest.environment_of(test, {"ASAN_OPTIONS": "log_path=x", "FIRST": "b"})
    assert env == {"ASAN_OPTIONS": "log_path=x:detect_leaks=1", "FIRST": "a:b", "PLAIN": "1",
                   "NEW": "2"}
    with pytest.raises(CouldNotTry, match="cmake_list_append of PATH is not one that this"):
        ctest.environment_of(ctest.Test("a", ["true"], {
            "ENVIRONMENT_MODIFICATION": ["PATH=cmake_list_append:x"]}), {})


@pytest.mark.parametrize("script, properties, failed, skipped", [
    ("exit 0", {}, False, False),
    ("exit 3", {}, True, False),
    ("echo ok", {"PASS_REGULAR_EXPRESSION": ["^ok"]}, False, False),
    ("echo no", {"PASS_REGULAR_EXPRESSION": ["^ok"]}, True, False),
    ("echo oops", {"FAIL_REGULAR_EXPRESSION": ["oops"]}, True, False),
    ("echo '1 skipped in 0.1s'", {"SKIP_REGULAR_EXPRESSION": ["[0-9]+ skipped in "]}, False,
     True),
    ("exit 4", {"SKIP_RETURN_CODE": 4}, False, True),
    ("exit 1", {"WILL_FAIL": True}, False, False),
], ids=["passes", "fails", "passes-by-regex", "fails-by-regex", "fails-by-fail-regex",
        "skips-by-regex", "skips-by-code", "will-fail"])
def test_the_verdict_is_the_properties(tmp_path, script, properties, failed, skipped):
    outcome = ctest.run(ctest.Test("a", ["sh", "-c", script], properties), dict(os.environ),
                        tmp_path / "output.txt")
    assert (outcome.failed, outcome.skipped, outcome.ending) == (failed, skipped, "")


@pytest.mark.parametrize("script, ending, left", [
    ("sleep 30", "timed out after 1 s", 0),
    ("kill -ABRT $$", "ended by SIGABRT", 0),
    # A child in a session of its own outlives the test, and is ended with it.
    ("setsid sleep 30 & exit 0", "", 1),
], ids=["deadline", "signal", "leaves-a-process"])
def test_how_a_test_ended_is_told(tmp_path, script, ending, left):
    outcome = ctest.run(ctest.Test("a", ["sh", "-c", script], {"TIMEOUT": 1.0}),
                        dict(os.environ), tmp_path / "output.txt")
    assert (outcome.failed, outcome.ending, len(outcome.left)) == (True, ending, left)
    assert all("sleep 30" in line for line in outcome.left)
