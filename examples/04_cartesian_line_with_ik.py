"""A straight-line tool move on a UR5: Cartpath plans the line, an ikseek solver turns it into joints.

`Cartpath` interpolates the position along the segment and the orientation by slerp, both timed by
one trapezoidal profile, and calls the inverse-kinematics function you give it once per sample with
the Cartesian pose and a seed (the previous sample's joints). Its poses are vectors
[x, y, z, rx, ry, rz]: a position in your length unit (metres here) and Euler angles in degrees,
meaning the rotation Rz(rz)·Ry(ry)·Rx(rx). The kinematics and the solvers take 4x4 matrices, so
the two conversions below are all the glue there is.

    python3 examples/04_cartesian_line_with_ik.py
"""

from importlib.metadata import distribution

import numpy as np

import ikseek
import kinetree
from vorenta.calvix.trajectory_generators.cartpath import Cartpath

np.set_printoptions(precision=4, suppress=True)

SHARE = str(distribution("example-robot-data").locate_file("cmeel.prefix/share"))
UR5 = distribution("example-robot-data").locate_file("cmeel.prefix/share/example-robot-data/robots/ur_description")
URDF, FRAME = str(UR5 / "urdf" / "ur5_robot.urdf"), "tool0"


def matrix_from_pose(pose):
    """[x, y, z, rx, ry, rz] (degrees) to a 4x4 matrix with rotation Rz·Ry·Rx."""
    cx, cy, cz = np.cos(np.radians(pose[3:]))
    sx, sy, sz = np.sin(np.radians(pose[3:]))
    matrix = np.eye(4)
    matrix[:3, :3] = np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]]) @ [[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]] @ [
        [1, 0, 0], [0, cx, -sx], [0, sx, cx]]
    matrix[:3, 3] = pose[:3]
    return matrix


def pose_from_matrix(matrix):
    """The inverse, away from ry = ±90°."""
    r = matrix[:3, :3]
    angles = np.arctan2(r[2, 1], r[2, 2]), np.arcsin(np.clip(-r[2, 0], -1, 1)), np.arctan2(r[1, 0], r[0, 0])
    return np.concatenate([matrix[:3, 3], np.degrees(angles)])


model = kinetree.KinematicModel()
model.build_from_urdf(URDF, SHARE)
solver = ikseek.ClikSolver(URDF, SHARE, FRAME, timeout=0.05)


def inverse_kinematics(pose, seed):
    """Cartpath's callable: a pose vector and a seed (None or joints) to joints, in radians."""
    return solver.solve(matrix_from_pose(pose), seed)


home = np.radians([0.0, -90.0, 90.0, -90.0, -90.0, 0.0])
start = pose_from_matrix(model.forward_kinematics(home, FRAME))
assert np.allclose(matrix_from_pose(start), model.forward_kinematics(home, FRAME))
goal = start + [0.15, -0.20, 0.10, 0.0, 0.0, 30.0]  # 27 cm away, and 30° about the base z axis
print(f"start [m, deg] {np.round(start, 4) + 0.0}")
print(f"goal  [m, deg] {np.round(goal, 4) + 0.0}")

planner = Cartpath(inverse_kinematics)
# 0.25 m/s and 0.5 m/s² along the line, 45 °/s and 90 °/s² in rotation: the slower of the two sets the time.
samples = planner.generate(start, goal, 0.01, home, 0.25, 0.5, 45.0, 90.0)
print(f"{len(samples)} samples over {planner.duration:.3f} s, one IK solve each")

# Check the result with forward kinematics: every tool position lies on the segment, every
# orientation is the planned one, and the joints move smoothly from sample to sample.
direction = (goal[:3] - start[:3]) / np.linalg.norm(goal[:3] - start[:3])
off_line = rotation_error = 0.0
for sample in samples:
    reached = model.forward_kinematics(sample.joint_positions, FRAME)
    offset = reached[:3, 3] - start[:3]
    off_line = max(off_line, np.linalg.norm(offset - offset.dot(direction) * direction))
    planned = matrix_from_pose(sample.cartesian_pose)[:3, :3]
    rotation_error = max(rotation_error, np.linalg.norm(reached[:3, :3] - planned))
joints = np.array([sample.joint_positions for sample in samples])
largest_step = np.degrees(np.abs(np.diff(joints, axis=0)).max())
print(f"largest distance from the line {off_line:.1e} m, largest orientation error {rotation_error:.1e}, "
      f"largest joint step {largest_step:.2f} deg")
assert off_line < 1e-6 and rotation_error < 1e-6 and largest_step < 5.0, "the tool left the straight line"
print(f"final joints [deg] {np.degrees(samples[-1].joint_positions).round(2) + 0.0}")
