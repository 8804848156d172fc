"""A <collision> element that the URDF parser cannot read, and so skips with a console line, or one
whose shape has a negative size, makes the kinematic model refuse the description, naming the link:
without it, or with the shape built as given, the self-collision test would answer "no collision"
where there is one."""

import numpy as np
import pytest

import ikseek
import kinetree

SPHERE = '<collision><geometry><sphere radius="1"/></geometry></collision>'


def two_spheres(arm_link, more="", base_link=SPHERE):
    """A sphere on the base and the arm's link body at the same place: they overlap. `more` goes
    inside the robot element, after the arm."""
    return f"""<?xml version="1.0"?><robot name="r"><link name="base">{base_link}</link>
<joint name="j" type="revolute"><parent link="base"/><child link="arm"/><axis xyz="0 0 1"/>
<limit lower="-1" upper="1" effort="1" velocity="1"/></joint><link name="arm">{arm_link}</link>{more}</robot>"""


def assert_refused_and_kept(tmp_path, spoiled_text, refusal):
    """A model built from a good description refuses `spoiled_text` with "<path> is not a valid URDF:
    `refusal`" and keeps answering as before. Returns the spoiled file."""
    good, spoiled = tmp_path / "good.urdf", tmp_path / "spoiled.urdf"
    good.write_text(two_spheres(SPHERE))
    spoiled.write_text(spoiled_text)
    model = kinetree.KinematicModel()
    model.build_from_urdf(str(good), "")
    frames = model.frame_names()
    with pytest.raises(ValueError) as error:
        model.build_from_urdf(str(spoiled), "")
    assert str(error.value) == f"{spoiled} is not a valid URDF: {refusal}"
    assert model.frame_names() == frames
    assert model.has_self_collision(np.zeros(1)) is True
    return spoiled


@pytest.mark.parametrize(
    "arm_link, skipped, reasons",
    [
        # The parser drops every collision element of the link, the good sphere too.
        (SPHERE + '<collision><geometry><sphere radius="0,5"/></geometry></collision>', "2 of 2",
         "radius [0,5] is not a valid float"),
        (SPHERE + '<collision><geometry><sphere radius=" 1 "/></geometry></collision>', "2 of 2",
         "radius [ 1 ] is not a valid float"),
        (SPHERE + '<collision><geometry><sphere radius="nan"/></geometry></collision>', "2 of 2",
         "radius [nan] is not a valid float"),
        (SPHERE + '<collision><geometry><capsule radius="1" length="1"/></geometry></collision>', "2 of 2",
         "Unknown geometry type 'capsule'"),
        (SPHERE + '<collision><geometry><box size="1 1"/></geometry></collision>', "2 of 2",
         "Parser found 2 elements but 3 expected while parsing vector [1 1]"),
        (SPHERE + '<collision><origin xyz="0 0"/><geometry><sphere radius="1"/></geometry></collision>', "2 of 2",
         "Parser found 2 elements but 3 expected while parsing vector [0 0]"),
        # Visual elements come first: a spoiled one takes every collision element of its link along.
        ('<visual><geometry><sphere radius="x"/></geometry></visual>' + SPHERE, "1 of 1",
         "radius [x] is not a valid float; Could not parse visual element for Link [arm]"),
    ],
    ids=["decimal comma", "spaces", "nan", "capsule", "two-value box", "two-value origin",
         "spoiled visual"],
)
def test_a_collision_element_that_cannot_be_read_is_refused(tmp_path, arm_link, skipped, reasons):
    if "visual" not in reasons:
        reasons += "; Could not parse collision element for Link [arm]"
    assert_refused_and_kept(tmp_path, two_spheres(arm_link),
                            f"link 'arm' has <collision> elements that could not be read ({skipped})."
                            f" The URDF parser reports: {reasons}")


def shape(geometry, origin="0 0 0"):
    return f'<collision name="c"><origin xyz="{origin}"/><geometry>{geometry}</geometry></collision>'


# pinocchio builds a capsule where a link lists the name of one of its collision cylinders here.
AS_CAPSULE = '<collision_checking><capsule name="c"/></collision_checking>'
TOOL = '<joint name="t" type="fixed"><parent link="arm"/><child link="tool"/></joint><link name="tool">{}</link>'


@pytest.mark.parametrize(
    "arm_link, more, refusal",
    [
        (shape('<sphere radius="-1"/>'), "", "link 'arm' has a <collision> sphere of radius -1"),
        (shape('<box size="-1 -1 -1"/>'), "", "link 'arm' has a <collision> box of size -1 -1 -1"),
        (shape('<box size="1 1 -0.5"/>'), "", "link 'arm' has a <collision> box of size 1 1 -0.5"),
        (shape('<cylinder radius="0.1" length="-1"/>'), "",
         "link 'arm' has a <collision> cylinder of radius 0.1 and length -1"),
        (shape('<cylinder radius="-0.1" length="1"/>'), "",
         "link 'arm' has a <collision> cylinder of radius -0.1 and length 1"),
        # Built as given, this capsule misses the base's sphere, which the one of radius 0.1 touches.
        (shape('<cylinder radius="-0.1" length="1"/>', origin="0 0 1.55") + AS_CAPSULE, "",
         "link 'arm' has a <collision> capsule of radius -0.1 and length 1"),
        (shape('<cylinder radius="0.1" length="-1"/>') + AS_CAPSULE, "",
         "link 'arm' has a <collision> capsule of radius 0.1 and length -1"),
        # A link on a fixed joint is named itself, though its shapes join the arm's body.
        (SPHERE, TOOL.format(shape('<sphere radius="-1e-9"/>')),
         "link 'tool' has a <collision> sphere of radius -1e-09"),
    ],
    ids=["sphere", "box", "one side of a box", "cylinder length", "cylinder radius", "capsule radius",
         "capsule length", "link on a fixed joint"],
)
def test_a_collision_shape_of_negative_size_is_refused(tmp_path, arm_link, more, refusal):
    spoiled = assert_refused_and_kept(tmp_path, two_spheres(arm_link, more),
                                      refusal + ", and sizes must not be negative.")
    # The solvers build no collision geometry: the shapes mean nothing to them.
    for solver in (ikseek.ClikSolver, ikseek.MultiStartClikSolver):
        solver(str(spoiled), "", "arm")


TETRAHEDRON = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"


@pytest.mark.parametrize(
    "arm_link, sphere_at, collides",
    [
        (shape('<sphere radius="0"/>'), "0 0 0", True),
        (shape('<sphere radius="-0"/>'), "0 0 0", True),
        (shape('<box size="0 1 1"/>'), "0 0 0", True),
        # A negative scale mirrors a mesh: this one reaches from x = 0 to -1, away from +x.
        (shape('<mesh filename="{mesh}" scale="-1 1 1"/>'), "-0.3 0.05 0.2", True),
        (shape('<mesh filename="{mesh}" scale="-1 1 1"/>'), "0.3 0.05 0.2", False),
    ],
    ids=["sphere of radius 0", "sphere of radius -0", "flat box", "mirrored mesh", "beside a mirrored mesh"],
)
def test_zero_sizes_and_mirrored_meshes_build(tmp_path, arm_link, sphere_at, collides):
    mesh = tmp_path / "tetrahedron.obj"
    mesh.write_text(TETRAHEDRON)
    urdf = tmp_path / "robot.urdf"
    urdf.write_text(two_spheres(arm_link.format(mesh=mesh), base_link=shape('<sphere radius="0.1"/>', sphere_at)))
    model = kinetree.KinematicModel()
    model.build_from_urdf(str(urdf), "")
    assert model.has_self_collision(np.zeros(1)) is collides
