"""A headless Chromium, driven by Selenium, for the pages of steps: its tests and its measure.
It has a profile of its own and, once started, no network: a page must work from disk."""

import contextlib
import importlib.util
import os
import shutil
import tempfile


def missing():
    """Why no browser can be driven here, in one line, or None."""
    if importlib.util.find_spec("selenium") is None:
        return "Selenium is missing: scripts/deps.sh debug installs python3-selenium"
    for tool in ("chromium", "chromedriver"):
        if shutil.which(tool) is None:
            return f"{tool} is missing: scripts/deps.sh debug installs chromium and chromium-driver"
    return None


@contextlib.contextmanager
def chromium():
    """A headless Chromium's Selenium driver, with the network off, for the block."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    with tempfile.TemporaryDirectory(prefix="steps-chromium-") as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={profile}", "--window-size=1400,1000"):
            options.add_argument(flag)
        # Chromium's sandbox cannot start as root; as any other user it stays on.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        try:
            driver.set_network_conditions(offline=True, latency=0, throughput=0)
            yield driver
        finally:
            driver.quit()
