"""KinematicModel on UR5 and Panda (example-robot-data), checked against pinocchio's own bindings."""

import numpy as np
import pinocchio
import pytest

import kinetree

ROBOTS = {
    "ur5": ("ur5_paths", "tool0", 6),
    "panda": ("panda_paths", "panda_hand_tcp", 9),
}


@pytest.fixture(params=ROBOTS, scope="module")
def robot(request):
    paths = request.getfixturevalue(ROBOTS[request.param][0])
    _, end_frame, nq = ROBOTS[request.param]
    return paths, end_frame, nq


def build(paths, srdf=True, margin=0.005):
    model = kinetree.KinematicModel()
    model.build_from_urdf(paths.urdf, paths.package_dir, paths.srdf if srdf else "", margin)
    return model


def random_configurations(model, count, seed):
    rng = np.random.default_rng(seed)
    return rng.uniform(model.lower_position_limits(), model.upper_position_limits(), size=(count, model.nq()))


class Reference:
    """The same robot through pinocchio's Python bindings."""

    def __init__(self, paths, srdf, margin):
        self.model = pinocchio.buildModelFromUrdf(paths.urdf)
        self.data = self.model.createData()
        self.geometry = pinocchio.buildGeomFromUrdf(
            self.model, paths.urdf, pinocchio.GeometryType.COLLISION, package_dirs=[paths.package_dir]
        )
        self.geometry.addAllCollisionPairs()
        if srdf:
            pinocchio.removeCollisionPairs(self.model, self.geometry, paths.srdf)
        self.geometry_data = pinocchio.GeometryData(self.geometry)
        for collision_request in self.geometry_data.collisionRequests:
            collision_request.security_margin = margin

    def frame_poses(self, q):
        pinocchio.framesForwardKinematics(self.model, self.data, q)
        return {frame.name: self.data.oMf[i].homogeneous for i, frame in enumerate(self.model.frames)}

    def collides(self, q):
        return pinocchio.computeCollisions(self.model, self.data, self.geometry, self.geometry_data, q, True)


def test_loads_with_the_robot_structure(robot):
    paths, end_frame, nq = robot
    model = build(paths)
    reference = Reference(paths, srdf=True, margin=0.005)
    assert (model.nq(), model.ndof()) == (nq, nq)
    assert repr(model) == f"<kinetree.KinematicModel nq={nq}>"
    assert model.joint_names() == list(reference.model.names)[1:]
    assert model.frame_names() == [frame.name for frame in reference.model.frames][1:]
    assert end_frame in model.frame_names()
    np.testing.assert_array_equal(model.lower_position_limits(), reference.model.lowerPositionLimit)
    np.testing.assert_array_equal(model.upper_position_limits(), reference.model.upperPositionLimit)
    np.testing.assert_array_equal(model.neutral_configuration(), np.zeros(nq))


def test_forward_kinematics_matches_pinocchio(robot):
    paths, end_frame, _ = robot
    model = build(paths)
    reference = Reference(paths, srdf=True, margin=0.005)
    for q in random_configurations(model, 25, seed=7):
        expected = reference.frame_poses(q)
        np.testing.assert_allclose(model.forward_kinematics(q, end_frame), expected[end_frame], rtol=0, atol=1e-12)
        transforms = model.all_frame_transforms(q)
        assert set(transforms) == set(expected) - {"universe"}
        for name, pose in transforms.items():
            np.testing.assert_allclose(pose, expected[name], rtol=0, atol=1e-12)


@pytest.mark.parametrize("srdf", [True, False], ids=["srdf", "no-srdf"])
@pytest.mark.parametrize("margin", [0.0, 0.005])
def test_self_collision_matches_pinocchio(robot, srdf, margin):
    paths, _, _ = robot
    model = build(paths, srdf=srdf, margin=margin)
    reference = Reference(paths, srdf=srdf, margin=margin)
    answers = []
    for q in random_configurations(model, 60, seed=11):
        answers.append(model.has_self_collision(q))
        assert answers[-1] is reference.collides(q)
    if srdf:
        # The sample holds both answers, so the comparison is not one-sided.
        assert True in answers and False in answers


@pytest.mark.parametrize("srdf, colliding", [(True, False), (False, True)])
def test_neutral_pose_collides_only_through_pairs_the_srdf_disables(robot, srdf, colliding):
    # At rest neighbouring links touch at their joints; the SRDF disables exactly those pairs.
    paths, _, _ = robot
    model = build(paths, srdf=srdf)
    assert model.has_self_collision(model.neutral_configuration()) is colliding


def test_ur5_forearm_folded_onto_the_upper_arm_collides(ur5_paths):
    model = build(ur5_paths)
    assert model.has_self_collision([0.0, 0.0, 3.1, 0.0, 0.0, 0.0]) is True


def test_a_tool_frame_on_the_flange(robot):
    paths, end_frame, _ = robot
    model = build(paths)
    offset = np.eye(4)
    offset[2, 3] = 0.1
    model.add_frame(end_frame, "tool_tip", offset)
    assert model.frame_names()[-1] == "tool_tip"
    for q in random_configurations(model, 5, seed=3):
        np.testing.assert_allclose(
            model.forward_kinematics(q, "tool_tip"), model.forward_kinematics(q, end_frame) @ offset, atol=1e-12
        )


def test_a_missing_package_dir_fails_on_the_meshes(ur5_paths, tmp_path):
    model = kinetree.KinematicModel()
    with pytest.raises(ValueError, match="could not be found"):
        model.build_from_urdf(ur5_paths.urdf, str(tmp_path))


def test_rebuilding_switches_robots(ur5_paths, panda_paths):
    model = build(ur5_paths)
    model.build_from_urdf(panda_paths.urdf, panda_paths.package_dir, panda_paths.srdf)
    assert model.frame_names() == build(panda_paths).frame_names()
    assert model.has_self_collision(model.neutral_configuration()) is False
