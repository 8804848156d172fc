import math
import time

import numpy as np
import pytest

from vorenta.calvix._loop_test_doubles import ProbeCtrl, ProbeLink, set_null_communication_interface
from vorenta.calvix.communication_interfaces.linkidle import Linkidle
from vorenta.calvix.controllers.jointfollow import Jointfollow
from vorenta.calvix.loopkeeper import Loopkeeper
from vorenta.calvix.robostate import SharedRobostate

INTERFACE_REFUSAL = "Interface does not support command type {} from given controller"
LINK_REFUSAL = "Communication interface does not support command type {} from given controller"


def test_idle_robot_follows_trajectory_while_python_reads(make_loop, ramp, eventually):
    goal = [1.0, 2.0, 3.0]
    controller = Jointfollow(200.0)
    controller.set_trajectory(ramp(goal, 0.5))
    shared = SharedRobostate(3)
    loop = make_loop(200.0)
    loop.set_controller(controller)
    loop.set_communication_interface(Linkidle([0.0, 0.0, 0.0]))
    loop.set_shared_state(shared)
    loop.start_loop()
    assert loop.is_running

    seen = []
    eventually(lambda: seen.append(shared.get()) or np.allclose(seen[-1].joint_positions, goal), "goal reached")
    loop.stop_loop()
    assert not loop.is_running

    firsts = [s.joint_positions[0] for s in seen]
    assert any(0.0 < x < 1.0 for x in firsts), "no intermediate position was published"
    assert firsts == sorted(firsts)
    stamps = [s.timestamp for s in seen if s.timestamp > 0.0]
    assert stamps == sorted(stamps)
    assert abs(stamps[-1] - time.time()) < 60.0  # wall-clock seconds, not the steady clock
    np.testing.assert_array_equal(shared.get().target_joint_positions, goal)


def test_stop_shuts_the_interface_down_once(make_loop, ticks_pass):
    link = ProbeLink([0.0])
    loop = make_loop()
    loop.stop_loop()  # before any start: nothing
    loop.set_communication_interface(link)
    loop.start_loop()
    loop.start_loop()  # already running: no effect
    ticks_pass(link)
    loop.stop_loop()
    loop.stop_loop()
    assert link.shutdowns == 1
    assert not loop.is_running


def test_del_by_hand_behaves_as_stop(make_loop, ticks_pass):
    link = ProbeLink([0.0])
    loop = make_loop()
    loop.set_communication_interface(link)
    loop.start_loop()
    ticks_pass(link)
    loop.__del__()
    loop.__del__()
    assert not loop.is_running
    assert link.shutdowns == 1


def test_without_shared_state_the_robot_is_still_driven(make_loop, ramp, eventually):
    link = Linkidle([0.0, 0.0])
    controller = Jointfollow(500.0)
    controller.set_trajectory(ramp([0.5, -0.5], 0.05))
    loop = make_loop()
    loop.set_controller(controller)
    loop.set_communication_interface(link)
    loop.start_loop()
    eventually(lambda: np.allclose(link.read().joint_positions, [0.5, -0.5]), "robot driven to goal")


def test_without_controller_the_loop_reads_and_publishes_only(make_loop, ticks_pass):
    link = ProbeLink([0.25, 0.5])
    shared = SharedRobostate(0)
    loop = make_loop()
    loop.set_communication_interface(link)
    loop.set_shared_state(shared)
    loop.start_loop()
    ticks_pass(link)
    assert link.writes == 0
    published = shared.get()
    np.testing.assert_array_equal(published.joint_positions, [0.25, 0.5])
    assert published.timestamp > 0.0


def test_controller_swapped_while_running_takes_over(make_loop, ramp, eventually):
    link = Linkidle([0.0, 0.0])
    out, back = Jointfollow(500.0), Jointfollow(500.0)
    out.set_trajectory(ramp([1.0, 1.0], 0.05))
    back.set_trajectory([(np.array([1.0, 1.0]), 0.0), (np.array([-1.0, -1.0]), 0.05)])
    loop = make_loop()
    loop.set_controller(out)
    loop.set_communication_interface(link)
    loop.start_loop()
    eventually(lambda: np.allclose(link.read().joint_positions, 1.0), "first goal")
    loop.set_controller(back)
    eventually(lambda: np.allclose(link.read().joint_positions, -1.0), "second goal")


def test_removed_controller_stops_writes_until_added_again(make_loop, ticks_pass, eventually):
    link = ProbeLink([0.0])
    controller = ProbeCtrl()
    loop = make_loop()
    loop.set_controller(controller)
    loop.set_communication_interface(link)
    loop.start_loop()
    eventually(lambda: link.writes > 0, "first write")

    loop.set_controller(None)
    ticks_pass(link, 2)  # the removal is installed by now
    writes = link.writes
    ticks_pass(link)
    assert link.writes == writes

    loop.set_controller(controller)
    eventually(lambda: link.writes > writes, "writes resumed")


def test_interface_swapped_while_running_is_shut_down_and_latch_released(make_loop, ticks_pass, eventually):
    old, new = ProbeLink([0.0, 0.0]), ProbeLink([5.0, 5.0])
    holding = Jointfollow(500.0)  # no trajectory: commands the positions it latched first
    loop = make_loop()
    loop.set_controller(holding)
    loop.set_communication_interface(old)
    loop.start_loop()
    ticks_pass(old)

    loop.set_communication_interface(new)
    eventually(lambda: old.shutdowns == 1, "old interface shut down")
    ticks_pass(new)
    assert new.shutdowns == 0
    # Without the release the controller would drag the new robot to the old one's positions.
    np.testing.assert_array_equal(new.read().joint_positions, [5.0, 5.0])


def test_same_interface_queued_again_is_shut_down_and_kept(make_loop, ticks_pass, eventually):
    link = ProbeLink([0.0])
    controller = ProbeCtrl()
    loop = make_loop()
    loop.set_controller(controller)
    loop.set_communication_interface(link)
    loop.start_loop()
    ticks_pass(link)
    releases = controller.releases

    loop.set_communication_interface(link)
    eventually(lambda: link.shutdowns == 1, "shutdown of the re-queued interface")
    ticks_pass(link)
    assert controller.releases == releases + 1
    assert loop.is_running


def test_interface_replaced_before_start_is_not_shut_down(make_loop, ticks_pass):
    first, second = ProbeLink([0.0]), ProbeLink([0.0])
    loop = make_loop()
    loop.set_communication_interface(first)
    loop.set_communication_interface(second)
    loop.start_loop()
    ticks_pass(second)
    loop.stop_loop()
    assert (first.reads, first.shutdowns, second.shutdowns) == (0, 0, 1)

    # Installed at the next start, without shutting the stopped one down a second time.
    loop.set_communication_interface(first)
    loop.start_loop()
    ticks_pass(first)
    assert second.shutdowns == 1


def failing_controller(command_type):
    """A controller that ends the loop if it is ever installed."""
    controller = ProbeCtrl(command_type)
    controller.fail_computes("the refused controller was installed")
    return controller


@pytest.mark.parametrize("started", [False, True], ids=["queued", "installed"])
@pytest.mark.parametrize(
    "attempt, message",
    [
        (lambda loop: loop.set_communication_interface(ProbeLink([0.0], [])), LINK_REFUSAL.format("position")),
        (
            lambda loop: loop.set_communication_interface(ProbeLink([0.0], ["Position", "velocity"])),
            LINK_REFUSAL.format("position"),
        ),
        (lambda loop: loop.set_controller(failing_controller("velocity")), INTERFACE_REFUSAL.format("velocity")),
        (lambda loop: loop.set_controller(failing_controller("")), INTERFACE_REFUSAL.format("")),
    ],
    ids=["interface-without-types", "interface-other-types", "velocity-controller", "untyped-controller"],
)
def test_pairing_refusals_keep_what_is_set(make_loop, ticks_pass, started, attempt, message):
    link = ProbeLink([0.0])
    loop = make_loop()
    loop.set_controller(ProbeCtrl("position"))
    loop.set_communication_interface(link)
    if started:
        loop.start_loop()
        ticks_pass(link)

    with pytest.raises(ValueError) as refusal:
        attempt(loop)
    assert str(refusal.value) == message

    loop.start_loop()
    ticks_pass(link)
    writes = link.writes
    ticks_pass(link)
    assert link.writes > writes
    assert loop.last_error == ""


def test_pairing_sets_the_command_type_on_the_interface(make_loop):
    link = ProbeLink([0.0], ["velocity", "position"])
    assert link.command_type == ""
    loop = make_loop()
    loop.set_controller(Jointfollow(1.0))
    loop.set_communication_interface(link)
    assert link.command_type == "position"


def test_removed_controller_pairs_nothing(make_loop, ticks_pass):
    loop = make_loop()
    loop.set_controller(Jointfollow(1.0))
    loop.set_controller(None)
    link = ProbeLink([0.0], [])  # would be refused by the queued controller
    loop.set_communication_interface(link)
    loop.start_loop()
    ticks_pass(link)
    assert link.writes == 0


@pytest.mark.parametrize(
    "setter, value, message",
    [
        (
            "set_shared_state",
            lambda: SharedRobostate(1),
            "The shared robot state cannot be set while the control loop is running. Set it before start_loop().",
        ),
        (
            "set_forward_kinematics",
            lambda: (lambda q: np.zeros(6)),
            "Forward kinematics cannot be set while the control loop is running. Set it before start_loop().",
        ),
    ],
)
def test_setters_refused_while_running(make_loop, ticks_pass, setter, value, message):
    link = ProbeLink([0.5])
    shared = SharedRobostate(1)
    loop = make_loop()
    loop.set_communication_interface(link)
    loop.set_shared_state(shared)
    loop.start_loop()
    with pytest.raises(RuntimeError, match=f"^{message}$".replace("(", r"\(").replace(")", r"\)")):
        getattr(loop, setter)(value())
    ticks_pass(link)
    np.testing.assert_array_equal(shared.get().tcp_pose, np.zeros(6))  # nothing installed
    loop.stop_loop()
    getattr(loop, setter)(value())


def test_shared_state_set_while_running_is_not_used(make_loop, ticks_pass):
    link = ProbeLink([0.5])
    first, refused = SharedRobostate(1), SharedRobostate(0)
    loop = make_loop()
    loop.set_communication_interface(link)
    loop.set_shared_state(first)
    loop.start_loop()
    with pytest.raises(RuntimeError):
        loop.set_shared_state(refused)
    ticks_pass(link)
    assert refused.get().joint_positions.size == 0
    np.testing.assert_array_equal(first.get().joint_positions, [0.5])


def test_start_without_interface_is_refused(make_loop):
    loop = make_loop()
    loop.set_controller(Jointfollow(1.0))
    with pytest.raises(RuntimeError, match="^Communication interface has not been configured$"):
        loop.start_loop()
    assert loop.is_running is False


def test_none_is_refused_only_for_the_interface(make_loop):
    loop = make_loop()
    with pytest.raises(TypeError):
        loop.set_communication_interface(None)
    loop.set_controller(None)
    loop.set_shared_state(None)
    loop.set_forward_kinematics(None)


def test_null_interface_is_refused_natively():
    with pytest.raises(ValueError, match="^Communication interface must not be null$"):
        set_null_communication_interface(Loopkeeper(1.0))


@pytest.mark.parametrize("not_callable", [42, "fk", np.zeros(6)])
def test_forward_kinematics_must_be_callable(make_loop, not_callable):
    with pytest.raises(TypeError):
        make_loop().set_forward_kinematics(not_callable)


def test_fresh_manager_properties():
    loop = Loopkeeper(hz=100)
    assert loop.is_running is False
    assert loop.last_error == ""


@pytest.mark.parametrize("hz", [0.0, 1e-300], ids=["zero", "period-overflows-clock"])
def test_unbounded_period_runs_one_tick_then_waits_for_stop(make_loop, eventually, hz):
    link = ProbeLink([0.0])
    loop = make_loop(hz)
    loop.set_communication_interface(link)
    loop.start_loop()
    eventually(lambda: link.reads == 1, "the first tick")
    time.sleep(0.2)
    assert link.reads == 1
    assert loop.is_running
    loop.stop_loop()
    assert link.shutdowns == 1


@pytest.mark.parametrize("hz", [-5.0, math.nan, math.inf])
def test_period_without_wait_ticks_back_to_back(make_loop, eventually, hz):
    link = ProbeLink([0.0])
    loop = make_loop(hz)
    loop.set_communication_interface(link)
    loop.start_loop()
    eventually(lambda: link.reads > 2000, "many ticks")  # 500 Hz would need four seconds
    loop.stop_loop()
    assert not loop.is_running
