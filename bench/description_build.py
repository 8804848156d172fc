"""Build time and memory of robot descriptions at the kinetree.KinematicModel's bounds, each in a fresh
interpreter.

    python3 bench/description_build.py [--repeats R] [--objects N ...] [--links L ...] [--attributes A ...]

Five tables. Collision geometry: the largest the model accepts, with and without an SRDF that disables
pairs, built twice per interpreter (the first build in a process is the one a user waits for, the
second shows what a warm process costs), and the memory each collision pair takes. Collision objects
against their count: N objects spread over L links joined by fixed joints (so no pairs), built by the
model up to its bound of 1,000 and, at every count, by the same steps through pinocchio's Python
bindings (model, collision geometry, all pairs, geometry data), which have no bound; the system
column is the kernel's share of the first build. Reading: descriptions at the bounds on what the XML
readers see (elements and attributes, attributes per element, bytes), built once, with the time and
memory per element or attribute over all the reads of a build, above those of a bare robot. Attributes
on one element: one read by the URDF parser through pinocchio's bindings, beyond the model's bound of
100. Worst files within the bounds: one file each, built once by the kinematic model and by the
multi-start solver as a URDF, and by the kinematic model as an SRDF beside a one-link URDF; each build
holds the interpreter lock throughout, and its peak is the growth of VmHWM over the resident memory
before it. Figures are the best of R interpreters; a peak is the growth of the interpreter's resident memory
over its builds.
"""

import argparse
import json
import os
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


def spread(objects, links):
    """`objects` spheres shared out over `links` links, as evenly as they go."""
    return [objects // links + (i < objects % links) for i in range(links)]


DISABLE_BASE_L0 = '<robot name="spheres"><disable_collisions link1="base" link2="l0" reason="Adjacent"/></robot>'

# name: (URDF, SRDF or None, collision pairs)
CASES = {
    "1000 objects on one link, no pair": (spheres_urdf([1000], "fixed"), None, 0),
    "955 objects, 49,500 pairs": (spheres_urdf([900, 55], "revolute"), None, 49_500),
    "955 objects, 49,500 pairs, all disabled by an SRDF": (spheres_urdf([900, 55], "revolute"), DISABLE_BASE_L0, 0),
    "446 objects, 49,729 pairs": (spheres_urdf([0, 223, 223], "revolute"), None, 49_729),
    "446 objects, no pair": (spheres_urdf([0, 223, 223], "fixed"), None, 0),
}
MODEL_MAX_OBJECTS = 1000

# The bare robot holds 4 elements and attributes: <robot name> and <link name>.
BARE_URDF = '<robot name="r"><link name="base"/></robot>'
BARE_ITEMS = 4
MAX_ITEMS, MAX_ATTRIBUTES, MAX_BYTES = 500_000, 100, 8 << 20
WIDE = "<e" + "".join(f' a{i}=""' for i in range(MAX_ATTRIBUTES)) + "/>"
WIDE_COUNT = (MAX_ITEMS - BARE_ITEMS) // (1 + MAX_ATTRIBUTES)


def in_link(inner):
    return f'<robot name="r"><link name="base">{inner}</link></robot>'


def in_srdf(inner):
    return f'<robot name="r">{inner}</robot>'


# name: (URDF, SRDF or None, elements and attributes beyond the bare robot's, None where bytes dominate)
READING = {
    "URDF, 500,000 items: empty elements": (in_link("<e/>" * (MAX_ITEMS - BARE_ITEMS)), None,
                                            MAX_ITEMS - BARE_ITEMS),
    "URDF, elements of 100 attributes": (in_link(WIDE * WIDE_COUNT), None, WIDE_COUNT * (1 + MAX_ATTRIBUTES)),
    "SRDF, 500,000 items: empty elements": (BARE_URDF, in_srdf("<e/>" * (MAX_ITEMS - 2)), MAX_ITEMS - 2),
    "SRDF, elements of 100 attributes": (BARE_URDF, in_srdf(WIDE * WIDE_COUNT), WIDE_COUNT * (1 + MAX_ATTRIBUTES)),
    "URDF, 8 MiB: one attribute value": (
        f'<robot name="r"><link name="base" v="{"x" * (MAX_BYTES - 60)}"/></robot>', None, None),
    "URDF, 500,001 items (refused)": (in_link("<e/>" * (MAX_ITEMS - BARE_ITEMS + 1)), None, 0),
}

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

# Both children measure a peak as VmHWM, reset after the imports (their own peak would hide a smaller
# build's), over the resident memory before the builds: `before` and status_kib("VmHWM").
PEAK_SINCE_HERE = """
def status_kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
before = status_kib("VmRSS")
"""

BOUND_CHILD = """
import json, sys, time
import ikseek, kinetree
urdf, srdf, small, build = sys.argv[1:]
""" + PEAK_SINCE_HERE + """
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
mode, urdf, srdf, builds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
if mode == "model":
    import kinetree
    def build():
        model = kinetree.KinematicModel()
        model.build_from_urdf(urdf, "", srdf)
        return model
else:
    import pinocchio
    text = open(urdf).read()
    if mode == "pinocchio":  # the model's steps, without its bounds
        def build():
            model = pinocchio.buildModelFromXML(text)
            geometry = pinocchio.buildGeomFromUrdfString(model, text, pinocchio.COLLISION)
            geometry.addAllCollisionPairs()
            return model, geometry, pinocchio.GeometryData(geometry)
    else:  # one read by the URDF parser
        def build():
            return pinocchio.buildModelFromXML(text)
""" + PEAK_SINCE_HERE + """
times, system = [], []
for _ in range(builds):
    start, usage = time.perf_counter(), resource.getrusage(resource.RUSAGE_SELF)
    try:
        built = build()
    except ValueError:
        print(json.dumps({"refused": time.perf_counter() - start}))
        sys.exit()
    times.append(time.perf_counter() - start)
    system.append(resource.getrusage(resource.RUSAGE_SELF).ru_stime - usage.ru_stime)
    del built
peak = (status_kib("VmHWM") - before) * 1024
print(json.dumps({"times": times, "system": system, "peak": peak}))
"""


def run_best(folder, mode, urdf_text, srdf_text, builds, repeats):
    """Per build, the best time of `repeats` interpreters; the best first-build system time and peak;
    or {"refused": best seconds to refuse}."""
    urdf = folder / "robot.urdf"
    urdf.write_text(urdf_text)
    srdf = ""
    if srdf_text is not None:
        srdf = folder / "robot.srdf"
        srdf.write_text(srdf_text)
    runs = []
    for _ in range(repeats):
        done = subprocess.run([sys.executable, "-c", CHILD, mode, str(urdf), str(srdf), str(builds)],
                              capture_output=True, text=True, check=True)
        runs.append(json.loads(done.stdout))
    if "refused" in runs[0]:
        return {"refused": min(r["refused"] for r in runs)}
    return {"times": [min(r["times"][i] for r in runs) for i in range(builds)],
            "system": min(r["system"][0] for r in runs), "peak": min(r["peak"] for r in runs)}


def collision_table(folder, repeats):
    print(f"{'collision geometry':<52} {'first build':>12} {'second build':>13} {'first/second':>12} "
          f"{'peak growth':>12}")
    results = {}
    for name, (urdf, srdf, _) in CASES.items():
        result = results[name] = run_best(folder, "model", urdf, srdf, 2, repeats)
        first, second = result["times"]
        print(f"{name:<52} {first:>10.2f} s {second:>11.2f} s {first / second:>12.1f} "
              f"{result['peak'] / 2**20:>8.0f} MiB")
    paired, unpaired = results["446 objects, 49,729 pairs"]["peak"], results["446 objects, no pair"]["peak"]
    print(f"memory per collision pair (peak, same objects with and without pairs): "
          f"{(paired - unpaired) / CASES['446 objects, 49,729 pairs'][2] / 1024:.1f} KiB")


def objects_table(folder, counts, link_counts, repeats):
    print(f"{'collision objects':<24} {'model first':>12} {'second':>9} {'pinocchio first':>16} {'system':>9} "
          f"{'second':>9} {'first/second':>12}")
    for links in link_counts:
        for objects in counts:
            urdf = spheres_urdf(spread(objects, links), "fixed")
            model = "n/a"
            if objects <= MODEL_MAX_OBJECTS:
                first, second = run_best(folder, "model", urdf, None, 2, repeats)["times"]
                model = f"{first:>10.2f} s {second:>7.2f} s"
            result = run_best(folder, "pinocchio", urdf, None, 2, repeats)
            first, second = result["times"]
            print(f"{f'{objects} on {links} link(s)':<24} {model:>22} {first:>14.2f} s {result['system']:>7.2f} s "
                  f"{second:>7.2f} s {first / second:>12.1f}")


def reading_table(folder, repeats):
    bare = run_best(folder, "model", BARE_URDF, None, 1, repeats)
    print(f"{'reading, first build by the model':<40} {'items':>8} {'build':>9} {'peak growth':>12} "
          f"{'per item':>9} {'per item':>9}")
    for name, (urdf, srdf, items) in READING.items():
        result = run_best(folder, "model", urdf, srdf, 1, repeats)
        if "refused" in result:
            print(f"{name:<40} {'':>8} refused in {result['refused'] * 1e3:.0f} ms")
            continue
        seconds, peak = result["times"][0], result["peak"]
        line = f"{name:<40} {items or '':>8} {seconds:>7.2f} s {peak / 2**20:>8.0f} MiB"
        if items:
            line += f" {(seconds - bare['times'][0]) / items * 1e6:>6.2f} us {(peak - bare['peak']) / items:>7.0f} B"
        print(line)


def attributes_table(folder, counts, repeats):
    print(f"{'attributes on one element':<40} {'one read by the URDF parser':>28}")
    for count in counts:
        urdf = '<robot name="r"><link name="base"' + "".join(f' a{i}=""' for i in range(count)) + "/></robot>"
        seconds = run_best(folder, "xml", urdf, None, 1, repeats)["times"][0]
        print(f"{count:<40} {seconds:>26.3f} s")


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


def bounds_table(folder, repeats):
    print(f"{'description file within the bounds':<52} {'build':<7} {'time':>8} {'peak growth':>12}  outcome")
    for name in BOUND_CASES:
        for builder, (took, peak, outcome) in run_bound_case(folder, name, repeats).items():
            print(f"{name:<52} {builder:<7} {took:>6.2f} s {peak / 2**20:>8.0f} MiB  {outcome}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].replace("\n", " "))
    parser.add_argument("--repeats", type=int, default=3, help="interpreters per figure, the best kept (default 3)")
    parser.add_argument("--objects", type=int, nargs="*", default=[500, 1000, 1500, 2000, 2500],
                        help="collision object counts, one row each (default 500 1000 1500 2000 2500; none "
                             "skips that table)")
    parser.add_argument("--links", type=int, nargs="+", default=[1, 100],
                        help="links the objects are spread over, one set of rows each (default 1 100)")
    parser.add_argument("--attributes", type=int, nargs="*", default=[100, 1000, 10000],
                        help="attribute counts on one element, one row each (default 100 1000 10000; none "
                             "skips that table)")
    args = parser.parse_args()
    print("load average over 1, 5 and 15 minutes: %.2f %.2f %.2f" % os.getloadavg())
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        collision_table(folder, args.repeats)
        if args.objects:
            print()
            objects_table(folder, args.objects, args.links, args.repeats)
        print()
        reading_table(folder, args.repeats)
        print()
        bounds_table(folder, args.repeats)
        if args.attributes:
            print()
            attributes_table(folder, args.attributes, args.repeats)


if __name__ == "__main__":
    main()
