"""Build time and memory of the largest collision geometry that kinetree.KinematicModel accepts,
with and without an SRDF that disables pairs, and of the worst description files within the bounds,
each in a fresh interpreter.

    python3 bench/description_build.py [--repeats R]

Every collision case runs in its own interpreter and builds the same model twice: the first build in
a process is the one a user waits for, the second shows what a warm process costs. Every bounds case
is one file built once by the kinematic model and by the multi-start solver as a URDF, and by the
kinematic model as an SRDF beside a one-link URDF: each build holds the interpreter lock throughout.
Figures are the best of R interpreters; the peak is the growth of the interpreter's resident memory
over its builds.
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

MAX_BYTES = 8 << 20
HEAD = '<robot name="r"><link name="tool"/>'


def filled(unit, tail="</robot>", count=None):
    """HEAD, then `unit` `count` times (as often as 8 MiB hold when None), then `tail`."""
    if count is None:
        count = (MAX_BYTES - len(HEAD) - len(tail)) // len(unit)
    return HEAD + unit * count + tail


ATTRIBUTES_100 = "".join(f" a{i:02d}=''" for i in range(100))
HIDDEN = '<h></h q="><z w=">'  # a closing tag's attribute: tinyxml2 reads on after it
DOCTYPE = "<!DOCTYPE r [ >\n"  # ends at the '>' for tinyxml2, at a later ']>' for boost's reader

# name: description text, read as a URDF and as an SRDF. Each holds at most what the bounds accept,
# but the last, which the scan refuses.
BOUND_CASES = {
    "8 MiB, 500,000 elements": filled("<x" + " " * 12 + "/>", count=500_000 - 4),
    "elements of 100 attributes, 500,000 in all": filled("<e" + ATTRIBUTES_100 + "/>", count=500_000 // 101 - 1),
    "8 MiB, 100 attributes with 80 kB names": filled(
        "<e" + "".join(f" {'p' * 80_000}{i:02d}=''" for i in range(100)) + "/>"),
    "elements nested 100 deep, 500,000 in all": filled("<x>" * 98 + "<y/>" + "</x>" * 98, count=500_000 // 99 - 1),
    "closing tags with 100 attributes, 500,000 in all": filled("<x></x" + ATTRIBUTES_100 + ">", count=500_000 // 101 - 1),
    "8 MiB, 4 million unknown nodes and texts": filled("<!>x"),
    "8 MiB, a DOCTYPE that boost ends in a comment": DOCTYPE + filled(
        "<y>" * 100 + "</y>" * 100, tail=" --></robot>").replace(HEAD, HEAD + "<!-- ]>", 1),
    "refused: 700,000 attributes behind a closing tag's": (
        HEAD + HIDDEN + "<e" + "".join(f" a{i}=''" for i in range(700_000)) + "/></robot>"),
}

BOUND_BUILDS = {
    "model": "kinetree.KinematicModel().build_from_urdf(urdf, '')",
    "solver": "ikseek.MultiStartClikSolver(urdf, '', 'tool')",
    "SRDF": "kinetree.KinematicModel().build_from_urdf(small, '', srdf)",
}

# The peak is VmHWM, reset after the imports (their own peak would hide a smaller build's), over the
# resident memory before the build.
BOUND_CHILD = """
import json, sys, time
import ikseek, kinetree
urdf, srdf, small, build = sys.argv[1:]
def status_kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
before = status_kib("VmRSS")
start = time.perf_counter()
try:
    exec(build)
    outcome = "built"
except Exception as error:
    outcome = f"{type(error).__name__}: {str(error)[-60:]}"
took = time.perf_counter() - start
print(json.dumps({"time": took, "peak": (status_kib("VmHWM") - before) * 1024, "outcome": outcome}))
"""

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


def run_bound_case(folder, name, repeats):
    """{builder: (best time, least peak growth, outcome)} for the file of bounds case `name`."""
    urdf, srdf, small = folder / "bound.urdf", folder / "bound.srdf", folder / "small.urdf"
    urdf.write_text(BOUND_CASES[name])
    srdf.write_text(BOUND_CASES[name])
    small.write_text(HEAD + "</robot>")
    results = {}
    for builder, build in BOUND_BUILDS.items():
        runs = []
        for _ in range(repeats):
            done = subprocess.run([sys.executable, "-c", BOUND_CHILD, str(urdf), str(srdf), str(small), build],
                                  capture_output=True, text=True, check=True)
            runs.append(json.loads(done.stdout))
        results[builder] = (min(r["time"] for r in runs), min(r["peak"] for r in runs), runs[0]["outcome"])
    return results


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
        print()
        print(f"{'description file within the bounds':<52} {'build':<7} {'time':>8} {'peak growth':>12}  outcome")
        for name in BOUND_CASES:
            for builder, (took, peak, outcome) in run_bound_case(Path(folder), name, args.repeats).items():
                print(f"{name:<52} {builder:<7} {took:>6.2f} s {peak / 2**20:>8.0f} MiB  {outcome}")


if __name__ == "__main__":
    main()
