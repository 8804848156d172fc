"""Per-call time of kinetree.KinematicModel queries on UR5 and Panda, side by side with the same
queries through pinocchio's own Python bindings, in one run.

    python3 bench/kinematics.py [--calls N] [--repeats R]

Each figure is the best of R rounds of N calls, cycling through the same random configurations
within the joint limits for both libraries.
"""

import argparse
import time
from importlib.metadata import distribution
from pathlib import Path

import numpy as np
import pinocchio

import kinetree

SHARE = Path(distribution("example-robot-data").locate_file("cmeel.prefix/share"))
ROBOTS = SHARE / "example-robot-data" / "robots"
# name: (URDF, SRDF, end-effector frame)
CASES = {
    "UR5": ("ur_description/urdf/ur5_robot.urdf", "ur_description/srdf/ur5.srdf", "tool0"),
    "Panda": ("panda_description/urdf/panda.urdf", "panda_description/srdf/panda.srdf", "panda_hand_tcp"),
}
MARGIN = 0.005


def per_call_seconds(calls_by_library, configurations, calls, repeats):
    """Best per-call time of each library's callable; the libraries take turns within every round,
    so a busy machine slows both alike."""
    count = len(configurations)
    best = [float("inf")] * len(calls_by_library)
    for _ in range(repeats):
        for slot, call in enumerate(calls_by_library):
            start = time.perf_counter()
            for i in range(calls):
                call(configurations[i % count])
            best[slot] = min(best[slot], time.perf_counter() - start)
    return [seconds / calls for seconds in best]


def kinetree_queries(urdf, srdf, frame):
    model = kinetree.KinematicModel()
    model.build_from_urdf(str(urdf), str(SHARE), str(srdf), MARGIN)
    return model, {
        "forward_kinematics": lambda q: model.forward_kinematics(q, frame),
        "all_frame_transforms": model.all_frame_transforms,
        "has_self_collision": model.has_self_collision,
    }


def pinocchio_queries(urdf, srdf, frame):
    model = pinocchio.buildModelFromUrdf(str(urdf))
    data = model.createData()
    geometry = pinocchio.buildGeomFromUrdf(model, str(urdf), pinocchio.GeometryType.COLLISION, package_dirs=[str(SHARE)])
    geometry.addAllCollisionPairs()
    pinocchio.removeCollisionPairs(model, geometry, str(srdf))
    geometry_data = pinocchio.GeometryData(geometry)
    for request in geometry_data.collisionRequests:
        request.security_margin = MARGIN
    frame_id = model.getFrameId(frame)
    named_frames = [(i, f.name) for i, f in enumerate(model.frames) if f.name != "universe"]

    def forward_kinematics(q):
        pinocchio.framesForwardKinematics(model, data, q)
        return data.oMf[frame_id].homogeneous

    def all_frame_transforms(q):
        pinocchio.framesForwardKinematics(model, data, q)
        return {name: data.oMf[i].homogeneous for i, name in named_frames}

    return {
        "forward_kinematics": forward_kinematics,
        "all_frame_transforms": all_frame_transforms,
        "has_self_collision": lambda q: pinocchio.computeCollisions(model, data, geometry, geometry_data, q, True),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=5000, help="calls per round, per query and library (default 5000)")
    parser.add_argument("--repeats", type=int, default=15, help="rounds; each figure is the best of them (default 15)")
    args = parser.parse_args()

    print(f"pinocchio {pinocchio.__version__}, security margin {MARGIN} m, best of {args.repeats} x {args.calls} calls")
    header = f"{'robot':<6} {'query':<22} {'kinetree us':>12} {'pinocchio us':>13} {'ratio':>6}"
    print(header)
    print("-" * len(header))
    for robot, (urdf, srdf, frame) in CASES.items():
        model, ours = kinetree_queries(ROBOTS / urdf, ROBOTS / srdf, frame)
        theirs = pinocchio_queries(ROBOTS / urdf, ROBOTS / srdf, frame)
        rng = np.random.default_rng(0)
        configurations = rng.uniform(model.lower_position_limits(), model.upper_position_limits(), size=(100, model.nq()))
        for query in ours:
            ours_s, theirs_s = per_call_seconds([ours[query], theirs[query]], configurations, args.calls, args.repeats)
            print(f"{robot:<6} {query:<22} {ours_s * 1e6:12.2f} {theirs_s * 1e6:13.2f} {ours_s / theirs_s:6.2f}")


if __name__ == "__main__":
    main()
