"""How replies are read, joined, classified and turned into state values."""

import pytest
from epson_testing import after_connect
from fake_controller import DEFAULT_STATE, STATE_REQUEST, Pieces, Reply, request

RESET = '$Execute,"Reset"'
STATE = '$Execute,"Print'


@pytest.mark.parametrize(
    "reply, message",
    [
        (b"!Error,42\r\n", "Remote command failed: !Error,42"),
        (b"?Error,42\r\n", "Invalid remote command response: ?Error,42"),
        (b"Execute,0\r\n", "Invalid remote command response: Execute,0"),
        (b"\r\n", "Empty response from Epson controller"),
        # Two lines joined because the first leaves a quote open.
        (b'!Error,"line one\r\nline two"\r\n', 'Remote command failed: !Error,"line one\nline two"'),
        # Still odd after two lines: a third is joined.
        (b'!E,"a\r\nb"c"\r\nd"\r\n', 'Remote command failed: !E,"a\nb"c"\nd"'),
        # Only a line that begins a reply can leave a quote open for the next one.
        (b'Execute,"1 2\r\n', 'Invalid remote command response: Execute,"1 2'),
        # Bytes that are not printable ASCII are escaped, not lost.
        (b"!\xff\xfe\x01err\r\n", "Remote command failed: !\\xff\\xfe\\x01err"),
        (b"\x00garbage\x80\r\n", "Invalid remote command response: \\x00garbage\\x80"),
        # Only CR LF ends a line: a bare LF or CR stays inside it.
        (b"!Error\n42\r\n", "Remote command failed: !Error\n42"),
        (b"!Error\r42\r\n", "Remote command failed: !Error\\x0d42"),
        (b"!Error,42\r\r\n", "Remote command failed: !Error,42\\x0d"),
        (b"!Error\n\r\n", "Remote command failed: !Error\n"),
        (b"\n!Error\r\n", "Invalid remote command response: \n!Error"),
        (b'!E,"a\nb"\r\n', 'Remote command failed: !E,"a\nb"'),
    ],
)
def test_failed_and_invalid_replies(connected, fake, reply, message):
    fake.script(RESET, Reply(reply))
    with pytest.raises(RuntimeError) as raised:
        connected.reset_error()
    assert str(raised.value) == message
    assert connected.is_connected() and connected.is_logged_in()
    connected.reset_error()  # the exchange stays in step


@pytest.mark.parametrize(
    "reply, logged_in",
    [
        (b"#Logout,0\r\n", False),
        (b"#Logout\r\n", False),
        (b"#Execute,0\r\n", True),
        (b"#LogoutX but only the beginning counts\r\n", False),
        (b"#Exec #Logout\r\n", True),
    ],
)
def test_success_replies_track_the_login(connected, fake, reply, logged_in):
    fake.script(RESET, Reply(reply))
    connected.reset_error()
    assert connected.is_logged_in() is logged_in


def test_login_reply_sets_and_failure_reply_keeps_the_flag(connected, fake):
    fake.script(RESET, Reply(b"#Logout,0\r\n"), Reply(b"!Logout,1\r\n"), Reply(b"#Login,0\r\n"))
    connected.reset_error()
    with pytest.raises(RuntimeError):
        connected.reset_error()
    assert not connected.is_logged_in()
    connected.reset_error()
    assert connected.is_logged_in()


@pytest.mark.parametrize(
    "reply",
    [
        b"#Execute,0\r\n!Error,7\r\n",  # a second line in the same segment
        b"#Execute,0\n!Late,1\r\n",  # a bare LF does not end the line
    ],
)
def test_each_request_reads_its_own_reply(connected, fake, reply):
    fake.script(RESET, Reply(reply))
    connected.reset_error()
    connected.reset_error()
    assert connected.get_state()["joint_positions"] == list(DEFAULT_STATE[:6])
    assert after_connect(fake) == [request(RESET), request(RESET), STATE_REQUEST]
    assert connected.is_connected() and connected.is_logged_in()


@pytest.mark.parametrize("size", [1, 3, 17])
def test_reply_split_across_segments(connected, fake, size):
    fake.script(STATE, Pieces(size))
    assert connected.get_state()["tcp_pose"] == list(DEFAULT_STATE[6:])


def test_login_reply_sent_byte_by_byte(fake, wire):
    fake.script("$Login,", Pieces(1))
    fake.script('$Execute,"Motor On"', Pieces(2))
    wire.connect("127.0.0.1", fake.port, fake.password)
    assert wire.is_logged_in()


@pytest.mark.parametrize(
    "text, values",
    [
        (b"1,2,3,4,5,6,7,8,9,10,11,12", list(range(1, 13))),
        (b" -1.5 , 2e1,3  4 5 6 7 8 9 10 11 12.25 ", [-1.5, 20.0] + list(range(3, 12)) + [12.25]),
        (b"1 2 3 4 5 6\r\n7 8 9 10 11 12", list(range(1, 13))),  # joined over a line break
    ],
)
def test_state_values(connected, fake, text, values):
    fake.script(STATE, Reply(b'#Execute,"' + text + b'"\r\n'))
    state = connected.get_state()
    assert state["joint_positions"] + state["tcp_pose"] == [float(v) for v in values]


@pytest.mark.parametrize(
    "text, count",
    [
        (b"1 2 3 4 5 6 7 8 9 10 11", 11),
        (b"1 2 3 4 5 6 7 8 9 10 11 12 13", 13),
        (b"1,2,3,4,5,6,Error,8,9,10,11,12", 6),
        (b"", 0),
    ],
)
def test_state_parse_failure(connected, fake, text, count):
    fake.script(STATE, Reply(b'#Execute,"' + text + b'"\r\n'))
    with pytest.raises(RuntimeError) as raised:
        connected.get_state()
    expected = f'Failed to parse robot state. Expected 12 values, received {count}: "{text.decode()}"'
    assert str(raised.value) == expected
    assert connected.is_connected()


def test_state_parse_failure_escapes_raw_bytes(connected, fake):
    fake.script(STATE, Reply(b'#Execute,"1 2 \xe9"\r\n'))
    with pytest.raises(RuntimeError) as raised:
        connected.get_state()
    assert str(raised.value).endswith('received 2: "1 2 \\xe9"')


@pytest.mark.parametrize("reply", [b"#Execute,0\r\n", b"#Execute\r\n"])
def test_state_reply_without_a_quoted_text(connected, fake, reply):
    fake.script(STATE, Reply(reply))
    with pytest.raises(RuntimeError) as raised:
        connected.get_state()
    assert str(raised.value) == "Unexpected Execute response: " + reply[:-2].decode()

