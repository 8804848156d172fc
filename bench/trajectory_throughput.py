"""Samples per second of the trajectory generators, side by side with a vectorised NumPy version.

Jointpath: a 6-DOF move with per-joint limits sampled 1e5 and 1e6 times, end to end from Python; its
duration is set beside the shortest straight-line duration that keeps every joint's limits, in closed
form. Cartpath: a move with a rotation and a trivial Python inverse kinematics, whose own cost is
measured apart and subtracted. The native share comes from bench/trajectory_native.cpp when that
program is built (build/*/bench/trajectory_native; bench/README.md gives the
commands); without it that column reads n/a.

    python3 bench/trajectory_throughput.py [--sizes 1e5 1e6] [--repeats 3] [--native-driver PATH]
"""

import argparse
import gc
import math
import os
import pathlib
import subprocess
import time

import numpy as np

from vorenta.calvix.trajectory_generators.cartpath import Cartpath
from vorenta.calvix.trajectory_generators.jointpath import Jointpath

REPO = pathlib.Path(__file__).resolve().parent.parent
Q_START = np.zeros(6)
Q_GOAL = np.linspace(0.5, 3.0, 6)
JOINT_LIMITS = (np.array([1.0, 0.8, 1.2, 0.6, 1.5, 1.0]), np.array([2.0, 3.0, 1.5, 4.0, 5.0, 6.0]))
START_POSE = np.array([0.4, -0.2, 0.5, 180.0, 0.0, 90.0])
GOAL_POSE = np.array([0.6, 0.3, 0.3, 150.0, 20.0, 30.0])
CART_LIMITS = (0.5, 1.0, 60.0, 120.0)


def best_times(runs, repeats):
    """Best wall time of each of `runs` over `repeats` rounds in which they take turns, so that what
    else the machine runs slows them alike, and each one's last result."""
    best, results = [math.inf] * len(runs), [None] * len(runs)
    for _ in range(repeats):
        for i, run in enumerate(runs):
            results[i] = None
            gc.collect()
            start = time.perf_counter()
            results[i] = run()
            best[i] = min(best[i], time.perf_counter() - start)
    return best, results


# --- NumPy version of the same profile -------------------------------------------------------------

def profile_times(v_max, a, dt):
    """Phase times of the unit-path profile and the running-sum sample times."""
    if a <= v_max * v_max:
        ta, tc = 1.0 / math.sqrt(a), 0.0
    else:
        ta, tc = v_max / a, (1.0 - v_max * v_max / a) / v_max
    duration = 2.0 * ta + tc
    steps = np.full(math.ceil(duration / dt) + 2, dt)
    steps[0] = 0.0
    times = np.cumsum(steps)
    times = np.append(times[times < duration], duration)
    return ta, tc, duration, times


def profile_positions(a, ta, tc, duration, t):
    u = duration - t
    return np.where(t <= ta, t * (t * (a * 0.5)),
                    np.where(t <= ta + tc, (t - 0.5 * ta) * (ta * a), 1.0 - (a * 0.5) * u * u))


def path_limits(q_start, q_goal, velocity, acceleration):
    """Velocity and acceleration bounds of the unit path: each moving joint's limits over its distance."""
    distance = np.abs(q_goal - q_start)
    moving = distance > 0.0
    return np.min(velocity[moving] / distance[moving]), np.min(acceleration[moving] / distance[moving])


def limit_keeping_duration(q_start, q_goal, velocity, acceleration):
    """Shortest straight-line move that keeps every joint within its limits, in closed form."""
    v, a = path_limits(q_start, q_goal, velocity, acceleration)
    return 2.0 / math.sqrt(a) if v * v >= a else 1.0 / v + v / a


def numpy_jointpath(q_start, q_goal, dt, velocity, acceleration):
    v, a = path_limits(q_start, q_goal, velocity, acceleration)
    ta, tc, duration, times = profile_times(v, a, dt)
    s = profile_positions(a, ta, tc, duration, times)
    return times, q_start + (q_goal - q_start) * s[:, None]


def euler_to_quaternions(angles):
    """(x, y, z, w) of Rz(rz) Ry(ry) Rx(rx) for rows of degrees."""
    half = np.radians(angles) * 0.5
    cx, cy, cz = np.cos(half).T
    sx, sy, sz = np.sin(half).T
    return np.stack([sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz,
                     cx * cy * sz - sx * sy * cz, cx * cy * cz + sx * sy * sz], axis=-1)


def quaternions_to_euler(q):
    x, y, z, w = q.T
    g = 2 * z * x - 2 * y * w
    gimbal = np.abs(g) >= 0.9999999
    roll = np.where(gimbal, np.arctan2(2 * x * w - 2 * z * y, 1 - (2 * x * x + 2 * z * z)),
                    np.arctan2(2 * x * w + 2 * z * y, 1 - (2 * x * x + 2 * y * y)))
    yaw = np.where(gimbal, 0.0, np.arctan2(2 * y * x + 2 * z * w, 1 - (2 * y * y + 2 * z * z)))
    pitch = np.arcsin(np.clip(-g, -1.0, 1.0))
    return np.degrees(np.stack([roll, pitch, yaw], axis=-1))


def numpy_cartpath(start, goal, dt, limits):
    q0, q1 = euler_to_quaternions(np.array([start[3:], goal[3:]]))
    distance = np.linalg.norm(goal[:3] - start[:3])
    dot = float(q0 @ q1)
    angle = math.degrees(2 * math.acos(min(abs(dot), 1.0)))
    linear = profile_times(limits[0] / distance, limits[1] / distance, dt), limits[1] / distance
    angular = profile_times(limits[2] / angle, limits[3] / angle, dt), limits[3] / angle
    (ta, tc, duration, times), a = angular if angular[0][2] > linear[0][2] else linear
    s = profile_positions(a, ta, tc, duration, times)[:, None]
    theta = math.acos(abs(dot))
    w0 = np.sin((1 - s) * theta) / math.sin(theta)
    w1 = np.sin(s * theta) / math.sin(theta) * math.copysign(1.0, dot)
    q = w0 * q0 + w1 * q1
    q /= np.linalg.norm(q, axis=1, keepdims=True)
    poses = np.hstack([start[:3] + (goal[:3] - start[:3]) * s, quaternions_to_euler(q)])
    joints = poses.copy()  # the trivial inverse kinematics, applied to the whole batch
    return times, poses, joints


# --- Native share -------------------------------------------------------------------------------------

def find_native_driver():
    """The optional trajectory_native target in a build tree under build/, if one was built."""
    found = sorted((REPO / "build").glob("*/bench/trajectory_native"))
    return found[0] if found else None


def native_timings(driver, samples, repeats):
    """{generator: (sample count, seconds)} from the C++ driver, or {} without one."""
    if driver is None:
        return {}
    output = subprocess.run([str(driver), repr(samples), str(repeats)], capture_output=True, text=True,
                            check=True).stdout
    return {name: (int(count), float(seconds)) for name, count, seconds in map(str.split, output.splitlines())}


# --- Report -------------------------------------------------------------------------------------------

def as_sample_list(times, *rows):
    """The NumPy result as per-sample records, the shape the generators return."""
    last = len(times) - 1
    return [(t, *values, i == last) for i, (t, *values) in enumerate(zip(times.tolist(), *rows))]


def rate(count, seconds):
    return f"{count / seconds / 1e6:8.3f} M/s"


def bench_jointpath(samples, repeats):
    generator = Jointpath()
    generator.generate(Q_START, Q_GOAL, 1.0, *JOINT_LIMITS)
    dt = generator.duration / samples
    (seconds, numpy_seconds, listed_seconds), (result, (times, positions), _) = best_times([
        lambda: generator.generate(Q_START, Q_GOAL, dt, *JOINT_LIMITS),
        lambda: numpy_jointpath(Q_START, Q_GOAL, dt, *JOINT_LIMITS),
        lambda: as_sample_list(*numpy_jointpath(Q_START, Q_GOAL, dt, *JOINT_LIMITS)),
    ], repeats)
    deviation = np.max(np.abs(np.array([sample.joint_positions for sample in result[::97]]) - positions[::97]))
    duration_ratio = generator.duration / limit_keeping_duration(Q_START, Q_GOAL, *JOINT_LIMITS)
    return len(result), seconds, len(times), numpy_seconds, listed_seconds, deviation, duration_ratio


def bench_cartpath(samples, repeats):
    def trivial_ik(pose, seed):
        return pose

    generator = Cartpath(trivial_ik)
    generator.generate(START_POSE, GOAL_POSE, 1.0, None, *CART_LIMITS)
    dt = generator.duration / samples
    pose, seed = START_POSE.copy(), START_POSE.copy()

    def call_ik_alone():
        for _ in range(len(result)):
            trivial_ik(pose, seed)

    (seconds, numpy_seconds, listed_seconds), (result, (times, poses, _), _) = best_times([
        lambda: generator.generate(START_POSE, GOAL_POSE, dt, None, *CART_LIMITS),
        lambda: numpy_cartpath(START_POSE, GOAL_POSE, dt, CART_LIMITS),
        lambda: as_sample_list(*numpy_cartpath(START_POSE, GOAL_POSE, dt, CART_LIMITS)),
    ], repeats)
    (ik_seconds,), _ = best_times([call_ik_alone], repeats)
    step = max(1, len(result) // 1000)
    picked = np.array([sample.cartesian_pose for sample in result[::step]])
    deviation = np.max(np.abs(picked - poses[::step])) if len(times) == len(result) else math.nan
    return len(result), seconds, ik_seconds, len(times), numpy_seconds, listed_seconds, deviation


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=float, nargs="+", default=[1e5, 1e6],
                        help="samples per move, one row each (default 1e5 1e6)")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each figure, the best kept (default 3)")
    parser.add_argument("--native-driver", type=pathlib.Path, default=None,
                        help="the built trajectory_native program (default: build/*/bench/trajectory_native, "
                             "see bench/README.md)")
    parser.add_argument("--no-native", action="store_true", help="skip the C++ driver")
    args = parser.parse_args()
    driver = None if args.no_native else args.native_driver or find_native_driver()

    print("load average over 1, 5 and 15 minutes: %.2f %.2f %.2f" % os.getloadavg())
    print("samples per second; native: the same generate call without Python (share: of the end-to-end time);")
    print("NumPy: vectorised arrays, and the same turned into a per-sample list like the generators return;")
    print("T/T keeping: Jointpath's duration over the shortest one that keeps every joint's own limits")
    if driver is None:
        print("native: n/a, the optional trajectory_native target is not built")
    print()
    print(f"{'generator':<26}{'samples':>9}  {'end to end':>12}  {'native':>12}  {'share':>6}  "
          f"{'NumPy arrays':>12}  {'NumPy list':>12}  {'max |diff|':>10}  {'T/T keeping':>12}")
    over_numpy = []
    for size in args.sizes:
        native = native_timings(driver, size, args.repeats)
        joint = refused_or(bench_jointpath, size, args.repeats)
        if joint is None:
            refused_row("Jointpath", size)
        else:
            count, seconds, numpy_count, numpy_seconds, listed_seconds, deviation, duration_ratio = joint
            row("Jointpath", count, seconds, native.get("jointpath"), numpy_count, numpy_seconds, listed_seconds,
                deviation, duration_ratio)
            over_numpy.append(("Jointpath", count, seconds, numpy_count, listed_seconds, numpy_seconds))
        cartesian = refused_or(bench_cartpath, size, args.repeats)
        if cartesian is None:
            refused_row("Cartpath", size)
        else:
            count, seconds, ik_seconds, numpy_count, numpy_seconds, listed_seconds, deviation = cartesian
            row("Cartpath, Python IK", count, seconds, native.get("cartpath"), numpy_count, numpy_seconds,
                listed_seconds, deviation)
            row("Cartpath, IK cost removed", count, seconds - ik_seconds, native.get("cartpath"))
            over_numpy.append(("Cartpath, Python IK", count, seconds, numpy_count, listed_seconds, numpy_seconds))
    if over_numpy:
        print()
        print("end-to-end rate over NumPy's, from the same run (above 1: faster)")
        print(f"{'generator':<26}{'samples':>9}  {'NumPy list':>10}  {'NumPy arrays':>12}")
        for name, count, seconds, numpy_count, listed_seconds, numpy_seconds in over_numpy:
            rate_ratio = count / seconds
            print(f"{name:<26}{count:>9}  {rate_ratio / (numpy_count / listed_seconds):>10.2f}  "
                  f"{rate_ratio / (numpy_count / numpy_seconds):>12.2f}")


def refused_or(bench, size, repeats):
    """The bench's figures, or None when the generator refuses that many samples (its memory budget)."""
    try:
        return bench(size, repeats)
    except MemoryError:
        return None


def refused_row(name, size):
    print(f"{name:<26}{size:>9.0f}  refused: the samples would exceed the generator's memory budget")


def row(name, count, seconds, native=None, numpy_count=None, numpy_seconds=None, listed_seconds=None,
        deviation=None, duration_ratio=None):
    if native:
        native_count, native_seconds = native
        native_columns = f"{rate(native_count, native_seconds)}  {native_seconds / seconds:>6.0%}"
    else:
        native_columns = f"{'n/a':>12}  {'':>6}"
    line = f"{name:<26}{count:>9}  {rate(count, seconds)}  {native_columns}"
    if numpy_count is not None:
        line += (f"  {rate(numpy_count, numpy_seconds)}  {rate(numpy_count, listed_seconds)}  "
                 f"{deviation:>10.1e}")
    if duration_ratio is not None:
        line += f"  {duration_ratio:>12.9f}"
    print(line)


if __name__ == "__main__":
    main()
