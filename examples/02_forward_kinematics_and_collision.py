"""Forward kinematics, joint limits and self-collision on a UR5 and a Franka Panda.

A `KinematicModel` is built from a URDF (the package directory resolves the collision meshes) and
an optional SRDF that switches off the link pairs which always touch. Joint vectors are radians;
poses come back as 4x4 homogeneous matrices in metres, in the robot's base frame.

    python3 examples/02_forward_kinematics_and_collision.py
"""

from importlib.metadata import distribution

import numpy as np

import kinetree

np.set_printoptions(precision=4, suppress=True)

# The descriptions that the example-robot-data package ships (installed with the package's test extra).
SHARE = distribution("example-robot-data").locate_file("cmeel.prefix/share")
ROBOTS = SHARE / "example-robot-data" / "robots"


def load(urdf, srdf=None):
    model = kinetree.KinematicModel()
    model.build_from_urdf(str(ROBOTS / urdf), str(SHARE), str(ROBOTS / srdf) if srdf else "")
    return model


def show(name, model, q, frame):
    pose = model.forward_kinematics(q, frame)
    z_axis = pose[:3, 2]
    print(f"  {name:<22} {frame} at {np.round(pose[:3, 3], 4) + 0.0} m, tool z axis {np.round(z_axis, 3) + 0.0}, "
          f"within limits: {model.in_joint_limits(q)}, self-collision: {model.has_self_collision(q)}")


print("UR5")
ur5 = load("ur_description/urdf/ur5_robot.urdf", "ur_description/srdf/ur5.srdf")
print(f"  {ur5.ndof()} joints: {', '.join(ur5.joint_names())}")
print(f"  limits [deg]: {np.degrees(ur5.lower_position_limits()).round()} .. "
      f"{np.degrees(ur5.upper_position_limits()).round()}")
home = np.radians([0.0, -90.0, 90.0, -90.0, -90.0, 0.0])
show("home", ur5, home, "tool0")
show("forearm folded back", ur5, [0.0, 0.0, 3.1, 0.0, 0.0, 0.0], "tool0")
frames = ur5.all_frame_transforms(home)  # one kinematics update for every frame
print(f"  all_frame_transforms: {len(frames)} frames, wrist_3_link at {np.round(frames['wrist_3_link'][:3, 3], 4)} m")
# Without the SRDF, links that touch at their shared joint count as colliding even at rest.
print(f"  neutral pose collides without the SRDF: {load('ur_description/urdf/ur5_robot.urdf').has_self_collision(ur5.neutral_configuration())}")

print("Panda")
panda = load("panda_description/urdf/panda.urdf", "panda_description/srdf/panda.srdf")
print(f"  {panda.ndof()} joints (seven arm joints and two finger joints)")
ready = np.array([0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785, 0.02, 0.02])
show("ready", panda, ready, "panda_hand_tcp")
# The limit test is strict: the all-zero neutral vector sits outside joint 4's range [-3.07, -0.07].
show("neutral", panda, panda.neutral_configuration(), "panda_hand_tcp")
folded = ready.copy()
folded[[1, 3]] = 1.7, -3.0
show("folded forward", panda, folded, "panda_hand_tcp")

# A tool frame 10 cm beyond the flange along its z axis: its pose is the flange pose times the offset.
offset = np.eye(4)
offset[2, 3] = 0.10
panda.add_frame("panda_link8", "probe_tip", offset)
tip, flange = panda.forward_kinematics(ready, "probe_tip"), panda.forward_kinematics(ready, "panda_link8")
assert np.allclose(tip, flange @ offset)
print(f"  probe_tip (added at run time) at {np.round(tip[:3, 3], 4) + 0.0} m")
