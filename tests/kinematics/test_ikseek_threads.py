"""One solver shared by several Python threads: solves run without the interpreter lock, so they must
neither see one another's scratch data nor limits that another thread is setting."""

import numpy as np
import pinocchio
import pytest

import ikseek

SOLVE_THREADS = 4
SOLVES_PER_THREAD = 80
MAX_MUTATIONS = 5000  # bounds the mutating thread should the solves take long
EXACT = {"rtol": 0, "atol": 1e-12}


@pytest.mark.parametrize("cls", [ikseek.ClikSolver, ikseek.MultiStartClikSolver])
def test_concurrent_solves_match_one_thread_while_limits_change(ur5_paths, run_concurrently, cls):
    arm = pinocchio.buildModelFromUrdf(ur5_paths.urdf)
    data = arm.createData()
    tool = arm.getFrameId("tool0")
    # A small step budget keeps even a multi-start solve gone wrong short.
    solver = cls(ur5_paths.urdf, "", "tool0", it_max=1000)
    lower, upper = solver.lower_position_limits(), solver.upper_position_limits()
    # Answers well inside the limits, reached from nearby seeds, are the same under either set of limits.
    rng = np.random.default_rng(11)
    span = upper - lower
    answers = rng.uniform(lower + 0.1 * span, upper - 0.1 * span, size=(12, arm.nq))
    cases = []
    for q in answers:
        pinocchio.framesForwardKinematics(arm, data, q)
        cases.append((data.oMf[tool].homogeneous.copy(), q + rng.uniform(-0.1, 0.1, arm.nq)))
    expected = [solver.solve_profiled(target, seed) for target, seed in cases]
    assert all(result.num_seeds_tried == 1 for result in expected)
    mismatches = []

    def solve(first):
        for round_ in range(SOLVES_PER_THREAD):
            index = (first + round_) % len(cases)
            target, seed = cases[index]
            if round_ % 2:
                q = solver.solve_profiled(target, seed).q
            else:
                q = solver.solve(target, seed)
            if not np.allclose(q, expected[index].q, **EXACT):
                mismatches.append(index)

    def set_limits(round_):
        widening = 0.5 * (round_ % 2)
        solver.set_joint_limits(lower - widening, upper + widening)

    workers = [lambda first=3 * i: solve(first) for i in range(SOLVE_THREADS)]
    failures = run_concurrently(workers, set_limits, MAX_MUTATIONS)

    assert failures == []
    assert mismatches == []
