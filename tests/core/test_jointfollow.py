import math

import numpy as np
import pytest

from vorenta.calvix.controllers.jointfollow import Jointfollow
from vorenta.calvix.robostate import Robostate


def state_at(positions):
    state = Robostate.zeros(len(positions))
    state.joint_positions = positions
    return state


def commands(follower, dts, positions=(0.0, 0.0)):
    state = state_at(list(positions))
    return [follower.compute_control_command(state, dt).tolist() for dt in dts]


def following(waypoints):
    follower = Jointfollow(100.0)
    follower.set_trajectory([(np.array(q, dtype=float), t) for q, t in waypoints])
    return follower


def test_samples_at_accumulated_dt_then_holds_last():
    follower = following([([0, 0], 0.0), ([1, 2], 1.0)])
    assert commands(follower, [0.25] * 6) == [
        [0.25, 0.5],
        [0.5, 1.0],
        [0.75, 1.5],
        [1.0, 2.0],
        [1.0, 2.0],
        [1.0, 2.0],
    ]


@pytest.mark.parametrize(
    "waypoints, dts, expected",
    [
        # before the first waypoint's time: the first waypoint
        ([([1.0], 2.0), ([3.0], 3.0)], [1.0, 0.5, 1.0], [[1.0], [1.0], [2.0]]),
        # a single waypoint, whatever dt
        ([([4.0], 1.0)], [0.1, 5.0, -3.0], [[4.0], [4.0], [4.0]]),
        # equal times: exactly at 1.0 the second waypoint, just after it blends third to fourth
        ([([0.0], 0.0), ([1.0], 1.0), ([5.0], 1.0), ([6.0], 2.0)], [1.0, 0.5], [[1.0], [5.5]]),
        # times not ascending: the last-time test comes before the scan
        ([([0.0], 0.0), ([4.0], 2.0), ([8.0], 1.0)], [0.5, 1.0], [[1.0], [8.0]]),
        # negative dt moves time back
        ([([0.0], 0.0), ([1.0], 1.0)], [0.5, -0.25], [[0.5], [0.25]]),
        # NaN dt: the last waypoint from then on
        ([([0.0], 0.0), ([1.0], 1.0)], [0.25, math.nan, 0.25], [[0.25], [1.0], [1.0]]),
    ],
)
def test_interpolation_rows(waypoints, dts, expected):
    assert commands(following(waypoints), dts, positions=[9.0]) == expected


@pytest.mark.parametrize(
    "times, dt",
    [
        ([0.0, math.nan, 2.0], 1.0),
        ([-math.inf, 0.0, 1.0], 0.5),
        ([-math.inf, 1.0], 0.25),
        ([0.0, math.inf], 1.0),
        ([math.nan, math.nan], 0.5),
    ],
)
def test_unusable_times_never_command_nan(times, dt):
    follower = following([([float(i)], t) for i, t in enumerate(times)])
    for command in commands(follower, [dt, dt], positions=[0.0]):
        assert all(math.isfinite(x) for x in command)


def test_without_trajectory_latches_first_positions():
    follower = Jointfollow(100.0)
    assert follower.compute_control_command(state_at([0.3, 0.4]), 0.01).tolist() == [0.3, 0.4]
    assert follower.compute_control_command(state_at([1.0, 1.0]), 0.01).tolist() == [0.3, 0.4]


def test_empty_trajectory_drops_latched_command():
    follower = Jointfollow(100.0)
    follower.compute_control_command(state_at([0.3]), 0.01)
    follower.set_trajectory([])
    assert follower.compute_control_command(state_at([0.7]), 0.01).tolist() == [0.7]


def test_new_trajectory_restarts_time():
    follower = following([([0.0], 0.0), ([1.0], 1.0)])
    commands(follower, [0.75], positions=[0.0])
    follower.set_trajectory([(np.array([0.0]), 0.0), (np.array([1.0]), 1.0)])
    assert commands(follower, [0.25], positions=[0.0]) == [[0.25]]


def test_trajectory_accepts_any_iterable_of_pairs():
    follower = Jointfollow(10.0)
    follower.set_trajectory(zip([[0.0, 0.0], [2.0, 2.0]], [0.0, 1.0]))
    assert commands(follower, [0.5]) == [[1.0, 1.0]]


def test_waypoints_of_different_lengths_are_refused_and_old_kept():
    follower = following([([0.0], 0.0), ([1.0], 1.0)])
    with pytest.raises(ValueError):
        follower.set_trajectory([(np.zeros(2), 0.0), (np.zeros(3), 1.0)])
    assert commands(follower, [0.5], positions=[0.0]) == [[0.5]]


@pytest.mark.parametrize("bad", ["ab", [(1.0, 0.0)], [([0.0],)], [([0.0], "t")], None])
def test_bad_trajectories_are_type_errors_and_old_kept(bad):
    follower = following([([0.0], 0.0), ([1.0], 1.0)])
    with pytest.raises(TypeError):
        follower.set_trajectory(bad)
    assert commands(follower, [0.5], positions=[0.0]) == [[0.5]]


def test_command_is_a_fresh_writeable_array():
    follower = Jointfollow(100.0)
    command = follower.compute_control_command(state_at([0.1, 0.2, 0.3]), 0.01)
    assert command.dtype == np.float64 and command.flags.writeable
    command[0] = 5.0
    assert follower.compute_control_command(state_at([0.0, 0.0, 0.0]), 0.01).tolist() == [0.1, 0.2, 0.3]


@pytest.mark.parametrize("args", [(None, 0.1), (Robostate.zeros(1), "x")])
def test_compute_refuses_bad_arguments(args):
    with pytest.raises(TypeError):
        Jointfollow(100.0).compute_control_command(*args)


def test_hz_must_be_a_number():
    with pytest.raises(TypeError):
        Jointfollow("fast")
    Jointfollow(0.0)
