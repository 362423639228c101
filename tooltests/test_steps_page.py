"""The page of steps: its words and its text picture, in plain Python, and pages in a real
browser, headless Chromium with the network off: pages of small made-up traces, hostile,
clean, with an error or with a huge output, and pages of the committed traces, made again."""

import html
from pathlib import Path

import pytest

from lessons import page, text_picture, words
from lessons.page import bounds

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    By = Keys = None  # the browser fixture skips each test that needs them, and says why

ROOT = Path(__file__).resolve().parent.parent
PAGES = ROOT / "docs" / "steps"
HOSTILE = '<!--<script>window.ran = 1</script><img src=x onerror="window.ran = 1">'


def member(name, value, block=None):
    return {"name": name, "type": "int", "kind": "pointer" if block else "value",
            "value": value, **({"block": block} if block else {})}


def stack(variable, top, block="H1", state="live", frame="main"):
    return {"variable": variable, "frame": frame, "type": "lifo", "state": state, "notes": [],
            "members": [member("max_size", "5"), member("m_top", top),
                        member("m_storage", block or "nullptr", block)]}


def block(values, owners=("S1",), freed_at=None):
    freed, state = freed_at is not None, "written" if freed_at is None else "kept"
    cells = [{"value": value, "state": state, "memcheck": "defined"} for value in values] + [
        {"value": "?", "state": "unset", "memcheck": "undefined"}] * (5 - len(values))
    return {"type": "int", "length": 5, "bytes": 20, "freed": freed, "owners": list(owners),
            "cells": cells, "notes": [],
            **({"freed at": {"step": freed_at, "file": "src/stackdemo.cpp", "line": 21}}
               if freed else {})}


def memory(objects, heap, frames=None):
    frames = [{"function": "main", "line": 10, "objects": list(objects), "references": {},
               "pointers": []}] if frames is None else frames
    return {"frames": frames, "objects": objects, "heap": heap, "elsewhere": {}}


# A push half done: 5 written at H1[4], the count still 4, so 5 is above it, not yet counted.
MID_PUSH = memory({"S1": stack("stack", "4")}, {"H1": block(["1", "2", "3", "4", "5"])})
MID_PUSH_PICTURE = """\
after the fifth write

stack
  main
    S1 stack : lifo
      max_size  = 5
      m_top     = 4 *
      m_storage = H1

heap
  H1 : int[5]
      [0]    [1]    [2]    [3]    [4]
    |  1   |  2   |  3   |  4   | (5)* |
                                    ^ m_top of S1

(v)  above the count: written, and at or above the count of every stack that points here
*    changed since the step before"""

# Two stacks that share one array, the first destroyed and the array freed, and a class with
# a member named members, which is read from the list like any other.
SHARED = memory({"S1": dict(stack("filled", "2", state="destroyed"),
                            members=[member("members", "7"), member("m_top", "2"),
                                     member("m_storage", "H1", "H1")]),
                 "S2": stack("copy", "0")},
                {"H1": block(["1", "2"], owners=("S2",), freed_at=4),
                 "H2": block([], owners=("S2", "S3"))},
                frames=[{"function": "main", "line": 22, "objects": ["S1", "S2"],
                         "references": {}, "pointers": [
                             {"name": "p", "type": "int *", "value": "H2[1]", "block": "H2"}]},
                        {"function": "lifo::~lifo", "line": 21, "objects": [],
                         "references": {"other": "S2"}, "pointers": [], "this": "S1"}])
SHARED_PICTURE = """\
stack
  main
    S1 filled : lifo, destroyed
      members   = 7
      m_top     = 2
      m_storage = H1
    S2 copy : lifo
      max_size  = 5
      m_top     = 0
      m_storage = H1
    p : int * = H2[1]
  lifo::~lifo
    other = S2 (a reference)
    this = S1

heap
  H1 : int[5], freed at step 4
     [0]   [1]   [2]   [3]   [4]
    | {1} | {2} |  ?  |  ?  |  ?  |
       ^ m_top of S2
    H1 is freed, and S2 still points to it
  H2 : int[5]
    [0] [1] [2] [3] [4]
    | ? | ? | ? | ? | ? |
      ^ m_top of S2
    H2 has two owners: S2 and S3

?    never written: Memcheck holds its bytes undefined
{v}  freed: the value it held when the block was last seen live"""


@pytest.mark.parametrize("shown, heading, changed, picture", [
    (MID_PUSH, "after the fifth write", ["S1.m_top", "H1[4]"], MID_PUSH_PICTURE),
    (SHARED, "", (), SHARED_PICTURE),
    (memory({}, {}, frames=[]), "the end", (),
     "the end\n\nstack\n  (no frame of the program's own)\n\nheap\n  (nothing on the heap)"),
], ids=["mid-push", "shared-and-freed", "empty"])
def test_the_text_picture_of_a_memory(shown, heading, changed, picture):
    assert text_picture.text(shown, heading, changed) == picture


FREE_TWICE = {"kind": "InvalidFree", "what": "Invalid free() / delete / delete[] / realloc()",
              "block": "H1", "stack": [
                  {"function": "operator delete[](void*)", "file": None, "line": None,
                   "own": False},
                  {"function": "lifo::~lifo()", "file": "src/stackdemo.cpp", "line": 21,
                   "own": True},
                  {"function": "main", "file": "src/stackdemo.cpp", "line": 30, "own": True}],
              "aux": [{"what": "Address H1[0] is 0 bytes inside a block of size 20 free'd",
                       "stack": [{"function": "operator delete[](void*)", "file": None,
                                  "line": None, "own": False},
                                 {"function": "lifo::~lifo()", "file": "src/stackdemo.cpp",
                                  "line": 21, "own": True}]}]}


@pytest.mark.parametrize("event, said", [
    ({"kind": "made", "object": "S1", "member": "lifo(std::size_t)"},
     "S1 is made: lifo(std::size_t)"),
    ({"kind": "copied", "object": "S2", "from": "S1", "member": "lifo(const lifo&)"},
     "S2 is made, a copy of S1: lifo(const lifo&)"),
    ({"kind": "copied", "object": "S2", "from": None, "member": "lifo(const lifo&)"},
     "S2 is made, a copy: lifo(const lifo&)"),
    ({"kind": "moved", "object": "S2", "from": "S1", "member": "lifo(lifo&&)"},
     "S2 is made from S1, by a move: lifo(lifo&&)"),
    ({"kind": "assigned", "object": "S1", "from": "S2", "how": "copy",
      "member": "operator=(const lifo&)"}, "S1 = S2: operator=(const lifo&)"),
    ({"kind": "assigned", "object": "S1", "from": "S2", "how": "move",
      "member": "operator=(lifo&&)"}, "S1 = std::move(S2): operator=(lifo&&)"),
    ({"kind": "assigned", "object": "S1", "from": None, "how": "",
      "member": "operator=(int)"}, "S1 is assigned: operator=(int)"),
    ({"kind": "move-ended", "object": "S2", "from": "S1"}, "S1 was moved from, into S2"),
    ({"kind": "made-silently", "object": "S2", "like": "S1"},
     "S2 is made, a copy of S1, member by member, by the compiler's own copy constructor,"
     " which has no line to step into"),
    ({"kind": "made-silently", "object": "S2", "like": None},
     "S2 is made, by code of the compiler's own, which has no line to step into"),
    ({"kind": "destroyed", "object": "S1", "member": "~lifo()"}, "S1 is destroyed: ~lifo()"),
    ({"kind": "allocated", "block": "H2", "type": "int", "length": 5},
     "H2 is allocated: int[5]"),
    ({"kind": "released", "block": "H1"}, "H1 is released"),
    ({"kind": "released-again", "block": "H1"}, "H1 is released again: a double free"),
    ({"kind": "shared", "block": "H1", "owners": ["S1", "S2"]}, "H1 has two owners: S1 and S2"),
    ({"kind": "shared", "block": "H1", "owners": ["S1", "S2", "S3"]},
     "H1 has three owners: S1, S2 and S3"),
    ({"kind": "ownerless", "block": "H1"},
     "H1 has no owner left, and is still allocated: nothing can release it now"),
    ({"kind": "signal", "signal": "SIGSEGV"}, "the program receives SIGSEGV"),
    ({"kind": "exited", "status": 0}, "the program exits with status 0"),
    ({"kind": "ended", "signal": "SIGSEGV"}, "the program is ended by SIGSEGV"),
])
def test_each_event_is_one_sentence(event, said):
    assert words.sentence(event) == said


def test_an_errors_words_are_cut_to_the_programs_own_frames_the_whole_a_click_away():
    code = {("src/stackdemo.cpp", 21): "delete[] m_storage;"}
    lines = words.error_lines(FREE_TWICE, code=lambda file, line: code.get((file, line), ""))
    assert lines == ["Invalid free() / delete / delete[] / realloc()",
                     "  at lifo::~lifo() src/stackdemo.cpp:21", "      delete[] m_storage;",
                     "  by main src/stackdemo.cpp:30",
                     "Address H1[0] is 0 bytes inside a block of size 20 free'd",
                     "  at lifo::~lifo() src/stackdemo.cpp:21", "      delete[] m_storage;"]
    whole = words.error_lines(FREE_TWICE, whole=True)
    assert whole[1:3] == ["  at operator delete[](void*)",
                          "  by lifo::~lifo() src/stackdemo.cpp:21"]
    assert words.raising(FREE_TWICE)["line"] == 21


SOURCE = "\n".join(f"// line {number}" for number in range(1, 21)) + \
    "\n    delete[] m_storage;\n}\n" + "\n".join(f"// line {n}" for n in range(23, 41)) + "\n"


def step(line, events=(), shown=MID_PUSH, output="", errors=(), changed=(), function="main"):
    return {"file": "src/stackdemo.cpp", "line": line, "function": function,
            "frames": [{"function": "main", "file": "src/stackdemo.cpp", "line": line}]
            if function else [], "events": list(events), "memory": shown, "output": output,
            "errors": list(errors), "changed": list(changed)}


def run(errors=(), outputs=("", "1\n", "", "", ""), summary="0 errors from 0 contexts"):
    """A run of five steps, made up: a stack made, a push, its destructor, its array freed, and
    its exit; errors at the fourth step."""
    freed = memory({"S1": stack("stack", "1", state="destroyed")},
                   {"H1": block(["1"], owners=(), freed_at=4)})
    steps = [step(10, [{"kind": "made", "object": "S1", "member": "lifo(std::size_t)"},
                       {"kind": "allocated", "block": "H1", "type": "int", "length": 5}]),
             step(11, changed=["S1.m_top"]),
             step(20, [{"kind": "destroyed", "object": "S1", "member": "~lifo()"}],
                  function="lifo::~lifo"),
             step(22, [{"kind": "released", "block": "H1"}], freed, errors=errors,
                  changed=["H1"], function="lifo::~lifo"),
             step(22, [{"kind": "exited", "status": 0}], memory({}, freed["heap"], []),
                  function=None)]
    for each, output in zip(steps, outputs):
        each["output"] = output
    return {"title": "a made-up run", "notes": [], "steps": steps,
            "ended": {"how": "exited", "detail": "", "status": 0, "summary": summary}}


@pytest.fixture
def sources(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "stackdemo.cpp").write_text(SOURCE, encoding="utf-8")
    return tmp_path / "src"


@pytest.mark.parametrize("trace, opened", [
    (run(), 0),
    (run(errors=[FREE_TWICE]), 3),
    (run(outputs=("", "tests/a.cpp:12: Failure\n", "", "", "")), 1),
    (run(outputs=("", "[ RUN      ] A.B\n", "[  FAILED  ] A.B\n", "", "")), 2),
    (run(outputs=("", "tests/a.cpp:1", "2: Failure\n", "", "")), 2),
    (run(errors=[FREE_TWICE], outputs=("", "tests/a.cpp:12: Failure\n", "", "", "")), 3),
])
def test_a_page_opens_at_the_first_error_else_at_a_failure_else_at_the_start(trace, opened):
    assert page.shown_data(trace, {}, trace["steps"], 100, 100)["open"] == opened


@pytest.mark.parametrize("outputs, most, kept", [
    (["ab", "cd"], 4, ["ab", "cd"]),
    (["abcdef", "gh"], 4, ["ab\n[4 characters of the output are cut here: the page keeps its"
                           " first 2 and its last 2]\n", "gh"]),
    (["a", "bcdefg", "h"], 4, ["a", "b\n[4 characters of the output are cut here: the page"
                               " keeps its first 2 and its last 2]\ng", "h"]),
])
def test_the_output_kept_is_its_start_and_its_end_and_a_line_where_it_is_cut(outputs, most, kept):
    assert bounds.kept_output(outputs, most)[0] == kept


def test_a_page_holds_its_trace_and_is_written_whole_or_not_at_all(sources, tmp_path, monkeypatch):
    trace = run(errors=[FREE_TWICE])
    path = made(trace, tmp_path, sources)
    assert page.trace_of_page(path)["steps"] == trace["steps"]
    before = path.read_text(encoding="utf-8")
    monkeypatch.setattr(page, "filled", None)  # a page that cannot be made: calling None fails
    with pytest.raises(TypeError):
        page.write_page(run(), path, sources)
    assert path.read_text(encoding="utf-8") == before
    assert sorted(each.name for each in tmp_path.iterdir()) == ["page.html", "src"]


def made(trace, folder, sources):
    page.write_page(trace, folder / "page.html", sources)
    return folder / "page.html"


@pytest.fixture
def hostile(sources, tmp_path):
    """The page of a run with markup that would end the page's script, or run one, in what the
    program wrote, in its source, in a member's value, in an error's words and in its title."""
    (sources / "stackdemo.cpp").write_text(SOURCE + f"// {HOSTILE}\n", encoding="utf-8")
    trace = run(errors=[dict(FREE_TWICE, what=HOSTILE)])
    trace["title"] = HOSTILE
    trace["steps"][1]["output"] = HOSTILE + "\u2028\u2029&\n"
    trace["steps"][0]["memory"] = memory(
        {"S1": dict(stack("stack", "0"), members=[member("m_top", HOSTILE)])},
        {"H1": block([HOSTILE])})
    return made(trace, tmp_path, sources)


def test_a_pages_data_holds_no_markup_and_no_line_separator(hostile):
    text = hostile.read_text(encoding="utf-8")
    data = text.split('<script type="application/json" id="trace">')[1].split("</script>")[0]
    assert not set(data) & set("<>&\u2028\u2029")
    assert text.count("<script") == 2 and text.count(html.escape(HOSTILE)) == 2, "the title"


def opened(driver, path):
    driver.get(path.as_uri())
    return driver.execute_script("return JSON.parse(document.getElementById('trace').textContent)")


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).get_attribute("textContent")


def shown(driver, element_id):
    return driver.find_element(By.ID, element_id).is_displayed()


def severe(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def every_step(driver):
    """Each step shown in turn: its counter, its text picture and whether its error box shows."""
    return driver.execute_script(
        "return steps.map((_, i) => { show(i); return [$('counter').textContent,"
        " $('text-picture').textContent, !$('error').hidden]; });")


def test_a_hostile_run_renders_every_step_and_runs_no_script(browser, hostile):
    opened(browser, hostile)
    assert severe(browser) == []
    assert HOSTILE in text_of(browser, "source") and HOSTILE in text_of(browser, "error")
    seen = every_step(browser)
    assert [counter for counter, _, _ in seen] == [f"step {n} of 5" for n in range(1, 6)]
    assert HOSTILE in seen[0][1], "the member's value is shown as text"
    assert HOSTILE in text_of(browser, "output") and HOSTILE in text_of(browser, "title")
    assert browser.execute_script("return window.ran") is None
    assert len(browser.find_elements(By.TAG_NAME, "script")) == 2
    assert browser.find_elements(By.TAG_NAME, "img") == []


def test_a_clean_run_shows_no_error_box_and_its_summary_as_a_note(browser, sources, tmp_path):
    opened(browser, made(run(), tmp_path, sources))
    assert text_of(browser, "counter") == "step 1 of 5"
    assert not any(error for _, _, error in every_step(browser))
    assert shown(browser, "summary")
    assert text_of(browser, "summary") == "Memcheck at the exit: 0 errors from 0 contexts"
    assert text_of(browser, "ended") == "The run exited with status 0."


def test_an_error_opens_the_page_at_it_and_marks_the_line_that_raised_it(
        browser, sources, tmp_path):
    opened(browser, made(run(errors=[FREE_TWICE]), tmp_path, sources))
    assert text_of(browser, "counter") == "step 4 of 5"
    raised = browser.find_elements(By.CSS_SELECTOR, "#source span.errored")
    assert [line.text.strip() for line in raised] == ["21      delete[] m_storage;"]
    assert [line.text.strip() for line in browser.find_elements(
        By.CSS_SELECTOR, "#source span.current")] == ["22  }"]
    box = browser.find_element(By.ID, "error")
    assert box.is_displayed()
    visible = box.find_element(By.TAG_NAME, "pre").text
    assert "at lifo::~lifo() src/stackdemo.cpp:21" in visible
    assert "operator delete[]" not in visible, "the stack is cut to the program's frames"
    details = box.find_element(By.TAG_NAME, "details")
    assert details.get_attribute("open") is None
    details.click()
    assert "at operator delete[](void*)" in details.text
    assert "H1 : int[5], freed at step 4" in text_of(browser, "text-picture")
    assert "H1 is released" in text_of(browser, "happened")


def test_a_huge_output_is_cut_and_the_page_stays_small(browser, sources, tmp_path):
    line = "x" * 99 + "\n"
    trace = run(outputs=("", line * 600_000, line * 400_000, "", "the end\n"))
    path = made(trace, tmp_path, sources)
    assert path.stat().st_size <= bounds.MOST
    opened(browser, path)
    assert "the output is cut" in text_of(browser, "notes")
    browser.find_element(By.TAG_NAME, "body").send_keys(Keys.END)
    assert text_of(browser, "output").endswith("the end\n")


def test_the_committed_pages_stay_within_a_megabyte():
    assert [path.name for path in PAGES.glob("*.html")
            if path.stat().st_size > page.COMMITTED_MOST] == []


@pytest.fixture(scope="module")
def remade(tmp_path_factory):
    """The committed pages of stackdemo and shallow-copy, made again from the traces that they
    hold by this page's code."""
    folder = tmp_path_factory.mktemp("remade")
    for name in ("stackdemo", "shallow-copy"):
        page.write_page(page.trace_of_page(PAGES / f"{name}.html"), folder / f"{name}.html",
                        [ROOT / "src"])
    return folder


def keys(driver, *pressed):
    driver.find_element(By.TAG_NAME, "body").send_keys(*pressed)


def test_the_arrow_keys_step_and_home_and_end_jump(browser, remade):
    count = len(opened(browser, remade / "stackdemo.html")["steps"])
    keys(browser, Keys.HOME, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
    assert text_of(browser, "counter") == f"step 3 of {count}"
    keys(browser, Keys.ARROW_LEFT)
    assert text_of(browser, "counter") == f"step 2 of {count}"
    keys(browser, Keys.END)
    assert text_of(browser, "counter") == f"step {count} of {count}"
    keys(browser, Keys.ARROW_RIGHT)
    assert text_of(browser, "counter") == f"step {count} of {count}", "past the last step"
    keys(browser, Keys.HOME)
    assert text_of(browser, "counter") == f"step 1 of {count}"


def step_where(data, wanted):
    """The number of the first step whose sentences or Memcheck's words hold wanted."""
    for number, each in enumerate(data["steps"], 1):
        errors = " ".join(" ".join(data["errors"][index]) for index in each["shownErrors"])
        if any(wanted in said for said in each["said"]) or wanted in errors:
            return number
    raise AssertionError(f"no step says {wanted!r}")


def test_the_double_free_shows_memchecks_error_after_the_two_owners(browser, remade):
    data = opened(browser, remade / "shallow-copy.html")
    owners = step_where(data, "H1 has two owners: S1 and S2")
    freed_twice = step_where(data, "Invalid free()")
    assert owners < freed_twice
    keys(browser, Keys.HOME, *[Keys.ARROW_RIGHT] * (owners - 1))
    assert "H1 has two owners: S1 and S2" in text_of(browser, "happened")
    assert "H1 has two owners: S1 and S2" in text_of(browser, "text-picture")
    keys(browser, *[Keys.ARROW_RIGHT] * (freed_twice - owners))
    assert "Invalid free() / delete / delete[] / realloc()" in text_of(browser, "error")
    assert "freed at step" in text_of(browser, "text-picture")
    keys(browser, Keys.END)
    assert "the program exits" in text_of(browser, "happened"), "the run goes on past the error"


def test_predict_mode_hides_the_memory_until_it_is_asked_for(browser, remade):
    opened(browser, remade / "stackdemo.html")
    browser.find_element(By.ID, "predict").click()
    keys(browser, Keys.HOME, Keys.ARROW_RIGHT)
    assert not shown(browser, "drawing")
    browser.find_element(By.ID, "reveal").click()
    assert shown(browser, "drawing")
    keys(browser, Keys.ARROW_RIGHT)
    assert not shown(browser, "drawing"), "each step hides its memory again"
    browser.find_element(By.ID, "predict").click()
    assert shown(browser, "drawing")


@pytest.mark.parametrize("name", ["stackdemo", "shallow-copy"])
def test_a_page_loads_offline_and_every_step_has_its_text_picture(browser, remade, name):
    data = opened(browser, remade / f"{name}.html")
    assert severe(browser) == []
    pictures = every_step(browser)
    assert len(pictures) == len(data["steps"])
    for number, (_, picture, _) in enumerate(pictures, 1):
        assert picture.startswith(f"step {number} of {len(pictures)}")
        assert "stack" in picture and "heap" in picture
