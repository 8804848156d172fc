"""KinematicModel on a planar two-link arm whose answers are known by hand."""

import math
from pathlib import Path

import numpy as np
import pytest

import kinetree

LINK1 = 1.0
LINK2 = 1.0
SPHERE_RADIUS = 0.1
JOINT1_LIMITS = (-1.5, 2.0)
JOINT2_LIMITS = (-3.0, 2.5)

NOT_BUILT = "KinematicModel: call build_from_urdf() before using this object."
AMBIGUOUS = "Several frames match the filter - please specify the FrameType"


def planar_pose(angle, x, y):
    c, s = math.cos(angle), math.sin(angle)
    pose = np.eye(4)
    pose[:2, :2] = [[c, -s], [s, c]]
    pose[:2, 3] = [x, y]
    return pose


def expected_pose(frame, q1, q2):
    elbow = (LINK1 * math.cos(q1), LINK1 * math.sin(q1))
    tip = (elbow[0] + LINK2 * math.cos(q1 + q2), elbow[1] + LINK2 * math.sin(q1 + q2))
    return {
        "base_link": planar_pose(0.0, 0.0, 0.0),
        "joint1": planar_pose(q1, 0.0, 0.0),
        "link1": planar_pose(q1, 0.0, 0.0),
        "joint2": planar_pose(q1 + q2, *elbow),
        "link2": planar_pose(q1 + q2, *elbow),
        "tip_joint": planar_pose(q1 + q2, *tip),
        "tip": planar_pose(q1 + q2, *tip),
    }[frame]


def joint2_for_gap(gap):
    """joint2 angle (joint1 at 0) that leaves `gap` between the tip sphere and the base sphere:
    the tip lies 2 cos(q2 / 2) from the base centre."""
    return 2.0 * math.acos((2 * SPHERE_RADIUS + gap) / (LINK1 + LINK2))


def translation(x, y, z):
    transform = np.eye(4)
    transform[:3, 3] = [x, y, z]
    return transform


@pytest.fixture
def arm_urdf(two_link_urdf):
    """The arm: the tip sphere lies on the base sphere when joint2 folds back to pi, and the sphere
    halfway along link1 never meets another."""
    dimensions = dict(link1=LINK1, link2=LINK2, sphere_radius=SPHERE_RADIUS,
                      joint1_limits=JOINT1_LIMITS, joint2_limits=JOINT2_LIMITS)
    return lambda **options: two_link_urdf(**dimensions, **options)


@pytest.fixture
def arm(arm_urdf):
    model = kinetree.KinematicModel()
    model.build_from_urdf(arm_urdf(), "")
    return model


@pytest.fixture
def arm_tip_named_joint1(arm_urdf):
    """The tip link bears the name of joint1, so two frames are called "joint1"."""
    model = kinetree.KinematicModel()
    model.build_from_urdf(arm_urdf(tip_link="joint1"), "")
    return model


QUERIES_OF_A_BUILT_MODEL = {
    "repr": lambda m: repr(m),
    "nq": lambda m: m.nq(),
    "ndof": lambda m: m.ndof(),
    "joint_names": lambda m: m.joint_names(),
    "frame_names": lambda m: m.frame_names(),
    "lower_position_limits": lambda m: m.lower_position_limits(),
    "upper_position_limits": lambda m: m.upper_position_limits(),
    "in_joint_limits": lambda m: m.in_joint_limits([0.0, 0.0]),
    "neutral_configuration": lambda m: m.neutral_configuration(),
    "forward_kinematics": lambda m: m.forward_kinematics([0.0, 0.0], "tip"),
    "all_frame_transforms": lambda m: m.all_frame_transforms([0.0, 0.0]),
    "has_self_collision": lambda m: m.has_self_collision([0.0, 0.0]),
    "add_frame": lambda m: m.add_frame("tip", "tool", np.eye(4)),
}


@pytest.mark.parametrize("query", QUERIES_OF_A_BUILT_MODEL.values(), ids=QUERIES_OF_A_BUILT_MODEL.keys())
def test_every_query_before_the_build_raises_not_built(query):
    with pytest.raises(RuntimeError) as error:
        query(kinetree.KinematicModel())
    assert str(error.value) == NOT_BUILT


@pytest.mark.parametrize(
    "bad_arguments",
    [
        lambda m: m.forward_kinematics([0.0] * 5, "no_such_frame"),
        lambda m: m.in_joint_limits([0.0] * 5),
        lambda m: m.add_frame("no_such_frame", "tool", np.eye(4)),
        lambda m: m.all_frame_transforms([0.0] * 5),
        lambda m: m.has_self_collision([0.0] * 5),
    ],
)
def test_not_built_comes_before_any_argument_is_looked_at(bad_arguments):
    with pytest.raises(RuntimeError, match="call build_from_urdf"):
        bad_arguments(kinetree.KinematicModel())


MEMBER_DOCSTRINGS = {
    "__init__": None,
    "build_from_urdf": "Build kinematic and collision model from URDF/SRDF.",
    "forward_kinematics": "Compute FK at q_rad (radians). Returns 4x4 homogeneous matrix.",
    "all_frame_transforms": "Compute FK at q_rad (radians) and return {frame_name: 4x4 matrix} for every frame "
    "in the model. One Pinocchio update; many cached lookups.",
    "nq": "Number of generalized coordinates (joints).",
    "ndof": "Degrees of freedom (njoints - 1, excludes universe).",
    "joint_names": "Ordered list of joint names (excludes 'universe').",
    "frame_names": "List of all frame names in the model (excludes 'universe').",
    "lower_position_limits": "Lower joint position limits (radians).",
    "upper_position_limits": "Upper joint position limits (radians).",
    "in_joint_limits": "Return True when q_rad is strictly within joint limits.",
    "has_self_collision": "Return True when the robot is in self-collision at q_rad.",
    "neutral_configuration": "Neutral joint configuration (zeros for revolute/prismatic joints).",
    "add_frame": "Add an operational frame to the kinematic model. parent_frame_name: existing frame to attach to "
    "(e.g. 'tool0'). new_frame_name: name for the new frame \u2014 must not already exist. transform: 4x4 "
    "homogeneous matrix of new frame relative to parent.",
    "__repr__": None,
}


def test_module_and_class_surface():
    assert "\n" not in kinetree.__doc__ and "Pinocchio-backed kinematic model" in kinetree.__doc__
    cls = kinetree.KinematicModel
    assert cls.__doc__ is None
    assert [name for name in vars(cls) if name in MEMBER_DOCSTRINGS] == list(MEMBER_DOCSTRINGS)


@pytest.mark.parametrize("member, docstring", MEMBER_DOCSTRINGS.items(), ids=MEMBER_DOCSTRINGS.keys())
def test_member_docstrings(member, docstring):
    # The binding library puts the signature line first, then a blank line and the docstring.
    _, _, text = getattr(kinetree.KinematicModel, member).__doc__.partition("\n\n")
    assert text.rstrip("\n") == (docstring or "")


def test_built_arm_reports_its_structure(arm):
    assert repr(arm) == "<kinetree.KinematicModel nq=2>"
    assert (arm.nq(), arm.ndof()) == (2, 2)
    assert arm.joint_names() == ["joint1", "joint2"]
    assert arm.frame_names() == ["base_link", "joint1", "link1", "joint2", "link2", "tip_joint", "tip"]
    np.testing.assert_array_equal(arm.lower_position_limits(), [JOINT1_LIMITS[0], JOINT2_LIMITS[0]])
    np.testing.assert_array_equal(arm.upper_position_limits(), [JOINT1_LIMITS[1], JOINT2_LIMITS[1]])
    np.testing.assert_array_equal(arm.neutral_configuration(), [0.0, 0.0])


def test_a_joint_with_two_configuration_variables_makes_nq_differ_from_ndof(arm_urdf):
    model = kinetree.KinematicModel()
    model.build_from_urdf(arm_urdf(joint2_type="continuous"), "")
    assert (model.nq(), model.ndof()) == (3, 2)
    # A continuous joint is stored as (cos, sin) of its angle.
    np.testing.assert_array_equal(model.neutral_configuration(), [0.0, 1.0, 0.0])


def test_a_prismatic_joint_counts_once_and_slides_along_its_axis(arm_urdf, tmp_path):
    text = Path(arm_urdf()).read_text().replace('name="joint2" type="revolute"', 'name="joint2" type="prismatic"')
    path = tmp_path / "slider.urdf"
    path.write_text(text)
    model = kinetree.KinematicModel()
    model.build_from_urdf(str(path), "")
    assert (model.nq(), model.ndof()) == (2, 2)
    np.testing.assert_array_equal(model.neutral_configuration(), [0.0, 0.0])
    # joint2 slides along z: the tip rises by q2 and keeps link1's heading.
    expected = planar_pose(0.4, LINK1 * math.cos(0.4) + LINK2 * math.cos(0.4), LINK1 * math.sin(0.4) + LINK2 * math.sin(0.4))
    expected[2, 3] = 0.25
    np.testing.assert_allclose(model.forward_kinematics([0.4, 0.25], "tip"), expected, rtol=0, atol=1e-12)


def test_a_robot_without_joints(tmp_path):
    path = tmp_path / "statue.urdf"
    path.write_text('<?xml version="1.0"?>\n<robot name="statue"><link name="base_link"/></robot>\n')
    model = kinetree.KinematicModel()
    model.build_from_urdf(str(path), "")
    assert (model.nq(), model.ndof(), model.joint_names(), model.frame_names()) == (0, 0, [], ["base_link"])
    assert model.in_joint_limits([]) is True
    assert model.has_self_collision([]) is False
    np.testing.assert_array_equal(model.forward_kinematics([], "base_link"), np.eye(4))


@pytest.mark.parametrize(
    "getter", ["lower_position_limits", "upper_position_limits", "neutral_configuration"]
)
def test_vector_results_are_fresh_copies(arm, getter):
    first = getattr(arm, getter)()
    expected = first.copy()
    first[:] = 42.0
    np.testing.assert_array_equal(getattr(arm, getter)(), expected)


@pytest.mark.parametrize("q", [(0.0, 0.0), (math.pi / 2, 0.0), (0.3, -1.2), (-1.4, 2.4), (1.9, -2.9)])
@pytest.mark.parametrize("frame", ["base_link", "link1", "joint2", "link2", "tip_joint", "tip"])
def test_forward_kinematics_matches_the_closed_form(arm, q, frame):
    pose = arm.forward_kinematics(np.array(q), frame)
    assert pose.shape == (4, 4) and pose.dtype == np.float64 and pose.flags.writeable
    np.testing.assert_allclose(pose, expected_pose(frame, *q), rtol=0, atol=1e-12)
    np.testing.assert_array_equal(pose[3], [0.0, 0.0, 0.0, 1.0])


@pytest.mark.parametrize("q", [[0.3, -1.2], np.array([[0.3], [-1.2]]), (0.3, -1.2)])
def test_forward_kinematics_takes_lists_and_columns(arm, q):
    np.testing.assert_allclose(arm.forward_kinematics(q, "tip"), expected_pose("tip", 0.3, -1.2), atol=1e-12)


@pytest.mark.parametrize("q", [3.0, [[0.1, 0.2]], "ab"])
def test_forward_kinematics_refuses_what_is_not_a_vector(arm, q):
    with pytest.raises(TypeError):
        arm.forward_kinematics(q, "tip")


def test_universe_is_the_identity_and_never_listed(arm):
    np.testing.assert_array_equal(arm.forward_kinematics([0.4, 0.5], "universe"), np.eye(4))
    assert "universe" not in arm.frame_names()
    assert "universe" not in arm.joint_names()
    assert "universe" not in arm.all_frame_transforms([0.4, 0.5])


@pytest.mark.parametrize(
    "frame, q, error, message",
    [
        ("no_such_frame", [0.0, 0.0], RuntimeError, "KinematicModel::forward_kinematics: frame 'no_such_frame' not found in model."),
        # The frame is looked up before the configuration size is.
        ("no_such_frame", [0.0] * 5, RuntimeError, "KinematicModel::forward_kinematics: frame 'no_such_frame' not found in model."),
        ("Tip", [0.0, 0.0], RuntimeError, "KinematicModel::forward_kinematics: frame 'Tip' not found in model."),
        ("tip", [0.0] * 3, ValueError, None),
        ("tip", [], ValueError, None),
    ],
)
def test_forward_kinematics_errors(arm, frame, q, error, message):
    with pytest.raises(error) as raised:
        arm.forward_kinematics(q, frame)
    if message is not None:
        assert str(raised.value) == message


def test_a_name_borne_by_two_frames_is_ambiguous_for_forward_kinematics(arm_tip_named_joint1):
    with pytest.raises(ValueError, match=AMBIGUOUS):
        arm_tip_named_joint1.forward_kinematics([0.2, 0.3], "joint1")


def test_all_frames_keep_the_later_of_two_frames_of_one_name(arm_tip_named_joint1):
    transforms = arm_tip_named_joint1.all_frame_transforms([0.2, 0.3])
    assert arm_tip_named_joint1.frame_names().count("joint1") == 2
    assert list(transforms).count("joint1") == 1
    # The tip's body frame comes after joint1's joint frame.
    np.testing.assert_allclose(transforms["joint1"], expected_pose("tip", 0.2, 0.3), atol=1e-12)


@pytest.mark.parametrize("q", [(0.0, 0.0), (0.3, -1.2), (-1.4, 2.4)])
def test_all_frames_agree_with_single_frame_calls(arm, q):
    arm.add_frame("tip", "tool", translation(0.0, 0.0, 0.1))
    transforms = arm.all_frame_transforms(list(q))
    assert list(transforms) == sorted(arm.frame_names())
    for name, pose in transforms.items():
        assert pose.shape == (4, 4) and pose.flags.writeable
        np.testing.assert_array_equal(pose, arm.forward_kinematics(list(q), name))


def test_all_frames_returns_independent_arrays(arm):
    transforms = arm.all_frame_transforms([0.0, 0.0])
    transforms["tip"][:] = 0.0
    np.testing.assert_array_equal(transforms["tip_joint"], expected_pose("tip_joint", 0.0, 0.0))
    np.testing.assert_array_equal(arm.all_frame_transforms([0.0, 0.0])["tip"], expected_pose("tip", 0.0, 0.0))


@pytest.mark.parametrize("query", ["all_frame_transforms", "has_self_collision"])
@pytest.mark.parametrize("q", [[0.0], [0.0, 0.0, 0.0]])
def test_queries_refuse_a_configuration_of_the_wrong_size(arm, query, q):
    with pytest.raises(ValueError):
        getattr(arm, query)(q)


LOW1, HIGH1 = JOINT1_LIMITS
LOW2, HIGH2 = JOINT2_LIMITS


@pytest.mark.parametrize(
    "q, inside",
    [
        ((0.0, 0.0), True),
        ((LOW1 + 1e-9, HIGH2 - 1e-9), True),
        ((HIGH1 - 1e-9, LOW2 + 1e-9), True),
        ((LOW1, 0.0), False),
        ((HIGH1, 0.0), False),
        ((0.0, LOW2), False),
        ((0.0, HIGH2), False),
        ((HIGH1 + 0.1, 0.0), False),
        ((0.0, LOW2 - 0.1), False),
        ((math.nan, 0.0), False),
        ((0.0, math.nan), False),
    ],
)
def test_joint_limits_are_strict(arm, q, inside):
    assert arm.in_joint_limits(list(q)) is inside


@pytest.mark.parametrize("q", [[], [0.0], [0.0, 0.0, 0.0]])
def test_joint_limit_test_refuses_a_configuration_of_the_wrong_size(arm, q):
    with pytest.raises(ValueError, match="Joint vector must have size 2, got"):
        arm.in_joint_limits(q)


# Configurations with joint1 at 0: only the tip sphere can reach another sphere (the base one).
@pytest.mark.parametrize(
    "margin, gap, colliding",
    [
        (None, 0.003, True),  # the default 5 mm margin counts a near miss
        (None, 0.010, False),
        (0.0, 0.003, False),
        (0.0, -0.010, True),
        (0.1, 0.050, True),
        (0.1, 0.150, False),
        # A negative margin asks for that much penetration.
        (-0.05, -0.020, False),
        (-0.05, -0.080, True),
    ],
)
def test_self_collision_with_margins(arm_urdf, margin, gap, colliding):
    model = kinetree.KinematicModel()
    if margin is None:
        model.build_from_urdf(arm_urdf(), "")
    else:
        model.build_from_urdf(arm_urdf(), "", collision_margin=margin)
    assert model.has_self_collision([0.0, joint2_for_gap(gap)]) is colliding


@pytest.mark.parametrize("q", [[0.0, 0.0], [1.0, -2.0], [-1.0, 1.5]])
def test_an_open_arm_is_free(arm, q):
    assert arm.has_self_collision(q) is False


@pytest.mark.parametrize(
    "disabled, colliding",
    [
        ([], True),
        ([("base_link", "link2")], False),
        ([("link2", "base_link")], False),
        ([("base_link", "link1"), ("link1", "link2")], True),
        # Unknown links and a link paired with itself are skipped.
        ([("no_such_link", "link2"), ("link2", "link2")], True),
    ],
)
def test_srdf_disables_the_pairs_it_names(arm_urdf, two_link_srdf, disabled, colliding):
    model = kinetree.KinematicModel()
    model.build_from_urdf(arm_urdf(), "", two_link_srdf(disabled))
    # Folded back: the tip sphere sits on the base sphere.
    assert model.has_self_collision([0.0, math.pi]) is colliding


@pytest.mark.parametrize(
    "srdf_name",
    [
        "missing.srdf",
        "two_link.srdff",
        "no_such_folder/two_link.srdf",
        pytest.param("a" * 300 + ".srdf", id="name too long"),
        "folder",
        "folder.srdf",
    ],
)
def test_an_srdf_path_that_names_no_readable_file_is_refused(arm_urdf, two_link_srdf, tmp_path, srdf_name):
    two_link_srdf([("base_link", "link2")])  # the file that the typos miss
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder.srdf").mkdir()
    path = str(tmp_path / srdf_name)
    model = kinetree.KinematicModel()
    with pytest.raises(ValueError) as error:
        model.build_from_urdf(arm_urdf(), "", path)
    assert str(error.value) == path + " does not seem to be a valid file."
    with pytest.raises(RuntimeError, match="call build_from_urdf"):
        model.nq()


def test_an_srdf_with_another_extension_is_refused(arm_urdf, two_link_srdf):
    path = two_link_srdf([("base_link", "link2")], name="pairs.xml")
    model = kinetree.KinematicModel()
    with pytest.raises(ValueError) as error:
        model.build_from_urdf(arm_urdf(), "", path)
    assert str(error.value) == path + " does not have the right extension."


def test_without_collision_geometry_nothing_collides(arm_urdf):
    model = kinetree.KinematicModel()
    model.build_from_urdf(arm_urdf(with_collision=False), "")
    assert model.has_self_collision([0.0, math.pi]) is False


@pytest.mark.parametrize("margin", [math.nan, math.inf, -math.inf])
def test_a_non_finite_collision_margin_is_refused(arm_urdf, margin):
    model = kinetree.KinematicModel()
    with pytest.raises(ValueError, match="collision_margin must be finite"):
        model.build_from_urdf(arm_urdf(), "", "", margin)
    with pytest.raises(RuntimeError, match="call build_from_urdf"):
        model.nq()


def test_build_takes_keywords(arm_urdf, two_link_srdf):
    model = kinetree.KinematicModel()
    model.build_from_urdf(
        urdf_path=arm_urdf(),
        package_dir="",
        srdf_path=two_link_srdf([("base_link", "link2")]),
        collision_margin=0,
    )
    assert model.has_self_collision([0.0, math.pi]) is False


@pytest.mark.parametrize(
    "build",
    [
        lambda model, urdf: model.build_from_urdf(urdf, ""),
        lambda model, urdf: model.build_from_urdf(urdf_path=urdf, package_dir=""),
        lambda model, urdf: model.build_from_urdf(urdf, "", "", 0.005),
    ],
    ids=["positional", "keywords", "explicit"],
)
def test_build_defaults_to_no_srdf_and_a_5mm_margin(arm_urdf, build):
    model = kinetree.KinematicModel()
    build(model, arm_urdf())
    assert model.has_self_collision([0.0, math.pi]) is True
    assert model.has_self_collision([0.0, joint2_for_gap(0.0049)]) is True
    assert model.has_self_collision([0.0, joint2_for_gap(0.0051)]) is False


def test_a_second_build_replaces_the_robot(arm_urdf):
    model = kinetree.KinematicModel()
    model.build_from_urdf(arm_urdf(), "")
    model.add_frame("tip", "tool", np.eye(4))
    model.build_from_urdf(arm_urdf(joint2_type="continuous", tip_link="flange"), "")
    fresh = kinetree.KinematicModel()
    fresh.build_from_urdf(arm_urdf(joint2_type="continuous", tip_link="flange"), "")
    assert model.nq() == 3
    assert model.frame_names() == fresh.frame_names()
    assert model.joint_names() == fresh.joint_names()


def test_building_the_same_robot_twice_gives_the_robot_once(arm_urdf):
    model = kinetree.KinematicModel()
    model.build_from_urdf(arm_urdf(), "", collision_margin=0.0)
    model.build_from_urdf(arm_urdf(), "", collision_margin=0.1)
    assert model.frame_names() == ["base_link", "joint1", "link1", "joint2", "link2", "tip_joint", "tip"]
    assert model.has_self_collision([0.0, joint2_for_gap(0.05)]) is True  # the second margin holds


MESH_URDF = """<?xml version="1.0"?>
<robot name="meshy">
  <link name="base_link">
    <collision><geometry><mesh filename="package://no_such_package/base.stl"/></geometry></collision>
  </link>
</robot>
"""


@pytest.fixture
def failing_builds(tmp_path, two_link_srdf):
    mesh_urdf = tmp_path / "meshy.urdf"
    mesh_urdf.write_text(MESH_URDF)
    broken_urdf = tmp_path / "broken.urdf"
    broken_urdf.write_text("<robot")
    wrong_extension = two_link_srdf([], name="pairs.txt")
    return {
        "missing urdf": (str(tmp_path / "missing.urdf"), ""),
        "broken urdf": (str(broken_urdf), ""),
        "missing mesh": (str(mesh_urdf), str(tmp_path)),
        "srdf extension": ("{urdf}", "", wrong_extension),
        "missing srdf": ("{urdf}", "", str(tmp_path / "missing.srdf")),
        "srdf folder": ("{urdf}", "", str(tmp_path)),
        "nan margin": ("{urdf}", "", "", math.nan),
    }


@pytest.mark.parametrize(
    "case", ["missing urdf", "broken urdf", "missing mesh", "srdf extension", "missing srdf", "srdf folder", "nan margin"]
)
def test_a_failed_build_leaves_the_model_as_it_was(arm_urdf, two_link_srdf, failing_builds, case):
    model = kinetree.KinematicModel()
    model.build_from_urdf(arm_urdf(), "", two_link_srdf([("base_link", "link2")]), 0.0)
    names = model.frame_names()
    args = [a.format(urdf=arm_urdf(joint2_type="continuous")) if isinstance(a, str) else a
            for a in failing_builds[case]]
    with pytest.raises(ValueError):
        model.build_from_urdf(*args)
    assert model.frame_names() == names
    assert model.nq() == 2
    np.testing.assert_allclose(model.forward_kinematics([0.3, -1.2], "tip"), expected_pose("tip", 0.3, -1.2), atol=1e-12)
    assert model.has_self_collision([0.0, math.pi]) is False  # the SRDF still applies
    assert model.has_self_collision([0.0, joint2_for_gap(0.003)]) is False  # and the zero margin


@pytest.mark.parametrize(
    "srdf_name, srdf_text, error, message",
    [
        # tinyxml2's words, after the file's name.
        ("broken.srdf", "<robot><disable_collisions", RuntimeError, " is not a valid SRDF: Error=XML_ERROR_PARSING_ELEMENT"
         " ErrorID=6 (0x6) Line number=1: XMLElement name=disable_collisions"),
        ("empty.srdf", "", RuntimeError,
         " is not a valid SRDF: Error=XML_ERROR_EMPTY_DOCUMENT ErrorID=13 (0xd) Line number=0"),
        ("no_robot.srdf", "<robots/>", RuntimeError, " is not a valid SRDF: it has no robot element."),
        ("no_link1.srdf", '<robot>\n<disable_collisions link2="link2"/></robot>', RuntimeError,
         " is not a valid SRDF: the disable_collisions element on line 2 has no link1 attribute."),
        ("no_link2.srdf", '<robot><disable_collisions link1="base_link" link2="link2"/><disable_collisions link1="link1"/>'
         "</robot>", RuntimeError, " is not a valid SRDF: the disable_collisions element on line 1 has no link2 attribute."),
        # The file system cannot tell whether the path exists.
        ("a" * 300 + ".srdf", None, ValueError, " does not seem to be a valid file."),
    ],
    ids=["broken", "empty", "no robot element", "no link1", "no link2", "name too long"],
)
def test_an_unreadable_srdf_keeps_the_robot(arm, arm_urdf, tmp_path, srdf_name, srdf_text, error, message):
    srdf = tmp_path / srdf_name
    if srdf_text is not None:
        srdf.write_text(srdf_text)
    with pytest.raises(error) as raised:
        arm.build_from_urdf(arm_urdf(joint2_type="continuous"), "", str(srdf))
    assert str(raised.value) == f"{srdf}{message}"
    assert arm.nq() == 2
    assert arm.has_self_collision([0.0, math.pi]) is True


@pytest.mark.parametrize("case", ["missing urdf", "missing mesh", "srdf extension", "missing srdf"])
def test_a_failed_first_build_leaves_the_model_unbuilt(arm_urdf, failing_builds, case):
    model = kinetree.KinematicModel()
    args = [a.format(urdf=arm_urdf()) for a in failing_builds[case]]
    with pytest.raises(ValueError):
        model.build_from_urdf(*args)
    with pytest.raises(RuntimeError, match="call build_from_urdf"):
        model.frame_names()


ROTATE_X_THEN_SHIFT = np.array(
    [
        [1.0, 0.0, 0.0, 0.05],
        [0.0, 0.0, -1.0, 0.02],
        [0.0, 1.0, 0.0, 0.1],
        [0.0, 0.0, 0.0, 1.0],
    ]
)


@pytest.mark.parametrize("transform", [translation(0.0, 0.0, 0.1), ROTATE_X_THEN_SHIFT])
@pytest.mark.parametrize("parent", ["tip", "link1", "joint2"])
def test_an_added_frame_follows_its_parent(arm, parent, transform):
    arm.add_frame(parent, "tool", transform)
    assert arm.frame_names()[-1] == "tool"
    for q in ([0.0, 0.0], [0.3, -1.2], [-1.4, 2.4]):
        expected = expected_pose(parent, *q) @ transform
        np.testing.assert_allclose(arm.forward_kinematics(q, "tool"), expected, atol=1e-12)


def test_the_bottom_row_of_a_new_frame_transform_is_ignored(arm):
    garbage_row = translation(0.0, 0.0, 0.1)
    garbage_row[3] = [7.0, -3.0, 2.0, 5.0]
    arm.add_frame("tip", "tool", garbage_row)
    np.testing.assert_allclose(
        arm.forward_kinematics([0.3, -1.2], "tool"),
        expected_pose("tip", 0.3, -1.2) @ translation(0.0, 0.0, 0.1),
        atol=1e-12,
    )


def test_a_frame_under_universe_stays_fixed_in_the_world(arm):
    arm.add_frame("universe", "camera", ROTATE_X_THEN_SHIFT)
    for q in ([0.0, 0.0], [1.0, -2.0]):
        np.testing.assert_allclose(arm.forward_kinematics(q, "camera"), ROTATE_X_THEN_SHIFT, atol=1e-15)


def test_an_added_frame_leaves_collisions_alone(arm):
    arm.add_frame("tip", "tool", translation(0.0, 0.0, 0.1))
    assert arm.has_self_collision([0.0, math.pi]) is True
    assert arm.has_self_collision([0.0, 0.0]) is False


@pytest.mark.parametrize(
    "parent, new, message",
    [
        ("no_such_frame", "tool", "KinematicModel::add_frame: parent frame 'no_such_frame' not found in model."),
        ("no_such_frame", "link1", "KinematicModel::add_frame: parent frame 'no_such_frame' not found in model."),
        ("tip", "link1", "KinematicModel::add_frame: frame 'link1' already exists in model."),
        ("tip", "tip", "KinematicModel::add_frame: frame 'tip' already exists in model."),
        ("tip", "universe", "KinematicModel::add_frame: frame 'universe' already exists in model."),
    ],
)
def test_add_frame_errors(arm, parent, new, message):
    names = arm.frame_names()
    with pytest.raises(RuntimeError) as error:
        arm.add_frame(parent, new, np.eye(4))
    assert str(error.value) == message
    assert arm.frame_names() == names


def test_adding_the_same_frame_twice_fails_the_second_time(arm):
    arm.add_frame(parent_frame_name="tip", new_frame_name="tool", transform=np.eye(4))
    with pytest.raises(RuntimeError, match="frame 'tool' already exists in model."):
        arm.add_frame("tip", "tool", np.eye(4))
    assert arm.frame_names().count("tool") == 1


def test_an_ambiguous_parent_is_refused(arm_tip_named_joint1):
    with pytest.raises(ValueError, match=AMBIGUOUS):
        arm_tip_named_joint1.add_frame("joint1", "tool", np.eye(4))
    assert "tool" not in arm_tip_named_joint1.frame_names()


@pytest.mark.parametrize("transform", [np.eye(4)[:3], np.eye(4).ravel().tolist(), np.eye(3), None])
def test_add_frame_refuses_what_is_not_4x4(arm, transform):
    with pytest.raises(TypeError):
        arm.add_frame("tip", "tool", transform)
