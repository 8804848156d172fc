import subprocess
import sys
import textwrap

import pytest

DOCSTRINGS = {
    "vorenta.calvix.robostate": "Robot state and the shared instance the control loop keeps up to date.",
    "vorenta.calvix.controllers.ctrlbase": "Base class for controllers that compute per-tick commands.",
    "vorenta.calvix.controllers.jointfollow": "Controller that follows a fixed joint trajectory by interpolation.",
    "vorenta.calvix.communication_interfaces.linkbase": "Base class for robot communication interfaces.",
    "vorenta.calvix.communication_interfaces.linkidle": "Idle communication interface used until a real one is connected.",
}


def run_fresh(code):
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


@pytest.mark.parametrize("module, base_module", [
    ("vorenta.calvix.controllers.jointfollow", "vorenta.calvix.controllers.ctrlbase"),
    ("vorenta.calvix.communication_interfaces.linkidle", "vorenta.calvix.communication_interfaces.linkbase"),
])
def test_importing_a_concrete_module_loads_its_bases(module, base_module):
    loaded = run_fresh(f"""
        import sys
        import {module}
        print(all(m in sys.modules for m in ["{base_module}", "vorenta.calvix.robostate"]))
    """)
    assert loaded == ["True"]


@pytest.mark.parametrize("module, doc", DOCSTRINGS.items())
def test_module_docstrings(module, doc):
    imported = __import__(module, fromlist=["_"])
    assert imported.__doc__ == doc


def test_records_cross_modules_and_reach_native_overrides():
    from vorenta.calvix.communication_interfaces.linkbase import Linkbase
    from vorenta.calvix.communication_interfaces.linkidle import Linkidle
    from vorenta.calvix.controllers.ctrlbase import Ctrlbase
    from vorenta.calvix.controllers.jointfollow import Jointfollow
    from vorenta.calvix.robostate import Robostate, SharedRobostate

    link = Linkidle([0.5, 0.25])
    follower = Jointfollow(50.0)
    assert isinstance(link, Linkbase) and isinstance(follower, Ctrlbase)
    state = link.read()
    assert type(state) is Robostate
    command = follower.compute_control_command(state, 0.02)
    link.write(command)
    shared = SharedRobostate(2)
    shared.set(link.read())
    assert shared.get().joint_positions.tolist() == [0.5, 0.25]
    # Inherited base-class methods dispatch to the native overrides.
    assert Linkbase.read(link).joint_positions.tolist() == [0.5, 0.25]
    assert Ctrlbase.compute_control_command(follower, state, 0.02).tolist() == [0.5, 0.25]


def test_records_cross_modules_in_a_fresh_interpreter():
    # Only the concrete modules are imported: the record type must arrive through their imports.
    printed = run_fresh("""
        from vorenta.calvix.communication_interfaces.linkidle import Linkidle
        from vorenta.calvix.controllers.jointfollow import Jointfollow
        state = Linkidle([0.5, 0.25]).read()
        command = Jointfollow(50.0).compute_control_command(state, 0.02)
        print(type(state).__module__, type(state).__name__, command.tolist())
    """)
    assert printed == ["vorenta.calvix.robostate", "Robostate", "[0.5,", "0.25]"]
