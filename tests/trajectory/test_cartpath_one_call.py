"""A Cartpath runs one generate call at a time: a second call refuses at once and leaves the running one be."""

import textwrap

import numpy as np
import pytest

from vorenta.calvix.trajectory_generators.cartpath import Cartpath

ALREADY_RUNNING = "generate is already running on this Cartpath; a Cartpath runs one generate call at a time."
ORIGIN = [0.0] * 6
GOAL = [1.0, 0.0, 0.0, 0.0, 0.0, 90.0]
OTHER_GOAL = [0.0, 2.0, 0.0, 30.0, 0.0, 0.0]


def generate(path, goal, dt=0.25, q_start=None):
    return path.generate(ORIGIN, goal, dt, q_start, 1.0, 2.0, 90.0, 180.0)


def chained_ik(pose, seed):
    """The pose's position and, last, how many calls the seed chain has seen: a mixed chain shows."""
    return np.append(pose[:3], 0.0 if seed is None else seed[-1] + 1.0)


def summary(samples):
    return [(s.time, s.cartesian_pose.tolist(), s.joint_positions.tolist(), s.is_final) for s in samples]


def expected_move(goal, dt=0.25):
    path = Cartpath(chained_ik)
    return summary(generate(path, goal, dt)), path.duration


@pytest.mark.parametrize("callable_catches", [True, False])
def test_generate_from_inside_its_own_ik_is_refused(callable_catches):
    refusals = []

    def reentering_ik(pose, seed):
        try:
            generate(path, OTHER_GOAL, dt=1e-7)  # far beyond the sample budget, were it ever planned
        except RuntimeError as refusal:
            refusals.append(str(refusal))
            if not callable_catches:
                raise
        return chained_ik(pose, seed)

    path = Cartpath(reentering_ik)
    samples, duration = expected_move(GOAL)
    if callable_catches:
        assert summary(generate(path, GOAL)) == samples
        assert refusals == [ALREADY_RUNNING] * len(samples)
        assert (path.duration, path.is_done) == (duration, True)
    else:
        # The refusal leaves the callable, and so the running call, like any exception of the callable.
        with pytest.raises(RuntimeError) as error:
            generate(path, GOAL)
        assert str(error.value) == ALREADY_RUNNING
        assert refusals == [ALREADY_RUNNING]
        assert (path.duration, path.is_done) == (duration, False)


def test_duration_and_is_done_describe_the_move_being_sampled():
    seen = []

    def watching_ik(pose, seed):
        seen.append((path.duration, path.is_done))
        return chained_ik(pose, seed)

    path = Cartpath(watching_ik)
    generate(path, OTHER_GOAL)  # a previous move, to show it is no longer reported
    seen.clear()
    samples, duration = expected_move(GOAL)
    generate(path, GOAL)
    assert seen == [(duration, False)] * (len(samples) - 1) + [(duration, True)]


class SwitchableIk:
    """chained_ik, unless its mode makes it raise, answer with no vector, or call generate on its own generator."""

    def __init__(self, mode):
        self.mode = mode
        self.path = None

    def __call__(self, pose, seed):
        if self.mode == "raises":
            raise KeyError("ik failed")
        if self.mode == "reenters":
            generate(self.path, GOAL)
        if self.mode == "answers None":
            return None
        return chained_ik(pose, seed)


@pytest.mark.parametrize(
    "mode, dt, raised",
    [
        ("chained", 0.0, ValueError),
        ("chained", 1e-9, MemoryError),
        ("raises", 0.25, KeyError),
        ("answers None", 0.25, RuntimeError),
        ("reenters", 0.25, RuntimeError),
    ],
)
def test_a_failed_call_lets_the_next_one_run(mode, dt, raised):
    ik = SwitchableIk(mode)
    path = ik.path = Cartpath(ik)
    with pytest.raises(raised):
        generate(path, GOAL, dt)
    ik.mode = "chained"
    samples, _ = expected_move(GOAL)
    assert summary(generate(path, GOAL)) == samples


CONCURRENT_CALLS = textwrap.dedent(
    """
    import threading
    import time

    import numpy as np
    from vorenta.calvix.trajectory_generators.cartpath import Cartpath

    def chained_ik(pose, seed):
        time.sleep(0)  # other threads run while the callable does
        return np.append(pose[:3], 0.0 if seed is None else seed[-1] + 1.0)

    def summary(samples):
        return [(s.time, s.cartesian_pose.tolist(), s.joint_positions.tolist(), s.is_final) for s in samples]

    def generate(path, goal):
        return path.generate([0.0] * 6, goal, 0.05, None, 1.0, 2.0, 90.0, 180.0)

    goals = [[k + 1.0, 0.0, 0.0, 0.0, 0.0, 30.0 * k] for k in range(4)]
    expected = [summary(generate(Cartpath(chained_ik), goal)) for goal in goals]
    shared = Cartpath(chained_ik)
    together = threading.Barrier(len(goals), timeout=30.0)
    outcomes = set()

    def caller(k):
        together.wait()
        for _ in range(20):
            try:
                outcomes.add("own move" if summary(generate(shared, goals[k])) == expected[k] else "wrong move")
            except RuntimeError as refusal:
                outcomes.add(str(refusal))

    threads = [threading.Thread(target=caller, args=(k,)) for k in range(len(goals))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(sorted(outcomes))
    """
)


def test_concurrent_calls_each_get_their_own_move_or_a_refusal(run_in_child):
    # Were calls mixed, a move could escape the sample budget: the child runs under a memory ceiling.
    done = run_in_child(CONCURRENT_CALLS, memory_limit=2 << 30, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f"{sorted([ALREADY_RUNNING, 'own move'])}\n"


CALL_WHILE_ANOTHER_WAITS = textwrap.dedent(
    """
    import threading

    import numpy as np
    from vorenta.calvix.trajectory_generators.cartpath import Cartpath

    entered, release = threading.Event(), threading.Event()

    def waiting_ik(pose, seed):
        if not entered.is_set():
            entered.set()
            release.wait()  # until the second call has come back: had it waited, neither would return
        return pose[:3]

    def summary(samples):
        return [(s.time, s.cartesian_pose.tolist(), s.joint_positions.tolist(), s.is_final) for s in samples]

    def generate(path, goal):
        return path.generate([0.0] * 6, goal, 0.25, None, 1.0, 2.0, 90.0, 180.0)

    goal = [1.0, 0.0, 0.0, 0.0, 0.0, 90.0]
    reference = Cartpath(lambda pose, seed: pose[:3])
    expected = summary(generate(reference, goal))
    path = Cartpath(waiting_ik)
    results = []
    first = threading.Thread(target=lambda: results.append(summary(generate(path, goal))))
    first.start()
    entered.wait()
    try:
        generate(path, [0.0, 2.0, 0.0, 30.0, 0.0, 0.0])
        print("second call ran")
    except RuntimeError as refusal:
        print(refusal)
    print(path.duration == reference.duration, path.is_done)
    release.set()
    first.join()
    print(results == [expected], path.duration == reference.duration, path.is_done)
    """
)


def test_a_call_from_another_thread_is_refused_without_waiting(run_in_child):
    # The running call waits inside its callable until the second call has come back.
    done = run_in_child(CALL_WHILE_ANOTHER_WAITS, memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f"{ALREADY_RUNNING}\nTrue False\nTrue True True\n"
