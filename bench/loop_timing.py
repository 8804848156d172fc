"""Timing of the native control loop against the same loop written in plain Python with threading.

Each configuration drives the idle robot with the trajectory follower for a while (10 s by default),
with and without a Python forward-kinematics callable, while the main thread reads the shared state
every 10 ms as a user program would. A timing tap between loop and robot notes when every tick's
read begins and its write ends, identically for both loops.

    python3 bench/loop_timing.py [--seconds 10]
"""

import argparse
import random
import threading
import time

import numpy as np

from vorenta.calvix._loop_test_doubles import TimingTap
from vorenta.calvix.communication_interfaces.linkidle import Linkidle
from vorenta.calvix.controllers.jointfollow import Jointfollow
from vorenta.calvix.loopkeeper import Loopkeeper
from vorenta.calvix.robostate import SharedRobostate

NDOF = 6
STOP_SAMPLES = 50


def python_pose(q):
    pose = np.zeros(6)
    pose[:3] = q[:3]
    return pose


def make_parts(hz, seconds):
    controller = Jointfollow(hz)
    controller.set_trajectory([(np.zeros(NDOF), 0.0), (np.ones(NDOF), seconds)])
    tap = TimingTap(Linkidle(np.zeros(NDOF)), capacity=int(hz * seconds * 2) + 1000)
    return controller, tap, SharedRobostate(NDOF)


class NativeLoop:
    """The loop under test."""

    def __init__(self, hz, controller, tap, shared, forward_kinematics):
        self.loop = Loopkeeper(hz)
        self.loop.set_controller(controller)
        self.loop.set_communication_interface(tap)
        self.loop.set_shared_state(shared)
        self.loop.set_forward_kinematics(forward_kinematics)

    def start(self):
        self.loop.start_loop()

    def stop(self):
        self.loop.stop_loop()


class PythonLoop:
    """What a user would write without the native loop: the same objects, driven from a Python thread."""

    def __init__(self, hz, controller, tap, shared, forward_kinematics):
        self.period = 1.0 / hz
        self.parts = controller, tap, shared, forward_kinematics
        self.stopping = threading.Event()
        self.thread = None

    def _run(self):
        controller, tap, shared, forward_kinematics = self.parts
        previous = time.perf_counter()
        while not self.stopping.is_set():
            start = time.perf_counter()
            state = tap.read()
            if forward_kinematics is not None:
                state.tcp_pose = forward_kinematics(state.joint_positions)
                state.target_tcp_pose = forward_kinematics(state.target_joint_positions)
            state.timestamp = time.time()
            shared.set(state)
            command = controller.compute_control_command(state, start - previous)
            if command is not None:
                tap.write(command)
            previous = start
            remaining = self.period - (time.perf_counter() - start)
            if remaining > 0:
                self.stopping.wait(remaining)

    def start(self):
        self.stopping.clear()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join()


def run_configuration(loop_class, hz, seconds, forward_kinematics):
    controller, tap, shared = make_parts(hz, seconds)
    loop = loop_class(hz, controller, tap, shared, forward_kinematics)
    loop.start()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        shared.get()
        time.sleep(0.01)
    loop.stop()

    starts = np.array(tap.read_times())
    ends = np.array(tap.write_times())
    ticks = min(len(starts), len(ends))
    periods_ms = np.diff(starts) * 1e3
    work_us = (ends[:ticks] - starts[:ticks]) * 1e6
    return {
        "rate": (len(starts) - 1) / (starts[-1] - starts[0]),
        "p50": np.percentile(periods_ms, 50),
        "p99": np.percentile(periods_ms, 99),
        "p99.9": np.percentile(periods_ms, 99.9),
        "max": periods_ms.max(),
        "work50": np.percentile(work_us, 50),
        "work99": np.percentile(work_us, 99),
    }


def stop_latencies_ms(loop_class, hz, forward_kinematics):
    """stop() timed right after a random moment within the period."""
    latencies = []
    for _ in range(STOP_SAMPLES):
        controller, tap, shared = make_parts(hz, 1.0)
        loop = loop_class(hz, controller, tap, shared, forward_kinematics)
        loop.start()
        time.sleep(0.02 + random.uniform(0.0, 1.0 / hz))
        begin = time.perf_counter()
        loop.stop()
        latencies.append((time.perf_counter() - begin) * 1e3)
    return np.percentile(latencies, 50), max(latencies)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0,
                        help="run time of each of the 8 configurations (default 10 s, so a run takes about "
                             "90 s with the stop-latency samples)")
    args = parser.parse_args()

    header = (
        f"{'loop':<12} {'Hz':>5} {'callable':>8} | {'rate Hz':>8} {'p50 ms':>7} {'p99 ms':>7} "
        f"{'p99.9 ms':>8} {'max ms':>7} | {'work p50 us':>11} {'work p99 us':>11} | "
        f"{'stop p50 ms':>11} {'stop max ms':>11}"
    )
    print(header)
    print("-" * len(header))
    for hz in (500.0, 1000.0):
        for forward_kinematics in (None, python_pose):
            for name, loop_class in (("Loopkeeper", NativeLoop), ("plain Python", PythonLoop)):
                row = run_configuration(loop_class, hz, args.seconds, forward_kinematics)
                row["stop50"], row["stopmax"] = stop_latencies_ms(loop_class, hz, forward_kinematics)
                print(
                    f"{name:<12} {hz:>5.0f} {'python' if forward_kinematics else 'none':>8} | "
                    f"{row['rate']:>8.1f} {row['p50']:>7.3f} {row['p99']:>7.3f} {row['p99.9']:>8.3f} "
                    f"{row['max']:>7.3f} | {row['work50']:>11.1f} {row['work99']:>11.1f} | "
                    f"{row['stop50']:>11.3f} {row['stopmax']:>11.3f}",
                    flush=True,
                )


if __name__ == "__main__":
    main()
