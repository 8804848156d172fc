"""Build time and memory of the largest collision geometry that kinetree.KinematicModel accepts,
with and without an SRDF that disables pairs, each in a fresh interpreter.

    python3 bench/description_build.py [--repeats R]

Every case runs in its own interpreter and builds the same model twice: the first build in a process
is the one a user waits for, the second shows what a warm process costs. Figures are the best of R
interpreters; the peak is the growth of the interpreter's resident memory over both builds.
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

SPHERE = '<collision><geometry><sphere radius="0.01"/></geometry></collision>'
LIMIT = '<limit lower="-3" upper="3" effort="1" velocity="1"/>'


def spheres_urdf(links, joint_type):
    """One base link and links joined to it by `joint_type`, each (spheres on it) given in `links`."""
    base_spheres, *others = links
    parts = [f'<link name="base">{SPHERE * base_spheres}</link>']
    for i, spheres in enumerate(others):
        parts.append(
            f'<link name="l{i}">{SPHERE * spheres}</link><joint name="j{i}" type="{joint_type}"><parent link="base"/>'
            f'<child link="l{i}"/><axis xyz="0 0 1"/>{LIMIT if joint_type == "revolute" else ""}</joint>')
    return f'<?xml version="1.0"?><robot name="spheres">{"".join(parts)}</robot>'


DISABLE_BASE_L0 = '<robot name="spheres"><disable_collisions link1="base" link2="l0" reason="Adjacent"/></robot>'

# name: (URDF, SRDF or None, collision pairs)
CASES = {
    "1000 objects on one link, no pair": (spheres_urdf([1000], "fixed"), None, 0),
    "955 objects, 49,500 pairs": (spheres_urdf([900, 55], "revolute"), None, 49_500),
    "955 objects, 49,500 pairs, all disabled by an SRDF": (spheres_urdf([900, 55], "revolute"), DISABLE_BASE_L0, 0),
    "446 objects, 49,729 pairs": (spheres_urdf([0, 223, 223], "revolute"), None, 49_729),
    "446 objects, no pair": (spheres_urdf([0, 223, 223], "fixed"), None, 0),
}

CHILD = """
import json, resource, sys, time
import kinetree
urdf, srdf = sys.argv[1], sys.argv[2]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
times = []
for _ in range(2):
    model = kinetree.KinematicModel()
    start = time.perf_counter()
    model.build_from_urdf(urdf, "", srdf)
    times.append(time.perf_counter() - start)
    del model
peak = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(json.dumps({"times": times, "peak": peak}))
"""


def run_case(folder, name, repeats):
    urdf_text, srdf_text, _ = CASES[name]
    urdf = folder / "robot.urdf"
    urdf.write_text(urdf_text)
    srdf = ""
    if srdf_text is not None:
        srdf = folder / "robot.srdf"
        srdf.write_text(srdf_text)
    runs = []
    for _ in range(repeats):
        done = subprocess.run([sys.executable, "-c", CHILD, str(urdf), str(srdf)], capture_output=True, text=True,
                              check=True)
        runs.append(json.loads(done.stdout))
    return (min(r["times"][0] for r in runs), min(r["times"][1] for r in runs), min(r["peak"] for r in runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=3, help="interpreters per case (default 3)")
    args = parser.parse_args()
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'case':<52} {'first build':>12} {'second build':>13} {'peak growth':>12}")
        for name in CASES:
            first, second, peak = results[name] = run_case(Path(folder), name, args.repeats)
            print(f"{name:<52} {first:>10.2f} s {second:>11.2f} s {peak / 2**20:>8.0f} MiB")
    paired, unpaired = results["446 objects, 49,729 pairs"][2], results["446 objects, no pair"][2]
    print(f"memory per collision pair (peak, same objects with and without pairs): "
          f"{(paired - unpaired) / CASES['446 objects, 49,729 pairs'][2] / 1024:.1f} KiB")


if __name__ == "__main__":
    main()
