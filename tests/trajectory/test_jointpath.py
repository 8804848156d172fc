import gc
import math

import numpy as np
import pytest

from vorenta.calvix.trajectory_generators import jointpath
from vorenta.calvix.trajectory_generators.jointpath import Jointpath
from vorenta.calvix.trajectory_generators.trapprof import Trapprof


@pytest.fixture
def after_two_second_move():
    """A generator whose last move took 2.0 s, to show what a failed call keeps."""
    generator = Jointpath()
    generator.generate([0.0, 0.0], [1.0, 0.5], 0.5, [1.0], [1.0])
    return generator


def times(samples):
    return [sample.time for sample in samples]


def test_module_docstring():
    assert jointpath.__doc__ == "Trapprof joint-space trajectory generator."


def test_new_generator_is_done_with_no_duration():
    generator = Jointpath()
    assert generator.duration == 0.0
    assert generator.is_done is True


def test_synchronised_two_joint_move():
    generator = Jointpath()
    samples = generator.generate([0.0, 0.0], [1.0, 0.5], 0.5, [1.0], [1.0])
    assert times(samples) == [0.0, 0.5, 1.0, 1.5, 2.0]
    for sample, s in zip(samples, [0.0, 0.125, 0.5, 0.875, 1.0]):
        assert sample.joint_positions.tolist() == [s, 0.5 * s]
    assert [sample.is_final for sample in samples] == [False] * 4 + [True]
    assert generator.duration == 2.0
    assert generator.is_done is True


def test_slowest_joint_sets_the_profile_and_every_joint_follows_it():
    # Alone, joint 0 takes 0.71 s and joint 1 takes 3.0 s; joint 2 moves less than 1e-4 within limits
    # that leave it far from binding, and it too follows the common profile.
    start = np.array([0.0, 0.0, 0.0])
    goal = np.array([1.0, 2.0, 5e-5])
    samples = Jointpath().generate(start, goal, 0.25, [4.0, 1.0, 1e-3], [8.0, 1.0, 1e-3])
    profile = Trapprof(0.5, 0.5)
    assert samples[-1].time == profile.duration == 3.0
    for sample in samples:
        s = profile.get_position(sample.time)
        assert sample.joint_positions.tolist() == (start + (goal - start) * s).tolist()


@pytest.mark.parametrize(
    "velocity, acceleration",
    [
        # Alone, both joints take exactly 2.0 s, yet under either one's profile the other would exceed one
        # of its limits: the move keeps the tighter velocity of one and acceleration of the other.
        ([1.0, 0.75], [1.0, 1.125]),
        ([0.75, 1.0], [1.125, 1.0]),
    ],
)
def test_joints_that_alone_take_equally_long_combine_their_tighter_limits(velocity, acceleration):
    generator = Jointpath()
    samples = generator.generate([0.0, 0.0], [1.0, 1.0], 0.5, velocity, acceleration)
    profile = Trapprof(0.75, 1.0)
    assert generator.duration == profile.duration
    for sample in samples:
        assert sample.joint_positions.tolist() == [profile.get_position(sample.time)] * 2


def moving_limits(start, goal, velocity, acceleration):
    """The path's velocity and acceleration bounds: each moving joint's limits over its distance."""
    distance = np.abs(np.subtract(goal, start, dtype=float))
    moving = distance > 0.0
    velocity = np.broadcast_to(np.asarray(velocity, dtype=float), distance.shape)
    acceleration = np.broadcast_to(np.asarray(acceleration, dtype=float), distance.shape)
    return min(velocity[moving] / distance[moving]), min(acceleration[moving] / distance[moving])


def assert_keeps_every_joint_limit(generator, samples, start, goal, velocity, acceleration, peak_rates,
                                   rest_to_rest_duration):
    assert generator.duration == pytest.approx(rest_to_rest_duration(*moving_limits(start, goal, velocity,
                                                                                    acceleration)), rel=1e-12)
    peak_velocity, peak_acceleration = peak_rates(times(samples), [s.joint_positions for s in samples])
    assert np.all(peak_velocity <= np.multiply(velocity, 1 + 1e-9)), peak_velocity
    assert np.all(peak_acceleration <= np.multiply(acceleration, 1 + 1e-6)), peak_acceleration


@pytest.mark.parametrize(
    "start, goal, velocity, acceleration",
    [
        # Joint 0 bounds the velocity, joint 1 the acceleration, and the other way round.
        ([0.0, 0.0], [1.0, 1.0], [0.2, 10.0], [10.0, 0.3]),
        ([0.0, 0.0], [1.0, 1.0], [10.0, 0.2], [0.3, 10.0]),
        # Three joints: the third bounds the velocity, the second the acceleration.
        ([0.0, 0.0, 0.0], [1.0, -2.0, 0.5], [0.5, 3.0, 0.2], [5.0, 1.0, 4.0]),
        # Negative directions: a velocity-bound joint moving down beside an acceleration-bound one.
        ([0.5, 0.0], [-1.5, 0.25], [0.6, 1.0], [8.0, 0.2]),
        # Both moving down, with no cruise: the acceleration bound alone sets the move.
        ([1.0, 2.0], [-1.0, -1.0], [4.0, 9.0], [1.0, 6.0]),
    ],
)
def test_per_joint_limits_are_all_kept_in_the_shortest_time(start, goal, velocity, acceleration, peak_rates,
                                                             rest_to_rest_duration):
    generator = Jointpath()
    samples = generator.generate(start, goal, 1e-3, velocity, acceleration)
    assert samples[-1].joint_positions.tolist() == goal
    assert_keeps_every_joint_limit(generator, samples, start, goal, velocity, acceleration, peak_rates,
                                   rest_to_rest_duration)


@pytest.mark.parametrize(
    "start, goal, velocity, acceleration, duration",
    [
        # A joint moving exactly 1e-4 binds the acceleration: 100 times its limit under the other's profile.
        ([0.0, 0.0], [1.0, 1e-4], [10.0, 10.0], [10.0, 1e-5], 2.0 / math.sqrt(0.1)),
        # Distances 0.5, 1 and 1e-4: the third joint's acceleration over its distance is the tightest.
        ([0.0, 0.0, 0.0], [0.5, 1.0, 1e-4], [10.0], [1.0, 1.0, 5e-5], 2.0 / math.sqrt(0.5)),
        # A joint moving 5e-5 downwards binds the velocity; the move cruises at 0.02 of the unit path a second.
        ([0.0, 0.25], [-5e-5, 2.25], [1e-6, 5.0], [5.0, 5.0], 1.0 / 0.02 + 0.02 / 2.5),
        # The tiny joint binds the velocity and the large one the acceleration.
        ([0.0, 0.0], [2.0, -3e-5], [10.0, 3e-5], [4.0, 10.0], 1.0 / 1.0 + 1.0 / 2.0),
    ],
)
def test_joints_moving_at_most_1e4_keep_their_own_limits(start, goal, velocity, acceleration, duration,
                                                          peak_rates, rest_to_rest_duration):
    generator = Jointpath()
    samples = generator.generate(start, goal, 1e-2, velocity, acceleration)
    assert generator.duration == pytest.approx(duration, rel=1e-12)
    assert samples[-1].joint_positions.tolist() == goal
    assert_keeps_every_joint_limit(generator, samples, start, goal, velocity, acceleration, peak_rates,
                                   rest_to_rest_duration)


def test_random_moves_keep_every_joint_limit(peak_rates, rest_to_rest_duration):
    rng = np.random.default_rng(20261217)
    generator = Jointpath()
    for _ in range(40):
        joints = rng.integers(1, 7)
        start, goal = rng.uniform(-2.0, 2.0, (2, joints))
        velocity, acceleration = rng.uniform(0.5, 3.0, joints), rng.uniform(1.0, 10.0, joints)
        samples = generator.generate(start, goal, 0.01, velocity, acceleration)
        assert_keeps_every_joint_limit(generator, samples, start, goal, velocity, acceleration, peak_rates,
                                       rest_to_rest_duration)


def test_sample_times_are_running_sums_and_the_last_lands_on_the_duration():
    samples = Jointpath().generate([0.0], [1.0], 0.1, [10.0], [4.0])
    expected = [0.0]
    while expected[-1] + 0.1 <= 1.0:
        expected.append(expected[-1] + 0.1)
    expected.append(1.0)
    assert times(samples) == expected
    assert len(samples) == 12
    assert samples[10].time < 1.0 and not samples[10].is_final
    assert samples[11].is_final and samples[11].joint_positions.tolist() == [1.0]


@pytest.mark.parametrize("dt", [3.0, math.inf])
def test_dt_beyond_the_duration_gives_start_and_end(dt):
    samples = Jointpath().generate([0.0], [1.0], dt, [1.0], [1.0])
    assert times(samples) == [0.0, 2.0]
    assert [sample.is_final for sample in samples] == [False, True]


@pytest.mark.parametrize(
    "start, goal, limit",
    [
        ([0.3, -0.2], [0.3, -0.2], [1.0]),
        ([0.0, 1.0], [0.0001, 1.0], [1.0]),  # exactly at the threshold counts as not moving
        # No joint moves more than 1e-4, so there is no move to keep limits on, tiny as they are.
        ([0.0, 1.0, 0.5], [1e-4, 0.99995, 0.5], [1e-9]),
    ],
)
def test_no_motion_gives_one_final_sample_at_the_goal(after_two_second_move, start, goal, limit):
    samples = after_two_second_move.generate(start, goal, 0.1, limit, limit)
    assert len(samples) == 1
    assert samples[0].time == 0.0 and samples[0].is_final
    assert samples[0].joint_positions.tolist() == goal
    assert after_two_second_move.duration == 0.0


def test_a_joint_just_above_the_threshold_moves():
    generator = Jointpath()
    samples = generator.generate([0.0], [0.0002], 1.0, [1.0], [1.0])
    assert generator.duration > 0.0
    assert samples[-1].joint_positions.tolist() == [0.0002]


def test_per_joint_and_single_limits_mix():
    generator = Jointpath()
    generator.generate([0.0, 0.0], [1.0, 1.0], 0.5, [1.0, 2.0], [1.0])
    assert generator.duration == 2.0


@pytest.mark.parametrize(
    "start, goal, dt, velocity, acceleration, message",
    [
        ([], [], 0.0, [1.0], [1.0], "dt must be strictly positive."),
        ([], [], -1.0, [1.0], [1.0], "dt must be strictly positive."),
        ([], [], math.nan, [], [], "dt must be strictly positive."),
        ([], [], 0.1, [], [], "q_start and q_goal must be vectors of equal length."),
        ([0.0, 0.0], [1.0], 0.1, [], [], "q_start and q_goal must be vectors of equal length."),
        ([0.0, 0.0], [1.0, 1.0], 0.1, [1.0, 1.0, 1.0], [0.0],
         "max_joint_velocity must be a scalar or a vector matching the number of joints."),
        ([0.0, 0.0], [1.0, 1.0], 0.1, [], [1.0],
         "max_joint_velocity must be a scalar or a vector matching the number of joints."),
        ([0.0, 0.0], [1.0, 1.0], 0.1, [1.0, 0.0], [], "max_joint_velocity must be strictly positive."),
        ([0.0, 0.0], [1.0, 1.0], 0.1, [math.nan], [1.0], "max_joint_velocity must be strictly positive."),
        ([0.0, 0.0], [1.0, 1.0], 0.1, [1.0], [1.0, 1.0, 1.0],
         "max_joint_acceleration must be a scalar or a vector matching the number of joints."),
        ([0.0, 0.0], [1.0, 1.0], 0.1, [1.0], [-1.0], "max_joint_acceleration must be strictly positive."),
        # Non-finite joint distances reach the profile, which refuses them.
        ([0.0, math.nan], [1.0, 1.0], 0.1, [1.0], [1.0], "v_max must be strictly positive."),
        ([0.0, 0.0], [1.0, math.inf], 0.1, [1.0], [1.0], "v_max must be strictly positive."),
    ],
)
def test_errors_in_order_keep_the_previous_move(after_two_second_move, start, goal, dt, velocity, acceleration,
                                                message):
    with pytest.raises(ValueError) as error:
        after_two_second_move.generate(start, goal, dt, velocity, acceleration)
    assert str(error.value) == message
    assert after_two_second_move.duration == 2.0
    assert after_two_second_move.is_done is True


def test_infinite_acceleration_from_finite_limits_gives_finite_samples():
    # 1e308 / 1e-3 overflows: the profile accelerates instantly and cruises at the velocity limit.
    generator = Jointpath()
    samples = generator.generate([0.0], [1e-3], 2.5e-4, [1.0], [1e308])
    assert generator.duration == 1e-3
    positions = [sample.joint_positions[0] for sample in samples]
    assert positions[0] == 0.0 and positions[-1] == 1e-3
    assert all(math.isfinite(p) for p in positions)
    assert positions == sorted(positions)


def test_infinite_velocity_and_acceleration_reach_the_goal_at_once():
    # Both ratios overflow: the profile takes no time, so the only sample is the final one, at the goal.
    generator = Jointpath()
    samples = generator.generate([0.0, 0.5], [1e-3, 0.5], 0.1, [1e308], [1e308])
    assert generator.duration == 0.0 and generator.is_done
    assert [(s.time, s.joint_positions.tolist(), s.is_final) for s in samples] == [(0.0, [1e-3, 0.5], True)]


@pytest.mark.parametrize(
    "goal, dt, velocity",
    [
        ([1.0], 1e-9, [1.0]),  # two billion samples
        ([1e10], 1.0, [1e-300]),  # the velocity ratio underflows: an infinite duration
    ],
)
def test_runaway_sample_counts_fail_before_sampling(goal, dt, velocity, budget_refusal):
    generator = Jointpath()
    with pytest.raises(MemoryError, match=budget_refusal):
        generator.generate([0.0], goal, dt, velocity, [1.0])
    assert len(generator.generate([0.0], [1.0], 0.5, [1.0], [1.0])) == 5


def test_samples_are_read_only_views_that_outlive_the_list():
    samples = Jointpath().generate([0.0, 0.0], [1.0, 0.5], 0.5, [1.0], [1.0])
    positions = samples[2].joint_positions
    with pytest.raises(ValueError):
        positions[0] = 9.0
    with pytest.raises(AttributeError):
        samples[2].time = 1.0
    del samples
    gc.collect()
    assert positions.tolist() == [0.5, 0.25]


def test_column_vectors_are_accepted_and_bare_numbers_refused():
    generator = Jointpath()
    samples = generator.generate(np.zeros((2, 1)), np.array([[1.0], [0.5]]), 0.5, [[1.0]], [1.0])
    assert samples[-1].joint_positions.tolist() == [1.0, 0.5]
    with pytest.raises(TypeError):
        generator.generate([0.0], [1.0], 0.5, 1.0, [1.0])


def test_integer_inputs_are_converted():
    samples = Jointpath().generate([0], [1], 1, [1], [1])
    assert times(samples) == [0.0, 1.0, 2.0]
    assert [sample.joint_positions.dtype for sample in samples] == [np.float64] * 3
    assert samples[1].joint_positions.tolist() == [0.5]


def test_no_python_constructor_for_samples():
    with pytest.raises(TypeError):
        jointpath.JointTrajectoryState()
