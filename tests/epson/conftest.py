import sys
from pathlib import Path

import pytest

# Plain helper modules (the fake controller is also used by bench/epson_roundtrip.py).
sys.path.insert(0, str(Path(__file__).resolve().parent))

from epson_testing import PASSWORD  # noqa: E402
from fake_controller import ControllerProcess, FakeController  # noqa: E402

from vorenta.calvix.hardware_interfaces.epson._epsonwire import Epsonwire  # noqa: E402


@pytest.fixture
def fake():
    with FakeController(password=PASSWORD) as controller:
        yield controller


@pytest.fixture
def numbered():
    """A controller whose J1 counts the state queries, so a reply shows which query it answers."""
    with FakeController(password=PASSWORD, numbered=True) as controller:
        yield controller


@pytest.fixture
def fake_in_child():
    """For callers that keep the interpreter lock while they wait for a reply (Epsonlink.read from Python)."""
    with ControllerProcess(password=PASSWORD) as controller:
        yield controller


@pytest.fixture
def wire():
    return Epsonwire()


@pytest.fixture
def connected(fake, wire):
    """A client logged in with the motors on; after_connect() lists what it sent afterwards."""
    wire.connect("127.0.0.1", fake.port, PASSWORD)
    return wire
