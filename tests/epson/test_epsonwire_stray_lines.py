"""Stray lines from the controller: a reply must fit the request it answers."""

import json
import time

import pytest
from epson_testing import PASSWORD, after_connect
from fake_controller import DEFAULT_STATE, STATE_REQUEST, Reply, Timed, numbered_reply, request, state_reply

STATE = '$Execute,"Print'
GO = '$Execute,"Go'
# How long after its request the real reply comes: a motion's length.
MOTION = 1.0


def go(wire):
    wire.go("P1", False, False, None, None, None, False)


def elapsed(call, *args):
    start = time.monotonic()
    call(*args)
    return time.monotonic() - start


@pytest.mark.parametrize(
    "prefix, call",
    [
        ('$Execute,"Motor On"', lambda wire: None),
        ('$Execute,"Reset"', lambda wire: wire.reset_error()),
        (GO, go),
        ('$Execute,"Move', lambda wire: wire.move("P2", False, True, False, None, None, False)),
    ],
    ids=["Motor On", "Reset", "Go", "Move"],
)
def test_a_stale_state_line_never_answers_a_request_that_prints_nothing(numbered, wire, prefix, call):
    numbered.script(prefix, Timed((0.01, numbered_reply(0)), (MOTION, None)))

    def connect_and_call():
        wire.connect("127.0.0.1", numbered.port, PASSWORD)
        call(wire)

    # Generous: shows the call waited for the real reply instead of taking the stale line.
    assert elapsed(connect_and_call) > 0.8 * MOTION
    assert wire.is_logged_in()
    assert wire.get_state()["joint_positions"][0] == 1.0


def test_queries_one_reply_behind_never_end_a_motion_early(numbered, wire):
    wire.connect("127.0.0.1", numbered.port, PASSWORD)
    numbered.script(STATE, *(Reply(numbered_reply(number)) for number in range(3)))
    # Nothing tells an extra state line from a query's own answer: each query takes the one before.
    assert [wire.get_state()["joint_positions"][0] for _ in range(3)] == [0.0, 1.0, 2.0]

    # The answer to the third query comes only after the Go request.
    numbered.script(GO, Timed((0.01, numbered_reply(3)), (MOTION, None)))
    assert elapsed(go, wire) > 0.8 * MOTION
    assert wire.get_state()["joint_positions"][0] == 4.0
    assert after_connect(numbered) == [STATE_REQUEST] * 3 + [request('$Execute,"Go P1"'), STATE_REQUEST]


# Reports how go() and disconnect() ended; a hang shows as the child running out of time.
GO_THEN_DISCONNECT = """
import json, sys
from vorenta.calvix.hardware_interfaces.epson._epsonwire import Epsonwire
wire = Epsonwire()
wire.connect("127.0.0.1", int(sys.argv[1]), sys.argv[2])
wire.get_state()
outcome = {}
for name, call in [("go", lambda: wire.go("P1", False, False, None, None, None, False)),
                   ("disconnect", wire.disconnect)]:
    try:
        call()
        outcome[name] = None
    except RuntimeError as error:
        outcome[name] = str(error)
print(json.dumps(outcome))
"""


def test_the_tail_of_a_stray_line_never_swallows_the_lines_after_it(fake, run_in_child):
    stray = state_reply(DEFAULT_STATE)
    head, tail = stray[:12], stray[12:]
    assert head.count(b'"') == 1
    # The head waits when go() discards old bytes; the tail comes after the Go request.
    fake.script(STATE, Reply(state_reply(DEFAULT_STATE) + head))
    fake.script(GO, Timed((0.01, tail), (MOTION, None)))

    done = run_in_child(GO_THEN_DISCONNECT, fake.port, PASSWORD, memory_limit=1 << 30, timeout=10)

    assert done.returncode == 0, done.stderr[-2000:]
    outcome = json.loads(done.stdout.splitlines()[-1])
    assert outcome == {
        "go": "Invalid remote command response: " + tail[:-2].decode(),
        "disconnect": None,
    }
