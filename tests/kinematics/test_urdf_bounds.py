"""Robot descriptions too large to build, or that are no tree, are refused before pinocchio builds
anything, by the kinematic model and by both solvers alike. Every build of such a description runs in
a child interpreter under a memory ceiling and a time limit: without the checks, a deep tree or a link
with two parents overflows the stack, a wide tree exhausts memory, and many collision objects take
minutes. Joint limits too far apart to draw a configuration between them are refused too."""

import json
import math
import textwrap

import numpy as np
import pytest

import ikseek
import kinetree
from child_interpreter import run_in_child

LIMIT = '<limit lower="-3" upper="3" effort="1" velocity="1"/>'
SPHERE = '<collision><geometry><sphere radius="0.01"/></geometry></collision>'


def chain_urdf(links, joint_type="revolute", moving_every=1):
    """`links` links in one line, each joined to the one before: a tree `links` deep. Only every
    `moving_every`-th joint is of `joint_type`, the others are fixed."""
    parts = ['<link name="l0"/>']
    for i in range(1, links):
        kind = joint_type if i % moving_every == 0 else "fixed"
        limit = LIMIT if kind == "revolute" else ""
        parts.append(
            f'<link name="l{i}"/><joint name="j{i}" type="{kind}"><parent link="l{i - 1}"/>'
            f'<child link="l{i}"/><origin xyz="0 0 0.01"/><axis xyz="0 0 1"/>{limit}</joint>'
        )
    return f'<?xml version="1.0"?><robot name="chain">{"".join(parts)}</robot>'


def star_urdf(joints, joint_type="revolute", spheres_per_link=0):
    """`joints` joints, all on the base link: a tree two links deep."""
    parts = ['<link name="base"/>']
    for i in range(joints):
        limit = LIMIT if joint_type == "revolute" else ""
        parts.append(
            f'<link name="l{i}">{SPHERE * spheres_per_link}</link><joint name="j{i}" type="{joint_type}">'
            f'<parent link="base"/><child link="l{i}"/><axis xyz="0 0 1"/>{limit}</joint>'
        )
    return f'<?xml version="1.0"?><robot name="star">{"".join(parts)}</robot>'


def fixed_joints_urdf(joints):
    """Fixed joints given as (name, parent link, child link), and a link for every name they use."""
    links = dict.fromkeys(link for _, parent, child in joints for link in (parent, child))
    parts = [f'<link name="{link}"/>' for link in links] + [
        f'<joint name="{name}" type="fixed"><parent link="{parent}"/><child link="{child}"/></joint>'
        for name, parent, child in joints
    ]
    return f'<?xml version="1.0"?><robot name="joints">{"".join(parts)}</robot>'


def ladder_joints(rungs, length):
    """`rungs` chains of `length` links, each going on from the end of the one before, and each of
    its links also hanging from the link at the same place on the rung before. Its first link with
    two parents is "r1_0"."""
    joints, previous = [], "base"
    for r in range(rungs):
        for i in range(length):
            link = f"r{r}_{i}"
            joints.append((f"chain_{link}", previous, link))
            if r:
                joints.append((f"rung_{link}", f"r{r - 1}_{i}", link))
            previous = link
    return joints


# Each builder reads the URDF at `path`; `frame` names a frame every description here holds.
BUILDERS = {
    "model": "kinetree.KinematicModel().build_from_urdf(path, '')",
    "single-seed solver": "ikseek.ClikSolver(path, '', frame)",
    "multi-start solver": "ikseek.MultiStartClikSolver(path, '', frame)",
}

CHILD = """
import json, resource, sys, threading
import ikseek, kinetree
path, frame = sys.argv[1], sys.argv[2]
outcome = {{}}
def build():
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    try:
        {build}
        outcome["error"] = None
    except Exception as error:
        outcome["error"] = [type(error).__name__, str(error)]
    outcome["peak_growth_mib"] = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
threading.stack_size({stack})
thread = threading.Thread(target=build)
thread.start()
thread.join()
print(json.dumps(outcome))
"""


def build_in_child(tmp_path, urdf_text, build, frame="l0", ceiling_gib=1, stack_kib=8192):
    """Builds in a thread of a child interpreter with `stack_kib` of stack, under a ceiling of
    `ceiling_gib` on its address space. Returns the error raised (None when the build succeeded)
    and how far the peak resident memory grew."""
    path = tmp_path / "robot.urdf"
    path.write_text(urdf_text)
    script = CHILD.format(build=build, stack=stack_kib << 10)
    done = run_in_child(script, path, frame, memory_limit=ceiling_gib << 30, timeout=120)
    assert done.returncode == 0, f"child died with {done.returncode}: {done.stderr[-2000:]}"
    outcome = json.loads(done.stdout)
    return outcome["error"], outcome["peak_growth_mib"]


@pytest.mark.parametrize("builder", BUILDERS)
@pytest.mark.parametrize(
    "urdf, message",
    [
        # Would overflow the stack in the recursive tree walk.
        (chain_urdf(10_000, "fixed"), "its link tree is 10000 links deep, and at most 500 are accepted."),
        (chain_urdf(1_001), "its link tree is 1001 links deep, and at most 500 are accepted."),
        (chain_urdf(502, "fixed"), "its link tree is 502 links deep, and at most 500 are accepted."),
        # The URDF parser reads up to the first NUL: so must the check.
        (chain_urdf(10_000, "fixed") + "\0<<", "its link tree is 10000 links deep, and at most 500 are accepted."),
        # Would take minutes, each link costing in proportion to those before it.
        (star_urdf(10_001, "fixed"), "it has 10002 links, and at most 10000 are accepted."),
        # Would need some 32 GB of kinematic data.
        (star_urdf(1_000), "it has 1000 degrees of freedom, and at most 300 are accepted."),
        # A free-floating joint moves in six directions.
        (star_urdf(51, "floating"), "it has 306 degrees of freedom, and at most 300 are accepted."),
        (star_urdf(301, "continuous"), "it has 301 degrees of freedom, and at most 300 are accepted."),
        # Nested deeper than boost's reader under pinocchio's collision geometry can recurse, and than
        # tinyxml2 reads.
        ("<robot>" + "<a>" * 20_000 + "</a>" * 20_000 + "</robot>",
         "its elements nest 20001 deep, and at most 100 are accepted."),
    ],
    ids=["10000-link chain", "1000-joint chain", "one link too deep", "text after a NUL", "10002 links",
         "1000 joints on one link", "51 floating joints", "one degree of freedom too many", "nested too deep"],
)
def test_oversized_descriptions_are_refused_with_little_memory(tmp_path, builder, urdf, message):
    error, growth = build_in_child(tmp_path, urdf, BUILDERS[builder])
    path = tmp_path / "robot.urdf"
    assert error == ["ValueError", f"{path} is too large: {message}"]
    assert growth < 64


@pytest.mark.parametrize("builder", BUILDERS)
@pytest.mark.parametrize(
    "joints, link",
    [
        # 5,773 links, none more than 493 deep by its shortest way; following both parents, pinocchio
        # went down the 5,772 links of the longest and overflowed the stack.
        (ladder_joints(12, 481), "r1_0"),
        # pinocchio built b twice, once below each parent.
        ([("j1", "base", "a"), ("j2", "base", "b"), ("j3", "a", "b")], "b"),
        # With these names pinocchio's walk goes round the loop until the stack runs out.
        ([("jz", "base", "a"), ("j2", "a", "b"), ("j0", "b", "a")], "a"),
    ],
    ids=["ladder", "two parents", "loop"],
)
def test_a_link_with_two_parent_joints_is_refused(tmp_path, builder, joints, link):
    error, _ = build_in_child(tmp_path, fixed_joints_urdf(joints), BUILDERS[builder], frame="base")
    path = tmp_path / "robot.urdf"
    assert error == ["ValueError", f"{path} is not a valid URDF: link '{link}' has more than one parent joint."]


PAIRS_OVER_THE_BOUND = star_urdf(2, spheres_per_link=251)  # 251 x 251 = 63001 pairs
# On fixed joints: no collision pair. Building them took 136 s.
OBJECTS_OVER_THE_BOUND = star_urdf(1, "fixed", spheres_per_link=5000)


def test_too_many_collision_pairs_are_refused_by_the_model(tmp_path):
    error, growth = build_in_child(tmp_path, PAIRS_OVER_THE_BOUND, BUILDERS["model"])
    path = tmp_path / "robot.urdf"
    assert error == ["ValueError", f"{path} is too large: its collision geometry makes 63001 collision pairs,"
                                   " and at most 50000 are accepted."]
    assert growth < 64


@pytest.mark.parametrize(
    "urdf, objects",
    [(OBJECTS_OVER_THE_BOUND, 5000), (star_urdf(7, "fixed", spheres_per_link=143), 1001)],
    ids=["5000 on one link", "1001 on seven links"],
)
def test_too_many_collision_objects_are_refused_by_the_model(tmp_path, urdf, objects):
    error, growth = build_in_child(tmp_path, urdf, BUILDERS["model"])
    path = tmp_path / "robot.urdf"
    assert error == ["ValueError", f"{path} is too large: it has {objects} collision objects,"
                                   " and at most 1000 are accepted."]
    assert growth < 64


def test_the_most_collision_objects_build(tmp_path):
    error, _ = build_in_child(tmp_path, star_urdf(1, "fixed", spheres_per_link=1000), BUILDERS["model"])
    assert error is None


@pytest.mark.parametrize("builder", ["single-seed solver", "multi-start solver"])
@pytest.mark.parametrize("urdf", [PAIRS_OVER_THE_BOUND, OBJECTS_OVER_THE_BOUND], ids=["pairs", "objects"])
def test_solvers_build_no_collision_geometry_and_take_any(tmp_path, builder, urdf):
    error, _ = build_in_child(tmp_path, urdf, BUILDERS[builder])
    assert error is None


@pytest.mark.parametrize("builder", BUILDERS)
@pytest.mark.parametrize(
    "urdf, frame",
    [
        (chain_urdf(500, "fixed"), "l499"),
        (chain_urdf(500, moving_every=2), "l499"),
    ],
    ids=["fixed joints", "fixed and revolute joints"],
)
def test_a_tree_at_the_depth_bound_builds_in_a_1_mib_thread_stack(tmp_path, builder, urdf, frame):
    error, _ = build_in_child(tmp_path, urdf, BUILDERS[builder], frame=frame, stack_kib=1024)
    assert error is None


@pytest.mark.parametrize("builder", BUILDERS)
def test_the_most_degrees_of_freedom_build_within_2_gib(tmp_path, builder):
    error, growth = build_in_child(tmp_path, star_urdf(300), BUILDERS[builder], ceiling_gib=2)
    assert error is None
    assert growth < 1024


@pytest.fixture
def chain_60(tmp_path):
    path = tmp_path / "chain_60.urdf"
    path.write_text(chain_urdf(61))
    return str(path)


def test_a_60_joint_chain_builds(chain_60):
    model = kinetree.KinematicModel()
    model.build_from_urdf(chain_60, "")
    assert model.nq() == 60
    for solver in (ikseek.ClikSolver(chain_60, "", "l60"), ikseek.MultiStartClikSolver(chain_60, "", "l60")):
        assert solver.nq() == 60


def test_a_refused_description_leaves_a_built_model_as_it_was(chain_60, tmp_path):
    model = kinetree.KinematicModel()
    model.build_from_urdf(chain_60, "")
    too_deep = tmp_path / "too_deep.urdf"
    too_deep.write_text(chain_urdf(600, "fixed"))
    with pytest.raises(ValueError, match="at most 500 are accepted"):
        model.build_from_urdf(str(too_deep), "")
    assert model.nq() == 60
    assert model.frame_names()[-1] == "l60"


@pytest.mark.parametrize(
    "text",
    [
        "<robot",
        "<?xml version='1.0'?><model/>",
    ],
    ids=["not XML", "no robot element"],
)
def test_what_does_not_read_as_a_robot_is_left_to_the_urdf_parser(tmp_path, text):
    error, _ = build_in_child(tmp_path, text, BUILDERS["model"])
    assert error[0] == "ValueError"
    assert "is too large" not in error[1]


# robot, its name, a link and its name: 4 elements and attributes, nested 2 deep.
HEAD = '<robot name="r"><link name="tool"/>'
MAX_BYTES = 8 << 20

# Each bound on what a description file holds, as (text with `extra` more than the bound allows,
# refusal one past it). The texts read as a URDF and as an SRDF alike.
AT_THE_BOUND = {
    "bytes": (lambda extra: HEAD + "</robot>" + " " * (MAX_BYTES - len(HEAD) - 8 + extra),
              f"it has more than {MAX_BYTES} bytes, and at most {MAX_BYTES} are accepted."),
    "elements and attributes": (lambda extra: HEAD + "<x/>" * (500_000 - 4 + extra) + "</robot>",
                                "it has 500001 elements and attributes, and at most 500000 are accepted."),
    "attributes of an element": (
        lambda extra: '<robot name="r"' + "".join(f' a{i}="{i}"' for i in range(99 + extra)) + '><link name="tool"/></robot>',
        "an element has 101 attributes, and at most 100 are accepted."),
    "nesting": (lambda extra: HEAD + "<x>" * (98 + extra) + "<y/>" + "</x>" * (98 + extra) + "</robot>",
                "its elements nest 101 deep, and at most 100 are accepted."),
}

# Each builds the file at `path`; the SRDF goes with the URDF at `urdf`.
FILE_BUILDERS = dict(BUILDERS, srdf="kinetree.KinematicModel().build_from_urdf(urdf, '', path)")

BOUND_CHILD = """
import json, sys
import ikseek, kinetree
urdf, frame = sys.argv[1], "tool"
errors = []
for path in sys.argv[2:]:
    try:
        {build}
        errors.append(None)
    except Exception as error:
        errors.append([type(error).__name__, str(error)])
print(json.dumps(errors))
"""


def build_files_in_child(tmp_path, builder, *paths, timeout=120):
    """Builds each file of `paths` with `builder` in one child interpreter under a ceiling of 1 GiB
    (an SRDF with a small URDF). Returns the error each raised, None where it built."""
    urdf = tmp_path / "small.urdf"
    urdf.write_text(HEAD + "</robot>")
    done = run_in_child(BOUND_CHILD.format(build=FILE_BUILDERS[builder]), urdf, *paths, memory_limit=1 << 30,
                        timeout=timeout)
    assert done.returncode == 0, f"child died with {done.returncode}: {done.stderr[-2000:]}"
    return json.loads(done.stdout)


@pytest.mark.parametrize("builder", FILE_BUILDERS)
@pytest.mark.parametrize("bound", AT_THE_BOUND)
def test_a_description_file_at_a_bound_builds_and_one_past_it_is_refused(tmp_path, builder, bound):
    text, refusal = AT_THE_BOUND[bound]
    suffix = "srdf" if builder == "srdf" else "urdf"
    at, past = tmp_path / f"at.{suffix}", tmp_path / f"past.{suffix}"
    at.write_text(text(0))
    past.write_text(text(1))
    assert build_files_in_child(tmp_path, builder, at, past) == [None, ["ValueError", f"{past} is too large: {refusal}"]]


# Markup that a scan reading otherwise than tinyxml2 took for something else. A quote in a name:
# boost's reader, which read the SRDF, took `y"` for a name and went down the elements below
# recursively until the stack overflowed; the scan took the quote for a value's, to the last quote.
QUOTED_NAME_OVER_DEEP_NESTING = '<robot><y">' + "<z>" * 50_000 + "</z>" * 50_000 + '</y"></robot>'
# tinyxml2 reads a closing tag's attributes: `q` ends this one, and `e`, whose attributes tinyxml2
# compares pairwise (seconds at 20,000), follows. The scan took `<z w="` for a start tag.
HIDDEN_ATTRIBUTES = ('<robot name="r"><link name="tool"/><h></h q="><z w=">'
                     + "<e" + "".join(f" a{i}='{i}'" for i in range(20_000)) + "/><y v='\"'/></robot>")
# boost's reader, which reads the URDF again for pinocchio's collision geometry, ends a DOCTYPE at
# its matching ']' rather than at its first '>', and so went on inside what tinyxml2 read as a value
# or a comment: 50,000 elements deep overflowed its stack.
DOCTYPE_OVER_A_VALUE = ('<!DOCTYPE r [ >\n<robot name="r" x="]>' + "<y>" * 50_000 + "</y>" * 50_000
                        + '"><link name="tool"/></robot>')
DOCTYPE_OVER_A_COMMENT = ('<!DOCTYPE r [ >\n<robot name="r"><!-- ]>' + "<y>" * 50_000 + "</y>" * 50_000
                          + ' --><link name="tool"/></robot>')
TOO_MANY_ATTRIBUTES = "{path} is too large: an element has 20000 attributes, and at most 100 are accepted."

CRAFTED = {
    "quoted name over 50000 nested": (QUOTED_NAME_OVER_DEEP_NESTING, {
        "urdf": ["ValueError", "The file {path} does not contain a valid URDF model. The URDF parser reports: "
                               "Error=XML_ERROR_PARSING_ELEMENT ErrorID=6 (0x6) Line number=1"],
        "srdf": ["RuntimeError", "{path} is not a valid SRDF: Error=XML_ERROR_PARSING_ELEMENT ErrorID=6 (0x6)"
                                 " Line number=1"]}),
    "attributes behind a closing tag's": (HIDDEN_ATTRIBUTES, {
        "urdf": ["ValueError", TOO_MANY_ATTRIBUTES], "srdf": ["ValueError", TOO_MANY_ATTRIBUTES]}),
    # Nothing but a robot with one link, to tinyxml2.
    "DOCTYPE over a value": (DOCTYPE_OVER_A_VALUE, {"urdf": None, "srdf": None}),
    "DOCTYPE over a comment": (DOCTYPE_OVER_A_COMMENT, {"urdf": None, "srdf": None}),
}


@pytest.mark.parametrize("builder", FILE_BUILDERS)
@pytest.mark.parametrize("case", CRAFTED)
def test_crafted_markup_reads_as_tinyxml2_reads_it(tmp_path, builder, case):
    text, errors = CRAFTED[case]
    kind = "srdf" if builder == "srdf" else "urdf"
    path = tmp_path / f"crafted.{kind}"
    path.write_text(text)
    error = errors[kind] and [errors[kind][0], errors[kind][1].format(path=path)]
    assert build_files_in_child(tmp_path, builder, path, timeout=60) == [error]


# The widest span whose product with glibc's RAND_MAX (2**31 - 1) is finite: pinocchio draws a
# configuration as lower + span * rand() / RAND_MAX.
WIDEST_SPAN = 8.371160997540837e298


def built_model(path):
    model = kinetree.KinematicModel()
    model.build_from_urdf(path, "")
    return model


SPAN_BUILDERS = {
    "model": built_model,
    "single-seed solver": lambda path: ikseek.ClikSolver(path, "", "tool"),
    "multi-start solver": lambda path: ikseek.MultiStartClikSolver(path, "", "tool"),
}


@pytest.mark.parametrize("builder", SPAN_BUILDERS)
@pytest.mark.parametrize(
    "lower, upper, refused",
    [
        (0.0, WIDEST_SPAN, False),
        (-WIDEST_SPAN / 2, WIDEST_SPAN / 2, False),
        (0.0, math.nextafter(WIDEST_SPAN, math.inf), True),
        (0.0, 1e299, True),  # drew inf about one time in six
        (-1e308, 1e308, True),  # a span beyond any double
        (1e308, 1.7976931348623157e308, True),
    ],
    ids=["widest", "widest around 0", "one step wider", "1e299", "beyond any double", "near the largest double"],
)
def test_limits_too_far_apart_to_draw_between_are_refused(tmp_path, builder, lower, upper, refused):
    path = tmp_path / "robot.urdf"
    path.write_text(f"""<?xml version="1.0"?><robot name="r"><link name="base"/><link name="tool"/>
<joint name="slide" type="prismatic"><parent link="base"/><child link="tool"/><axis xyz="0 0 1"/>
<limit lower="{lower!r}" upper="{upper!r}" effort="1" velocity="1"/></joint></robot>""")
    if refused:
        with pytest.raises(ValueError) as error:
            SPAN_BUILDERS[builder](str(path))
        assert str(error.value) == (f"{path} is not a valid URDF: the position limits of joint 'slide', from"
                                    f" {lower:g} to {upper:g}, span more than 8.37116e+298, too far apart to draw"
                                    " a configuration between them.")
        return
    built = SPAN_BUILDERS[builder](str(path))
    # The limits arrive as written, so the edge is where the table puts it.
    assert (built.lower_position_limits()[0], built.upper_position_limits()[0]) == (lower, upper)
    if builder == "model":
        return
    draws = np.array([built.random_configuration()[0] for _ in range(1000)])
    assert np.all(np.isfinite(draws)) and np.all((lower <= draws) & (draws <= upper))
