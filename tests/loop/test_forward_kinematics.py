import sys
import time

import numpy as np
import pytest

from vorenta.calvix._loop_test_doubles import ProbeLink, native_pose
from vorenta.calvix.robostate import SharedRobostate

JOINTS = [0.1, 0.2, 0.3]


def pose_of(q):
    """A six-vector that tells which joint vector it came from."""
    q = np.asarray(q, dtype=float)
    return np.array([q.sum(), q[0], q[1], q[2], 10.0, -10.0])


@pytest.fixture
def run_with(make_loop, ticks_pass):
    """Runs a loop with `forward_kinematics` for a few ticks; returns the published record and the loop."""

    def run(forward_kinematics):
        link = ProbeLink(JOINTS)
        shared = SharedRobostate(3)
        loop = make_loop()
        loop.set_communication_interface(link)
        loop.set_shared_state(shared)
        loop.set_forward_kinematics(forward_kinematics)
        loop.start_loop()
        ticks_pass(link)
        return shared.get(), loop, link

    return run


@pytest.mark.parametrize(
    "convert",
    [lambda p: p, list, lambda p: p.reshape(6, 1), lambda p: p.astype(np.float32)],
    ids=["array", "list", "column", "float32"],
)
def test_callable_fills_both_tool_poses(run_with, convert):
    published, loop, _ = run_with(lambda q: convert(pose_of(q)))
    np.testing.assert_allclose(published.tcp_pose, pose_of(published.joint_positions), rtol=1e-6)
    np.testing.assert_allclose(published.target_tcp_pose, pose_of(published.target_joint_positions), rtol=1e-6)
    assert loop.is_running


def test_callable_gets_a_private_float64_copy(run_with):
    received = []

    def scribble(q):
        received.append((q.dtype.name, q.ndim, q.flags.writeable))
        q[:] = 99.0  # must not reach the published or the controller's record
        return pose_of(JOINTS)

    published, _, link = run_with(scribble)
    assert set(received) == {("float64", 1, True)}
    np.testing.assert_array_equal(published.joint_positions, JOINTS)
    np.testing.assert_array_equal(link.read().joint_positions, JOINTS)


def test_pose_length_follows_the_callable(run_with):
    published, _, _ = run_with(lambda q: [1.0, 2.0, 3.0])
    np.testing.assert_array_equal(published.tcp_pose, [1.0, 2.0, 3.0])


def raises(q):
    raise RuntimeError("no kinematics")


@pytest.mark.parametrize(
    "bad",
    [raises, lambda q: np.zeros((2, 3)), lambda q: "abc", lambda q: object(), lambda q: None, lambda q: 1.5],
    ids=["raises", "matrix", "string", "object", "none", "scalar"],
)
def test_failing_callable_leaves_poses_as_read_and_loop_running(run_with, ticks_pass, bad):
    published, loop, link = run_with(bad)
    np.testing.assert_array_equal(published.tcp_pose, np.zeros(6))
    np.testing.assert_array_equal(published.target_tcp_pose, np.zeros(6))
    assert published.timestamp > 0.0
    ticks_pass(link)
    assert loop.is_running
    assert loop.last_error == ""


def test_second_call_failing_keeps_the_first_pose(run_with):
    calls = []

    def every_other(q):
        calls.append(1)
        if len(calls) % 2 == 0:  # the target joint positions, second call of each tick
            raise ValueError("target out of reach")
        return pose_of(q)

    published, _, _ = run_with(every_other)
    np.testing.assert_array_equal(published.tcp_pose, pose_of(JOINTS))
    np.testing.assert_array_equal(published.target_tcp_pose, np.zeros(6))


def test_without_callable_poses_stay_as_read(run_with):
    published, _, _ = run_with(None)
    np.testing.assert_array_equal(published.tcp_pose, np.zeros(6))


@pytest.mark.parametrize("forward_kinematics", [native_pose, None], ids=["native-function", "none"])
def test_loop_needs_no_interpreter_lock_without_a_python_callable(run_with, forward_kinematics):
    published, loop, link = run_with(forward_kinematics)
    if forward_kinematics is native_pose:
        np.testing.assert_array_equal(published.tcp_pose, 2.0 * np.asarray(JOINTS))
    previous = sys.getswitchinterval()
    sys.setswitchinterval(60.0)  # this thread keeps the interpreter lock while it spins
    try:
        start, deadline = link.reads, time.monotonic() + 20.0
        while link.reads < start + 20 and time.monotonic() < deadline:
            pass
    finally:
        sys.setswitchinterval(previous)
    assert link.reads >= start + 20, "the loop waited for the interpreter lock"
