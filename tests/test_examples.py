"""Every program in examples/ runs as a user would run it, in its own interpreter, and prints what it
promises. Each runs under a memory ceiling and a time limit."""

import importlib.util
import math
import pathlib
import re
import subprocess
import sys

import pytest

from child_interpreter import run_in_child

ROOT = pathlib.Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"
MEMORY_CEILING = 4 << 30

# Runs an example as `python example.py args...` would, after setting the memory ceiling and making
# the listed modules unimportable (as if they were not installed).
LAUNCH = """
import runpy, sys
for name in {blocked!r}:
    sys.modules[name] = None
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def run_example(name, *args, blocked=()):
    code = LAUNCH.format(blocked=tuple(blocked))
    done = run_in_child(code, EXAMPLES / name, *args, memory_limit=MEMORY_CEILING, timeout=120, cwd=ROOT)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.splitlines()


def numbers(text):
    return [float(x) for x in re.findall(r"-?\d+(?:\.\d+)?(?:e[-+]?\d+)?", text)]


def line_starting(lines, prefix):
    found = [line for line in lines if line.startswith(prefix)]
    assert found, f"no line starting {prefix!r} in {lines!r}"
    return found[0]


def check_joint_move(lines):
    table = [numbers(line) for line in lines if re.match(r"\s+\d\s", line)]
    assert len(table) == 6
    at_velocity_limit = at_acceleration_limit = False
    for _, _, peak_velocity, velocity_limit, peak_acceleration, acceleration_limit in table:
        assert peak_velocity <= velocity_limit + 1e-3 and peak_acceleration <= acceleration_limit + 1e-3
        at_velocity_limit |= math.isclose(peak_velocity, velocity_limit, abs_tol=1e-3)
        at_acceleration_limit |= math.isclose(peak_acceleration, acceleration_limit, abs_tol=1e-3)
    # The fastest move that keeps every limit runs some joint at each of its two kinds of limit.
    assert at_velocity_limit and at_acceleration_limit
    assert "final sample is_final=True" in line_starting(lines, "joint move:")


def check_forward_kinematics_and_collision(lines):
    # name -> (within limits, self-collision)
    poses = {line[:25].strip(): (line.split("within limits: ")[1].split(",")[0], line.split("self-collision: ")[1])
             for line in lines if "self-collision: " in line}
    assert poses == {
        "home": ("True", "False"),
        "forearm folded back": ("True", "True"),
        "ready": ("True", "False"),
        "neutral": ("False", "False"),
        "folded forward": ("True", "True"),
    }
    assert line_starting(lines, "  neutral pose collides without the SRDF").endswith("True")
    assert line_starting(lines, "  probe_tip")


def check_inverse_kinematics(lines):
    for prefix in ("single seed from the ready pose", "multi-start:"):
        assert "converged=True" in line_starting(lines, prefix)
    misses = [numbers(line.split("answer is")[1])[0] for line in lines if "answer is" in line]
    assert len(misses) == 2 and max(misses) < 1e-6
    assert "RuntimeError" in line_starting(lines, "multi-start on an unreachable target")


def check_cartesian_line(lines):
    off_line, rotation_error, joint_step = numbers(line_starting(lines, "largest distance from the line"))
    assert off_line < 1e-6 and rotation_error < 1e-6 and joint_step < 5.0
    assert numbers(line_starting(lines, "final joints"))


def check_control_loop(lines):
    assert lines[-1] == "loop stopped (running: False, last error: none)"
    first_joint = [float(line.split(":")[1].split()[0]) for line in lines[:-1]]
    assert max(first_joint) - min(first_joint) > 1.0, "the robot never moved"
    # The UR5 model fills the tool position: its tool0 sits about half a metre from the base.
    tool_distances = [math.dist((0, 0, 0), map(float, line.split("[m]")[1].split())) for line in lines[:-1]]
    assert all(0.3 < d < 1.0 for d in tool_distances)


def loop_joints(lines):
    return [numbers(line.split("[deg]")[1]) for line in lines if line.startswith("t = ")]


def check_epson_readout_on_the_stand_in(lines):
    assert lines[0].startswith("no controller address given: using a local stand-in controller on 127.0.0.1:")
    published = loop_joints(lines)
    assert len(published) == 5 and all(joints[1:4] == [30.0, -20.0, 0.0] for joints in published)
    assert len({joints[0] for joints in published}) > 1, "the loop published the same state throughout"
    assert "loop stopped (last error: none)" in lines
    assert any(line.startswith("Disconnected from 127.0.0.1:") for line in lines)
    assert numbers(line_starting(lines, "after disconnect").split("[deg]")[1])[1:4] == [30.0, -20.0, 0.0]


CHECKS = [
    ("01_trapezoid_and_joint_move.py", check_joint_move),
    ("02_forward_kinematics_and_collision.py", check_forward_kinematics_and_collision),
    ("03_inverse_kinematics.py", check_inverse_kinematics),
    ("04_cartesian_line_with_ik.py", check_cartesian_line),
    ("05_control_loop.py", check_control_loop),
    ("06_epson_state_readout.py", check_epson_readout_on_the_stand_in),
]


def test_every_example_is_run_here():
    assert sorted(path.name for path in EXAMPLES.glob("*.py")) == [name for name, _ in CHECKS]


@pytest.mark.parametrize("name, check", CHECKS)
def test_example_runs_and_shows_its_result(name, check, tmp_path):
    args = [tmp_path / "plot.png"] if name.startswith("01_") else []  # keep the plot out of the tree
    check(run_example(name, *args))


def test_joint_move_without_matplotlib_still_prints_its_figures(tmp_path):
    lines = run_example("01_trapezoid_and_joint_move.py", tmp_path / "plot.png", blocked=["matplotlib"])
    check_joint_move(lines)
    assert lines[-1].startswith("matplotlib is not installed")
    assert not (tmp_path / "plot.png").exists()


def test_joint_move_plots_where_matplotlib_is_installed(tmp_path):
    pytest.importorskip("matplotlib")
    plot = tmp_path / "plot.png"
    lines = run_example("01_trapezoid_and_joint_move.py", plot)
    assert lines[-1] == f"plot saved to {plot}"
    assert plot.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def _fake_controller_module():
    spec = importlib.util.spec_from_file_location("fake_controller", ROOT / "tests" / "epson" / "fake_controller.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("password, before", [("pw 1", ()), ("-pw", ("--",))], ids=["password", "after --"])
def test_epson_readout_talks_to_the_controller_it_is_given(password, before):
    fake_controller = _fake_controller_module()
    with fake_controller.FakeController(password=password, lifetime=60.0) as fake:
        lines = run_example("06_epson_state_readout.py", *before, "127.0.0.1", fake.port, password)
        requests = fake.requests
    assert not any("stand-in" in line for line in lines)
    assert numbers(line_starting(lines, "get_state:").split("[deg]")[1]) == list(fake_controller.DEFAULT_STATE[:6])
    published = loop_joints(lines)
    assert len(published) == 5 and all(joints == list(fake_controller.DEFAULT_STATE[:6]) for joints in published)
    # Logged in with the password given, motors on; read only; motors off and logged out at the end.
    assert requests[:2] == [f"$Login,{password}\r\n".encode(), b'$Execute,"Motor On"\r\n']
    assert set(requests[2:-2]) == {fake_controller.STATE_REQUEST}
    assert requests[-2:] == [b'$Execute,"Motor Off"\r\n', b"$Logout\r\n"]


# The examples that take arguments, with what their usage line names.
TAKING_ARGUMENTS = [
    ("01_trapezoid_and_joint_move.py", "[-h] [PLOT]"),
    ("06_epson_state_readout.py", "[-h] [HOST PORT [PASSWORD]]"),
]


@pytest.mark.parametrize("flag", ["--help", "-h"])
@pytest.mark.parametrize("name, arguments", TAKING_ARGUMENTS)
def test_an_example_that_takes_arguments_answers_help(tmp_path, name, arguments, flag):
    beside = sorted(EXAMPLES.iterdir())
    done = run_in_child(LAUNCH.format(blocked=()), EXAMPLES / name, flag, memory_limit=MEMORY_CEILING, timeout=120,
                        cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.startswith(f"usage: {name} {arguments}\n")
    assert "positional arguments:" in done.stdout
    # It ran nothing: no plot in the working folder, none next to the script.
    assert list(tmp_path.iterdir()) == [] and sorted(EXAMPLES.iterdir()) == beside


@pytest.mark.parametrize(
    "arguments, error",
    [
        (["127.0.0.1"], "HOST needs a PORT"),
        (["127.0.0.1", "x"], "argument PORT: invalid int value: 'x'"),
        (["127.0.0.1", "65536"], "PORT must be from 1 to 65535, not 65536"),
        (["127.0.0.1", "1", "pw", "more"], "unrecognized arguments: more"),
        (["127.0.0.1", "1", "-pw"], "unrecognized arguments: -pw"),
    ],
)
def test_epson_readout_refuses_arguments_it_cannot_use(arguments, error):
    done = subprocess.run([sys.executable, str(EXAMPLES / "06_epson_state_readout.py"), *arguments],
                          capture_output=True, text=True, timeout=60)
    usage = "usage: 06_epson_state_readout.py [-h] [HOST PORT [PASSWORD]]\n"
    assert (done.returncode, done.stdout, done.stderr) == (2, "", f"{usage}06_epson_state_readout.py: error: {error}\n")
