"""Inverse-kinematics benchmark on real arms, following the TRAC-IK evaluation protocol.

Random reachable targets (forward kinematics of configurations drawn inside the joint limits), full
6-D pose, a fixed time budget per solve, every solve seeded from the mid-range configuration. The
native solvers run side by side with the same closed-loop iteration written in Python on pinocchio's
own bindings, with the same parameters, in the same run.

    python3 bench/ik.py [--targets 1000] [--budget-ms 5]
"""

import argparse
import importlib.metadata
import re
import time

import numpy as np
import pinocchio

import ikseek

ROBOTS = importlib.metadata.distribution("example-robot-data").locate_file(
    "cmeel.prefix/share/example-robot-data/robots"
)
ARMS = {
    "UR5": (ROBOTS / "ur_description/urdf/ur5_robot.urdf", "tool0"),
    "Panda": (ROBOTS / "panda_description/urdf/panda.urdf", "panda_hand"),
}
EPS_VALUES = [1e-9, 1e-5]  # the solvers' default, and TRAC-IK's tolerance
IT_MAX, DT, DAMP = 10000, 0.75, 1e-12  # the solvers' defaults
SEEDS_IN_MESSAGE = re.compile(r"Tried (\d+) seed")


class PythonClik:
    """The native solvers' iteration, step for step, on pinocchio's Python bindings."""

    def __init__(self, urdf, frame, eps, budget_s, multi_start):
        self.model = pinocchio.buildModelFromUrdf(str(urdf))
        self.data = self.model.createData()
        self.frame_id = self.model.getFrameId(frame)
        self.lower, self.upper = self.model.lowerPositionLimit, self.model.upperPositionLimit
        self.eps, self.budget_s, self.multi_start = eps, budget_s, multi_start

    def _run_seed(self, target, q, start, enforce_limits):
        model, data = self.model, self.data
        for _ in range(IT_MAX):
            if time.perf_counter() - start > self.budget_s:
                return None
            pinocchio.framesForwardKinematics(model, data, q)
            iMd = data.oMf[self.frame_id].actInv(target)
            error = pinocchio.log6(iMd).vector
            inside = bool(np.all(self.lower < q) and np.all(q < self.upper))
            if np.linalg.norm(error) < self.eps and inside:
                return q
            if enforce_limits and not inside:
                return None
            J = -pinocchio.Jlog6(iMd.inverse()) @ pinocchio.computeFrameJacobian(
                model, data, q, self.frame_id, pinocchio.LOCAL
            )
            v = -J.T @ np.linalg.solve(J @ J.T + DAMP * np.eye(6), error)
            q = pinocchio.integrate(model, q, v * DT)
        return None

    def solve(self, target_pose, q_init):
        """Returns (solution or None, seeds tried)."""
        start = time.perf_counter()
        target = pinocchio.SE3(target_pose)
        q, seeds = q_init.copy(), 0
        while True:
            seeds += 1
            answer = self._run_seed(target, q, start, enforce_limits=self.multi_start)
            if answer is not None or not self.multi_start or time.perf_counter() - start > self.budget_s:
                return answer, seeds
            q = pinocchio.randomConfiguration(self.model)


def native_solve(solver):
    def solve(target_pose, q_init):
        try:
            result = solver.solve_profiled(target_pose, q_init)
            return result.q, result.num_seeds_tried
        except RuntimeError as error:
            seeds = SEEDS_IN_MESSAGE.search(str(error))
            return None, int(seeds.group(1)) if seeds else 1

    return solve


def run(solve, targets, mid_range, check):
    """Per target: seconds taken (failures included), whether it was solved, seeds tried."""
    times, solved, seeds = [], [], []
    for target in targets:
        start = time.perf_counter()
        answer, tried = solve(target, mid_range)
        times.append(time.perf_counter() - start)
        solved.append(answer is not None and check(answer, target))
        seeds.append(tried)
    return np.array(times) * 1e3, np.array(solved), np.array(seeds)


def summary(times_ms, solved, seeds):
    return (
        f"{100.0 * solved.mean():>9.2f} {times_ms.mean():>8.4f} {np.median(times_ms):>9.4f} "
        f"{np.percentile(times_ms, 95):>7.4f} {seeds.mean():>11.2f} "
        f"{times_ms[solved].mean() if solved.any() else float('nan'):>13.4f}"
    )


def make_targets(model, frame_id, count, rng):
    data = model.createData()
    targets = []
    for _ in range(count):
        q = rng.uniform(model.lowerPositionLimit, model.upperPositionLimit)
        pinocchio.framesForwardKinematics(model, data, q)
        targets.append(data.oMf[frame_id].homogeneous.copy())
    return targets


def independent_check(model, frame_id, eps):
    """An answer counts only if pinocchio agrees it meets the tolerance strictly inside the limits."""
    data = model.createData()

    def check(q, target_pose):
        pinocchio.framesForwardKinematics(model, data, q)
        error = pinocchio.log6(data.oMf[frame_id].actInv(pinocchio.SE3(target_pose))).vector
        inside = np.all(model.lowerPositionLimit < q) and np.all(q < model.upperPositionLimit)
        return bool(inside and np.linalg.norm(error) < eps * (1 + 1e-9))

    return check


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--targets", type=int, default=1000, help="random targets per arm (default 1000)")
    parser.add_argument("--budget-ms", type=float, default=5.0, help="time budget per solve (default 5 ms)")
    args = parser.parse_args()
    budget_s = args.budget_ms / 1e3
    rng = np.random.default_rng(2026)
    pinocchio.seed(2026)  # the random restarts of both implementations draw from the same C library source

    print(f"{args.targets} random reachable targets per arm, full 6-D pose, {args.budget_ms:g} ms budget, "
          f"mid-range seed, it_max {IT_MAX}, dt {DT}, damp {DAMP:g}")
    header = (
        f"{'arm':<6} {'eps':>6}  {'solver':<24} {'success %':>9} {'mean ms':>8} {'median ms':>9} "
        f"{'p95 ms':>7} {'seeds/solve':>11} {'mean ms (ok)':>13}"
    )
    print(header)
    print("-" * len(header))
    speedups = []
    for arm, (urdf, frame) in ARMS.items():
        model = pinocchio.buildModelFromUrdf(str(urdf))
        frame_id = model.getFrameId(frame)
        targets = make_targets(model, frame_id, args.targets, rng)
        mid_range = (model.lowerPositionLimit + model.upperPositionLimit) / 2
        for eps in EPS_VALUES:
            check = independent_check(model, frame_id, eps)
            solvers = {
                cls.__name__: native_solve(cls(str(urdf), "", frame, eps=eps, timeout=budget_s))
                for cls in (ikseek.ClikSolver, ikseek.MultiStartClikSolver)
            }
            solvers["Python CLIK"] = PythonClik(urdf, frame, eps, budget_s, multi_start=False).solve
            solvers["Python CLIK multi-start"] = PythonClik(urdf, frame, eps, budget_s, multi_start=True).solve
            rows = {name: run(solve, targets, mid_range, check) for name, solve in solvers.items()}
            for name, row in rows.items():
                print(f"{arm:<6} {eps:>6g}  {name:<24} {summary(*row)}")
            for native, python in (("ClikSolver", "Python CLIK"), ("MultiStartClikSolver", "Python CLIK multi-start")):
                (native_ms, native_ok, _), (python_ms, python_ok, _) = rows[native], rows[python]
                both = native_ok & python_ok
                speedups.append((arm, eps, native, python_ms.mean() / native_ms.mean(),
                                 python_ms[both].mean() / native_ms[both].mean() if both.any() else float("nan")))
    print()
    print("speed-up of the native solver over its Python counterpart: mean time over all targets (failures")
    print("included, so budget-bound) and over the targets both solved")
    for arm, eps, name, overall, on_solved in speedups:
        print(f"{arm:<6} {eps:>6g}  {name:<24} {overall:>6.1f}x {on_solved:>7.1f}x")

if __name__ == "__main__":
    main()
