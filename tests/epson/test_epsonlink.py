"""The read-only Epson interface: joint angles in, last good state whenever the controller can't answer."""

import numpy as np
import pytest
from epson_testing import PASSWORD, Background
from fake_controller import DEFAULT_STATE, ControllerProcess, Reply, Silence, state_reply

from vorenta.calvix.communication_interfaces.epsonlink import Epsonlink
from vorenta.calvix.communication_interfaces.linkbase import Linkbase
from vorenta.calvix.hardware_interfaces.epson._epsonwire import Epsonwire

STATE = '$Execute,"Print'
JOINTS = list(DEFAULT_STATE[:6])
TOOL_VECTORS = ["tcp_pose", "tcp_speed", "tcp_force", "target_tcp_pose", "target_tcp_speed"]
JOINT_VECTORS = [
    "joint_velocities",
    "joint_torques",
    "target_joint_positions",
    "target_joint_velocities",
    "target_joint_accelerations",
]


@pytest.fixture
def fake(fake_in_child):
    """read() called from Python keeps the interpreter lock while it waits for the reply."""
    return fake_in_child


def assert_only_joints(state, joints):
    assert state.joint_positions.tolist() == joints
    for name in TOOL_VECTORS + JOINT_VECTORS:
        assert getattr(state, name).tolist() == [0.0] * 6, name
    assert state.timestamp == 0.0


def test_none_is_refused():
    with pytest.raises(ValueError, match="^An open Ethernet connection is required$"):
        Epsonlink(None)


def test_other_types_are_refused():
    with pytest.raises(TypeError):
        Epsonlink("127.0.0.1")


def test_unconnected_client_reads_the_zero_state():
    link = Epsonlink(Epsonwire())
    assert isinstance(link, Linkbase)
    assert_only_joints(link.read(), [0.0] * 6)


def test_reads_the_controller_joint_angles_in_degrees(connected, fake):
    fake.set_state([90.0, -45.5, 0.0, 180.0, 1e-3, -360.0] + [0.0] * 6)
    state = Epsonlink(connected).read()
    assert_only_joints(state, [90.0, -45.5, 0.0, 180.0, 1e-3, -360.0])


def test_keeps_the_last_good_state_after_disconnect(connected, fake):
    link = Epsonlink(connected)
    link.read()
    connected.disconnect()
    fake.set_state([1.0] * 12)
    assert_only_joints(link.read(), JOINTS)
    assert_only_joints(link.read(), JOINTS)


@pytest.mark.parametrize(
    "reply",
    [
        b'#Execute,"1 2 3"\r\n',
        b"!Error,10\r\n",
        b"#Execute,0\r\n",
        b"\xff\xfe\r\n",
    ],
)
def test_bad_state_reply_keeps_the_last_good_state_silently(connected, fake, reply, capfd):
    link = Epsonlink(connected)
    link.read()
    capfd.readouterr()
    fake.script(STATE, Reply(reply))
    assert_only_joints(link.read(), JOINTS)
    assert capfd.readouterr() == ("", "")
    fake.set_state([11.0] * 12)
    assert link.read().joint_positions.tolist() == [11.0] * 6


def test_a_duplicated_reply_never_publishes_an_old_state():
    # J1 is the number of the state query the controller answers.
    with ControllerProcess(password=PASSWORD, numbered=True) as numbered:
        wire = Epsonwire()
        wire.connect("127.0.0.1", numbered.port, PASSWORD)
        numbered.script(STATE, Reply(state_reply([1.0] + JOINTS[1:] + [0.0] * 6) * 2))
        link = Epsonlink(wire)
        assert [link.read().joint_positions[0] for _ in range(3)] == [1.0, 2.0, 3.0]
        assert wire.is_connected()


def test_motion_in_progress_gives_the_cached_state(connected, fake):
    link = Epsonlink(connected)
    link.read()
    held = fake.hold('$Execute,"Go')
    motion = Background(connected.go, "P1", False, False, None, None, None, False)
    held.wait_started()
    fake.set_state([5.0] * 12)

    assert_only_joints(link.read(), JOINTS)

    held.release()
    assert motion.join().error is None
    assert link.read().joint_positions.tolist() == [5.0] * 6


def test_silent_controller_gives_the_cached_state_and_drops_the_connection(connected, fake):
    link = Epsonlink(connected)
    link.read()
    fake.script(STATE, Silence())
    assert_only_joints(link.read(), JOINTS)
    assert not connected.is_connected()
    assert_only_joints(link.read(), JOINTS)


def test_write_and_shutdown_change_nothing(connected, fake):
    link = Epsonlink(connected)
    sent = len(fake.requests)
    link.write(np.array([1.0, 2.0]))
    link.shutdown()
    assert len(fake.requests) == sent
    assert connected.is_connected() and connected.is_logged_in()
    assert link.read().joint_positions.tolist() == JOINTS


def test_supports_no_command_type():
    link = Epsonlink(Epsonwire())
    assert link.supported_command_types == []
    assert link.command_type == ""
    assert link.reports_cartesian_pose is False
    with pytest.raises(ValueError, match="^Communication interface does not support command type position$"):
        link.command_type = "position"
    assert link.command_type == ""


def test_link_keeps_the_client_alive(fake):
    wire = Epsonwire()
    wire.connect("127.0.0.1", fake.port, PASSWORD)
    link = Epsonlink(wire)
    del wire
    assert link.read().joint_positions.tolist() == JOINTS


def test_reads_from_two_threads_at_once(connected, fake):
    link = Epsonlink(connected)

    def read_many():
        return [link.read().joint_positions.tolist() for _ in range(200)]

    readers = [Background(read_many) for _ in range(2)]
    for reader in readers:
        assert reader.join().error is None
        assert all(joints == JOINTS for joints in reader.result)


def test_module_docstrings():
    import vorenta.calvix.communication_interfaces.epsonlink as epsonlink
    import vorenta.calvix.hardware_interfaces.epson._epsonwire as epsonwire

    assert epsonlink.__doc__ == "Read-only communication interface for Epson controllers."
    assert "Epson Ethernet hardware interface" in epsonwire.__doc__
