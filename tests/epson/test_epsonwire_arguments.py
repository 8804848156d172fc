"""Arguments refused before anything reaches the controller."""

import pytest
from epson_testing import PASSWORD, after_connect
from fake_controller import STATE_REQUEST, request

from vorenta.calvix.hardware_interfaces.epson._epsonwire import Epsonwire

NO_OPTIONS = (None, None, False)


def test_new_client_is_neither_connected_nor_logged_in():
    wire = Epsonwire()
    assert wire.is_connected() is False
    assert wire.is_logged_in() is False


@pytest.mark.parametrize("port", [70000, -1, 502.0, "502"])
def test_connect_refuses_a_port_outside_16_bits(port):
    wire = Epsonwire()
    with pytest.raises(TypeError):
        wire.connect("127.0.0.1", port)
    assert not wire.is_connected()


@pytest.mark.parametrize(
    "call",
    [
        lambda wire: wire.reset_error(),
        lambda wire: wire.get_state(),
        lambda wire: wire.go("P1", False, False, None, *NO_OPTIONS),
        lambda wire: wire.move("P1", False, False, False, *NO_OPTIONS),
    ],
    ids=["reset_error", "get_state", "go", "move"],
)
def test_exchanges_need_a_connection(call):
    with pytest.raises(RuntimeError, match="^command\\(\\) was called but socket not connected$"):
        call(Epsonwire())


GO_REFUSALS = [
    (("", True, False, 3, "", "", True), "Go destination must not be empty"),
    (("", False, False, None, 'a"b', None, False), "Go destination must not be empty"),
    (("P1", False, False, 3, None, None, False), "orientation_flag can only be used when LJM is enabled"),
    (("P1", False, False, 3, '"', None, False), "orientation_flag can only be used when LJM is enabled"),
    (("P1", False, False, None, "", None, False), "search_expression must not be empty"),
    (("P1\r\n", False, False, None, "", None, False), "search_expression must not be empty"),
    (("P1", False, False, None, None, "", False), "parallel_processing must not be empty"),
    # A quote or a line break would end the statement and smuggle in another request.
    (('P1" ; Motor Off ; "', False, False, None, None, None, False),
     "Go destination must not contain a double quote, CR, LF or NUL"),
    (('P1\r\n$Execute,"Motor Off"', False, False, None, None, None, False),
     "Go destination must not contain a double quote, CR, LF or NUL"),
    (("P1", False, False, None, "Till\rSw(1)", None, False),
     "search_expression must not contain a double quote, CR, LF or NUL"),
    (("P1", False, False, None, None, 'On 1"\n', False),
     "parallel_processing must not contain a double quote, CR, LF or NUL"),
    # A NUL byte would reach the controller inside the statement.
    (("P1\0", False, False, None, None, None, False),
     "Go destination must not contain a double quote, CR, LF or NUL"),
    (("P1", False, False, None, "Till\0Sw(1)", None, False),
     "search_expression must not contain a double quote, CR, LF or NUL"),
    (("P1", False, False, None, None, "\0", False),
     "parallel_processing must not contain a double quote, CR, LF or NUL"),
]

MOVE_REFUSALS = [
    (("", True, True, True, "", "", True), "Move destination must not be empty"),
    (("P1", False, False, False, "", None, False), "search_expression must not be empty"),
    (("P1", False, False, False, None, "", False), "parallel_processing must not be empty"),
    (("P1\n", False, False, False, None, None, False),
     "Move destination must not contain a double quote, CR, LF or NUL"),
    (("P1", False, False, False, 'Till "x"', None, False),
     "search_expression must not contain a double quote, CR, LF or NUL"),
    (("P1", False, False, False, None, "D0\r", False),
     "parallel_processing must not contain a double quote, CR, LF or NUL"),
    (("\0P1", False, False, False, None, None, False),
     "Move destination must not contain a double quote, CR, LF or NUL"),
    (("P1", False, False, False, "Till\0", None, False),
     "search_expression must not contain a double quote, CR, LF or NUL"),
    (("P1", False, False, False, None, "On 1\0Off 1", False),
     "parallel_processing must not contain a double quote, CR, LF or NUL"),
]


@pytest.mark.parametrize(
    "method, arguments, message",
    [("go", *case) for case in GO_REFUSALS] + [("move", *case) for case in MOVE_REFUSALS],
)
def test_motion_refusals_send_nothing(connected, fake, method, arguments, message):
    with pytest.raises(ValueError) as raised:
        getattr(connected, method)(*arguments)
    assert str(raised.value) == message
    # The motion flag and the connection are free again at once.
    assert connected.get_state()["joint_positions"][0] == 10.0
    assert connected.is_connected() and connected.is_logged_in()
    # The state query's reply came after every byte sent before it: the refused call sent none.
    assert after_connect(fake) == [STATE_REQUEST]


@pytest.mark.parametrize("method", ["go", "move"])
def test_motion_needs_all_seven_arguments(connected, method):
    with pytest.raises(TypeError):
        getattr(connected, method)("P1", False, False, None, None, None)


@pytest.mark.parametrize("password", ["pw\r\n$Logout", "pw\n", "\rpw", "pw\0", "\0"])
def test_password_that_would_break_the_request_is_refused_unseen(fake, password, capfd):
    wire = Epsonwire()
    with pytest.raises(ValueError) as raised:
        wire.connect("127.0.0.1", fake.port, password)
    assert str(raised.value) == "password must not contain CR, LF or NUL"
    assert not wire.is_connected()
    out, err = capfd.readouterr()
    assert "pw" not in out + err
    # Connections are accepted in order: had the refused call connected, it would count first.
    wire.connect("127.0.0.1", fake.port, PASSWORD)
    assert fake.connections == 1
    assert fake.requests == [request("$Login," + PASSWORD), request('$Execute,"Motor On"')]


def test_password_is_never_printed(fake, capfd):
    wire = Epsonwire()
    with pytest.raises(RuntimeError) as raised:
        wire.connect("127.0.0.1", fake.port, "wrong-" + PASSWORD)
    wire.connect("127.0.0.1", fake.port, PASSWORD)
    wire.disconnect()
    out, err = capfd.readouterr()
    assert PASSWORD not in out + err + str(raised.value)
