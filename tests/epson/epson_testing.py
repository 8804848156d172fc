"""Helpers shared by the Epson tests."""

import threading

PASSWORD = "s3cret-pw"
HANG_GUARD = 30.0


def after_connect(fake):
    """The request lines that followed the log-in and "Motor On"."""
    return fake.requests[2:]


class Background:
    """Runs `call` on its own thread and keeps its result or exception."""

    def __init__(self, call, *args):
        self.result = None
        self.error = None
        self._thread = threading.Thread(target=self._run, args=(call, args), daemon=True)
        self._thread.start()

    def _run(self, call, args):
        try:
            self.result = call(*args)
        except BaseException as error:  # handed back to the test thread
            self.error = error

    def join(self):
        self._thread.join(HANG_GUARD)
        assert not self._thread.is_alive(), "call did not return"
        return self
