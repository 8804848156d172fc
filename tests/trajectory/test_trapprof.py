import math

import numpy as np
import pytest

from vorenta.calvix.trajectory_generators import trapprof
from vorenta.calvix.trajectory_generators.trapprof import Trapprof


def test_module_docstring():
    assert trapprof.__doc__ == "Normalized trapezoidal velocity profile over a unit path."


@pytest.mark.parametrize(
    "v_max, a, duration, peak, positions",
    [
        # a == v_max**2 belongs to the triangular case.
        (1.0, 1.0, 2.0, 1.0, [(0.5, 0.125), (1.0, 0.5), (1.5, 0.875), (2.0, 1.0)]),
        # The limit is out of reach: triangular, peak below v_max.
        (2.0, 1.0, 2.0, 1.0, [(1.0, 0.5), (2.0, 1.0)]),
        # Trapezoidal: ta 0.5, tc 1.5; t = ta + tc = 2.0 is still the cruise phase.
        (0.5, 1.0, 2.5, 0.5, [(0.5, 0.125), (1.0, 0.375), (1.5, 0.625), (2.0, 0.875), (2.5, 1.0)]),
        # ta 0.25, tc 0.75.
        (1.0, 4.0, 1.25, 1.0, [(0.25, 0.125), (1.0, 0.875), (1.25, 1.0)]),
        # Python ints convert like floats.
        (1, 4, 1.25, 1.0, [(1, 0.875), (2, 1.0)]),
    ],
)
def test_hand_computed_profiles(v_max, a, duration, peak, positions):
    profile = Trapprof(v_max, a)
    assert profile.duration == duration
    assert profile.peak_velocity == peak
    assert profile.acceleration == a
    for t, s in positions:
        assert profile.get_position(t) == s, t


@pytest.mark.parametrize("v_max, a", [(1.0, 1.0), (0.5, 1.0), (0.3, 7.1), (13.7, 0.37), (1e-3, 2e5), (3.0, 9.0)])
def test_positions_match_the_phase_formulas_bit_for_bit(v_max, a, reference_position):
    profile = Trapprof(v_max, a)
    for t in np.linspace(-0.1, profile.duration * 1.1, 997):
        assert profile.get_position(t) == reference_position(v_max, a, t), t


def test_ends_are_exact_and_nan_time_gives_nan():
    profile = Trapprof(0.3, 7.1)
    assert profile.get_position(-5.0) == 0.0
    assert profile.get_position(profile.duration) == 1.0
    assert profile.get_position(profile.duration * 3) == 1.0
    assert profile.get_position(math.inf) == 1.0
    assert math.isnan(profile.get_position(math.nan))


@pytest.mark.parametrize(
    "v_max, a, message",
    [
        (0.0, 1.0, "v_max must be strictly positive."),
        (-1.0, 1.0, "v_max must be strictly positive."),
        (math.nan, 1.0, "v_max must be strictly positive."),
        (0.0, 0.0, "v_max must be strictly positive."),
        (1.0, 0.0, "a must be strictly positive."),
        (1.0, -2.0, "a must be strictly positive."),
        (1.0, math.nan, "a must be strictly positive."),
    ],
)
def test_constructor_refuses_non_positive_limits(v_max, a, message):
    with pytest.raises(ValueError) as error:
        Trapprof(v_max, a)
    assert str(error.value) == message


def test_infinite_acceleration_cruises_at_the_velocity_limit():
    profile = Trapprof(1e3, math.inf)
    assert profile.duration == 1e-3
    assert profile.peak_velocity == 1e3
    assert profile.get_position(-1.0) == 0.0
    assert profile.get_position(0.0) == 0.0
    assert profile.get_position(5e-4) == 0.5
    assert profile.get_position(1e-3) == 1.0
    samples = [profile.get_position(t) for t in np.linspace(0.0, 1e-3, 101)]
    assert not any(math.isnan(s) for s in samples)
    assert samples == sorted(samples)


@pytest.mark.parametrize(
    "v_max, a, duration",
    [
        (math.inf, 1.0, 2.0),  # triangular, as any finite a is below inf**2
        (math.inf, math.inf, 0.0),  # the move takes no time: at the goal from t = 0
    ],
)
def test_infinite_limits_keep_exact_ends(v_max, a, duration):
    profile = Trapprof(v_max, a)
    assert profile.duration == duration
    assert profile.get_position(-1.0) == 0.0
    assert profile.get_position(duration) == 1.0
