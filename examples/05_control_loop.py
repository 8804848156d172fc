"""Drive an idle UR5 through a planned joint-space move at 250 Hz while Python watches the shared state.

The control loop runs on its own native thread: every tick it reads the robot, fills the tool pose
from the UR5 kinematic model, publishes the state, asks the trajectory follower for a position
command and writes it back. Python only plans the move beforehand and reads the state.
"""

import math
import time
from importlib.metadata import distribution

import numpy as np

import kinetree
from vorenta.calvix.communication_interfaces.linkidle import Linkidle
from vorenta.calvix.controllers.jointfollow import Jointfollow
from vorenta.calvix.loopkeeper import Loopkeeper
from vorenta.calvix.robostate import SharedRobostate
from vorenta.calvix.trajectory_generators.jointpath import Jointpath

HZ = 250.0

# The UR5 description that the example-robot-data package ships (installed with the package's test extra).
share = distribution("example-robot-data").locate_file("cmeel.prefix/share")
ur5_dir = share / "example-robot-data" / "robots" / "ur_description"
ur5 = kinetree.KinematicModel()
ur5.build_from_urdf(str(ur5_dir / "urdf" / "ur5_robot.urdf"), str(share), str(ur5_dir / "srdf" / "ur5.srdf"))


def tool_pose(q):
    """Joint angles (rad) to the tool0 pose [x, y, z, rx, ry, rz]: metres, Euler degrees of Rz·Ry·Rx."""
    pose = ur5.forward_kinematics(q, "tool0")
    r = pose[:3, :3]
    rx = math.atan2(r[2, 1], r[2, 2])
    ry = math.asin(max(-1.0, min(1.0, -r[2, 0])))
    rz = math.atan2(r[1, 0], r[0, 0])
    return np.concatenate([pose[:3, 3], np.degrees([rx, ry, rz])])


home = np.radians([0.0, -90.0, 90.0, -90.0, -90.0, 0.0])
reach = np.radians([40.0, -60.0, 60.0, -60.0, -90.0, 30.0])

# Synchronised joint moves out and back: at most 1 rad/s and 2 rad/s² on every joint.
planner = Jointpath()
out = planner.generate(home, reach, 1.0 / HZ, [1.0], [2.0])
back = planner.generate(reach, home, 1.0 / HZ, [1.0], [2.0])
turnaround = out[-1].time
waypoints = [(s.joint_positions, s.time) for s in out] + [(s.joint_positions, turnaround + s.time) for s in back]
assert not any(ur5.has_self_collision(q) for q, _ in waypoints), "the planned move collides"

controller = Jointfollow(HZ)
controller.set_trajectory(waypoints)
robot = Linkidle(home)  # a mock robot that reaches every commanded position at once
shared = SharedRobostate(6)

loop = Loopkeeper(HZ)
loop.set_controller(controller)
loop.set_communication_interface(robot)
loop.set_shared_state(shared)
loop.set_forward_kinematics(tool_pose)

loop.start_loop()
try:
    start = time.monotonic()
    while time.monotonic() - start < waypoints[-1][1] + 0.25:
        time.sleep(0.25)
        state = shared.get()
        joints = " ".join(f"{angle:6.1f}" for angle in np.degrees(state.joint_positions))
        tool = " ".join(f"{x:6.3f}" for x in state.tcp_pose[:3])
        print(f"t = {time.monotonic() - start:4.2f} s   joints [deg]: {joints}   tool xyz [m] {tool}")
finally:
    loop.stop_loop()

print(f"loop stopped (running: {loop.is_running}, last error: {loop.last_error or 'none'})")
