"""Stray lines from the controller: a reply must fit the request it answers."""

import json

from epson_testing import PASSWORD
from fake_controller import DEFAULT_STATE, Reply, Timed, state_reply

STATE = '$Execute,"Print'
GO = '$Execute,"Go'
MOTION = 1.0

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
