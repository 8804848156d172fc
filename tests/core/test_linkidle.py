import time

import numpy as np
import pytest

from vorenta.calvix.communication_interfaces.linkidle import Linkidle
from vorenta.calvix.robostate import Robostate

TOOL_FIELDS = ("tcp_pose", "tcp_speed", "tcp_force", "target_tcp_pose", "target_tcp_speed")


def test_read_reports_initial_positions_and_wall_clock():
    link = Linkidle([0.1, 0.2, 0.3])
    before = time.time()
    state = link.read()
    after = time.time()
    assert isinstance(state, Robostate)
    np.testing.assert_array_equal(state.joint_positions, [0.1, 0.2, 0.3])
    np.testing.assert_array_equal(state.target_joint_positions, [0.1, 0.2, 0.3])
    for name in ("joint_velocities", "joint_torques", "target_joint_velocities", "target_joint_accelerations"):
        np.testing.assert_array_equal(getattr(state, name), np.zeros(3))
    for name in TOOL_FIELDS:
        np.testing.assert_array_equal(getattr(state, name), np.zeros(6))
    assert before - 1e-3 <= state.timestamp <= after + 1e-3
    assert state.timestamp == round(state.timestamp, 6)


def test_write_moves_both_position_vectors():
    link = Linkidle([0.0, 0.0, 0.0])
    link.write([1.0, 2.0, 3.0])
    state = link.read()
    np.testing.assert_array_equal(state.joint_positions, [1.0, 2.0, 3.0])
    np.testing.assert_array_equal(state.target_joint_positions, [1.0, 2.0, 3.0])
    np.testing.assert_array_equal(state.joint_velocities, np.zeros(3))


def test_write_of_another_length_is_accepted():
    link = Linkidle([0.0, 0.0, 0.0])
    link.write(np.arange(5.0))
    state = link.read()
    assert state.joint_positions.shape == (5,)
    assert state.target_joint_positions.shape == (5,)
    assert state.joint_velocities.shape == (3,)


def test_timestamps_do_not_decrease():
    link = Linkidle([0.0])
    first = link.read().timestamp
    assert link.read().timestamp >= first


def test_read_returns_independent_records():
    link = Linkidle([1.0])
    state = link.read()
    state.joint_positions = [5.0]
    np.testing.assert_array_equal(link.read().joint_positions, [1.0])


def test_empty_interface_has_tool_vectors():
    state = Linkidle([]).read()
    for name in ("joint_positions", "joint_velocities", "joint_torques",
                 "target_joint_positions", "target_joint_velocities", "target_joint_accelerations"):
        assert getattr(state, name).shape == (0,)
    for name in TOOL_FIELDS:
        np.testing.assert_array_equal(getattr(state, name), np.zeros(6))


def test_shutdown_leaves_it_usable():
    link = Linkidle([0.0, 0.0])
    link.shutdown()
    link.write([0.0, 0.5])
    np.testing.assert_array_equal(link.read().joint_positions, [0.0, 0.5])
    assert link.reports_cartesian_pose is False


@pytest.mark.parametrize("bad", [None, 1.0, "x", np.zeros((1, 2))])
def test_bad_vectors_are_type_errors(bad):
    with pytest.raises(TypeError):
        Linkidle(bad)
    with pytest.raises(TypeError):
        Linkidle([0.0]).write(bad)
