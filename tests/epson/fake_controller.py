"""A stand-in Epson robot controller on 127.0.0.1 for tests and benchmarks.

It answers the remote command protocol (one CR LF terminated reply per request; "#" success,
"!" failure), records every request line byte for byte, and can be told how to answer a request:
see the action classes below and FakeController.script(). It stops by itself after `lifetime`
seconds, which closes every connection, so no client call can wait on it for longer.

FakeController serves from threads of the calling process; ControllerProcess runs the same
controller in a child process, for a caller that holds the interpreter lock while it waits for a
reply (Epsonlink.read() called from Python) and for benchmarks.
"""

import itertools
import multiprocessing
import socket
import struct
import threading

STATE_STATEMENT = (
    "Print Agl(1),Agl(2),Agl(3),Agl(4),Agl(5),Agl(6),"
    "CX(Here),CY(Here),CZ(Here),CU(Here),CV(Here),CW(Here)"
)
STATE_REQUEST = b'$Execute,"' + STATE_STATEMENT.encode() + b'"\r\n'
DEFAULT_STATE = (10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 400.0, 0.0, 500.0, 180.0, 0.0, 90.0)
_POLL = 0.02


def request(text):
    """The bytes of a request line as the client sends it."""
    return text.encode() + b"\r\n"


def state_reply(values):
    """The controller's answer to the state query reporting `values`."""
    return b'#Execute,"' + " ".join(repr(value) for value in values).encode() + b'"\r\n'


def numbered_reply(number):
    """What a controller made with `numbered` answers to its `number`-th state query."""
    return state_reply([float(number)] + list(DEFAULT_STATE[1:]))


class Reply:
    """Sends `data` at once, whatever it holds (several lines, garbage, a long line)."""

    def __init__(self, data):
        self.data = data

    def __call__(self, fake, conn, line):
        fake.send(conn, self.data)


class Pieces:
    """Sends the default reply (or `data`) `size` bytes at a time, each in its own segment."""

    def __init__(self, size=1, data=None):
        self.size = size
        self.data = data

    def __call__(self, fake, conn, line):
        data = fake.reply_or_default(self.data, line)
        for start in range(0, len(data), self.size):
            if not fake.send(conn, data[start : start + self.size]) or fake.wait_stopped(0.002):
                return


class Hold:
    """Keeps the reply back until release(), as the controller does while a motion runs."""

    def __init__(self, data=None):
        self.data = data
        self._started = threading.Event()
        self._released = threading.Event()

    def release(self):
        self._released.set()

    def wait_started(self, timeout=10.0):
        """Waits until the held request has arrived."""
        assert self._started.wait(timeout), "the held request never arrived"

    def __call__(self, fake, conn, line):
        self._started.set()
        while not self._released.wait(_POLL):
            if fake.stopped:
                return
        fake.send(conn, fake.reply_or_default(self.data, line))


class Timed:
    """Sends each (delay, data) step `delay` seconds after the step before; None as `data` stands for
    the default reply. A controller that prints a stray line, then answers when a motion ends."""

    def __init__(self, *steps):
        self.steps = steps

    def __call__(self, fake, conn, line):
        for delay, data in self.steps:
            if fake.wait_stopped(delay) or not fake.send(conn, fake.reply_or_default(data, line)):
                return


class Silence:
    """Answers nothing; the connection stays open."""

    def __call__(self, fake, conn, line):
        pass


class Close:
    """Sends `partial` (nothing by default), then closes the connection; with `reset`, abortively
    (a TCP reset instead of an orderly end), as a controller that fails or is cut off does."""

    def __init__(self, partial=b"", reset=False):
        self.partial = partial
        self.reset = reset

    def __call__(self, fake, conn, line):
        fake.send(conn, self.partial)
        if self.reset:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raise ConnectionAbortedError


class Endless:
    """Sends bytes without ever ending the line, until the client goes away."""

    def __call__(self, fake, conn, line):
        chunk = b"x" * 4096
        while fake.send(conn, chunk):
            pass


class FakeController:
    """With `numbered`, the state query's J1 is the number of state queries so far (1 for the first),
    so a reply can be matched with the request it answers."""

    def __init__(self, password="", state=DEFAULT_STATE, lifetime=30.0, numbered=False):
        self.password = password
        self.state = list(state)
        self.numbered = numbered
        self._state_queries = 0
        self._requests = []
        self._scripts = []
        self._changed = threading.Condition()
        self._stop = threading.Event()
        self._connections = 0
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(_POLL)
        self.port = self._listener.getsockname()[1]
        self._threads = [threading.Thread(target=self._accept_loop, daemon=True)]
        self._timer = threading.Timer(lifetime, self._stop.set)
        self._timer.daemon = True
        self._timer.start()
        self._threads[0].start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stop.set()
        self._timer.cancel()
        for thread in list(self._threads):
            thread.join(timeout=5.0)

    @property
    def stopped(self):
        return self._stop.is_set()

    def wait_stopped(self, seconds):
        return self._stop.wait(seconds)

    def set_state(self, values):
        """The twelve values the state query reports from now on."""
        self.state = list(values)

    def hold(self, prefix):
        """Holds back the reply to the next request that begins with `prefix`; returns the hold."""
        held = Hold()
        self.script(prefix, held)
        return held

    def script(self, prefix, *actions):
        """Answers the next requests that begin with `prefix` (str) by `actions`, one each, in order."""
        with self._changed:
            self._scripts.extend((prefix.encode(), action) for action in actions)

    @property
    def requests(self):
        """Every request line received so far, CR LF included, in arrival order."""
        with self._changed:
            return list(self._requests)

    @property
    def connections(self):
        with self._changed:
            return self._connections

    def wait_for_requests(self, count, timeout=10.0):
        """Waits until `count` request lines have arrived; returns them all."""
        with self._changed:
            self._changed.wait_for(lambda: len(self._requests) >= count or self.stopped, timeout)
            assert len(self._requests) >= count, f"only {self._requests!r} arrived"
            return list(self._requests)

    def default_reply(self, line):
        text = line[:-2]
        if text.startswith(b"$Login,"):
            if text[len(b"$Login,") :] == self.password.encode():
                return b"#Login,0\r\n"
            return b"!Login,11\r\n"
        if text == b"$Logout":
            return b"#Logout,0\r\n"
        if line == STATE_REQUEST:
            if self.numbered:
                return state_reply([float(self._state_queries)] + self.state[1:])
            return state_reply(self.state)
        if text.startswith(b"$Execute,"):
            return b"#Execute,0\r\n"
        return b"!Error,99\r\n"

    def reply_or_default(self, data, line):
        return data if data is not None else self.default_reply(line)

    def send(self, conn, data):
        """Sends all of `data`; False once the client has gone or the controller stopped."""
        view = memoryview(data)
        while view:
            if self.stopped:
                return False
            try:
                view = view[conn.send(view) :]
            except socket.timeout:
                continue
            except OSError:
                return False
        return True

    def _accept_loop(self):
        with self._listener:
            while not self.stopped:
                try:
                    conn, _ = self._listener.accept()
                except socket.timeout:
                    continue
                with self._changed:
                    self._connections += 1
                thread = threading.Thread(target=self._serve, args=(conn,), daemon=True)
                self._threads.append(thread)
                thread.start()

    def _serve(self, conn):
        conn.settimeout(_POLL)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pending = b""
        with conn:
            try:
                while not self.stopped:
                    try:
                        data = conn.recv(65536)
                    except socket.timeout:
                        continue
                    if not data:
                        return
                    pending += data
                    while b"\r\n" in pending:
                        end = pending.index(b"\r\n") + 2
                        line, pending = pending[:end], pending[end:]
                        self._answer(conn, line)
            except OSError:  # the client went away, or a Close action ended the connection
                return

    def _answer(self, conn, line):
        with self._changed:
            self._requests.append(line)
            if line == STATE_REQUEST:
                self._state_queries += 1
            self._changed.notify_all()
            action = None
            for index, (prefix, scripted) in enumerate(self._scripts):
                if line.startswith(prefix):
                    action = scripted
                    del self._scripts[index]
                    break
        if action is None:
            self.send(conn, self.default_reply(line))
        else:
            action(self, conn, line)


class ControllerProcess:
    """A FakeController in a child process, with the same interface."""

    def __init__(self, password="", state=DEFAULT_STATE, lifetime=30.0, numbered=False):
        context = multiprocessing.get_context("spawn")
        self.password = password
        self._pipe, child = context.Pipe()
        self._process = context.Process(
            target=_serve_in_child, args=(child, password, state, lifetime, numbered), daemon=True
        )
        self._process.start()
        self.port = self._call("port")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _call(self, name, *args):
        self._pipe.send((name, args))
        if not self._pipe.poll(30.0):
            raise TimeoutError(f"fake controller did not answer {name}")
        outcome, value = self._pipe.recv()
        if outcome == "error":
            raise value
        return value

    def stop(self):
        try:
            self._call("stop")
        except (EOFError, OSError):
            pass  # it stopped by itself
        self._process.join(timeout=10.0)

    def set_state(self, values):
        self._call("set_state", list(values))

    def script(self, prefix, *actions):
        self._call("script", prefix, *actions)

    def hold(self, prefix):
        return _RemoteHold(self, self._call("hold", prefix))

    def release(self, key):
        self._call("release", key)

    def wait_started(self, key):
        self._call("wait_started", key)

    @property
    def requests(self):
        return self._call("requests")

    @property
    def connections(self):
        return self._call("connections")

    def wait_for_requests(self, count, timeout=10.0):
        return self._call("wait_for_requests", count, timeout)


class _RemoteHold:
    def __init__(self, controller, key):
        self._controller = controller
        self._key = key

    def release(self):
        self._controller.release(self._key)

    def wait_started(self):
        self._controller.wait_started(self._key)


def _serve_in_child(pipe, password, state, lifetime, numbered):
    fake = FakeController(password=password, state=state, lifetime=lifetime, numbered=numbered)
    holds = {}
    keys = itertools.count()

    def hold(prefix):
        key = next(keys)
        holds[key] = fake.hold(prefix)
        return key

    commands = {
        "port": lambda: fake.port,
        "set_state": fake.set_state,
        "script": fake.script,
        "hold": hold,
        "release": lambda key: holds[key].release(),
        "wait_started": lambda key: holds[key].wait_started(),
        "requests": lambda: fake.requests,
        "connections": lambda: fake.connections,
        "wait_for_requests": fake.wait_for_requests,
        "stop": fake.stop,
    }
    with pipe:
        while not fake.stopped or pipe.poll(0):
            if not pipe.poll(_POLL):
                continue
            name, args = pipe.recv()
            try:
                pipe.send(("value", commands[name](*args)))
            except Exception as error:  # handed back to the parent
                pipe.send(("error", error))
            if name == "stop":
                return
