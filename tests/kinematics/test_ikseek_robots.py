import numpy as np
import pinocchio
import pytest

import ikseek

TARGETS_PER_CASE = 8
TOLERANCE = 1e-6
HARD_TARGET_SAMPLE = 300  # enough random targets to meet some that need more than a hundred seeds


class Arm:
    """pinocchio's own model of a real arm, to make targets and check answers independently."""

    def __init__(self, urdf, frame):
        self.model = pinocchio.buildModelFromUrdf(urdf)
        self.data = self.model.createData()
        self.frame_id = self.model.getFrameId(frame)
        self.lower = self.model.lowerPositionLimit
        self.upper = self.model.upperPositionLimit

    def random_inside_limits(self, rng, margin=0.0):
        span = self.upper - self.lower
        return rng.uniform(self.lower + margin * span, self.upper - margin * span)

    def placement(self, q):
        pinocchio.framesForwardKinematics(self.model, self.data, q)
        return self.data.oMf[self.frame_id].copy()

    def pose_error(self, q, target_pose):
        return np.linalg.norm(pinocchio.log6(self.placement(q).actInv(pinocchio.SE3(target_pose))).vector)

    def strictly_inside(self, q):
        return bool(np.all(self.lower < q) and np.all(q < self.upper))


@pytest.fixture(params=["ur5", "panda"])
def arm_case(request, ik_robot_paths):
    urdf, frame = ik_robot_paths[request.param]
    return request.param, urdf, frame, Arm(urdf, frame)


@pytest.mark.parametrize("cls", [ikseek.ClikSolver, ikseek.MultiStartClikSolver])
def test_random_reachable_targets_are_solved_inside_the_limits(arm_case, cls):
    name, urdf, frame, arm = arm_case
    solver = cls(urdf, "", frame)
    rng = np.random.default_rng(20261217 + len(name))
    mid_range = (arm.lower + arm.upper) / 2

    for _ in range(TARGETS_PER_CASE):
        q_true = arm.random_inside_limits(rng)
        target = arm.placement(q_true).homogeneous
        if cls is ikseek.ClikSolver:
            # One seed only: start near the answer, as a caller tracking a path would.
            seed = np.clip(q_true + rng.uniform(-0.2, 0.2, q_true.size), arm.lower + 1e-3, arm.upper - 1e-3)
        else:
            seed = mid_range
        q = solver.solve(target, seed)

        assert arm.pose_error(q, target) < TOLERANCE
        assert arm.strictly_inside(q)


def test_multi_start_without_time_budget_solves_every_reachable_target(arm_case):
    # Hard targets, near the limits, can take thousands of seeds: giving up too early fails reachable ones.
    _, urdf, frame, arm = arm_case
    solver = ikseek.MultiStartClikSolver(urdf, "", frame)
    rng = np.random.default_rng(2)
    for _ in range(HARD_TARGET_SAMPLE):
        target = arm.placement(arm.random_inside_limits(rng)).homogeneous
        q = solver.solve(target)
        assert arm.pose_error(q, target) < TOLERANCE


def test_profiled_error_matches_an_independent_evaluation(arm_case):
    _, urdf, frame, arm = arm_case
    solver = ikseek.MultiStartClikSolver(urdf, "", frame, eps=1e-5)
    q_true = arm.random_inside_limits(np.random.default_rng(7), margin=0.1)
    target = arm.placement(q_true).homogeneous

    result = solver.solve_profiled(target, (arm.lower + arm.upper) / 2)

    assert np.linalg.norm(result.pose_se3_error_vector) < 1e-5
    assert arm.pose_error(result.q, target) == pytest.approx(np.linalg.norm(result.pose_se3_error_vector), abs=1e-12)
    assert arm.strictly_inside(result.q)


def test_limits_match_the_urdf(arm_case):
    _, urdf, frame, arm = arm_case
    solver = ikseek.ClikSolver(urdf, "", frame)
    assert solver.nq() == arm.model.nq
    np.testing.assert_array_equal(solver.lower_position_limits(), arm.lower)
    np.testing.assert_array_equal(solver.upper_position_limits(), arm.upper)
