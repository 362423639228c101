"""Fixtures of the tools' tests: a headless Chromium for the pages of steps."""

import pytest

from lessons import browser as chromium


@pytest.fixture(scope="session")
def browser():
    """A headless Chromium, with a profile of its own and the network off."""
    reason = chromium.missing()
    if reason:
        pytest.skip(reason)
    with chromium.chromium() as driver:
        yield driver
