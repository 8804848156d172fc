import gc
import math
import re

import numpy as np
import pytest

import ikseek
from child_interpreter import SLOWDOWN

SOLVERS = [ikseek.ClikSolver, ikseek.MultiStartClikSolver]
# A multi-start solve without a finite time budget gives up after this many seeds, or after the steps of
# this many seeds that spend their whole budget.
SEED_CAP = 100_000
FULL_SEED_CAP = 100
IT_MAX = 50

# Configurations inside the two-link arm's limits, each the unique solution of its own pose.
TARGET_CONFIGURATIONS = [(1.0, 0.5), (-2.2, 1.3), (0.3, -2.5), (2.9, -0.1)]


def make_solver(cls, arm, **kwargs):
    return cls(arm.urdf, "", arm.frame, **kwargs)


def far_pose(arm):
    return arm.pose((1.0, 0.5))


def unreachable_pose(arm):
    pose = arm.pose((1.0, 0.5))
    pose[2, 3] = 0.5  # the arm moves in the plane z = 0 only
    return pose


@pytest.mark.parametrize("cls", SOLVERS)
@pytest.mark.parametrize("q_true", TARGET_CONFIGURATIONS)
def test_solution_matches_the_analytic_one(ik_two_link, cls, q_true):
    solver = make_solver(cls, ik_two_link)
    pose = ik_two_link.pose(q_true)
    expected = ik_two_link.solution(pose)
    np.testing.assert_allclose(expected, q_true, atol=1e-12)

    q = solver.solve(pose)
    result = solver.solve_profiled(pose)

    np.testing.assert_allclose(q, expected, atol=1e-8)
    np.testing.assert_allclose(result.q, expected, atol=1e-8)
    assert np.linalg.norm(result.pose_se3_error_vector) < 1e-9


@pytest.mark.parametrize(
    "cls, verbose_line",
    [
        (ikseek.ClikSolver, r"IK converged in 1 iterations and [0-9.e+-]+s\.\n"),
        (ikseek.MultiStartClikSolver, r"IK converged in 1 iterations using seed index 0 in [0-9.e+-]+s\.\n"),
    ],
)
def test_seed_at_the_solution_is_returned_unchanged(ik_two_link, capfd, cls, verbose_line):
    solver = make_solver(cls, ik_two_link, verbose=True)
    q_seed = np.array([0.7, -1.1])
    pose = ik_two_link.pose(q_seed)

    q = solver.solve(pose, q_seed)
    assert re.fullmatch(verbose_line, capfd.readouterr().out)
    result = solver.solve_profiled(pose, q_init=q_seed)

    assert np.array_equal(q, q_seed)
    assert np.array_equal(result.q, q_seed)
    assert (result.num_seeds_tried, result.winning_seed_index) == (1, 0)
    assert result.seed_iterations == [1]
    assert result.seed_converged == [True]
    assert capfd.readouterr().out == ""  # solve_profiled never prints


@pytest.mark.parametrize("cls", SOLVERS)
def test_verbose_off_prints_nothing(ik_two_link, capfd, cls):
    solver = make_solver(cls, ik_two_link, verbose=True)
    solver.set_verbose(None)
    solver.solve(far_pose(ik_two_link))
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("cls", SOLVERS)
def test_profiled_result_fields(ik_two_link, cls):
    solver = make_solver(cls, ik_two_link)
    result = solver.solve_profiled(far_pose(ik_two_link))

    assert result.converged is True
    n = result.num_seeds_tried
    assert result.winning_seed_index == n - 1
    assert len(result.seed_times_s) == len(result.seed_iterations) == len(result.seed_converged) == n
    assert result.seed_converged == [False] * (n - 1) + [True]
    assert all(isinstance(t, float) and t >= 0 for t in result.seed_times_s)
    assert all(isinstance(k, int) and k >= 1 for k in result.seed_iterations)
    assert result.total_s >= sum(result.seed_times_s)

    error = result.pose_se3_error_vector
    assert error.shape == (6,) and result.linear_error_m.shape == (3,) and result.angular_error_rad_vec.shape == (3,)
    np.testing.assert_array_equal(error, np.concatenate([result.linear_error_m, result.angular_error_rad_vec]))
    assert result.linear_error_norm_meters == pytest.approx(np.linalg.norm(result.linear_error_m), abs=1e-18)
    assert result.angular_error_norm_rad == pytest.approx(np.linalg.norm(result.angular_error_rad_vec), abs=1e-18)
    assert np.linalg.norm(error) < 1e-9

    assert re.fullmatch(rf"<ikseek\.SolveProfiledResult converged=True seeds={n} total_s=\d+\.\d{{6}}>", repr(result))


@pytest.mark.parametrize("name", ["q", "pose_se3_error_vector", "linear_error_m", "angular_error_rad_vec"])
def test_profiled_result_arrays_are_read_only_views_that_outlive_the_result(ik_two_link, name):
    result = make_solver(ikseek.ClikSolver, ik_two_link).solve_profiled(far_pose(ik_two_link))
    view = getattr(result, name)
    expected = view.copy()

    assert not view.flags.writeable
    with pytest.raises(ValueError):
        view[0] = 1.0
    del result
    gc.collect()
    np.testing.assert_array_equal(view, expected)


def test_profiled_result_is_immutable_and_lists_are_fresh(ik_two_link):
    solver = make_solver(ikseek.ClikSolver, ik_two_link)
    result = solver.solve_profiled(far_pose(ik_two_link))
    other = solver.solve_profiled(ik_two_link.pose((0.2, 0.2)))

    for name in ["q", "converged", "total_s", "num_seeds_tried", "seed_times_s", "winning_seed_index"]:
        with pytest.raises(AttributeError):
            setattr(result, name, getattr(result, name))
    assert result.seed_times_s == result.seed_times_s
    assert result.seed_times_s is not result.seed_times_s
    assert not np.array_equal(result.q, other.q)  # a second solve leaves the first record alone
    with pytest.raises(TypeError):
        ikseek.SolveProfiledResult()


@pytest.mark.parametrize(
    "cls, configure, message",
    [
        (ikseek.ClikSolver, lambda s: s.set_it_max(1), "IK failed to find a solution within 1 iterations."),
        (ikseek.ClikSolver, lambda s: s.set_it_max(0), "IK failed to find a solution within 0 iterations."),
        (ikseek.ClikSolver, lambda s: s.set_it_max(-1), "IK failed to find a solution within -1 iterations."),
        (ikseek.ClikSolver, lambda s: s.set_timeout(-1), "IK timed out after -1.000000s."),
        # A NaN budget never expires, so the step budget decides.
        (
            ikseek.ClikSolver,
            lambda s: (s.set_timeout(math.nan), s.set_it_max(1)),
            "IK failed to find a solution within 1 iterations.",
        ),
        (ikseek.MultiStartClikSolver, lambda s: s.set_timeout(-1), "IK timed out after -1.000000s. Tried 1 seed(s)."),
        (ikseek.MultiStartClikSolver, lambda s: s.set_timeout(-0.5), "IK timed out after -0.500000s. Tried 1 seed(s)."),
    ],
)
def test_failure_messages(ik_two_link, cls, configure, message):
    solver = make_solver(cls, ik_two_link)
    configure(solver)
    for solve in (solver.solve, solver.solve_profiled):
        with pytest.raises(RuntimeError) as error:
            solve(far_pose(ik_two_link))
        assert str(error.value) == message


@pytest.mark.parametrize("eps", [0.0, -1.0, math.nan])
def test_tolerance_that_nothing_meets(ik_two_link, eps):
    solver = make_solver(ikseek.ClikSolver, ik_two_link, eps=eps, it_max=20)
    q_seed = np.zeros(2)  # the arm stretched along x: its pose error is exactly zero
    with pytest.raises(RuntimeError, match=r"^IK failed to find a solution within 20 iterations\.$"):
        solver.solve(ik_two_link.pose(q_seed), q_seed)


@pytest.mark.parametrize("cls", SOLVERS)
def test_time_budget_ends_an_unreachable_solve(ik_two_link, cls):
    solver = make_solver(cls, ik_two_link, it_max=2**31 - 1, timeout=0.05)
    pattern = {
        ikseek.ClikSolver: r"IK timed out after 0\.050000s\.",
        ikseek.MultiStartClikSolver: r"IK timed out after 0\.050000s\. Tried [1-9]\d* seed\(s\)\.",
    }[cls]
    with pytest.raises(RuntimeError, match=f"^{pattern}$"):
        solver.solve(unreachable_pose(ik_two_link))


def test_solution_outside_the_solver_limits_is_never_accepted(ik_two_link):
    solver = make_solver(ikseek.ClikSolver, ik_two_link, it_max=300)
    solver.set_joint_limits([-3.0, -3.0], [3.0, 0.4])
    with pytest.raises(RuntimeError, match=r"^IK failed to find a solution within 300 iterations\.$"):
        solver.solve(far_pose(ik_two_link))  # its only solution has q2 = 0.5


def test_joint_value_on_a_limit_counts_as_outside(ik_two_link):
    solver = make_solver(ikseek.ClikSolver, ik_two_link, it_max=50)
    q_seed = np.array([0.5, 0.5])
    solver.set_joint_limits([0.5, -3.0], [3.0, 3.0])
    with pytest.raises(RuntimeError, match="within 50 iterations"):
        solver.solve(ik_two_link.pose(q_seed), q_seed)


# Without a finite time budget a multi-start solve that no seed can win gives up after SEED_CAP seeds, or
# once its seeds have taken the steps of FULL_SEED_CAP seeds that each spent the whole budget.
@pytest.mark.parametrize("timeout", [None, math.inf, math.nan])
@pytest.mark.parametrize(
    "case, seeds",
    [
        ("unreachable target", FULL_SEED_CAP),  # every seed spends all it_max steps
        ("NaN target", FULL_SEED_CAP * IT_MAX),  # one step makes each seed NaN, which leaves the limits
        ("no iterations allowed", 1),  # a seed without steps can never win
        ("crossed limits", SEED_CAP),  # every seed is dropped before its first step
    ],
)
def test_multi_start_without_time_budget_gives_up(ik_two_link, case, seeds, timeout):
    solver = make_solver(ikseek.MultiStartClikSolver, ik_two_link, it_max=IT_MAX, timeout=timeout)
    pose = far_pose(ik_two_link)
    if case == "unreachable target":
        pose = unreachable_pose(ik_two_link)
        solver.set_joint_limits([-100.0, -100.0], [100.0, 100.0])  # wide enough that no seed leaves them
    elif case == "NaN target":
        pose[0, 3] = math.nan
    elif case == "no iterations allowed":
        solver.set_it_max(0)
    else:
        solver.set_joint_limits([1.0, 1.0], [-1.0, -1.0])
    message = f"IK failed to find a solution after {seeds} seed(s)."
    for solve in (solver.solve, solver.solve_profiled):
        with pytest.raises(RuntimeError) as error:
            solve(pose)
        assert str(error.value) == message


def test_multi_start_with_a_finite_time_budget_is_not_capped(ik_two_link):
    # Seeds without iterations cost microseconds: the budget holds several times the cap's worth, even
    # on a slow, busy machine or under the sanitizers.
    budget = 0.2 * SLOWDOWN
    solver = make_solver(ikseek.MultiStartClikSolver, ik_two_link, it_max=0, timeout=budget)
    timed_out = rf"^IK timed out after {re.escape(f'{budget:.6f}')}s\. Tried \d+ seed\(s\)\.$"
    with pytest.raises(RuntimeError, match=timed_out) as error:
        solver.solve(far_pose(ik_two_link))
    assert int(re.search(r"Tried (\d+)", str(error.value)).group(1)) > SEED_CAP


def test_multi_start_timing_out_in_its_second_seed_counts_two_seeds(ik_two_link):
    solver = make_solver(ikseek.MultiStartClikSolver, ik_two_link, it_max=2**31 - 1, timeout=0.05)
    # The first seed lies beyond these wide limits and is dropped in its first pass; the second stays
    # inside them, chasing a target it cannot reach, until the budget runs out.
    solver.set_joint_limits([-100.0, -100.0], [100.0, 100.0])
    for solve in (solver.solve, solver.solve_profiled):
        with pytest.raises(RuntimeError) as error:
            solve(unreachable_pose(ik_two_link), [200.0, 0.0])
        assert str(error.value) == "IK timed out after 0.050000s. Tried 2 seed(s)."


def test_multi_start_restarts_until_a_seed_inside_tight_limits_wins(ik_two_link):
    solver = make_solver(ikseek.MultiStartClikSolver, ik_two_link)
    # The neutral first seed (0, 0) lies below the new lower limit of joint 1.
    solver.set_joint_limits([0.1, -2.9], [2.9, 2.9])
    pose = far_pose(ik_two_link)

    result = solver.solve_profiled(pose)

    assert result.num_seeds_tried >= 2
    assert result.seed_iterations[0] == 1  # abandoned in its first pass
    assert result.seed_converged[0] is False
    assert result.seed_converged[-1] is True
    np.testing.assert_allclose(result.q, [1.0, 0.5], atol=1e-8)
    np.testing.assert_allclose(solver.solve(pose), [1.0, 0.5], atol=1e-8)


@pytest.mark.parametrize(
    "first_seed", [(3.5, 0.5), (3.0, 0.5), (math.nan, 0.5)], ids=["beyond a limit", "on a limit", "NaN"]
)
def test_multi_start_drops_a_first_seed_outside_the_limits_in_its_first_pass(ik_two_link, first_seed):
    solver = make_solver(ikseek.MultiStartClikSolver, ik_two_link)
    result = solver.solve_profiled(far_pose(ik_two_link), first_seed)

    assert result.num_seeds_tried >= 2
    assert result.seed_iterations[0] == 1
    assert result.seed_converged[0] is False
    np.testing.assert_allclose(result.q, [1.0, 0.5], atol=1e-8)


def test_nan_seed_never_converges(ik_two_link):
    solver = make_solver(ikseek.ClikSolver, ik_two_link, it_max=20)
    with pytest.raises(RuntimeError, match=r"^IK failed to find a solution within 20 iterations\.$"):
        solver.solve(far_pose(ik_two_link), [math.nan, 0.5])


def test_multi_start_first_seed_outside_limits_reports_later_seed_index(ik_two_link, capfd):
    solver = make_solver(ikseek.MultiStartClikSolver, ik_two_link, verbose=True)
    outside = np.array([3.5, 0.0])  # beyond the URDF limit of joint 1
    solver.solve(far_pose(ik_two_link), outside)
    match = re.fullmatch(
        r"IK converged in \d+ iterations using seed index (\d+) in [0-9.e+-]+s\.\n", capfd.readouterr().out
    )
    assert match and int(match.group(1)) >= 1


@pytest.mark.parametrize("cls", SOLVERS)
def test_seed_of_wrong_size_is_refused(ik_two_link, cls):
    solver = make_solver(cls, ik_two_link)
    with pytest.raises(ValueError):
        solver.solve(far_pose(ik_two_link), [0.0, 0.0, 0.0])


def test_clik_solver_does_not_enforce_limits_along_the_way(ik_two_link):
    # A seed outside the limits may still walk back in and converge: only the answer must be inside.
    solver = make_solver(ikseek.ClikSolver, ik_two_link)
    q = solver.solve(far_pose(ik_two_link), [3.2, 0.5])
    np.testing.assert_allclose(q, [1.0, 0.5], atol=1e-8)


@pytest.mark.parametrize("cls", SOLVERS)
def test_unbounded_joint_is_integrated_on_its_circle(two_link_urdf, ik_two_link, cls):
    # A continuous joint2 takes two configuration entries (cos, sin) but one velocity entry.
    urdf = two_link_urdf(*ik_two_link.lengths, 0.05, (-3.0, 3.0), None, joint2_type="continuous")
    solver = cls(urdf, "", "tip")
    assert (solver.nq(), solver.nv()) == (3, 2)
    np.testing.assert_array_equal(solver.neutral_configuration(), [0.0, 1.0, 0.0])

    q = solver.solve(ik_two_link.pose((1.0, 0.5)))

    np.testing.assert_allclose(q, [1.0, math.cos(0.5), math.sin(0.5)], atol=1e-8)
