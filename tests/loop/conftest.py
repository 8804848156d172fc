import time

import numpy as np
import pytest

from vorenta.calvix.loopkeeper import Loopkeeper

# Generous bound on how long a condition may take to come true on a loaded machine; the tests
# never assert on timing, they only wait for states the loop must reach.
PATIENCE_S = 20.0


def _eventually(condition, what="condition"):
    deadline = time.monotonic() + PATIENCE_S
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"{what} never came true")
        time.sleep(0.001)


@pytest.fixture
def eventually():
    """Polls a condition until it holds; fails the test if it never does."""
    return _eventually


@pytest.fixture
def ticks_pass():
    """Waits until the loop has read a probe interface `count` more times."""

    def wait(link, count=5):
        start = link.reads
        _eventually(lambda: link.reads >= start + count, f"{count} more reads")

    return wait


@pytest.fixture
def ramp():
    """Waypoints from zeros to `goal` over `duration` seconds."""

    def waypoints(goal, duration):
        goal = np.asarray(goal, dtype=float)
        return [(np.zeros_like(goal), 0.0), (goal, duration)]

    return waypoints


@pytest.fixture
def make_loop():
    """Builds managers and stops every one of them at the end of the test."""
    loops = []

    def make(hz=500.0):
        loop = Loopkeeper(hz)
        loops.append(loop)
        return loop

    yield make
    for loop in loops:
        try:
            loop.stop_loop()
        except RuntimeError:
            pass
