import importlib.metadata
import math
import textwrap

import numpy as np
import pytest


class IkTwoLinkArm:
    """Planar arm of two revolute joints about z with a tool frame at its tip.

    A full 6-D pose fixes q1 + q2 (the tool's heading) and then q1 alone, so every reachable
    pose has exactly one solution within the joint limits.
    """

    lengths = (1.0, 0.8)
    limit = 3.0
    frame = "tool"

    def __init__(self, urdf_path):
        self.urdf = urdf_path

    def pose(self, q):
        l1, l2 = self.lengths
        heading = q[0] + q[1]
        c, s = math.cos(heading), math.sin(heading)
        pose = np.eye(4)
        pose[:2, :2] = [[c, -s], [s, c]]
        pose[0, 3] = l1 * math.cos(q[0]) + l2 * c
        pose[1, 3] = l1 * math.sin(q[0]) + l2 * s
        return pose

    def solution(self, pose):
        l1, l2 = self.lengths
        heading = math.atan2(pose[1, 0], pose[0, 0])
        q1 = math.atan2(pose[1, 3] - l2 * math.sin(heading), pose[0, 3] - l2 * math.cos(heading))
        q2 = math.remainder(heading - q1, 2 * math.pi)
        return np.array([q1, q2])

    def urdf_text(self):
        l1, l2 = self.lengths
        limit = f'<limit lower="{-self.limit}" upper="{self.limit}" effort="10" velocity="1"/>'
        return textwrap.dedent(
            f"""\
            <?xml version="1.0"?>
            <robot name="two_link">
              <link name="base_link"/>
              <link name="link1"/>
              <link name="link2"/>
              <link name="{self.frame}"/>
              <joint name="joint1" type="revolute">
                <parent link="base_link"/><child link="link1"/><axis xyz="0 0 1"/>{limit}
              </joint>
              <joint name="joint2" type="revolute">
                <parent link="link1"/><child link="link2"/><origin xyz="{l1} 0 0"/><axis xyz="0 0 1"/>{limit}
              </joint>
              <joint name="tool_joint" type="fixed">
                <parent link="link2"/><child link="{self.frame}"/><origin xyz="{l2} 0 0"/>
              </joint>
            </robot>
            """
        )


@pytest.fixture(scope="session")
def ik_two_link(tmp_path_factory):
    path = tmp_path_factory.mktemp("ik_two_link") / "two_link.urdf"
    arm = IkTwoLinkArm(str(path))
    path.write_text(arm.urdf_text())
    return arm


@pytest.fixture(scope="session")
def ik_robot_paths():
    """URDF path and end-effector frame of the real arms that example-robot-data ships."""
    robots = importlib.metadata.distribution("example-robot-data").locate_file(
        "cmeel.prefix/share/example-robot-data/robots"
    )
    return {
        "ur5": (str(robots / "ur_description/urdf/ur5_robot.urdf"), "tool0"),
        "panda": (str(robots / "panda_description/urdf/panda.urdf"), "panda_hand"),
    }
