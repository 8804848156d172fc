"""Inverse-kinematics benchmark on real arms: the native solvers against the same iteration in Python.

Random reachable targets (forward kinematics of configurations drawn inside the joint limits), full
6-D pose, every solve seeded from the mid-range configuration. Each native solver runs side by side
with the same closed-loop iteration written in Python on pinocchio's own bindings, in the same run,
at an equal iteration budget: the same steps per seed, and for the multi-start solvers the same
restarts (the native solver's cap without a time budget: 100,000 seeds, or the steps of 100 seeds that
spend their whole budget), drawn from the same random source reseeded for every target. So both solve
the same targets however busy the machine, and their times compare equal work. --budget-ms adds a
wall-clock budget per solve to both, as in the TRAC-IK evaluation; the slower baseline then solves
fewer targets the busier its core is.

    python3 bench/ik.py [--targets 1000] [--it-max 1000] [--budget-ms MS]
"""

import argparse
import importlib.metadata
import os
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
DT, DAMP = 0.75, 1e-12  # the solvers' defaults
# MultiStartClikSolver's caps on a solve without a time budget.
MAX_SEEDS, MAX_FULL_SEEDS = 100_000, 100
SEEDS_IN_MESSAGE = re.compile(r"(?:Tried|after) (\d+) seed")
SEED = 2026


class PythonClik:
    """The native solvers' iteration and restarts, step for step, on pinocchio's Python bindings."""

    def __init__(self, urdf, frame, eps, it_max, budget_s, multi_start):
        self.model = pinocchio.buildModelFromUrdf(str(urdf))
        self.data = self.model.createData()
        self.frame_id = self.model.getFrameId(frame)
        self.lower, self.upper = self.model.lowerPositionLimit, self.model.upperPositionLimit
        self.eps, self.it_max, self.budget_s, self.multi_start = eps, it_max, budget_s, multi_start

    def _budget_spent(self, start):
        return self.budget_s is not None and time.perf_counter() - start > self.budget_s

    def _run_seed(self, target, q, start, enforce_limits):
        """(solution or None, steps taken)."""
        model, data = self.model, self.data
        steps = 0
        while steps < self.it_max:
            if self._budget_spent(start):
                return None, steps
            pinocchio.framesForwardKinematics(model, data, q)
            iMd = data.oMf[self.frame_id].actInv(target)
            error = pinocchio.log6(iMd).vector
            inside = bool(np.all(self.lower < q) and np.all(q < self.upper))
            if np.linalg.norm(error) < self.eps and inside:
                return q, steps
            if enforce_limits and not inside:
                return None, steps
            J = -pinocchio.Jlog6(iMd.inverse()) @ pinocchio.computeFrameJacobian(
                model, data, q, self.frame_id, pinocchio.LOCAL
            )
            v = -J.T @ np.linalg.solve(J @ J.T + DAMP * np.eye(6), error)
            q = pinocchio.integrate(model, q, v * DT)
            steps += 1
        return None, steps

    def solve(self, target_pose, q_init):
        """(solution or None, seeds tried)."""
        start = time.perf_counter()
        target = pinocchio.SE3(target_pose)
        q, seeds, steps = q_init.copy(), 0, 0
        while True:
            answer, taken = self._run_seed(target, q, start, enforce_limits=self.multi_start)
            if answer is not None:
                return answer, seeds + 1
            seeds, steps = seeds + 1, steps + taken
            if not self.multi_start or self._budget_spent(start):
                return None, seeds
            if self.budget_s is None and (seeds >= MAX_SEEDS or steps >= MAX_FULL_SEEDS * self.it_max):
                return None, seeds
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


def run(solvers, targets, mid_range, check):
    """Per solver and target: milliseconds taken (failures included), whether it was solved, seeds tried.
    The solvers take turns on every target, so that what else the machine runs slows them alike."""
    rows = {name: ([], [], []) for name in solvers}
    for i, target in enumerate(targets):
        for name, solve in solvers.items():
            # Both implementations restart from pinocchio's random configurations, which draw from the
            # C library's generator: reseeded here, they try the same restarts for the same target.
            pinocchio.seed(SEED + i)
            start = time.perf_counter()
            answer, tried = solve(target, mid_range)
            times, solved, seeds = rows[name]
            times.append((time.perf_counter() - start) * 1e3)
            solved.append(answer is not None and check(answer, target))
            seeds.append(tried)
    return {name: tuple(np.array(column) for column in row) for name, row in rows.items()}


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


def ratio(numerator, denominator):
    return numerator / denominator if denominator else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--targets", type=int, default=1000, help="random targets per arm (default 1000)")
    parser.add_argument("--it-max", type=int, default=1000,
                        help="steps per seed, native and Python alike (default 1000; the solvers' own default of "
                             "10000 makes a failed single-seed solve ten times longer in Python)")
    parser.add_argument("--budget-ms", type=float, default=None,
                        help="also a wall-clock budget per solve for both (default: none, so success does not "
                             "depend on the load)")
    args = parser.parse_args()
    budget_s = None if args.budget_ms is None else args.budget_ms / 1e3
    rng = np.random.default_rng(SEED)

    budget = "no time budget" if budget_s is None else f"{args.budget_ms:g} ms budget"
    print("load average over 1, 5 and 15 minutes: %.2f %.2f %.2f" % os.getloadavg())
    print(f"{args.targets} random reachable targets per arm, full 6-D pose, mid-range seed, {budget}, "
          f"it_max {args.it_max}, dt {DT}, damp {DAMP:g}; multi-start: same restarts for both")
    header = (
        f"{'arm':<6} {'eps':>6}  {'solver':<24} {'success %':>9} {'mean ms':>8} {'median ms':>9} "
        f"{'p95 ms':>7} {'seeds/solve':>11} {'mean ms (ok)':>13}"
    )
    print(header)
    print("-" * len(header))
    comparisons = []
    for arm, (urdf, frame) in ARMS.items():
        model = pinocchio.buildModelFromUrdf(str(urdf))
        frame_id = model.getFrameId(frame)
        targets = make_targets(model, frame_id, args.targets, rng)
        mid_range = (model.lowerPositionLimit + model.upperPositionLimit) / 2
        for eps in EPS_VALUES:
            check = independent_check(model, frame_id, eps)
            solvers = {
                cls.__name__: native_solve(cls(str(urdf), "", frame, eps=eps, it_max=args.it_max, timeout=budget_s))
                for cls in (ikseek.ClikSolver, ikseek.MultiStartClikSolver)
            }
            for name, multi_start in (("Python CLIK", False), ("Python CLIK multi-start", True)):
                solvers[name] = PythonClik(urdf, frame, eps, args.it_max, budget_s, multi_start).solve
            rows = run(solvers, targets, mid_range, check)
            for name, row in rows.items():
                print(f"{arm:<6} {eps:>6g}  {name:<24} {summary(*row)}")
            for native, python in (("ClikSolver", "Python CLIK"), ("MultiStartClikSolver", "Python CLIK multi-start")):
                comparisons.append((arm, eps, native, rows[native], rows[python]))
    print()
    print("native over Python, each from the same run: targets solved; mean time over all targets (failures")
    print("included); mean time over the targets both solved. Then which targets each solved, and on how many")
    print("of those both solved the two took the same number of seeds.")
    print(f"{'arm':<6} {'eps':>6}  {'solver':<24} {'solved':>7} {'time':>7} {'time (both ok)':>14}   targets solved")
    for arm, eps, name, (native_ms, native_ok, native_seeds), (python_ms, python_ok, python_seeds) in comparisons:
        both = native_ok & python_ok
        on_both = ratio(native_ms[both].mean(), python_ms[both].mean()) if both.any() else float("nan")
        print(f"{arm:<6} {eps:>6g}  {name:<24} {ratio(native_ok.sum(), python_ok.sum()):>7.3f} "
              f"{ratio(native_ms.mean(), python_ms.mean()):>7.4f} {on_both:>14.4f}   "
              f"both {both.sum()}, native only {(native_ok & ~python_ok).sum()}, "
              f"Python only {(python_ok & ~native_ok).sum()}; same seeds {(native_seeds == python_seeds)[both].sum()}")


if __name__ == "__main__":
    main()
