"""A learner's test stepped, in Chromium: the page of a failing test opens at its first error,
and a clean run's page shows no error box at any step.

The failing test is one of deep-copy's, built by the debug preset against a copy of src/ whose
copy constructor is the compiler's own, as the shallow-copy fault leaves it, so that both stacks
release one array.
"""

import pytest

from lessons import pictures, steps, trials
from lessons.project import BUILD, FAULTS, ROOT

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    By = Keys = None  # the browser fixture skips each test that needs them, and says why

SCRATCH = BUILD / "tooltests" / "stepped"
pytestmark = pytest.mark.skipif(bool(pictures.missing()),
                                reason=f"{' and '.join(pictures.missing())} not found")


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).get_attribute("textContent")


def test_a_failing_test_stepped_opens_at_its_first_error(browser, tmp_path):
    tree = trials.Tree(SCRATCH / "shared-array", options=trials.exercise_options("deep-copy"))
    tree.sync([FAULTS / "shallow-copy.patch"])
    tree.configure(pictures.PRESET)
    errors, _ = tree.build(pictures.PRESET, targets=["deep-copy_test"])
    assert not errors, errors
    binary = tree.build_folder(pictures.PRESET) / "tests" / "deep-copy_test"
    test = "DeepCopyTest.EachStackAllocatesAndReleasesItsOwnArray"
    page = steps.exercise_page("deep-copy", tree.sources, binary, tmp_path, test)
    assert page.name == "deep-copy-DeepCopyTest-EachStackAllocatesAndReleasesItsOwnArray-steps.html"
    browser.get(page.as_uri())
    counter = text_of(browser, "counter")
    assert counter != "step 1 of " + counter.rpartition(" of ")[2], "it opens at its first error"
    box = browser.find_element(By.ID, "error")
    assert box.is_displayed()
    assert "Invalid free() / delete / delete[] / realloc()" in box.text
    assert "released again: a double free" in text_of(browser, "happened")
    # The line that raised it is the destructor's delete[], in the learner's own file, named by
    # its path from the project's root.
    raised = browser.find_elements(By.CSS_SELECTOR, "#source span.errored")
    assert [line.text.split(maxsplit=1)[1] for line in raised] == ["delete[] m_storage;"]
    assert str(tree.sources.relative_to(ROOT)) in text_of(browser, "place")


def test_a_clean_run_shows_no_error_box_at_any_step(browser):
    browser.get((steps.DOCS / "stackdemo.html").as_uri())
    count = int(text_of(browser, "counter").rpartition(" of ")[2])
    body = browser.find_element(By.TAG_NAME, "body")
    body.send_keys(Keys.HOME)
    for _ in range(count):
        assert not browser.find_element(By.ID, "error").is_displayed(), \
            text_of(browser, "counter")
        body.send_keys(Keys.ARROW_RIGHT)
    assert "Memcheck at the exit" in text_of(browser, "summary")
