"""Inverse kinematics on a Franka Panda: one seed, then random restarts, with profiling.

`ClikSolver` runs closed-loop inverse kinematics (damped least squares on the frame Jacobian) from
one seed; `MultiStartClikSolver` starts again from random configurations within the joint limits
until one converges or its time budget is spent. Targets are 4x4 poses in metres in the base frame;
solutions are joint vectors in radians. `solve` returns the joints (RuntimeError when it fails);
`solve_profiled` also says how many seeds ran, their iterations and times, and the remaining error.

    python3 examples/03_inverse_kinematics.py
"""

from importlib.metadata import distribution

import numpy as np

import ikseek
import kinetree

np.set_printoptions(precision=4, suppress=True)

SHARE = str(distribution("example-robot-data").locate_file("cmeel.prefix/share"))
PANDA = distribution("example-robot-data").locate_file("cmeel.prefix/share/example-robot-data/robots/panda_description")
URDF, SRDF, FRAME = str(PANDA / "urdf" / "panda.urdf"), str(PANDA / "srdf" / "panda.srdf"), "panda_hand_tcp"

model = kinetree.KinematicModel()
model.build_from_urdf(URDF, SHARE, SRDF)

# A reachable target: the tool pose of a known, collision-free configuration (7 arm joints, 2 fingers).
q_known = np.concatenate([np.radians([30.0, 20.0, 0.0, -120.0, 0.0, 140.0, 45.0]), [0.02, 0.02]])
target = model.forward_kinematics(q_known, FRAME)
print(f"target: {FRAME} at {np.round(target[:3, 3], 4)} m")


def report(name, result):
    reached = model.forward_kinematics(result.q, FRAME)
    print(f"{name}: converged={result.converged} after {result.num_seeds_tried} seed(s), "
          f"winner #{result.winning_seed_index}, {result.total_s * 1e3:.3f} ms in all")
    winner, iterations = result.winning_seed_index, list(result.seed_iterations)
    others = iterations[:winner] + iterations[winner + 1 :]
    print(f"  the winning seed took {iterations[winner]} iterations"
          + (f"; {len(others)} other seed(s) gave up after at most {max(others)}" if others else ""))
    print(f"  error: {result.linear_error_norm_meters:.2e} m, {result.angular_error_norm_rad:.2e} rad; "
          f"forward kinematics of the answer is {np.abs(reached - target).max():.1e} off the target")
    print(f"  joints [deg] {np.degrees(result.q[:7]).round(2) + 0.0}, self-collision: {model.has_self_collision(result.q)}")


# One seed near the answer converges in a few iterations.
single = ikseek.ClikSolver(URDF, SHARE, FRAME)
ready = np.array([0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785, 0.02, 0.02])
report("single seed from the ready pose", single.solve_profiled(target, ready))

# Without a seed the solve starts from the neutral (all-zero) vector, which lies outside the Panda's
# strict joint limits (joint 4 must stay below -0.07 rad, the fingers above 0): no answer there.
try:
    single.solve(target)
except RuntimeError as error:
    print(f"single seed from the neutral vector: RuntimeError: {error}")
else:
    print("single seed from the neutral vector: converged")

# Random restarts find an answer; the time budget (seconds) bounds a target that cannot be reached.
multi = ikseek.MultiStartClikSolver(URDF, SHARE, FRAME, timeout=1.0)
report("multi-start", multi.solve_profiled(target))

far = target.copy()
far[:3, 3] = [2.0, 0.0, 0.5]  # two metres out: beyond the arm's reach
multi.set_timeout(0.05)
try:
    multi.solve(far)
except RuntimeError as error:
    print(f"multi-start on an unreachable target: RuntimeError: {error}")
