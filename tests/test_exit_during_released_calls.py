"""A daemon thread that keeps calling a method which lets go of the interpreter lock, or which calls
Python code that does, must not stop the process from exiting with its own status: at exit CPython
ends such a thread when it asks for the lock back, and that has to pass through the bindings
quietly, touching nothing the exit has freed."""

import pytest

from epson.fake_controller import FakeController

GIB = 1 << 30
RUNS = 5
EXIT_STATUS = 3

# Each body builds `call` (argv[1] and on: what the case needs), which the daemon thread repeats.
_SETUPS = {
    "shared state": """
from vorenta.calvix.robostate import SharedRobostate
shared = SharedRobostate(6)
call = shared.get
""",
    "loop start and stop": """
from vorenta.calvix.communication_interfaces.linkidle import Linkidle
from vorenta.calvix.loopkeeper import Loopkeeper
loop = Loopkeeper(1000.0)
loop.set_communication_interface(Linkidle([0.0] * 6))
def call():
    loop.start_loop()
    loop.stop_loop()
""",
    "forward kinematics": """
import kinetree
model = kinetree.KinematicModel()
model.build_from_urdf(sys.argv[1], "")
call = lambda: model.forward_kinematics([0.3, 0.4], "tip")
""",
    "inverse kinematics": """
import kinetree, ikseek
model = kinetree.KinematicModel()
model.build_from_urdf(sys.argv[1], "")
target = model.forward_kinematics([0.3, 0.4], "tip")
solver = ikseek.ClikSolver(sys.argv[1], "", "tip")
call = lambda: solver.solve(target, [0.0, 0.0])
""",
    # generate holds the interpreter lock and calls the Python function, whose code gives it up.
    "cartesian move": """
import numpy as np
from vorenta.calvix.trajectory_generators.cartpath import Cartpath
path = Cartpath(lambda pose, seed: np.asarray(pose[:2]) * 0.5)
call = lambda: path.generate([0.0] * 6, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], 0.01, None, 10.0, 4.0, 45.0, 90.0)
""",
    "epson motion": """
from vorenta.calvix.hardware_interfaces.epson._epsonwire import Epsonwire
wire = Epsonwire()
wire.connect("127.0.0.1", int(sys.argv[1]), "pw")
call = lambda: wire.go("P1", False, False, None, None, None, False)
""",
}

# The main thread lingers in the interpreter's final clean-up (module attributes go after the exit
# has begun), so the daemon thread certainly asks for the lock back while the interpreter is
# exiting, even from a call that takes 100 ms.
_MAIN = """
import sys, threading, time
{setup}
class Linger:
    def __del__(self, sleep=time.sleep):
        sleep(0.3)
sys.modules["__main__"].linger = Linger()
started = threading.Event()
def repeat():
    call()  # the exit begins only once a call has completed
    started.set()
    while True:
        call()
threading.Thread(target=repeat, daemon=True).start()
started.wait()
time.sleep(0.05)
sys.exit({status})
"""


_ARM = """<?xml version="1.0"?>
<robot name="arm">
  <link name="base"/>
  <joint name="j1" type="revolute">
    <parent link="base"/><child link="l1"/><axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
  </joint>
  <link name="l1"/>
  <joint name="j2" type="revolute">
    <parent link="l1"/><child link="l2"/><origin xyz="1 0 0"/><axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
  </joint>
  <link name="l2"/>
  <joint name="tool" type="fixed"><parent link="l2"/><child link="tip"/><origin xyz="0.8 0 0"/></joint>
  <link name="tip"/>
</robot>
"""


@pytest.fixture
def case_arguments(tmp_path):
    urdf = tmp_path / "arm.urdf"
    urdf.write_text(_ARM)

    def arguments(kind, fake):
        if kind in ("forward kinematics", "inverse kinematics"):
            return [urdf]
        if kind == "epson motion":
            return [fake.port]
        return []

    return arguments


@pytest.mark.parametrize("kind", list(_SETUPS))
def test_process_exits_with_its_status_while_a_thread_is_in_a_released_call(kind, case_arguments, run_in_child):
    script = _MAIN.format(setup=_SETUPS[kind], status=EXIT_STATUS)
    with FakeController(password="pw", lifetime=60.0) as fake:
        arguments = case_arguments(kind, fake)
        outcomes = [run_in_child(script, *arguments, memory_limit=4 * GIB, timeout=60) for _ in range(RUNS)]
    for done in outcomes:
        assert done.returncode == EXIT_STATUS, done.stderr


# The thread's very first call is the process's first array conversion in that module, and the main
# thread exits while it may still be under way (importing NumPy alone takes tens of milliseconds).
_FIRST_CONVERSION_SETUPS = {
    "forward kinematics": """
import kinetree
model = kinetree.KinematicModel()
model.build_from_urdf(sys.argv[1], "")
call = lambda: model.forward_kinematics([0.3, 0.4], "tip")
""",
    "joint move": """
from vorenta.calvix.trajectory_generators.jointpath import Jointpath
path = Jointpath()
call = lambda: path.generate([0.0] * 6, [1.0] * 6, 0.01, [1.0] * 6, [1.0] * 6)
""",
}

_EXIT_AFTER_START = """
import sys, threading, time
{setup}
def repeat():
    while True:
        call()
threading.Thread(target=repeat, daemon=True).start()
time.sleep({delay})
sys.exit({status})
"""


@pytest.mark.parametrize("delay", [0.0, 0.005, 0.01, 0.02, 0.03, 0.05])
@pytest.mark.parametrize("kind", list(_FIRST_CONVERSION_SETUPS))
def test_process_exits_with_its_status_while_a_thread_makes_its_first_conversion(
        kind, delay, case_arguments, run_in_child):
    script = _EXIT_AFTER_START.format(setup=_FIRST_CONVERSION_SETUPS[kind], delay=delay, status=EXIT_STATUS)
    arguments = case_arguments(kind, None)
    for _ in range(RUNS):
        done = run_in_child(script, *arguments, memory_limit=4 * GIB, timeout=60)
        assert done.returncode == EXIT_STATUS, done.stderr
