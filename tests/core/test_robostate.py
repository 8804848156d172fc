import threading

import numpy as np
import pytest

from vorenta.calvix.robostate import Robostate, SharedRobostate

VECTOR_FIELDS = [
    "joint_positions",
    "joint_velocities",
    "joint_torques",
    "tcp_pose",
    "tcp_speed",
    "tcp_force",
    "target_tcp_pose",
    "target_tcp_speed",
    "target_joint_positions",
    "target_joint_velocities",
    "target_joint_accelerations",
]
TOOL_FIELDS = {"tcp_pose", "tcp_speed", "tcp_force", "target_tcp_pose", "target_tcp_speed"}


def field_lengths(record):
    return {name: getattr(record, name).shape for name in VECTOR_FIELDS}


def test_default_record_is_empty():
    record = Robostate()
    assert field_lengths(record) == {name: (0,) for name in VECTOR_FIELDS}
    assert record.timestamp == 0.0


@pytest.mark.parametrize("ndof", [0, 1, 7])
def test_zeros_sizes_joint_and_tool_vectors(ndof):
    record = Robostate.zeros(ndof)
    for name in VECTOR_FIELDS:
        expected = 6 if name in TOOL_FIELDS else ndof
        np.testing.assert_array_equal(getattr(record, name), np.zeros(expected))
    assert record.timestamp == 0.0


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: Robostate.zeros(-1), MemoryError),
        (lambda: SharedRobostate(-1), MemoryError),
        (lambda: Robostate.zeros(2**62), MemoryError),
        (lambda: Robostate.zeros(2.5), TypeError),
        (lambda: Robostate.zeros(2**63), TypeError),
        (lambda: SharedRobostate(None), TypeError),
    ],
)
def test_zeros_refuses_bad_ndof(call, error):
    with pytest.raises(error):
        call()


def test_vector_view_is_read_only_float64():
    record = Robostate.zeros(3)
    view = record.joint_positions
    assert view.dtype == np.float64
    with pytest.raises(ValueError):
        view[0] = 1.0
    np.testing.assert_array_equal(record.joint_positions, np.zeros(3))


@pytest.mark.parametrize("make", [Robostate, lambda: Robostate.zeros(0)], ids=["default", "no-joints"])
def test_empty_vector_view_is_read_only_float64(make):
    view = make().joint_positions
    assert (view.shape, view.dtype, view.flags.writeable) == ((0,), np.float64, False)


@pytest.mark.parametrize(
    "value, expected",
    [
        ([1, 2, 3], [1.0, 2.0, 3.0]),
        (np.array([[1.0], [2.0], [3.0]]), [1.0, 2.0, 3.0]),
        (np.arange(4), [0.0, 1.0, 2.0, 3.0]),
        ([], []),
    ],
)
def test_vector_setter_converts(value, expected):
    record = Robostate.zeros(2)
    record.joint_velocities = value
    assert record.joint_velocities.dtype == np.float64
    np.testing.assert_array_equal(record.joint_velocities, expected)


@pytest.mark.parametrize("value", [np.zeros((1, 3)), 1.0, None, "abc", np.zeros((2, 2))])
def test_vector_setter_refuses_non_vectors(value):
    record = Robostate.zeros(2)
    with pytest.raises(TypeError):
        record.tcp_force = value
    np.testing.assert_array_equal(record.tcp_force, np.zeros(6))


def test_view_sees_same_length_assignment():
    record = Robostate.zeros(2)
    view = record.tcp_pose
    record.tcp_pose = [1, 2, 3, 4, 5, 6]
    np.testing.assert_array_equal(view, [1, 2, 3, 4, 5, 6])


def test_view_keeps_old_storage_after_length_change():
    record = Robostate.zeros(2)
    record.joint_positions = [1.0, 2.0]
    view = record.joint_positions
    record.joint_positions = np.arange(1000.0)
    # Churn the allocator so freed storage would be reused and overwritten.
    scratch = [np.full(2, 99.0) for _ in range(1000)]
    np.testing.assert_array_equal(view, [1.0, 2.0])
    np.testing.assert_array_equal(record.joint_positions, np.arange(1000.0))
    del scratch


def test_view_keeps_record_alive():
    view = Robostate.zeros(4).target_joint_positions
    np.testing.assert_array_equal(view, np.zeros(4))


def test_timestamp_accepts_int_and_float():
    record = Robostate()
    record.timestamp = 3
    assert record.timestamp == 3.0 and isinstance(record.timestamp, float)
    record.timestamp = 1.25
    assert record.timestamp == 1.25


def test_shared_state_starts_as_zeros():
    shared = SharedRobostate(6)
    got, zeros = shared.get(), Robostate.zeros(6)
    assert field_lengths(got) == field_lengths(zeros)
    for name in VECTOR_FIELDS:
        np.testing.assert_array_equal(getattr(got, name), getattr(zeros, name))
    assert got.timestamp == 0.0


def test_shared_state_round_trip_is_independent():
    shared = SharedRobostate(6)
    record = Robostate.zeros(2)
    record.joint_positions = [0.5, -0.5]
    record.tcp_pose = [1, 2, 3]
    record.timestamp = 12.5
    shared.set(record)

    record.joint_positions = [9.0, 9.0]
    copy = shared.get()
    copy.timestamp = 0.0
    again = shared.get()
    np.testing.assert_array_equal(again.joint_positions, [0.5, -0.5])
    np.testing.assert_array_equal(again.tcp_pose, [1, 2, 3])
    assert again.timestamp == 12.5
    assert field_lengths(again)["joint_velocities"] == (2,)


def test_shared_state_refuses_none():
    shared = SharedRobostate(3)
    with pytest.raises(TypeError):
        shared.set(None)
    assert shared.get().joint_positions.shape == (3,)


def test_concurrent_set_and_get_never_tear():
    shared = SharedRobostate(0)
    records = []
    for n in (2, 7):
        record = Robostate.zeros(n)
        for name in VECTOR_FIELDS:
            setattr(record, name, np.full(n, float(n)))
        record.timestamp = float(n)
        records.append(record)
    shared.set(records[0])
    stop = threading.Event()
    torn = []

    def writer(record):
        while not stop.is_set():
            shared.set(record)

    def reader():
        for _ in range(3000):
            got = shared.get()
            n = int(got.timestamp)
            for name in VECTOR_FIELDS:
                if not np.array_equal(getattr(got, name), np.full(n, float(n))):
                    torn.append(name)

    writers = [threading.Thread(target=writer, args=(r,)) for r in records]
    readers = [threading.Thread(target=reader) for _ in range(2)]
    for t in writers + readers:
        t.start()
    for t in readers:
        t.join()
    stop.set()
    for t in writers:
        t.join()
    assert torn == []


def test_set_is_not_torn_by_a_thread_resizing_the_callers_record():
    # set() runs without the interpreter lock; another Python thread may resize the record meanwhile.
    shared = SharedRobostate(0)
    record = Robostate()
    record.joint_positions = np.full(3, 3.0)
    stop = threading.Event()
    torn = []

    def resizer():
        while not stop.is_set():
            for n in (3, 100_000):
                record.joint_positions = np.full(n, float(n))

    def publisher():
        while not stop.is_set():
            shared.set(record)

    threads = [threading.Thread(target=resizer), threading.Thread(target=publisher)]
    for t in threads:
        t.start()
    try:
        for _ in range(3000):
            got = shared.get().joint_positions
            if got.size and not np.array_equal(got, np.full(got.size, float(got.size))):
                torn.append(got.size)
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert torn == []
