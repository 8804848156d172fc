"""Byte-exact request lines and the lines printed for them."""

import pytest
from epson_testing import PASSWORD, after_connect
from fake_controller import DEFAULT_STATE, STATE_REQUEST, FakeController, request

from vorenta.calvix.hardware_interfaces.epson._epsonwire import Epsonwire


def test_connect_logs_in_then_switches_motors_on(fake, wire, capfd):
    wire.connect("127.0.0.1", fake.port, PASSWORD)

    assert fake.requests == [request("$Login," + PASSWORD), request('$Execute,"Motor On"')]
    assert wire.is_connected() and wire.is_logged_in()
    out, err = capfd.readouterr()
    assert (out, err) == (f"Connected to 127.0.0.1:{fake.port}\n", "")


def test_connect_without_password_sends_empty_login(wire):
    with FakeController(password="") as fake:
        wire.connect("127.0.0.1", fake.port)
        assert fake.requests[0] == b"$Login,\r\n"
        assert wire.is_logged_in()


def test_disconnect_switches_motors_off_then_logs_out(connected, fake, capfd):
    capfd.readouterr()
    connected.disconnect()

    assert after_connect(fake) == [request('$Execute,"Motor Off"'), request("$Logout")]
    assert not connected.is_connected() and not connected.is_logged_in()
    out, err = capfd.readouterr()
    assert (out, err) == (f"Disconnected from 127.0.0.1:{fake.port}\n", "")
    assert PASSWORD not in out + err


def test_second_disconnect_and_unconnected_disconnect_do_nothing(connected, fake, capfd):
    connected.disconnect()
    capfd.readouterr()

    connected.disconnect()
    Epsonwire().disconnect()

    assert len(fake.requests) == 4
    assert capfd.readouterr() == ("", "")


def test_disconnect_when_not_logged_in_sends_nothing(connected, fake, capfd):
    fake.script('$Execute,"Reset"', lambda fake, conn, line: fake.send(conn, b"#Logout,0\r\n"))
    connected.reset_error()
    assert not connected.is_logged_in()
    capfd.readouterr()

    connected.disconnect()

    assert after_connect(fake) == [request('$Execute,"Reset"')]
    assert capfd.readouterr() == (f"Disconnected from 127.0.0.1:{fake.port}\n", "")


def test_reset_error(connected, fake):
    connected.reset_error()
    assert after_connect(fake) == [request('$Execute,"Reset"')]


@pytest.mark.parametrize(
    "arguments, statement",
    [
        (("P1", False, False, None, None, None, False), "Go P1"),
        (("P1", True, True, 2, "X", "Y", True), "Go P1 CP LJM 2 X !Y! SYNC"),
        (("P1", False, True, None, None, None, False), "Go P1 LJM"),
        (("P3", False, True, -1, None, None, False), "Go P3 LJM -1"),
        (("P(1)+X(10)", True, False, None, None, None, False), "Go P(1)+X(10) CP"),
        (("P1", False, False, None, "Till Sw(1)=On", None, False), "Go P1 Till Sw(1)=On"),
        (("P1", False, False, None, None, "D50; On 1", True), "Go P1 !D50; On 1! SYNC"),
    ],
)
def test_go_statement(connected, fake, arguments, statement):
    connected.go(*arguments)
    assert after_connect(fake) == [request(f'$Execute,"{statement}"')]


@pytest.mark.parametrize(
    "arguments, statement",
    [
        (("P2", False, True, False, None, None, False), "Move P2 ECP"),
        (("P2", False, False, False, None, None, False), "Move P2"),
        (("P2", True, True, True, "X", "Y", True), "Move P2 ROT ECP CP X !Y! SYNC"),
        (("P2", True, False, True, None, None, True), "Move P2 ROT CP SYNC"),
    ],
)
def test_move_statement(connected, fake, arguments, statement):
    connected.move(*arguments)
    assert after_connect(fake) == [request(f'$Execute,"{statement}"')]


def test_go_and_move_accept_keywords(connected, fake):
    connected.go(destination="P1", cp=False, ljm=True, orientation_flag=1, search_expression=None,
                 parallel_processing=None, sync=False)
    connected.move(destination="P2", rot=True, ecp=False, cp=False, search_expression=None,
                   parallel_processing=None, sync=False)
    assert after_connect(fake) == [request('$Execute,"Go P1 LJM 1"'), request('$Execute,"Move P2 ROT"')]


def test_get_state_sends_one_query_and_splits_the_values(connected, fake):
    state = connected.get_state()

    assert after_connect(fake) == [STATE_REQUEST]
    assert list(state) == ["joint_positions", "tcp_pose"]
    assert state["joint_positions"] == list(DEFAULT_STATE[:6])
    assert state["tcp_pose"] == list(DEFAULT_STATE[6:])


def test_get_state_returns_new_lists_each_time(connected):
    first = connected.get_state()
    first["joint_positions"][0] = -1.0
    second = connected.get_state()
    assert second["joint_positions"][0] == DEFAULT_STATE[0]
    assert first is not second


def test_nothing_is_printed_by_the_exchanges(connected, fake, capfd):
    capfd.readouterr()
    connected.reset_error()
    connected.get_state()
    connected.go("P1", False, False, None, None, None, False)
    connected.move("P1", False, False, False, None, None, False)
    assert capfd.readouterr() == ("", "")
