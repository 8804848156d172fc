"""Plan a synchronised six-joint move under per-joint velocity and acceleration limits.

A `Trapprof` is the trapezoidal velocity profile of a unit path (0 to 1). `Jointpath` divides every
moving joint's limits by its distance, builds one profile on the tightest velocity and the tightest
acceleration bound, and moves every joint along it: all joints start and arrive together, each within
both of its own limits. Here joint 1 sets the velocity and joint 6 the acceleration. Joint values are
radians, limits rad/s and rad/s².

With matplotlib installed, the position, velocity and acceleration of every joint are plotted
against the limits and saved as a PNG (next to this script unless a path is given):

    python3 examples/01_trapezoid_and_joint_move.py [plot.png]
"""

import argparse
import pathlib
import sys

import numpy as np

from vorenta.calvix.trajectory_generators.jointpath import Jointpath
from vorenta.calvix.trajectory_generators.trapprof import Trapprof

parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("plot", nargs="?", metavar="PLOT", type=pathlib.Path,
                    default=pathlib.Path(__file__).with_suffix(".png"),
                    help="where to save the plot (default: next to this script)")
out = parser.parse_args().plot

# A unit path under 1 /s and 4 /s²: 0.25 s up to speed, 0.75 s cruising, 0.25 s down.
unit = Trapprof(1.0, 4.0)
print(f"unit-path profile: duration {unit.duration:.3f} s, peak velocity {unit.peak_velocity:.3f} /s, "
      f"s(0.5 s) = {unit.get_position(0.5):.4f}")

home = np.radians([0.0, -90.0, 90.0, -90.0, -90.0, 0.0])
goal = np.radians([60.0, -45.0, 30.0, -120.0, -60.0, 90.0])
max_velocity = np.array([1.0, 1.2, 1.5, 1.8, 2.1, 2.5])  # rad/s, one per joint
max_acceleration = np.array([2.0, 2.5, 3.0, 3.5, 4.0, 2.0])  # rad/s²; [a] alone would hold for all joints
dt = 0.002

samples = Jointpath().generate(home, goal, dt, max_velocity, max_acceleration)
t = np.array([s.time for s in samples])
q = np.array([s.joint_positions for s in samples])
# Samples are dt apart except the last step, which is cut to land on the duration: gradient() takes the times.
qd = np.gradient(q, t, axis=0, edge_order=2)
qdd = np.gradient(qd, t, axis=0, edge_order=2)

print(f"joint move: {len(samples)} samples over {t[-1]:.4f} s, final sample is_final={samples[-1].is_final}")
print("joint  distance rad  peak vel rad/s (limit)  peak acc rad/s² (limit)")
for j in range(q.shape[1]):
    print(f"  {j + 1}      {abs(goal[j] - home[j]):7.4f}       {np.abs(qd[:, j]).max():6.3f} ({max_velocity[j]:.1f})"
          f"            {np.abs(qdd[:, j]).max():6.3f} ({max_acceleration[j]:.1f})")
assert np.allclose(q[-1], goal), "the move missed its goal"
assert np.all(np.abs(qd) <= max_velocity + 1e-6) and np.all(np.abs(qdd) <= max_acceleration + 1e-3), "a limit broke"

try:
    import matplotlib
except ImportError:
    print("matplotlib is not installed: no plot (pip install matplotlib adds it)")
    sys.exit(0)

matplotlib.use("Agg")  # files only: no display needed
import matplotlib.pyplot as plt  # noqa: E402

joints = q.shape[1]
figure, axes = plt.subplots(3, joints, sharex=True, sharey="row", figsize=(13, 6.5), constrained_layout=True)
colour = plt.rcParams["axes.prop_cycle"].by_key()["color"][0]
rows = (("position [rad]", q, None), ("velocity [rad/s]", qd, max_velocity), ("acceleration [rad/s²]", qdd, max_acceleration))
for row, (label, values, limits) in enumerate(rows):
    axes[row, 0].set_ylabel(label)
    for j in range(joints):
        axis = axes[row, j]
        axis.plot(t, values[:, j], color=colour)
        if limits is not None:  # the band each joint may use, shaded
            axis.axhspan(-limits[j], limits[j], color="tab:green", alpha=0.12, linewidth=0)
            axis.axhline(limits[j], color="tab:green", linewidth=0.8)
            axis.axhline(-limits[j], color="tab:green", linewidth=0.8)
        axis.grid(alpha=0.3)
for j in range(joints):
    axes[0, j].set_title(f"joint {j + 1}")
    axes[-1, j].set_xlabel("time [s]")
figure.suptitle("Jointpath: six joints on one trapezoid set by their tightest limits (green: each joint's limits)")
figure.savefig(out, dpi=100)
print(f"plot saved to {out}")
