"""State-query round trips per second against the fake Epson controller on loopback:
Epsonwire.get_state() side by side with a raw Python socket doing the same request and reply.

Run after installing:  python3 bench/epson_roundtrip.py [rounds]
"""

import argparse
import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "epson"))

from fake_controller import STATE_REQUEST, ControllerProcess, request  # noqa: E402

from vorenta.calvix.hardware_interfaces.epson._epsonwire import Epsonwire  # noqa: E402

REPEATS = 3


def raw_socket_queries(port, rounds):
    """Logs in like the client does, then runs `rounds` state queries; returns seconds per query."""
    with socket.create_connection(("127.0.0.1", port)) as conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pending = b""

        def exchange(line):
            nonlocal pending
            conn.sendall(line)
            while b"\r\n" not in pending:
                pending += conn.recv(65536)
            reply, pending = pending.split(b"\r\n", 1)
            return reply

        exchange(request("$Login,"))
        start = time.perf_counter()
        for _ in range(rounds):
            reply = exchange(STATE_REQUEST)
            values = [float(v) for v in reply.split(b'"')[1].replace(b",", b" ").split()]
            assert len(values) == 12
        return (time.perf_counter() - start) / rounds


def epsonwire_queries(port, rounds):
    wire = Epsonwire()
    wire.connect("127.0.0.1", port)
    start = time.perf_counter()
    for _ in range(rounds):
        wire.get_state()
    elapsed = (time.perf_counter() - start) / rounds
    wire.disconnect()
    return elapsed


def best_of(measure, port, rounds):
    measure(port, rounds // 10)  # warm-up
    return min(measure(port, rounds) for _ in range(REPEATS))


def main():
    parser = argparse.ArgumentParser(description="State-query round trips of Epsonwire against a raw Python "
                                                 "socket, both talking to a fake controller on 127.0.0.1.")
    parser.add_argument("rounds", nargs="?", type=int, default=5000, help="round trips per run (default 5000)")
    rounds = parser.parse_args().rounds
    with ControllerProcess(lifetime=600.0) as fake:
        raw = best_of(raw_socket_queries, fake.port, rounds)
        wire = best_of(epsonwire_queries, fake.port, rounds)
    print(f"state query, {rounds} round trips, best of {REPEATS}, fake controller in a child process")
    print(f"{'client':<22}{'round trips/s':>15}{'latency (us)':>15}{'vs raw':>9}")
    for name, seconds in [("raw Python socket", raw), ("Epsonwire.get_state", wire)]:
        print(f"{name:<22}{1.0 / seconds:>15.0f}{seconds * 1e6:>15.1f}{seconds / raw:>8.2f}x")


if __name__ == "__main__":
    main()
