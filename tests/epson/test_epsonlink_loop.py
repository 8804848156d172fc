"""Epsonlink under a running control loop: publishes the controller's joint angles, never stops the loop."""

import time

import pytest

loopkeeper = pytest.importorskip("vorenta.calvix.loopkeeper")

from epson_testing import HANG_GUARD, Background  # noqa: E402
from fake_controller import DEFAULT_STATE, Silence  # noqa: E402

from vorenta.calvix.communication_interfaces.epsonlink import Epsonlink  # noqa: E402
from vorenta.calvix.controllers.jointfollow import Jointfollow  # noqa: E402
from vorenta.calvix.robostate import SharedRobostate  # noqa: E402

STATE = '$Execute,"Print'
JOINTS = list(DEFAULT_STATE[:6])


@pytest.fixture
def fake(fake_in_child):
    """The Python threads here must not compete with the controller for the interpreter lock."""
    return fake_in_child


@pytest.fixture
def shared():
    return SharedRobostate(6)


@pytest.fixture
def loop(connected, shared):
    """A running loop that reads the connected client through an Epsonlink."""
    keeper = loopkeeper.Loopkeeper(100.0)
    keeper.set_communication_interface(Epsonlink(connected))
    keeper.set_shared_state(shared)
    keeper.start_loop()
    wait_until(lambda: joints(shared) == JOINTS)
    yield keeper
    keeper.stop_loop()


def joints(shared):
    return shared.get().joint_positions.tolist()


def wait_until(condition):
    give_up = time.monotonic() + HANG_GUARD
    while not condition():
        assert time.monotonic() < give_up, "condition never held"
        time.sleep(0.01)


def assert_loop_goes_on(loop, shared, expected):
    """New ticks keep publishing `expected`, and the loop stops cleanly."""
    last_tick = shared.get().timestamp
    wait_until(lambda: shared.get().timestamp > last_tick)
    assert joints(shared) == expected
    assert loop.is_running and loop.last_error == ""
    Background(loop.stop_loop).join()
    assert not loop.is_running and loop.last_error == ""


def test_publishes_the_controller_joint_angles(loop, shared, fake, connected):
    fake.set_state([7.5] * 6 + [0.0] * 6)
    wait_until(lambda: joints(shared) == [7.5] * 6)
    loop.stop_loop()
    assert loop.last_error == ""
    # Stopping shuts the interface down, which leaves the client connected.
    assert connected.is_connected() and connected.is_logged_in()


def test_refuses_to_pair_with_a_controller(connected):
    keeper = loopkeeper.Loopkeeper(100.0)
    keeper.set_communication_interface(Epsonlink(connected))
    with pytest.raises(ValueError):
        keeper.set_controller(Jointfollow(100.0))


def test_silent_controller_keeps_the_last_good_state(loop, shared, fake, connected):
    fake.script(STATE, Silence())
    fake.set_state([1.0] * 12)
    wait_until(lambda: not connected.is_connected())
    assert_loop_goes_on(loop, shared, JOINTS)


def test_loop_stops_while_a_state_query_goes_unanswered(loop, shared, fake):
    fake.hold(STATE).wait_started()
    Background(loop.stop_loop).join()
    assert not loop.is_running and loop.last_error == ""
    assert joints(shared) == JOINTS


def test_motion_in_progress_keeps_the_last_good_state(loop, shared, fake, connected):
    held = fake.hold('$Execute,"Go')
    motion = Background(connected.go, "P1", False, False, None, None, None, False)
    held.wait_started()
    fake.set_state([5.0] * 12)
    last_tick = shared.get().timestamp
    wait_until(lambda: shared.get().timestamp > last_tick)
    assert joints(shared) == JOINTS

    held.release()
    assert motion.join().error is None
    wait_until(lambda: joints(shared) == [5.0] * 6)
    assert_loop_goes_on(loop, shared, [5.0] * 6)


def test_vanished_controller_keeps_the_last_good_state(loop, shared, fake):
    fake.stop()
    assert_loop_goes_on(loop, shared, JOINTS)
