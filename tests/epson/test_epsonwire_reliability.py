"""Broken, silent and misbehaving controllers on loopback; every case ends with a working reconnect."""

import socket

import pytest
from epson_testing import PASSWORD, Background, after_connect
from fake_controller import (
    DEFAULT_STATE,
    STATE_REQUEST,
    Close,
    Endless,
    FakeController,
    Reply,
    Silence,
    Timed,
    numbered_reply,
    request,
)


STATE = '$Execute,"Print'
RESET = '$Execute,"Reset"'
NO_REPLY = "No reply from Epson controller before the deadline; connection closed"
LIMIT = 65536
TOO_LONG = f"Epson controller reply exceeds {LIMIT} bytes; connection closed"


def assert_reconnects(wire, fake):
    wire.connect("127.0.0.1", fake.port, PASSWORD)
    assert wire.get_state()["joint_positions"] == list(DEFAULT_STATE[:6])


def closed_port():
    with socket.create_server(("127.0.0.1", 0)) as server:
        return server.getsockname()[1]


def test_connection_refused(fake, wire, capfd):
    port = closed_port()
    with pytest.raises(RuntimeError) as raised:
        wire.connect("127.0.0.1", port, PASSWORD)
    message = f"Failed to connect to 127.0.0.1:{port}: Connection refused"
    assert str(raised.value) == message
    assert capfd.readouterr() == ("", message + "\n")
    assert not wire.is_connected()
    assert_reconnects(wire, fake)


def test_unresolvable_host(fake, wire, capfd):
    # An empty label is refused by the local resolver before any name server is asked.
    with pytest.raises(RuntimeError) as raised:
        wire.connect("bad..name", fake.port, PASSWORD)
    message = str(raised.value)
    assert message.startswith(f"Failed to resolve bad..name:{fake.port}: ")
    assert len(message) > len(f"Failed to resolve bad..name:{fake.port}: ")
    assert capfd.readouterr() == ("", message + "\n")
    assert not wire.is_connected() and fake.connections == 0
    assert_reconnects(wire, fake)


def test_refused_login_leaves_the_client_disconnected(fake, wire, capfd):
    with pytest.raises(RuntimeError, match="^Remote command failed: !Login,11$"):
        wire.connect("127.0.0.1", fake.port, "not-the-password")
    assert not wire.is_connected() and not wire.is_logged_in()
    assert capfd.readouterr() == ("", "")
    assert_reconnects(wire, fake)
    assert fake.connections == 2


def test_refused_motor_on_leaves_the_client_disconnected(fake, wire):
    fake.script('$Execute,"Motor On"', Reply(b"!Motor,1\r\n"))
    with pytest.raises(RuntimeError, match="^Remote command failed: !Motor,1$"):
        wire.connect("127.0.0.1", fake.port, PASSWORD)
    assert not wire.is_connected() and not wire.is_logged_in()
    assert_reconnects(wire, fake)
    assert fake.requests[2] == request("$Login," + PASSWORD)


def test_connect_on_a_logged_in_client_fails_then_works_again(connected, fake, capfd):
    with pytest.raises(RuntimeError, match="^login\\(\\) called but already logged in$"):
        connected.connect("127.0.0.1", fake.port, PASSWORD)
    assert capfd.readouterr().err.endswith("login() called but already logged in\n")
    assert not connected.is_connected() and not connected.is_logged_in()
    assert_reconnects(connected, fake)


@pytest.mark.parametrize("partial", [b"", b"#Execute,", b'#Execute,"1 2 3\r\n'])
def test_peer_closes_before_or_during_a_reply(connected, fake, partial, capfd):
    fake.script(STATE, Close(partial))
    with pytest.raises(RuntimeError) as raised:
        connected.get_state()
    # What failed and why, without the place in Boost's sources where the error was set.
    assert str(raised.value) == "read_until: End of file [asio.misc:2]"
    # The connection is noticed broken only now; disconnect reports and still ends it.
    connected.disconnect()
    err = capfd.readouterr().err
    assert "Failed to turn off motor: " in err and "Failed to log out of controller: " in err
    assert " at " not in err
    assert not connected.is_connected()
    assert_reconnects(connected, fake)


def test_peer_resets_the_connection(connected, fake, capfd):
    fake.script(STATE, Close(reset=True))
    with pytest.raises(RuntimeError) as raised:
        connected.get_state()
    assert str(raised.value) == "read_until: Connection reset by peer [system:104]"
    # Still taken as connected: the next requests fail to go out.
    with pytest.raises(RuntimeError) as raised:
        connected.reset_error()
    assert str(raised.value) == "write: Broken pipe [system:32]"
    connected.disconnect()
    assert capfd.readouterr().err == ("Failed to turn off motor: write: Broken pipe [system:32]\n"
                                      "Failed to log out of controller: write: Broken pipe [system:32]\n")
    assert not connected.is_connected()
    assert_reconnects(connected, fake)


def test_bytes_of_a_broken_connection_never_answer_the_next_login(connected, fake):
    fake.script(STATE, Close(b"#Login,0"))
    with pytest.raises(RuntimeError, match="^read_until: "):
        connected.get_state()
    connected.disconnect()
    with pytest.raises(RuntimeError, match="^Remote command failed: !Login,11$"):
        connected.connect("127.0.0.1", fake.port, "not-the-password")
    assert not connected.is_logged_in()


def test_a_controller_that_goes_away(connected, fake):
    fake.stop()
    with pytest.raises(RuntimeError, match="^(read_until|write): "):
        connected.reset_error()
    with FakeController(password=PASSWORD) as replacement:
        connected.disconnect()
        assert_reconnects(connected, replacement)


def test_garbage_reply_keeps_the_connection(connected, fake):
    fake.script(RESET, Reply(b"\x00\xff garbage \x1b[31m\r\n"))
    with pytest.raises(RuntimeError) as raised:
        connected.reset_error()
    assert str(raised.value) == "Invalid remote command response: \\x00\\xff garbage \\x1b[31m"
    assert connected.get_state()["joint_positions"] == list(DEFAULT_STATE[:6])


def test_32_kib_reply_line_is_read_whole(connected, fake):
    numbers = b" ".join(b"%d" % value for value in range(12))
    fake.script(STATE, Reply(b'#Execute,"' + b" " * 32768 + numbers + b'"\r\n'))
    assert connected.get_state()["tcp_pose"] == [6.0, 7.0, 8.0, 9.0, 10.0, 11.0]


@pytest.mark.parametrize(
    "endless",
    [Endless(), Reply(b'#Execute,"' + b"an open quote goes on\r\n" * 10000)],
    ids=["one line", "joined lines"],
)
def test_endless_reply_is_cut_off_and_closes_the_connection(connected, fake, endless):
    fake.script(STATE, endless)
    with pytest.raises(RuntimeError) as raised:
        connected.get_state()
    assert str(raised.value) == TOO_LONG
    assert not connected.is_connected() and not connected.is_logged_in()
    assert_reconnects(connected, fake)


def failure_reply(size, lines):
    """A failure reply of exactly `size` bytes over `lines` lines, the CR LF of each line included:
    the first line opens a quote that the last one closes."""
    head, tail = b'!E,"', b'"'
    filler = size - len(head) - len(tail) - 2 * lines
    widths = [filler // lines] * (lines - 1) + [filler - filler // lines * (lines - 1)]
    body = [b"x" * width for width in widths]
    body[0] = head + body[0]
    body[-1] += tail
    return b"".join(line + b"\r\n" for line in body)


@pytest.mark.parametrize("lines", [1, 2, 40])
@pytest.mark.parametrize("size, accepted", [(LIMIT, True), (LIMIT + 1, False)], ids=["at the limit", "one byte more"])
def test_the_reply_limit_counts_every_line_of_a_reply(connected, fake, lines, size, accepted):
    reply = failure_reply(size, lines)
    assert (len(reply), reply.count(b"\r\n")) == (size, lines)
    fake.script(RESET, Reply(reply))
    with pytest.raises(RuntimeError) as raised:
        connected.reset_error()
    if accepted:
        assert str(raised.value) == "Remote command failed: " + reply[:-2].replace(b"\r\n", b"\n").decode()
        assert connected.is_connected() and connected.is_logged_in()
        connected.reset_error()
    else:
        assert str(raised.value) == TOO_LONG
        assert not connected.is_connected() and not connected.is_logged_in()
        assert_reconnects(connected, fake)


def test_a_joined_line_that_passes_the_limit_fails_before_it_ends(connected, fake):
    # The peer goes quiet with the line still open: the limit ends the wait, not Reset's deadline.
    first = b'!E,"' + b"x" * 30000 + b"\r\n"
    fake.script(RESET, Reply(first + b"y" * (LIMIT + 1 - len(first))))
    with pytest.raises(RuntimeError) as raised:
        connected.reset_error()
    assert str(raised.value) == TOO_LONG
    assert not connected.is_connected()
    assert_reconnects(connected, fake)


def test_silent_state_query_gives_up_and_closes_the_connection(connected, fake, capfd):
    held = fake.hold(STATE)
    with pytest.raises(RuntimeError) as raised:
        connected.get_state()
    assert str(raised.value) == NO_REPLY
    assert not connected.is_connected() and not connected.is_logged_in()
    held.release()  # the late reply goes to the closed connection, never to a later request
    connected.disconnect()
    assert capfd.readouterr().out.count("Disconnected") == 0
    assert_reconnects(connected, fake)
    assert fake.requests[-1] == STATE_REQUEST


def test_silent_login_gives_up_after_its_deadline(fake, wire, capfd):
    fake.script("$Login,", Silence())
    with pytest.raises(RuntimeError) as raised:
        wire.connect("127.0.0.1", fake.port, PASSWORD)
    assert str(raised.value) == NO_REPLY
    assert not wire.is_connected() and not wire.is_logged_in()
    assert capfd.readouterr() == ("", "")
    assert_reconnects(wire, fake)


def test_state_query_while_a_motion_holds_the_connection(connected, fake):
    held = fake.hold('$Execute,"Go')
    motion = Background(connected.go, "P1", False, False, None, None, None, False)
    held.wait_started()

    with pytest.raises(RuntimeError) as raised:
        connected.get_state()
    assert str(raised.value) == (
        "getState() skipped: a motion command is in progress and holds the connection until the move completes"
    )
    assert connected.is_connected() and connected.is_logged_in()

    held.release()
    assert motion.join().error is None
    assert connected.get_state()["joint_positions"] == list(DEFAULT_STATE[:6])
    assert after_connect(fake) == [request('$Execute,"Go P1"'), STATE_REQUEST]


def test_state_query_waits_only_briefly_behind_another_exchange(connected, fake):
    held = fake.hold(RESET)
    reset = Background(connected.reset_error)
    held.wait_started()

    with pytest.raises(RuntimeError, match="^getState\\(\\) timed out waiting for the connection$"):
        connected.get_state()

    held.release()
    assert reset.join().error is None
    assert after_connect(fake) == [request('$Execute,"Reset"')]


def test_state_query_waits_only_briefly_behind_a_connect(fake, wire):
    held = fake.hold("$Login,")
    connecting = Background(wire.connect, "127.0.0.1", fake.port, PASSWORD)
    held.wait_started()

    with pytest.raises(RuntimeError, match="^getState\\(\\) timed out waiting for the connection$"):
        wire.get_state()

    held.release()
    assert connecting.join().error is None
    assert wire.get_state()["joint_positions"] == list(DEFAULT_STATE[:6])
    assert fake.requests[1:] == [request('$Execute,"Motor On"'), STATE_REQUEST]


def test_two_threads_never_interleave_requests(connected, fake):
    rounds = 200

    def query():
        outcomes = []
        for _ in range(rounds):
            try:
                outcomes.append(connected.get_state()["joint_positions"])
            except RuntimeError as error:
                outcomes.append(str(error))
        return outcomes

    def reset():
        for _ in range(rounds):
            connected.reset_error()

    queries, resets = Background(query), Background(reset)
    assert resets.join().error is None
    assert queries.join().error is None
    # A lost race for the connection is the only acceptable failure; every answer matches its request.
    busy = "getState() timed out waiting for the connection"
    assert all(outcome in (list(DEFAULT_STATE[:6]), busy) for outcome in queries.result)
    lines = after_connect(fake)
    answered = sum(outcome != busy for outcome in queries.result)
    assert sorted(set(lines)) == sorted({STATE_REQUEST, request('$Execute,"Reset"')})
    assert (lines.count(STATE_REQUEST), len(lines)) == (answered, answered + rounds)
    assert connected.is_connected()


@pytest.mark.parametrize(
    "first_reply",
    [
        pytest.param(numbered_reply(1) * 2, id="duplicated"),
        pytest.param(numbered_reply(1)[:-2] + b"\n" + numbered_reply(99), id="bare LF inside"),
        pytest.param(numbered_reply(1) + (b"#Execute,0\r\n" + numbered_reply(99)) * 150, id="burst"),
        pytest.param(numbered_reply(1) + b'#Execute,"99 0', id="unfinished line"),
    ],
)
def test_a_stray_reply_never_answers_a_later_request(numbered, wire, first_reply):
    wire.connect("127.0.0.1", numbered.port, PASSWORD)
    numbered.script(STATE, Reply(first_reply))
    wire.get_state()
    assert [wire.get_state()["joint_positions"][0] for _ in range(4)] == [2.0, 3.0, 4.0, 5.0]
    assert wire.is_connected() and wire.is_logged_in()
    assert numbered.connections == 1


PRINTS_NOTHING = ["$Login,", '$Execute,"Motor On"', RESET, '$Execute,"Go', '$Execute,"Move', '$Execute,"Motor Off"',
                  "$Logout"]


@pytest.mark.parametrize(
    "stale_before",
    [[], PRINTS_NOTHING],
    ids=["well-behaved controller", "stale state line before each reply that prints nothing"],
)
def test_the_same_requests_go_out(numbered, wire, stale_before):
    for prefix in stale_before:
        numbered.script(prefix, Timed((0, numbered_reply(0)), (0, None)))
    wire.connect("127.0.0.1", numbered.port, PASSWORD)
    first = wire.get_state()["joint_positions"][0]
    wire.reset_error()
    wire.go("P1", True, True, 2, "X", "Y", True)
    wire.move("P2", False, True, False, None, None, False)
    second = wire.get_state()["joint_positions"][0]
    wire.disconnect()

    assert (first, second) == (1.0, 2.0)
    assert numbered.requests == [
        b"$Login," + PASSWORD.encode() + b"\r\n",
        b'$Execute,"Motor On"\r\n',
        STATE_REQUEST,
        b'$Execute,"Reset"\r\n',
        b'$Execute,"Go P1 CP LJM 2 X !Y! SYNC"\r\n',
        b'$Execute,"Move P2 ECP"\r\n',
        STATE_REQUEST,
        b'$Execute,"Motor Off"\r\n',
        b"$Logout\r\n",
    ]
