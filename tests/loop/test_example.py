import math
import pathlib
import subprocess
import sys

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "01_idle_robot_loop.py"


def test_example_runs_to_a_clean_stop():
    done = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[-1] == "loop stopped (running: False, last error: none)"
    first_joint = [float(line.split(":")[1].split()[0]) for line in lines[:-1]]
    assert max(first_joint) - min(first_joint) > 1.0, "the robot never moved"
    # The UR5 model fills the tool position: its tool0 sits about half a metre from the base.
    tool_distances = [math.dist((0, 0, 0), map(float, line.split("[m]")[1].split())) for line in lines[:-1]]
    assert all(0.3 < d < 1.0 for d in tool_distances)
