import math
from fractions import Fraction

import numpy as np
import pytest


def fma(x, y, z):
    """x * y + z rounded once, as the C library's fma."""
    return float(Fraction(x) * Fraction(y) + Fraction(z))


def _reference_position(v_max, a, t):
    """The profile's phase formulas for finite inputs, operation by operation."""
    if a <= v_max * v_max:
        ta, tc = 1.0 / math.sqrt(a), 0.0
    else:
        ta, tc = v_max / a, (1.0 - (v_max * v_max) / a) / v_max
    duration = 2.0 * ta + tc
    t = min(max(t, 0.0), duration)
    if t <= ta:
        return t * (t * (a * 0.5))
    if t <= ta + tc:
        return (t + ta * (-0.5)) * (ta * a)
    u = duration - t
    return fma(u * (a * (-0.5)), u, 1.0)


def _rotation_from_euler(rx, ry, rz):
    """Rz(rz) @ Ry(ry) @ Rx(rx) for angles in degrees."""
    x, y, z = np.radians([rx, ry, rz])
    rot_x = np.array([[1, 0, 0], [0, np.cos(x), -np.sin(x)], [0, np.sin(x), np.cos(x)]])
    rot_y = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    rot_z = np.array([[np.cos(z), -np.sin(z), 0], [np.sin(z), np.cos(z), 0], [0, 0, 1]])
    return rot_z @ rot_y @ rot_x


def _peak_rates(times, positions):
    """Largest |velocity| and |acceleration| of each column of `positions`, by divided differences.

    On any grid the divided differences of a motion never exceed the bounds of its derivatives. A gap far
    shorter than the step (the running sum of times can leave one just before the end) only magnifies
    rounding, so the sample before it is dropped.
    """
    times = np.asarray(times, dtype=float)
    positions = np.asarray(positions, dtype=float).reshape(len(times), -1)
    step = np.median(np.diff(times))
    keep = [0]
    for i in range(1, len(times)):
        if times[i] - times[keep[-1]] >= step / 2:
            keep.append(i)
        elif i == len(times) - 1:
            keep[-1] = i
    t, q = times[keep], positions[keep]
    velocity = np.diff(q, axis=0) / np.diff(t)[:, None]
    acceleration = np.diff(velocity, axis=0) / ((t[2:] - t[:-2]) / 2)[:, None]
    return np.abs(velocity).max(axis=0), np.abs(acceleration).max(axis=0)


def _rest_to_rest_duration(v_max, a):
    """Shortest time over the unit path from rest to rest under a velocity and an acceleration bound."""
    return 2.0 / math.sqrt(a) if v_max * v_max >= a else 1.0 / v_max + v_max / a


class RecordingIk:
    """Inverse kinematics stand-in: records every call and returns the pose's position plus the call number."""

    def __init__(self, fail_at_call=None):
        self.poses = []
        self.seeds = []
        self.fail_at_call = fail_at_call

    def __call__(self, pose, seed):
        self.poses.append(pose.copy())
        self.seeds.append(None if seed is None else seed.copy())
        if len(self.poses) == self.fail_at_call:
            raise KeyError("ik failed")
        return pose[:3] + len(self.poses)


@pytest.fixture
def budget_refusal():
    """What a refusal for the sample memory budget says: the estimate, the budget and what fits."""
    return (r"^The trajectory samples would take an estimated \S+ GiB \(\S+ samples of \d+ bytes\), more than "
            r"the budget of 1 GiB for one generate call; a larger dt or a shorter move fits\.$")


@pytest.fixture
def recording_ik():
    return RecordingIk()


@pytest.fixture
def reference_position():
    return _reference_position


@pytest.fixture
def peak_rates():
    return _peak_rates


@pytest.fixture
def rest_to_rest_duration():
    return _rest_to_rest_duration


@pytest.fixture
def rotation_from_euler():
    return _rotation_from_euler
