"""The Python object's life: a subclass that never constructed its manager, and reference cycles through
a loop's forward-kinematics callable, which the garbage collector must be able to break."""

import textwrap

import pytest
from child_interpreter import SANITIZED

UNCONSTRUCTED = textwrap.dedent(
    """
    import gc
    import sys

    from vorenta.calvix.loopkeeper import Loopkeeper

    how = sys.argv[1]

    class Unconstructed(Loopkeeper):
        def __init__(self, hz):
            if how == "raises":
                raise ValueError("before super().__init__()")
            if how == "cycle":
                self.me = self  # outlives the TypeError; the collector meets an object with no manager

    errors = set()
    for _ in range(20):
        junk = [bytes([0xA5]) * size for size in range(200, 2000, 8)]
        del junk  # the memory pybind11 would hand an unconstructed object now holds garbage
        try:
            Unconstructed(500.0)
        except (TypeError, ValueError) as error:
            errors.add(f"{type(error).__name__}: {error}")
        gc.collect()
    print(*errors)
    """
)


NOT_CONSTRUCTED = (
    "TypeError: vorenta.calvix.loopkeeper.Loopkeeper.__init__() must be called when overriding __init__"
)


@pytest.mark.parametrize(
    "how, error",
    [
        ("forgets", NOT_CONSTRUCTED),
        ("cycle", NOT_CONSTRUCTED),
        ("raises", "ValueError: before super().__init__()"),
    ],
)
def test_subclass_that_never_constructed_its_manager_gets_only_its_error(run_in_child, how, error):
    # Its __del__ (and the collector) find no manager and do nothing.
    done = run_in_child(UNCONSTRUCTED, how, memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stderr, done.stdout) == (0, "", error + "\n")


# Owners whose loop's callable is their own bound method: owner -> loop -> callable -> owner.
OWNERS = textwrap.dedent(
    """
    import gc
    import os
    import sys
    import threading
    import time

    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    class SubclassedLoop(Loopkeeper):
        pass

    def native_threads():
        return len(os.listdir("/proc/self/task"))

    def eventually(condition):
        deadline = time.monotonic() + 20.0
        while not condition() and time.monotonic() < deadline:
            time.sleep(0.001)
        return condition()

    collect_in_callable = threading.Event()
    pause_in_callable = threading.Event()

    class ToolPose:
        __slots__ = ()

        def tool_pose(self, q):
            if collect_in_callable.is_set():
                del self  # from here on only the loop holds this owner: its cycle is unreachable
                gc.collect()
            elif pause_in_callable.is_set():
                del self
                time.sleep(0.001)  # a collection on another thread meets this call under way
            return np.zeros(6)

    def configure(loop, link, forward_kinematics, start):
        loop.set_communication_interface(link)
        loop.set_shared_state(SharedRobostate(1))
        loop.set_forward_kinematics(forward_kinematics)
        if start:
            loop.start_loop()
        return loop

    class Owner(ToolPose):
        # The collector can break this cycle at the owner's attributes.
        def __init__(self, loop_class, start):
            self.link = ProbeLink([0.0])
            self.loop = configure(loop_class(500.0), self.link, self.tool_pose, start)

    class TupleOwner(ToolPose, tuple):
        # Nothing in it that the collector clears: only the loop letting its callable go breaks the cycle.
        __slots__ = ()

        def __new__(cls, loop_class, start):
            owner = super().__new__(cls, (loop_class(500.0), ProbeLink([0.0])))
            configure(owner[0], owner[1], owner.tool_pose, start)
            return owner

        link = property(lambda self: self[1])

    def make_owners(loop_class, start):
        owners = [kind(loop_class, start) for kind in (Owner, TupleOwner) for _ in range(4)]
        links = [owner.link for owner in owners]
        if start:
            eventually(lambda: all(link.reads >= 3 for link in links))
        return links

    def left_over():
        return [o for o in gc.get_objects() if isinstance(o, (Owner, TupleOwner, Loopkeeper))]

    def report(links, threads):
        threads_back = eventually(lambda: native_threads() == threads)
        # Freed, not merely found unreachable: gone from the collector's lists. (Polling these lists
        # would hold every object alive while a loop thread collects.)
        gone = not left_over()
        reads = [link.reads for link in links]
        time.sleep(0.05)
        print(threads_back, gone, [link.reads for link in links] == reads, sum(link.shutdowns for link in links))
    """
)

CYCLES_DROPPED = OWNERS + textwrap.dedent(
    """
    loop_class = SubclassedLoop if sys.argv[1] == "subclass" else Loopkeeper
    for _ in range(5):
        threads = native_threads()
        links = make_owners(loop_class, sys.argv[2] == "running")
        gc.collect()
        report(links, threads)
    """
)


@pytest.mark.parametrize(
    "loop_class, state, shutdowns",
    [
        ("Loopkeeper", "running", 0),
        ("Loopkeeper", "never-started", 0),
        # The collector runs a subclass's __del__ first, which stops the loop as stop_loop() does.
        ("subclass", "running", 8),
        ("subclass", "never-started", 0),
    ],
)
def test_unreachable_cycle_through_the_callable_is_collected(run_in_child, loop_class, state, shutdowns):
    # The owners go, their loops stop and their threads end, and the callables are let go.
    done = run_in_child(CYCLES_DROPPED, loop_class, state, memory_limit=2 << 30, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f"True True True {shutdowns}\n" * 5


COLLECTED_ON_A_LOOP_THREAD = OWNERS + textwrap.dedent(
    """
    gc.disable()  # only the loop threads collect
    where = sys.argv[1]
    for _ in range(5):
        collect_in_callable.clear()
        pause_in_callable.clear()
        threads = native_threads()
        links = make_owners(Loopkeeper, True) + make_owners(Loopkeeper, False)
        if where == "own loop":
            collect_in_callable.set()  # each running owner collects in its callable; the idle ones go too
        else:
            collector_collects = threading.Event()
            collector = Loopkeeper(500.0)
            collector.set_communication_interface(ProbeLink([0.0]))
            collector.set_shared_state(SharedRobostate(1))
            collector.set_forward_kinematics(lambda q: (collector_collects.is_set() and gc.collect()) or np.zeros(6))
            collector.start_loop()
            pause_in_callable.set()
            collector_collects.set()
            eventually(lambda: native_threads() == threads + 1)  # only the collector's thread is left
            collector.stop_loop()
            del collector
        report(links, threads)
    """
)


@pytest.mark.parametrize("where", ["another loop", "own loop"])
def test_collection_started_inside_a_callable(run_in_child, where):
    # On a loop thread the collector only asks the loops to stop and never waits; a callable that is
    # running, here the one that started the collection, is let go when its call returns.
    done = run_in_child(COLLECTED_ON_A_LOOP_THREAD, where, memory_limit=2 << 30, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "True True True 0\n" * 5


# Collections that run while the collecting thread holds a lock the loops' callables need: the
# collection must ask the loops to end and never wait for their threads.
LOCKED = textwrap.dedent(
    """
    import gc
    import os
    import sys
    import threading
    import time
    import weakref

    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeCtrl, ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    lock = threading.Lock()

    def locked_pose(q):
        with lock:
            return np.zeros(6)

    def configure(loop, forward_kinematics):
        link = ProbeLink([0.0])
        loop.set_communication_interface(link)
        loop.set_controller(ProbeCtrl())
        loop.set_shared_state(SharedRobostate(1))
        loop.set_forward_kinematics(forward_kinematics)
        loop.start_loop()
        return link

    class Owner:
        # owner -> loop -> bound method -> owner: the collector clears the loop.
        def __init__(self):
            self.loop = Loopkeeper(1000.0)
            self.link = configure(self.loop, self.tool_pose)

        def tool_pose(self, q):
            return locked_pose(q)

    class FinalizedOwner:
        # Its finalizer drops the loop's last reference: the loop is deallocated inside the collection.
        def __init__(self):
            self.me = self
            self.loop = Loopkeeper(1000.0)
            self.link = configure(self.loop, locked_pose)

        def __del__(self):
            self.loop = None

    class LoopOwner(Loopkeeper):
        # The collector runs its __del__ (a stop with interface shutdown), then clears it.
        def __init__(self):
            super().__init__(1000.0)
            self.link = configure(self, self.tool_pose)

        def tool_pose(self, q):
            return locked_pose(q)

    class StoppingOwner(Owner):
        # The usual clean-up, which the collector runs inside the collection.
        def __del__(self):
            self.loop.stop_loop()

    class EmptyingOwner(Owner):
        # The collection's end goes unheard, yet it is a collection until it ends.
        def __del__(self):
            gc.callbacks.clear()
            self.loop.stop_loop()

    watchers = set()

    class WatchedOwner:
        # A finalizer beside the owner stops its loop; the collector calls it inside the collection.
        def __init__(self):
            self.me = self
            self.loop = Loopkeeper(1000.0)
            self.link = configure(self.loop, locked_pose)
            if sys.argv[1] == "weakref.finalize":
                weakref.finalize(self, self.loop.stop_loop)
            else:
                def stop(watcher, loop=self.loop):
                    loop.stop_loop()
                    watchers.discard(watcher)

                watchers.add(weakref.ref(self, stop))

    owner_class = {
        "cleared": Owner,
        "finalized": FinalizedOwner,
        "subclass": LoopOwner,
        "stop_loop in __del__": StoppingOwner,
        "stop_loop in __del__, gc.callbacks rebound": StoppingOwner,
        "stop_loop after emptying gc.callbacks": EmptyingOwner,
        "stop_loop in __del__, collections unheard before": StoppingOwner,
        "weakref.finalize": WatchedOwner,
        "weakref callback": WatchedOwner,
    }[sys.argv[1]]
    if sys.argv[1].endswith("rebound"):
        gc.callbacks = []  # the collector keeps the list it had
    hooks = list(gc.callbacks)
    sys.setswitchinterval(1.0)  # a thread waiting for the interpreter lock gets it only when this one waits
    threads = len(os.listdir("/proc/self/task"))
    links, writes, collected = [], [], 0
    for _ in range(20):
        if sys.argv[1].endswith("unheard before"):
            gc.callbacks.clear()
            gc.collect()
            gc.callbacks[:] = hooks
        owner = owner_class()
        links.append(owner.link)
        while owner.link.writes < 3:
            time.sleep(0.001)
        alive = weakref.ref(owner)
        del owner
        with lock:
            spin_until = time.perf_counter() + 0.005
            while time.perf_counter() < spin_until:
                pass  # meanwhile the loop thread's next tick waits for the interpreter lock to call back
            gc.collect()
            collected += alive() is None
            writes.append(links[-1].writes)
        gc.callbacks[:] = hooks
    deadline = time.monotonic() + 20.0
    while len(os.listdir("/proc/self/task")) != threads and time.monotonic() < deadline:
        time.sleep(0.001)
    gc.collect()
    left = [o for o in gc.get_objects() if isinstance(o, (Owner, FinalizedOwner, WatchedOwner, Loopkeeper))]
    print(collected, len(os.listdir("/proc/self/task")) == threads, not left,
          [link.writes for link in links] == writes, sum(link.shutdowns for link in links))
    """
)


@pytest.mark.parametrize(
    "owner, shutdowns",
    [
        ("cleared", 0),
        ("finalized", 0),
        ("subclass", 20),
        ("stop_loop in __del__", 20),
        ("stop_loop in __del__, gc.callbacks rebound", 20),
        ("stop_loop after emptying gc.callbacks", 20),
        ("stop_loop in __del__, collections unheard before", 20),
        ("weakref.finalize", 20),
        ("weakref callback", 20),
    ],
)
def test_collection_holding_the_callables_lock_never_waits_for_the_loop(run_in_child, owner, shutdowns):
    # Every owner goes in the collection, and every loop thread ends once the lock is free, writing
    # nothing after the collection. A stop inside the collection (a subclass's __del__, or stop_loop()
    # in any finalizer) leaves the interface's shutdown to the loop thread.
    done = run_in_child(LOCKED, owner, memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f"20 True True True {shutdowns}\n"


# Owners of a running loop whose callable is their own bound method; `pose` is the script's own.
CYCLIC_OWNERS = textwrap.dedent(
    """
    import gc
    import os
    import sys
    import time

    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    class Owner:
        def __init__(self):
            self.loop = Loopkeeper(1000.0)
            self.loop.set_communication_interface(ProbeLink([0.0]))
            self.loop.set_shared_state(SharedRobostate(1))
            self.loop.set_forward_kinematics(self.tool_pose)
            self.loop.start_loop()

        def tool_pose(self, q):
            return pose(q)

    def native_threads():
        return len(os.listdir("/proc/self/task"))

    def settle(threads):
        deadline = time.monotonic() + 30.0
        while native_threads() != threads and time.monotonic() < deadline:
            gc.collect()
            time.sleep(0.01)
        gc.collect()
    """
)

LOGGING = CYCLIC_OWNERS + textwrap.dedent(
    """
    import io
    import logging

    log = logging.getLogger("loops")
    log.addHandler(logging.StreamHandler(io.StringIO()))
    log.setLevel(logging.INFO)
    gc.set_threshold(50)  # collections start often, inside the handler's lock among other places

    def pose(q):
        log.info("pose of %s", list(q))
        return np.zeros(6)

    threads = native_threads()
    end = time.monotonic() + float(sys.argv[1])
    while time.monotonic() < end:
        Owner()
        for i in range(50):
            log.info("main %d %s", i, [i] * 8)
    settle(threads)
    print(native_threads() == threads)
    """
)


def test_collection_inside_a_logging_handler_never_waits_for_the_loop(run_in_child):
    # The callables log through the same handler as the main thread, whose collections start while
    # it holds the handler's lock.
    done = run_in_child(LOGGING, 5.0, memory_limit=8 << 30, timeout=60)
    assert (done.returncode, done.stderr, done.stdout) == (0, "", "True\n")


MANY_CYCLES = CYCLIC_OWNERS + textwrap.dedent(
    """
    import resource

    def pose(q):
        return np.zeros(6)

    def resident_bytes():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * resource.getpagesize()

    def cycles(count):
        for _ in range(count):
            Owner()  # unreachable at once; automatic collections find it

    threads = native_threads()
    cycles(100)  # allocators and caches reach their working size
    settle(threads)
    before = resident_bytes()
    cycles(int(sys.argv[1]))
    settle(threads)
    grown = resident_bytes() - before
    bound = int(sys.argv[2])
    print(native_threads() == threads, not bound or grown < bound or grown)
    """
)


def test_many_collected_loops_leave_no_thread_or_memory_behind(run_in_child):
    # ASan holds freed memory back in its quarantine, so only the thread count tells there.
    growth_bound = 0 if SANITIZED else 16 << 20
    done = run_in_child(MANY_CYCLES, 1000, growth_bound, memory_limit=8 << 30, timeout=120)
    assert (done.returncode, done.stderr, done.stdout) == (0, "", "True True\n")


# A finalizer empties gc.callbacks, so the collection's end goes unheard; then a running loop is
# stopped or dropped outside any collection.
AFTER_AN_UNHEARD_END = textwrap.dedent(
    """
    import gc
    import os
    import sys
    import time

    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeCtrl, ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    class EmptiesCallbacks:
        def __init__(self):
            self.me = self

        def __del__(self):
            gc.callbacks.clear()

    EmptiesCallbacks()
    gc.collect()

    def slow_pose(q):
        time.sleep(0.01)  # most of each tick: a call that does not wait finds the thread in here
        return np.zeros(6)

    threads = len(os.listdir("/proc/self/task"))
    link = ProbeLink([0.0])
    loop = Loopkeeper(1000.0)
    loop.set_communication_interface(link)
    loop.set_controller(ProbeCtrl())
    loop.set_shared_state(SharedRobostate(1))
    loop.set_forward_kinematics(slow_pose)
    loop.start_loop()
    while link.writes < 3:
        time.sleep(0.001)
    if sys.argv[1] == "del":
        del loop
    else:
        loop.stop_loop()
    # Read at once: only a call that waited has seen the thread end and the interface shut down.
    print(len(os.listdir("/proc/self/task")) == threads, link.shutdowns)
    """
)


@pytest.mark.parametrize("how, shutdowns", [("del", 0), ("stop_loop", 1)])
def test_a_collection_whose_end_goes_unheard_ends_all_the_same(run_in_child, how, shutdowns):
    # Outside the collection, the drop and the stop wait for the loop thread as usual.
    done = run_in_child(AFTER_AN_UNHEARD_END, how, memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stderr, done.stdout) == (0, "", f"True {shutdowns}\n")


# stop_loop() inside a collection leaves the shutdown to the loop thread; a later stop outside it
# joins and must not shut the interface down a second time.
STOPPED_INSIDE_THEN_OUTSIDE = textwrap.dedent(
    """
    import gc
    import sys
    import time

    from vorenta.calvix._loop_test_doubles import ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper

    stops_inside, later = int(sys.argv[1]), sys.argv[2]
    link = ProbeLink([0.0])
    loop = Loopkeeper(1000.0)
    loop.set_communication_interface(link)

    def run():
        loop.start_loop()
        start = link.reads
        while link.reads < start + 3:
            time.sleep(0.001)

    class Stops:
        def __init__(self):
            self.me = self

        def __del__(self):
            for _ in range(stops_inside):
                loop.stop_loop()

    run()
    Stops()
    gc.collect()
    if later == "after the thread ended":
        while link.shutdowns == 0:
            time.sleep(0.001)
    loop.stop_loop()
    shutdowns = [link.shutdowns]
    run()  # a new run shuts down as usual
    loop.stop_loop()
    print(shutdowns + [link.shutdowns], loop.is_running)
    """
)


@pytest.mark.parametrize(
    "stops_inside, later", [(1, "at once"), (2, "at once"), (1, "after the thread ended"), (2, "after the thread ended")]
)
def test_a_stop_after_a_stop_inside_a_collection_shuts_nothing_down_again(run_in_child, stops_inside, later):
    done = run_in_child(STOPPED_INSIDE_THEN_OUTSIDE, stops_inside, later, memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stderr, done.stdout) == (0, "", "[1, 2] False\n")
