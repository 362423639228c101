"""The committed pages of steps, in a real browser: headless Chromium, with the network off."""

import json
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = ROOT / "docs" / "steps"


def keys(driver, *pressed):
    from selenium.webdriver.common.by import By
    driver.find_element(By.TAG_NAME, "body").send_keys(*pressed)


def text_of(driver, element_id):
    from selenium.webdriver.common.by import By
    return driver.find_element(By.ID, element_id).get_attribute("textContent")


def opened(driver, name):
    """The page of that name, opened from disk, with its trace as the page holds it."""
    path = PAGES / f"{name}.html"
    driver.get(path.as_uri())
    return json.loads(driver.execute_script("return document.getElementById('trace').textContent"))


def errors(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


@pytest.mark.parametrize("name", ["stackdemo", "shallow-copy"])
def test_a_page_loads_from_disk_offline_and_logs_no_error(browser, name):
    opened(browser, name)
    assert errors(browser) == []
    assert text_of(browser, "counter").startswith("step 1 of ")


def test_the_arrow_keys_step_and_home_and_end_jump(browser):
    from selenium.webdriver.common.keys import Keys
    count = len(opened(browser, "stackdemo")["steps"])
    keys(browser, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
    assert text_of(browser, "counter") == f"step 3 of {count}"
    keys(browser, Keys.ARROW_LEFT)
    assert text_of(browser, "counter") == f"step 2 of {count}"
    keys(browser, Keys.END)
    assert text_of(browser, "counter") == f"step {count} of {count}"
    keys(browser, Keys.ARROW_RIGHT)
    assert text_of(browser, "counter") == f"step {count} of {count}", "past the last step"
    keys(browser, Keys.HOME)
    assert text_of(browser, "counter") == f"step 1 of {count}"


def step_where(trace, wanted):
    """The number of the first step whose events or error hold wanted."""
    for number, step in enumerate(trace["steps"], 1):
        if any(wanted in event for event in step["events"]) or wanted in (step["error"] or ""):
            return number
    raise AssertionError(f"no step says {wanted!r}")


def test_the_double_free_shows_memchecks_error_after_the_two_owners(browser):
    from selenium.webdriver.common.keys import Keys
    trace = opened(browser, "shallow-copy")
    owners = step_where(trace, "H1 has two owners: S1 and S2")
    freed_twice = step_where(trace, "Invalid free()")
    assert owners < freed_twice
    keys(browser, *[Keys.ARROW_RIGHT] * (owners - 1))
    assert "H1 has two owners: S1 and S2" in text_of(browser, "happened")
    assert "H1 has two owners: S1 and S2" in text_of(browser, "text-picture")
    keys(browser, *[Keys.ARROW_RIGHT] * (freed_twice - owners))
    assert "Invalid free() / delete / delete[] / realloc()" in text_of(browser, "error")
    assert "freed at step" in text_of(browser, "text-picture")
    keys(browser, Keys.END)
    assert "the program exits" in text_of(browser, "happened"), "the run goes on past the error"


def test_predict_mode_hides_the_memory_until_it_is_asked_for(browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    opened(browser, "stackdemo")
    drawing = browser.find_element(By.ID, "drawing")
    browser.find_element(By.ID, "predict").click()
    keys(browser, Keys.ARROW_RIGHT)
    assert not drawing.is_displayed()
    browser.find_element(By.ID, "reveal").click()
    assert drawing.is_displayed()
    keys(browser, Keys.ARROW_RIGHT)
    assert not drawing.is_displayed(), "each step hides its memory again"
    browser.find_element(By.ID, "predict").click()
    assert drawing.is_displayed()


@pytest.mark.parametrize("name", ["stackdemo", "shallow-copy"])
def test_every_step_has_its_text_picture(browser, name):
    trace = opened(browser, name)
    pictures = browser.execute_script(
        "const out = []; for (let i = 0; i < steps.length; ++i) { show(i);"
        " out.push(document.getElementById('text-picture').textContent); } return out;")
    assert len(pictures) == len(trace["steps"])
    for number, picture in enumerate(pictures, 1):
        assert picture.startswith(f"step {number} of {len(pictures)}")
        assert "stack" in picture and "heap" in picture
