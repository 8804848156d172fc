"""Read an Epson controller's joint angles and tool pose, once directly and then from a control loop.

`Epsonwire` speaks the controller's remote Ethernet command protocol: `connect` logs in and switches
the motors on, `get_state` asks for the six joint angles (degrees) and the tool pose ([X, Y, Z] in
millimetres, [U, V, W] in degrees), `disconnect` switches the motors off and logs out. `Epsonlink`
wraps the same client as a read-only communication interface, so a `Loopkeeper` can publish the
joint angles (still in degrees) into a `SharedRobostate` without a controller. Nothing here moves the
robot.

    python3 examples/06_epson_state_readout.py [HOST PORT [PASSWORD]]

Without an address it starts a small stand-in on 127.0.0.1 that answers as a controller does.
"""

import argparse
import math
import socket
import socketserver
import sys
import threading
import time

import numpy as np  # imported up front: the loop's states hand their vectors over as NumPy arrays

from vorenta.calvix.communication_interfaces.epsonlink import Epsonlink
from vorenta.calvix.hardware_interfaces.epson._epsonwire import Epsonwire
from vorenta.calvix.loopkeeper import Loopkeeper
from vorenta.calvix.robostate import SharedRobostate

# The native client prints its own "Connected to" lines on the process's stdout: keep ours in step.
sys.stdout.reconfigure(line_buffering=True)


class StandIn(socketserver.ThreadingTCPServer):
    """One CR LF line per request and per reply; "#" is success, "!" failure. The joints sway slowly."""

    daemon_threads = True

    def __init__(self, password=""):
        super().__init__(("127.0.0.1", 0), _Session)
        self.password = password
        self.started = time.monotonic()

    def joints_and_pose(self):
        swing = 20.0 * math.sin(time.monotonic() - self.started)
        return [swing, 30.0, -20.0, 0.0, 90.0 + swing, 45.0, 350.0, 120.0 + swing, 480.0, 45.0, 0.0, 180.0]


class _Session(socketserver.StreamRequestHandler):
    def handle(self):
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # short replies leave at once
        for raw in self.rfile:
            request = raw.decode("ascii").rstrip("\r\n")
            self.wfile.write(self.reply(request).encode("ascii") + b"\r\n")

    def reply(self, request):
        command, _, argument = request.partition(",")
        if command == "$Login":
            return "#Login,0" if argument == self.server.password else "!Login,11"
        if command == "$Logout":
            return "#Logout,0"
        if command == "$Execute" and argument.startswith('"Print '):
            return '#Execute,"' + " ".join(f"{value:.3f}" for value in self.server.joints_and_pose()) + '"'
        if command == "$Execute":
            return "#Execute,0"  # Motor On/Off, Reset: done at once
        return "!Error,99"


def columns(values):
    return " ".join(f"{value:7.2f}" for value in np.asarray(values))


parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                 usage="%(prog)s [-h] [HOST PORT [PASSWORD]]",
                                 epilog="A PASSWORD that begins with '-' goes after '--': HOST PORT -- -PASSWORD.")
parser.add_argument("host", nargs="?", metavar="HOST", help="the controller's address")
parser.add_argument("port", nargs="?", metavar="PORT", type=int, help="its remote Ethernet command port")
parser.add_argument("password", nargs="?", metavar="PASSWORD", default="", help="its password (default: none)")
arguments = parser.parse_args()
if arguments.host is not None and arguments.port is None:
    parser.error("HOST needs a PORT")
if arguments.port is not None and not 0 < arguments.port < 65536:
    parser.error(f"PORT must be from 1 to 65535, not {arguments.port}")

stand_in = None
if arguments.host is not None:
    host, port, password = arguments.host, arguments.port, arguments.password
else:
    stand_in = StandIn()
    threading.Thread(target=stand_in.serve_forever, daemon=True).start()
    host, port, password = "127.0.0.1", stand_in.server_address[1], ""
    print(f"no controller address given: using a local stand-in controller on {host}:{port}")

wire = Epsonwire()
wire.connect(host, port, password)
try:
    state = wire.get_state()
    print(f"get_state: joints [deg] {columns(state['joint_positions'])}")
    print(f"           tool [mm, deg] {columns(state['tcp_pose'])}")

    link = Epsonlink(wire)  # shares the connection with `wire`; never sends motion itself
    shared = SharedRobostate(6)
    loop = Loopkeeper(50.0)
    loop.set_communication_interface(link)  # no controller: Epsonlink supports no command type
    loop.set_shared_state(shared)
    started = time.time()
    loop.start_loop()
    try:
        for _ in range(5):
            time.sleep(0.2)
            published = shared.get()  # timestamps are wall-clock seconds since the epoch
            print(f"t = {published.timestamp - started:5.3f} s   joints [deg] {columns(published.joint_positions)}")
    finally:
        loop.stop_loop()
    print(f"loop stopped (last error: {loop.last_error or 'none'})")
finally:
    wire.disconnect()

# Once disconnected, the interface keeps handing out the last state it read, so a loop never stalls.
# (Called from Python, read() keeps the interpreter lock while it waits for a reply, which the
# stand-in's threads would need: connected, leave the reading to the loop, as above.)
print(f"after disconnect, read() repeats the last state:  joints [deg] {columns(link.read().joint_positions)}")
if stand_in is not None:
    stand_in.shutdown()
    stand_in.server_close()
