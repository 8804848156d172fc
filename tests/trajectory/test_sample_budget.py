import json
import re
import subprocess
import sys
import textwrap

import pytest

# A generator that did not refuse these requests would allocate until memory runs out, so each runs in
# a child interpreter under an address-space ceiling that leaves room to notice the growth.
CHILD = textwrap.dedent(
    """
    import json
    import resource
    import sys

    import numpy as np

    from vorenta.calvix.trajectory_generators.cartpath import Cartpath
    from vorenta.calvix.trajectory_generators.jointpath import Jointpath

    kind, joints, dt, wide_from = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    ik_calls = []
    if kind == "Jointpath":
        generator = Jointpath()

        def move(dt):
            return generator.generate([0.0] * joints, [1.0] * joints, dt, [1.0], [1.0])
    else:
        # From its wide_from-th call of a move on (never if 0), the inverse kinematics answers with 2,000
        # joints, far more than q_start (None when it does so) let the generator plan for.
        calls_in_move = []

        def ik(pose, seed):
            ik_calls.append(pose)
            calls_in_move.append(pose)
            if wide_from and len(calls_in_move) >= wide_from:
                return np.zeros(2000)
            return np.zeros(joints) if seed is None else seed

        generator = Cartpath(ik)

        def move(dt):
            calls_in_move.clear()
            return generator.generate([0.0] * 6, [1.0, 0.0, 0.0, 0.0, 0.0, 90.0], dt,
                                      None if wide_from else [0.0] * joints, 1.0, 1.0, 90.0, 90.0)

    move(0.5)
    before = [generator.duration, generator.is_done]
    calls_before = len(ik_calls)

    def peak_bytes():
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        return peak if sys.platform == "darwin" else peak * 1024

    try:
        with open("/proc/self/statm") as statm:
            mapped = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (3 << 29), resource.getrlimit(resource.RLIMIT_AS)[1]))
    except FileNotFoundError:
        pass
    peak_before = peak_bytes()
    message = ""
    try:
        move(dt)
        outcome = "returned"
    except MemoryError as refusal:
        outcome, message = "MemoryError", str(refusal)
    print(json.dumps({
        "outcome": outcome,
        "message": message,
        "growth": peak_bytes() - peak_before,
        "before": before,
        "after": [generator.duration, generator.is_done],
        "ik_calls": len(ik_calls) - calls_before,
    }))
    """
)


@pytest.mark.parametrize(
    "kind, joints, dt, wide_from, ik_calls",
    [
        ("Jointpath", 6, 2e-8, 0, 0),  # 1e8 samples, tens of gigabytes
        ("Jointpath", 1, 2e-7, 0, 0),  # 1e7 samples, a little beyond the budget
        ("Jointpath", 1, 1e-300, 0, 0),
        ("Cartpath", 6, 3e-7, 0, 0),  # 7e6 samples with their poses
        ("Cartpath", 6, 1e-300, 0, 0),
        # 200,001 samples fit as six joints, but 2,000 joints take some 3 GiB: refused at the first
        # answer that long, before it is kept, whether that is the first answer or a later one.
        ("Cartpath", 6, 1e-5, 1, 1),
        ("Cartpath", 6, 1e-5, 50, 50),
    ],
)
def test_samples_beyond_the_memory_budget_are_refused_before_anything_changes(kind, joints, dt, wide_from, ik_calls,
                                                                               budget_refusal):
    done = subprocess.run([sys.executable, "-c", CHILD, kind, str(joints), repr(dt), str(wide_from)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["outcome"] == "MemoryError"
    assert re.match(budget_refusal, report["message"]), report["message"]
    assert report["growth"] < 64 << 20, "the refused samples were allocated"
    assert report["after"] == report["before"] == [2.0, True]
    assert report["ik_calls"] == ik_calls
