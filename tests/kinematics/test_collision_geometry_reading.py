"""The collision geometry the kinematic model builds is the one pinocchio builds from the file itself.
pinocchio reads the URDF for it once more, with the URDF parser (tinyxml2) and with boost's XML
reader (for the capsules a link lists), and the model hands both the robot element that tinyxml2
read, written out plainly. Checked on every URDF of example-robot-data and on files whose markup
readers read apart: escaped names and mesh paths, a DOCTYPE with an internal subset, CDATA,
comments and a byte order mark."""

from importlib.metadata import distribution
from pathlib import Path

import numpy as np
import pinocchio
import pytest

import kinetree
from vorenta.calvix._description_test_doubles import collision_objects

SHARE = Path(distribution("example-robot-data").locate_file("cmeel.prefix/share"))
ROBOTS = SHARE / "example-robot-data" / "robots"
URDFS = sorted(str(path.relative_to(ROBOTS)) for path in ROBOTS.glob("**/*.urdf"))

SIZES = {
    "Sphere": lambda shape: (shape.radius,),
    "Box": lambda shape: tuple(shape.halfSide),
    "Cylinder": lambda shape: (shape.radius, shape.halfLength),
    "Capsule": lambda shape: (shape.radius, shape.halfLength),
    "Convex": lambda shape: (shape.num_points,),
    "BVHModelOBBRSS": lambda shape: (shape.num_vertices, shape.num_tris),
}


def pinocchio_geometry(path, package_dir):
    """pinocchio's own model and collision geometry of the file at `path`, all pairs kept."""
    model = pinocchio.buildModelFromUrdf(str(path))
    geometry = pinocchio.buildGeomFromUrdf(model, str(path), pinocchio.GeometryType.COLLISION,
                                           package_dirs=[str(package_dir)])
    return model, geometry


def described(geometry):
    """Each object as the test doubles give the kinematic model's: name, parent joint and frame,
    placement, shape class and sizes, mesh path and scale."""
    objects = []
    for o in geometry.geometryObjects:
        kind = type(o.geometry).__name__
        objects.append((o.name, o.parentJoint, o.parentFrame, tuple(map(tuple, o.placement.homogeneous)),
                        (kind, SIZES[kind](o.geometry)), o.meshPath, tuple(o.meshScale)))
    return objects


@pytest.fixture(scope="module", params=URDFS)
def robot_data_urdf(request):
    """A URDF of example-robot-data and pinocchio's collision objects of it; skipped where pinocchio
    cannot build it."""
    path = ROBOTS / request.param
    try:
        _, geometry = pinocchio_geometry(path, SHARE)
    except (ValueError, RuntimeError) as error:
        pytest.skip(f"pinocchio does not build it: {error}")
    return path, described(geometry)


def test_robot_data_collision_objects_are_pinocchios(robot_data_urdf):
    path, expected = robot_data_urdf
    assert collision_objects(str(path), str(SHARE)) == expected


TETRAHEDRON = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"
MESH = "tetrahedron.obj"
SPHERE = '<geometry><sphere radius="0.1"/></geometry>'
CYLINDER = '<geometry><cylinder radius="0.1" length="1"/></geometry>'


def arm_urdf(link="arm", collision="c", capsule="c", mesh=MESH, prolog="", inside=""):
    """A sphere on the base and an arm turning about z over it, with a cylinder that pinocchio builds
    as a capsule when `capsule` names it as `collision` does (the file's text, inserted as given).
    Only as a capsule does it reach down to the sphere, for |q| below about 0.44. A tetrahedron
    mesh, `mesh` in the test's folder, sits on the arm and meets the sphere near q = -pi/2.
    `inside` goes into the arm's link element."""
    return f"""{prolog}<robot name="r">
<link name="base"><collision><origin xyz="0.3 0 0"/>{SPHERE}</collision></link>
<joint name="j" type="revolute"><parent link="base"/><child link="{link}"/><axis xyz="0 0 1"/>
<limit lower="-2" upper="2" effort="1" velocity="1"/></joint>
<link name="{link}">{inside}
<collision name="{collision}"><origin xyz="0.3 0 0.65"/>{CYLINDER}</collision>
<collision><origin xyz="0 0.3 0"/><geometry><mesh filename="{{folder}}/{mesh}" scale="0.1 0.1 0.1"/></geometry>
</collision><collision_checking><capsule name="{capsule}"/></collision_checking>
</link></robot>"""


def write_arm(tmp_path, text, mesh_file=MESH):
    (tmp_path / mesh_file).write_text(TETRAHEDRON)
    path = tmp_path / "arm.urdf"
    path.write_bytes(text.replace("{folder}", str(tmp_path)).encode())
    return path


def kinematic_model(path):
    model = kinetree.KinematicModel()
    model.build_from_urdf(str(path), "", "", 0.0)
    return model


# Each escape as written and as read.
ESCAPES = {"amp": ("&amp;", "&"), "lt": ("&lt;", "<"), "hex": ("&#x41;", "A"), "tab": ("&#9;", "\t"),
           "lf": ("&#10;", "\n"), "cr": ("&#13;", "\r")}
HIDDEN_SPHERE = "<collision><geometry><sphere radius='9'/></geometry></collision>"
# The text of the file, and the name of its mesh on disk.
CRAFTED = {
    **{f"link name {case}": (arm_urdf(link=f"a{escaped}b"), MESH) for case, (escaped, _) in ESCAPES.items()},
    **{f"capsule name {case}": (arm_urdf(collision=f"c{escaped}d", capsule=f"c{escaped}d"), MESH)
       for case, (escaped, _) in ESCAPES.items()},
    **{f"mesh path {case}": (arm_urdf(mesh=f"t{escaped}.obj"), f"t{read}.obj")
       for case, (escaped, read) in ESCAPES.items()},
    # tinyxml2 ends the DOCTYPE at its first '>' and keeps "]>" as text before the robot.
    "DOCTYPE with an internal subset": (arm_urdf(prolog='<!DOCTYPE robot [<!ENTITY unused "x">]>\n'), MESH),
    "CDATA": (arm_urdf(inside=f"<![CDATA[{HIDDEN_SPHERE}]]>"), MESH),
    "comments": (arm_urdf(inside=f"<!-- {HIDDEN_SPHERE} -->").replace(CYLINDER, "<!-- c -->" + CYLINDER)
                 .replace("<capsule", "<!-- c --><capsule"), MESH),
    "byte order mark": (arm_urdf(prolog='\ufeff<?xml version="1.0" encoding="UTF-8"?>'), MESH),
}


@pytest.mark.parametrize("case", CRAFTED)
def test_crafted_files_build_pinocchios_collision_geometry(tmp_path, case):
    text, mesh_file = CRAFTED[case]
    path = write_arm(tmp_path, text, mesh_file)
    reference, geometry = pinocchio_geometry(path, tmp_path)
    expected = described(geometry)
    assert collision_objects(str(path), "") == expected
    assert [shape for _, _, _, _, (shape, _), _, _ in expected] == ["Sphere", "Capsule", "BVHModelOBBRSS"]

    # And the kinematic model tests the same objects: at margin 0 it answers as pinocchio does.
    model = kinematic_model(path)
    geometry.addAllCollisionPairs()
    geometry_data = pinocchio.GeometryData(geometry)
    data = reference.createData()
    configurations = np.linspace(-2, 2, 41)[:, np.newaxis]
    answers = [model.has_self_collision(q) for q in configurations]
    assert answers == [pinocchio.computeCollisions(reference, data, geometry, geometry_data, q, True)
                       for q in configurations]
    assert True in answers and False in answers


@pytest.mark.parametrize(
    "link, collision, pinocchio_reads",
    [("arm", "c\rd", True), ("arm", "c\r\nd", True), ("a\rb", "c", False)],
    ids=["CR in the capsule name", "CR LF in the capsule name", "CR in the link name"],
)
def test_raw_carriage_returns_build_the_capsule_the_urdf_parser_reads(tmp_path, link, collision, pinocchio_reads):
    # The URDF parser's tinyxml2 reads a raw CR, or CR LF, as a LF, and boost's reader keeps it.
    # pinocchio reads the collision elements and link names with the one and the capsules a link
    # lists with the other: where a capsule's names differ it builds a cylinder, and where the name
    # of a link with collision elements does, it crashes (SIGSEGV; so that row is not read by
    # pinocchio here). The kinematic model hands both readers the names as the URDF parser reads
    # them, and builds the capsule.
    path = write_arm(tmp_path, arm_urdf(link=link, collision=collision, capsule=collision))
    if pinocchio_reads:
        _, geometry = pinocchio_geometry(path, tmp_path)
        assert [type(o.geometry).__name__ for o in geometry.geometryObjects] == [
            "Sphere", "Cylinder", "BVHModelOBBRSS"]
    link_read = link.replace("\r", "\n")
    objects = collision_objects(str(path), "")
    assert [(name, shape) for name, _, _, _, (shape, _), _, _ in objects] == [
        ("base_0", "Sphere"), (f"{link_read}_0", "Capsule"), (f"{link_read}_1", "BVHModelOBBRSS")]
    # Only the capsule reaches the sphere at q = 0.
    model = kinematic_model(path)
    assert model.frame_names()[-1] == link_read
    assert model.has_self_collision([0.0]) is True
