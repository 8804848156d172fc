import gc
import math

import numpy as np
import pytest

from vorenta.calvix.trajectory_generators import cartpath
from vorenta.calvix.trajectory_generators.cartpath import Cartpath

ORIGIN = [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]
# Linear limits that make a unit translation a triangular 1.0 s move.
LINEAR = (10.0, 4.0)


def generate(generator, start, goal, dt, q_start=None, linear=LINEAR, angular=(45.0, 90.0)):
    return generator.generate(start, goal, dt, q_start, *linear, *angular)


def sample_at(samples, t):
    return next(sample for sample in samples if sample.time == t)


@pytest.fixture
def after_one_second_move(recording_ik):
    """A generator whose last move took 1.0 s, to show what a failed call keeps."""
    generator = Cartpath(recording_ik)
    generate(generator, ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], 0.5)
    return generator


def test_module_docstring():
    assert cartpath.__doc__ == "Trapprof linear (moveL) Cartesian trajectory generator."


def test_new_generator_is_done_with_no_duration():
    generator = Cartpath(None)
    assert generator.duration == 0.0
    assert generator.is_done is True


def test_pure_translation_chains_the_ik_seeds(recording_ik):
    generator = Cartpath(recording_ik)
    samples = generate(generator, ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], 0.1, q_start=[7.0, 8.0])
    expected_times = [0.0]
    while expected_times[-1] + 0.1 <= 1.0:
        expected_times.append(expected_times[-1] + 0.1)
    assert [sample.time for sample in samples] == expected_times + [1.0]
    assert len(samples) == 12
    assert [sample.is_final for sample in samples] == [False] * 11 + [True]
    assert generator.duration == 1.0 and generator.is_done

    # First seed is q_start, then each call is seeded with the previous result.
    assert recording_ik.seeds[0].tolist() == [7.0, 8.0]
    for seed, previous in zip(recording_ik.seeds[1:], samples):
        assert seed.tolist() == previous.joint_positions.tolist()
    for sample, pose in zip(samples, recording_ik.poses):
        assert sample.cartesian_pose.tolist() == pose.tolist()
        assert sample.cartesian_pose[1:3].tolist() == [0.0, 0.0]
    assert samples[-1].cartesian_pose[0] == 1.0


@pytest.mark.parametrize(
    "goal, q_start, expected_pose",
    [
        (ORIGIN, None, ORIGIN),
        (ORIGIN, [0.5], ORIGIN),
        ([1e-6, 0.0, 0.0, 0.0, 0.0, 0.0], None, [1e-6, 0.0, 0.0, 0.0, 0.0, 0.0]),  # must exceed 1e-6
        ([0.0, 0.0, 0.0, 0.0, 0.0, 1e-4], None, [0.0, 0.0, 0.0, 0.0, 0.0, 1e-4]),  # must exceed 1e-4 degrees
        ([0.0, 0.0, 0.0, 0.0, 0.0, 360.0], None, ORIGIN),  # a full turn is no rotation
    ],
)
def test_no_motion_gives_one_final_sample_at_the_goal(recording_ik, goal, q_start, expected_pose):
    generator = Cartpath(recording_ik)
    samples = generate(generator, ORIGIN, goal, 0.1, q_start=q_start)
    assert len(samples) == 1
    assert samples[0].time == 0.0 and samples[0].is_final
    assert generator.duration == 0.0
    assert len(recording_ik.poses) == 1
    seed = recording_ik.seeds[0]
    assert (seed if seed is None else seed.tolist()) == q_start
    np.testing.assert_allclose(samples[0].cartesian_pose, expected_pose, rtol=1e-12, atol=1e-12)


def test_just_above_the_distance_threshold_moves(recording_ik):
    generator = Cartpath(recording_ik)
    samples = generate(generator, ORIGIN, [1.1e-6, 0.0, 0.0, 0.0, 0.0, 0.0], 10.0)
    assert generator.duration > 0.0
    assert len(samples) == 2


def test_pure_turn_about_z(recording_ik):
    generator = Cartpath(recording_ik)
    start = [0.1, 0.2, 0.3, 0.0, 0.0, 0.0]
    samples = generate(generator, start, [0.1, 0.2, 0.3, 0.0, 0.0, 90.0], 1.25)
    assert generator.duration == 2.5
    middle = sample_at(samples, 1.25)
    assert middle.cartesian_pose[:3].tolist() == start[:3]
    assert middle.cartesian_pose[5] == pytest.approx(45.0, abs=1e-12)


def test_translation_follows_the_slower_turn(recording_ik):
    generator = Cartpath(recording_ik)
    generate(generator, ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 90.0], 1.0, linear=(0.5, 1.0), angular=(30.0, 60.0))
    assert generator.duration == pytest.approx(3.5, abs=1e-12)
    half = generator.duration / 2
    samples = generate(generator, ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 90.0], half, linear=(0.5, 1.0),
                       angular=(30.0, 60.0))
    assert samples[1].time == half
    np.testing.assert_allclose(samples[1].cartesian_pose, [0.5, 0.0, 0.0, 0.0, 0.0, 45.0], atol=1e-12)


@pytest.mark.parametrize(
    "goal, linear, angular, path_limits",
    [
        # Translation-bound: 1 m along a diagonal at 0.2 m/s and 0.5 m/s^2 beside an easy 30 degree turn.
        ([0.6, 0.8, 0.0, 0.0, 0.0, 30.0], (0.2, 0.5), (90.0, 180.0), (0.2, 0.5)),
        # Rotation-bound: a 90 degree turn at 30 deg/s and 60 deg/s^2 beside an easy 0.1 m shift.
        ([0.0, 0.1, 0.0, 0.0, 0.0, 90.0], (1.0, 2.0), (30.0, 60.0), (1.0 / 3.0, 2.0 / 3.0)),
        # The translation bounds the velocity, the rotation the acceleration.
        ([1.0, 0.0, 0.0, 0.0, 0.0, 90.0], (0.2, 10.0), (60.0, 30.0), (0.2, 1.0 / 3.0)),
    ],
)
def test_translation_and_rotation_both_keep_their_limits(recording_ik, peak_rates, rest_to_rest_duration, goal,
                                                         linear, angular, path_limits):
    generator = Cartpath(recording_ik)
    samples = generate(generator, ORIGIN, goal, 1e-3, linear=linear, angular=angular)
    assert generator.duration == pytest.approx(rest_to_rest_duration(*path_limits), rel=1e-12)
    direction = np.array(goal[:3]) / np.linalg.norm(goal[:3])
    along = [sample.cartesian_pose[:3] @ direction for sample in samples]
    turned = [sample.cartesian_pose[5] for sample in samples]
    peak_velocity, peak_acceleration = peak_rates([sample.time for sample in samples], np.c_[along, turned])
    assert np.all(peak_velocity <= np.multiply([linear[0], angular[0]], 1 + 1e-9)), peak_velocity
    assert np.all(peak_acceleration <= np.multiply([linear[1], angular[1]], 1 + 1e-6)), peak_acceleration


def test_turn_past_180_degrees_takes_the_short_way(recording_ik):
    generator = Cartpath(recording_ik)
    generate(generator, ORIGIN, [0.0, 0.0, 0.0, 0.0, 0.0, 350.0], 1.0)
    samples = generate(generator, ORIGIN, [0.0, 0.0, 0.0, 0.0, 0.0, 350.0], generator.duration / 2)
    assert len(samples) == 3
    assert samples[1].cartesian_pose[5] == pytest.approx(-5.0, abs=1e-12)
    assert samples[2].cartesian_pose[5] == pytest.approx(-10.0, abs=1e-12)


@pytest.mark.parametrize(
    "angles, expected",
    [
        ([10.0, 90.0, 30.0], [-20.0, 90.0, 0.0]),  # gimbal: the roll carries the rotation about z
        ([10.0, -90.0, 30.0], [40.0, -90.0, 0.0]),
        ([10.0, 89.99, 30.0], [-20.0, 89.99, 0.0]),  # inside the gimbal band
        ([10.0, 89.9, 30.0], [10.0, 89.9, 30.0]),  # just outside it
        ([0.0, 0.0, 270.0], [0.0, 0.0, -90.0]),
        ([30.0, -40.0, 50.0], [30.0, -40.0, 50.0]),
        ([170.0, 100.0, -30.0], [-10.0, 80.0, 150.0]),  # pitch beyond 90 is re-expressed
    ],
)
def test_euler_angles_are_re_expressed(recording_ik, angles, expected):
    start = [0.0, 0.0, 0.0] + angles
    samples = generate(Cartpath(recording_ik), start, [1.0, 0.0, 0.0] + angles, 10.0)
    first = samples[0].cartesian_pose
    np.testing.assert_allclose(first[3:], expected, atol=1e-9)
    if expected[2] == 0.0:
        assert first[5] == 0.0


def test_oblique_slerp_matches_the_rotation_convention(recording_ik, rotation_from_euler):
    start = [0.0, 0.0, 0.0, 20.0, -35.0, 60.0]
    goal = [0.0, 0.0, 0.0, -50.0, 25.0, 140.0]
    generator = Cartpath(recording_ik)
    generate(generator, start, goal, 1.0)
    samples = generate(generator, start, goal, generator.duration / 2)
    r0 = rotation_from_euler(*start[3:])
    r1 = rotation_from_euler(*goal[3:])
    # Independent slerp at s = 0.5: from r0 about the relative axis by half the relative angle.
    relative = r0.T @ r1
    angle = math.acos((np.trace(relative) - 1) / 2)
    axis = np.array([relative[2, 1] - relative[1, 2], relative[0, 2] - relative[2, 0],
                     relative[1, 0] - relative[0, 1]]) / (2 * math.sin(angle))
    skew = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    half_turn = np.eye(3) + math.sin(angle / 2) * skew + (1 - math.cos(angle / 2)) * skew @ skew
    poses = [sample.cartesian_pose for sample in samples]
    np.testing.assert_allclose(rotation_from_euler(*poses[0][3:]), r0, atol=1e-12)
    np.testing.assert_allclose(rotation_from_euler(*poses[1][3:]), r0 @ half_turn, atol=1e-12)
    np.testing.assert_allclose(rotation_from_euler(*poses[2][3:]), r1, atol=1e-12)


NAN = math.nan
GOOD_LIMITS = (1.0, 1.0, 1.0, 1.0)


@pytest.mark.parametrize(
    "start, goal, dt, limits, message",
    [
        ([0.0] * 5, ORIGIN, 0.0, (0.0,) * 4, "dt must be strictly positive."),
        ([0.0] * 5, ORIGIN, -1.0, (0.0,) * 4, "dt must be strictly positive."),
        ([0.0] * 5, ORIGIN, NAN, (0.0,) * 4, "dt must be strictly positive."),
        ([0.0] * 5, ORIGIN, 0.1, (0.0,) * 4, "start_pose and goal_pose must be 6-element [x, y, z, rx, ry, rz]."),
        (ORIGIN, [0.0] * 7, 0.1, (0.0,) * 4, "start_pose and goal_pose must be 6-element [x, y, z, rx, ry, rz]."),
        (ORIGIN, ORIGIN, 0.1, (0.0,) * 4, "max_linear_velocity must be strictly positive."),
        (ORIGIN, ORIGIN, 0.1, (1.0, NAN, 0.0, 0.0), "max_linear_acceleration must be strictly positive."),
        (ORIGIN, ORIGIN, 0.1, (1.0, 1.0, -1.0, 0.0), "max_angular_velocity must be strictly positive."),
        (ORIGIN, ORIGIN, 0.1, (1.0, 1.0, 1.0, 0.0), "max_angular_acceleration must be strictly positive."),
        # Non-finite poses reach the profile, which refuses them, instead of giving NaN samples.
        ([NAN, 0.0, 0.0, 0.0, 0.0, 0.0], ORIGIN, 0.1, GOOD_LIMITS, "v_max must be strictly positive."),
        (ORIGIN, [0.0, 0.0, math.inf, 0.0, 0.0, 0.0], 0.1, GOOD_LIMITS, "v_max must be strictly positive."),
        ([0.0, 0.0, 0.0, NAN, 0.0, 0.0], ORIGIN, 0.1, GOOD_LIMITS, "v_max must be strictly positive."),
        (ORIGIN, [0.0, 0.0, 0.0, 0.0, 0.0, NAN], 0.1, GOOD_LIMITS, "v_max must be strictly positive."),
        (ORIGIN, [0.0, 0.0, 0.0, 0.0, math.inf, 0.0], 0.1, GOOD_LIMITS, "v_max must be strictly positive."),
    ],
)
def test_errors_in_order_keep_the_previous_move(after_one_second_move, recording_ik, start, goal, dt, limits,
                                                message):
    calls_before = len(recording_ik.poses)
    with pytest.raises(ValueError) as error:
        after_one_second_move.generate(start, goal, dt, None, *limits)
    assert str(error.value) == message
    assert after_one_second_move.duration == 1.0
    assert after_one_second_move.is_done is True
    assert len(recording_ik.poses) == calls_before


@pytest.mark.parametrize("dt", [1.5, math.inf])
def test_dt_beyond_the_duration_gives_start_and_end(recording_ik, dt):
    samples = generate(Cartpath(recording_ik), ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], dt)
    assert [sample.time for sample in samples] == [0.0, 1.0]


def test_runaway_sample_count_fails_before_the_first_ik_call(recording_ik, budget_refusal):
    generator = Cartpath(recording_ik)
    with pytest.raises(MemoryError, match=budget_refusal):
        generate(generator, ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], 1e-9)
    assert recording_ik.poses == []


def test_ik_failure_at_the_third_call_returns_nothing(after_one_second_move, recording_ik):
    recording_ik.fail_at_call = len(recording_ik.poses) + 3
    with pytest.raises(KeyError, match="ik failed"):
        generate(after_one_second_move, ORIGIN, [0.0, 0.0, 0.0, 0.0, 0.0, 90.0], 0.25)
    assert after_one_second_move.duration == 2.5
    assert after_one_second_move.is_done is False


@pytest.mark.parametrize("result", [None, "joints", np.zeros((2, 2))])
def test_unconvertible_ik_result_raises_runtime_error(result):
    generator = Cartpath(lambda pose, seed: result)
    with pytest.raises(RuntimeError):
        generate(generator, ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], 0.5)


@pytest.mark.parametrize("result", [[1, 2], np.array([[1.0], [2.0]]), np.array([1, 2], dtype=np.int32)])
def test_ik_results_convert_like_vector_arguments(result):
    samples = generate(Cartpath(lambda pose, seed: result), ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], 0.5)
    for sample in samples:
        assert sample.joint_positions.dtype == np.float64
        assert sample.joint_positions.tolist() == [1.0, 2.0]


def test_integer_dt_and_limits_are_accepted(recording_ik):
    generator = Cartpath(recording_ik)
    samples = generator.generate(ORIGIN, [1, 0, 0, 0, 0, 0], 1, None, 10, 4, 45, 90)
    assert generator.duration == 1.0
    assert [sample.time for sample in samples] == [0.0, 1.0]


def test_none_resolver_fails_at_the_first_sample_after_setting_the_goal():
    generator = Cartpath(None)
    with pytest.raises(RuntimeError, match="bad_function_call"):
        generate(generator, ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], 0.5)
    assert generator.duration == 1.0
    assert generator.is_done is False


def test_non_callable_resolver_is_refused():
    with pytest.raises(TypeError):
        Cartpath(42)


def test_ik_gets_writeable_copies():
    def scribbling_ik(pose, seed):
        result = pose[:2].copy()
        pose[:] = 99.0
        if seed is not None:
            seed[:] = -99.0
        return result

    samples = generate(Cartpath(scribbling_ik), ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], 0.5, q_start=[3.0, 4.0])
    assert [sample.cartesian_pose[0] for sample in samples] == [0.0, 0.5, 1.0]
    assert [sample.joint_positions.tolist() for sample in samples] == [[0.0, 0.0], [0.5, 0.0], [1.0, 0.0]]


def test_samples_are_read_only_views_that_outlive_the_list(recording_ik):
    samples = generate(Cartpath(recording_ik), ORIGIN, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], 0.5)
    pose = samples[-1].cartesian_pose
    joints = samples[-1].joint_positions
    for view in (pose, joints):
        with pytest.raises(ValueError):
            view[0] = 5.0
    del samples
    gc.collect()
    assert pose.tolist() == [1.0, 0.0, 0.0, 0.0, 0.0, 0.0]
    assert joints.tolist() == [4.0, 3.0, 3.0]


def test_no_python_constructor_for_samples():
    with pytest.raises(TypeError):
        cartpath.CartesianTrajectoryState()
