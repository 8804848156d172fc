"""Robot descriptions for the kinematics tests: a planar two-link arm written on the fly, and the
UR5 and Panda of example-robot-data; and a runner that shares one object between threads."""

import math
import sys
import textwrap
import threading
from importlib.metadata import distribution
from pathlib import Path
from typing import NamedTuple

import numpy as np
import pytest


@pytest.fixture
def two_link_urdf(tmp_path):
    """Writes a planar two-link arm turning about z and returns its path: joint2 sits `link1` along
    link1's x axis, the tip link `link2` along link2's. Collision spheres of `sphere_radius`: one on
    the base at the origin, one halfway along link1 and one at the tip. `tip_link` names the tip
    link (name it after a joint to get two frames of one name); `joint2_type` may be "continuous"."""

    def write(link1, link2, sphere_radius, joint1_limits, joint2_limits,
              tip_link="tip", joint2_type="revolute", with_collision=True):
        def collision(xyz):
            if not with_collision:
                return ""
            return f"""
    <collision>
      <origin xyz="{xyz}" rpy="0 0 0"/>
      <geometry><sphere radius="{sphere_radius}"/></geometry>
    </collision>"""

        def limit(bounds):
            return f'<limit lower="{bounds[0]}" upper="{bounds[1]}" effort="10" velocity="1"/>'

        text = f"""<?xml version="1.0"?>
<robot name="two_link">
  <link name="base_link">{collision("0 0 0")}</link>
  <joint name="joint1" type="revolute">
    <parent link="base_link"/><child link="link1"/>
    <origin xyz="0 0 0" rpy="0 0 0"/><axis xyz="0 0 1"/>
    {limit(joint1_limits)}
  </joint>
  <link name="link1">{collision(f"{link1 / 2} 0 0")}</link>
  <joint name="joint2" type="{joint2_type}">
    <parent link="link1"/><child link="link2"/>
    <origin xyz="{link1} 0 0" rpy="0 0 0"/><axis xyz="0 0 1"/>
    {limit(joint2_limits) if joint2_type == "revolute" else ""}
  </joint>
  <link name="link2">{collision(f"{link2} 0 0")}</link>
  <joint name="tip_joint" type="fixed">
    <parent link="link2"/><child link="{tip_link}"/>
    <origin xyz="{link2} 0 0" rpy="0 0 0"/>
  </joint>
  <link name="{tip_link}"/>
</robot>
"""
        path = tmp_path / f"two_link_{tip_link}_{joint2_type}_{with_collision}.urdf"
        path.write_text(text)
        return str(path)

    return write


@pytest.fixture
def two_link_srdf(tmp_path):
    """Writes an SRDF disabling the given (link1, link2) pairs and returns its path."""

    def write(pairs, name="two_link.srdf"):
        lines = "".join(f'  <disable_collisions link1="{a}" link2="{b}" reason="test"/>\n' for a, b in pairs)
        path = tmp_path / name
        path.write_text(f'<?xml version="1.0"?>\n<robot name="two_link">\n{lines}</robot>\n')
        return str(path)

    return write


class RobotPaths(NamedTuple):
    urdf: str
    srdf: str
    package_dir: str


def _robot_data_share() -> Path:
    # The wheel installs its robots under cmeel.prefix/share; mesh URIs
    # package://example-robot-data/robots/... resolve against that folder.
    return Path(distribution("example-robot-data").locate_file("cmeel.prefix/share"))


def _robot_paths(urdf: str, srdf: str) -> RobotPaths:
    share = _robot_data_share()
    robots = share / "example-robot-data" / "robots"
    return RobotPaths(str(robots / urdf), str(robots / srdf), str(share))


@pytest.fixture(scope="session")
def ur5_paths() -> RobotPaths:
    return _robot_paths("ur_description/urdf/ur5_robot.urdf", "ur_description/srdf/ur5.srdf")


@pytest.fixture(scope="session")
def panda_paths() -> RobotPaths:
    return _robot_paths("panda_description/urdf/panda.urdf", "panda_description/srdf/panda.srdf")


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
def ik_robot_paths(ur5_paths, panda_paths):
    """URDF path and end-effector frame of the real arms that example-robot-data ships."""
    return {"ur5": (ur5_paths.urdf, "tool0"), "panda": (panda_paths.urdf, "panda_hand")}


def _run_concurrently(workers, mutate, max_mutations):
    """Runs every worker on its own thread, started together, while one more thread calls
    `mutate(round)` until the workers are done (at most `max_mutations` times). Returns the
    exceptions that any of them raised, as text."""
    start = threading.Barrier(len(workers) + 1)
    failures = []

    def guarded(work):
        start.wait()
        try:
            work()
        except Exception as error:  # handed to the test as text
            failures.append(repr(error))

    threads = [threading.Thread(target=guarded, args=(work,)) for work in workers]

    def mutate_while_working():
        for round_ in range(max_mutations):
            if not any(thread.is_alive() for thread in threads):
                return
            mutate(round_)

    mutator = threading.Thread(target=guarded, args=(mutate_while_working,))
    # Short turns: the threads interleave often instead of queueing for the interpreter lock.
    switch_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        for thread in threads + [mutator]:
            thread.start()
        for thread in threads + [mutator]:
            thread.join()
    finally:
        sys.setswitchinterval(switch_interval)
    return failures


@pytest.fixture
def run_concurrently():
    return _run_concurrently
