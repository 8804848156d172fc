"""Shared by every test folder: the child-interpreter runner (also importable as the plain module
`child_interpreter`) and the marker for tests that need an address-space ceiling."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from child_interpreter import SANITIZED, run_in_child  # noqa: E402


@pytest.fixture(name="run_in_child")
def run_in_child_fixture():
    return run_in_child


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "needs_address_limit: the test relies on an address-space ceiling, which a sanitized "
        "interpreter cannot live under; skipped by tools/run-sanitized-tests")


def pytest_collection_modifyitems(items):
    if not SANITIZED:
        return
    skip = pytest.mark.skip(reason="an address-space ceiling cannot hold a sanitized interpreter")
    for item in items:
        if item.get_closest_marker("needs_address_limit"):
            item.add_marker(skip)
