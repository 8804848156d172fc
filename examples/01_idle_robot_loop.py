"""Drive the idle robot through a joint trajectory at 250 Hz while Python watches the shared state.

The control loop runs on its own native thread: every tick it reads the robot, publishes the state,
asks the trajectory follower for a position command and writes it back. Python only reads.
"""

import time

import numpy as np

from vorenta.calvix.communication_interfaces.linkidle import Linkidle
from vorenta.calvix.controllers.jointfollow import Jointfollow
from vorenta.calvix.loopkeeper import Loopkeeper
from vorenta.calvix.robostate import SharedRobostate

HZ = 250.0
home = np.zeros(6)
reach = np.radians([30.0, -20.0, 45.0, 0.0, 60.0, 90.0])

controller = Jointfollow(HZ)
controller.set_trajectory([(home, 0.0), (reach, 1.5), (home, 3.0)])  # (joint vector, seconds)
robot = Linkidle(home)  # a mock robot that reaches every commanded position at once
shared = SharedRobostate(6)

loop = Loopkeeper(HZ)
loop.set_controller(controller)
loop.set_communication_interface(robot)
loop.set_shared_state(shared)

loop.start_loop()
try:
    start = time.monotonic()
    while time.monotonic() - start < 3.25:
        state = shared.get()
        joints = " ".join(f"{angle:6.1f}" for angle in np.degrees(state.joint_positions))
        print(f"t = {time.monotonic() - start:4.2f} s   joints [deg]: {joints}")
        time.sleep(0.25)
finally:
    loop.stop_loop()

print(f"loop stopped (running: {loop.is_running}, last error: {loop.last_error or 'none'})")
