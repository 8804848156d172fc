import random
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

from vorenta.calvix._loop_test_doubles import ProbeLink
from vorenta.calvix.loopkeeper import Loopkeeper
from vorenta.calvix.robostate import SharedRobostate
from child_interpreter import interrupt_in_child, run_in_child


class SubclassedLoop(Loopkeeper):
    """Python runs __del__ (and so a full stop) for instances of Python subclasses."""


@pytest.mark.parametrize("loop_class, shutdowns", [(Loopkeeper, 0), (SubclassedLoop, 1)])
def test_deleting_a_running_loop_joins_its_thread(ticks_pass, loop_class, shutdowns):
    link = ProbeLink([0.0])
    loop = loop_class(500.0)
    loop.set_communication_interface(link)
    loop.set_shared_state(SharedRobostate(1))
    loop.set_forward_kinematics(lambda q: np.zeros(6))
    loop.start_loop()
    ticks_pass(link)
    del loop
    reads = link.reads
    time.sleep(0.05)
    assert link.reads == reads, "the loop thread outlived its manager"
    assert link.shutdowns == shutdowns  # destruction alone never shuts the interface down


@pytest.mark.parametrize("method", ["stop_loop", "__del__"])
def test_stop_from_inside_the_callable_does_not_join_itself(make_loop, eventually, method):
    link = ProbeLink([0.0])
    loop = make_loop()

    def stop_from_loop_thread(q):
        getattr(loop, method)()
        return np.zeros(6)

    loop.set_communication_interface(link)
    loop.set_shared_state(SharedRobostate(1))
    loop.set_forward_kinematics(stop_from_loop_thread)
    loop.start_loop()
    eventually(lambda: not loop.is_running, "the loop to end")
    assert link.reads == 1
    assert link.shutdowns == 0  # the loop thread only asks; the interface is shut down by the next stop
    loop.stop_loop()
    assert link.shutdowns == 1
    assert loop.last_error == ""


MUTUAL_STOP = textwrap.dedent(
    """
    import sys
    import threading
    import time

    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    method = sys.argv[1]
    for _ in range(10):
        loops = [Loopkeeper(500.0), Loopkeeper(500.0)]
        links = [ProbeLink([0.0]), ProbeLink([0.0])]
        # Both loop threads are inside a tick when each stops the other.
        both_in_tick = threading.Barrier(2, timeout=20.0)
        for loop, link, other in zip(loops, links, reversed(loops)):
            met = []

            def stop_other(q, other=other, met=met):
                if not met:
                    met.append(True)
                    both_in_tick.wait()
                getattr(other, method)()
                return np.zeros(6)

            loop.set_communication_interface(link)
            loop.set_shared_state(SharedRobostate(1))
            loop.set_forward_kinematics(stop_other)
        for loop in loops:
            loop.start_loop()
        deadline = time.monotonic() + 20.0
        while any(loop.is_running for loop in loops) and time.monotonic() < deadline:
            time.sleep(0.001)
        ended = (not any(loop.is_running for loop in loops), [link.shutdowns for link in links])
        for loop in loops:
            loop.stop_loop()
        stopped = [link.shutdowns for link in links]
        for loop in loops:
            loop.stop_loop()
        print(*ended, stopped, [link.shutdowns for link in links])
    """
)


@pytest.mark.parametrize("method", ["stop_loop", "__del__"])
def test_loops_stopping_each_other_from_their_callables(method):
    # A stop from any loop thread only asks; the next stop from outside joins and shuts down, once.
    done = run_in_child(MUTUAL_STOP, method, memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "True [0, 0] [1, 1] [1, 1]\n" * 10


MUTUAL_LAST_REFERENCE = textwrap.dedent(
    """
    import sys
    import threading
    import time
    import weakref

    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    class SubclassedLoop(Loopkeeper):
        pass

    loop_class = SubclassedLoop if sys.argv[1] == "subclass" else Loopkeeper
    for _ in range(10):
        links = [ProbeLink([0.0]), ProbeLink([0.0])]
        loops = [loop_class(500.0), loop_class(500.0)]
        # Each loop's callable holds the other loop, which is its last reference once main lets go.
        holders = [[loops[1]], [loops[0]]]
        main_let_go = threading.Event()
        both_in_tick = threading.Barrier(2, timeout=20.0)
        callables = []
        for loop, link, holder in zip(loops, links, holders):
            def drop_other(q, holder=holder, met=[]):
                if not met:
                    met.append(True)
                    main_let_go.wait(20.0)
                    both_in_tick.wait()
                    holder.clear()
                return np.zeros(6)

            callables.append(weakref.ref(drop_other))
            loop.set_communication_interface(link)
            loop.set_shared_state(SharedRobostate(1))
            loop.set_forward_kinematics(drop_other)
            loop.start_loop()
        del loops, loop, drop_other
        main_let_go.set()
        # A manager lets its callable go when it is destroyed.
        deadline = time.monotonic() + 20.0
        while any(alive() for alive in callables) and time.monotonic() < deadline:
            time.sleep(0.001)
        reads = [link.reads for link in links]
        time.sleep(0.05)
        print(not any(alive() for alive in callables), [link.reads for link in links] == reads,
              [link.shutdowns for link in links])
    """
)


@pytest.mark.parametrize("loop_class", ["Loopkeeper", "subclass"])
def test_loops_dropping_each_others_last_reference_from_their_callables(run_in_child, loop_class):
    # Each manager is destroyed on the other's loop thread, which leaves the destruction to the manager's
    # own thread instead of joining it: both loops end, are freed, and shut nothing down.
    done = run_in_child(MUTUAL_LAST_REFERENCE, loop_class, memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "True True [0, 0]\n" * 10


CROSS_START_WHILE_STOPPING = textwrap.dedent(
    """
    import threading
    import time

    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    REFUSAL = ("The control loop is being started or stopped by another thread; start_loop() on a loop thread "
               "does not wait for it.")
    refused = 0
    for _ in range(10):
        links = [ProbeLink([0.0]), ProbeLink([0.0])]
        loops = [Loopkeeper(500.0), Loopkeeper(500.0)]
        in_tick = threading.Barrier(3, timeout=20.0)
        stops_begun = threading.Event()
        outcomes = []
        for loop, link, other in zip(loops, links, reversed(loops)):
            def start_other(q, other=other, met=[]):
                if not met:
                    met.append(True)
                    # Held here until both outside stops are under way: each holds its loop's lifecycle
                    # while it waits for that loop's thread, which is this one or the other one.
                    in_tick.wait()
                    stops_begun.wait(20.0)
                    time.sleep(0.1)
                    try:
                        other.start_loop()
                        outcomes.append("returned")
                    except RuntimeError as error:
                        outcomes.append(str(error))
                return np.zeros(6)

            loop.set_communication_interface(link)
            loop.set_shared_state(SharedRobostate(1))
            loop.set_forward_kinematics(start_other)
            loop.start_loop()

        stoppers_started = threading.Barrier(3, timeout=20.0)

        def stop(loop):
            stoppers_started.wait()
            loop.stop_loop()

        stoppers = [threading.Thread(target=stop, args=(loop,)) for loop in loops]
        in_tick.wait()
        for stopper in stoppers:
            stopper.start()
        stoppers_started.wait()
        stops_begun.set()
        for stopper in stoppers:
            stopper.join()
        refused += outcomes.count(REFUSAL)
        # A start that came after the other loop's stop had finished, if any, ran that loop again.
        for loop in loops:
            loop.stop_loop()
        print(len(outcomes) == 2 and set(outcomes) <= {"returned", REFUSAL},
              [loop.is_running for loop in loops], [link.shutdowns >= 1 for link in links])
    print(refused > 0)
    """
)


def test_loops_starting_each_other_while_outside_threads_stop_them(run_in_child):
    # Neither loop thread waits for the lifecycle an outside stop holds while it joins: such a start is
    # refused, and the stops finish.
    done = run_in_child(CROSS_START_WHILE_STOPPING, memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "True [False, False] [True, True]\n" * 10 + "True\n"


def test_start_from_inside_the_callable_does_nothing(make_loop, ticks_pass):
    link = ProbeLink([0.0])
    loop = make_loop()
    loop.set_communication_interface(link)
    loop.set_shared_state(SharedRobostate(1))
    loop.set_forward_kinematics(lambda q: loop.start_loop() or np.zeros(6))
    loop.start_loop()
    ticks_pass(link)
    assert loop.is_running
    loop.stop_loop()
    assert link.shutdowns == 1


def test_lifecycle_calls_from_many_threads_at_once(make_loop):
    link = ProbeLink([0.0])
    loop = make_loop(1000.0)
    loop.set_communication_interface(link)
    loop.set_shared_state(SharedRobostate(1))
    loop.set_forward_kinematics(lambda q: np.zeros(6))
    errors = []

    def hammer(seed):
        rng = random.Random(seed)
        try:
            for _ in range(200):
                getattr(loop, rng.choice(["start_loop", "stop_loop", "__del__"]))()
        except Exception as error:  # noqa: BLE001 - any error is a failure of serialisation
            errors.append(error)

    threads = [threading.Thread(target=hammer, args=(seed,)) for seed in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    loop.stop_loop()
    assert not loop.is_running
    shutdowns = link.shutdowns
    loop.stop_loop()
    assert link.shutdowns == shutdowns


CHURN = textwrap.dedent(
    """
    import threading
    import numpy as np
    from vorenta.calvix.communication_interfaces.linkidle import Linkidle
    from vorenta.calvix.controllers.jointfollow import Jointfollow
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    def python_pose(q):
        return [float(np.sum(q))] * 6

    def failing_pose(q):
        raise ValueError("no model")

    def make(hz, forward_kinematics, cls=Loopkeeper):
        controller = Jointfollow(hz)
        controller.set_trajectory([(np.zeros(6), 0.0), (np.ones(6), 0.2)])
        loop = cls(hz)
        loop.set_controller(controller)
        loop.set_communication_interface(Linkidle(np.zeros(6)))
        loop.set_shared_state(SharedRobostate(6))
        loop.set_forward_kinematics(forward_kinematics)
        loop.start_loop()
        return loop

    class SubclassedLoop(Loopkeeper):
        pass

    def busy(until):
        while not until.is_set():
            sum(i * i for i in range(200))

    done = threading.Event()
    worker = threading.Thread(target=busy, args=(done,))
    worker.start()
    for cycle in range(60):
        loop = make(2000.0, python_pose if cycle % 3 else failing_pose)
        sum(i * i for i in range(2000))  # the main thread keeps the interpreter lock busy
        del loop  # destroyed while running, its thread likely waiting for the interpreter lock
    done.set()
    worker.join()

    left_running = make(1000.0, python_pose)
    also_left = make(1000.0, failing_pose, SubclassedLoop)
    print("reached exit")
    """
)


def test_create_run_delete_cycles_and_a_loop_left_running_at_exit():
    done = subprocess.run([sys.executable, "-c", CHURN], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "reached exit\n"
    assert done.stderr == ""


LAST_REFERENCE_ON_LOOP_THREAD = textwrap.dedent(
    """
    import gc
    import sys
    import time
    import weakref
    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    class SubclassedLoop(Loopkeeper):
        pass

    how = sys.argv[1]
    gc.disable()  # only the loop thread collects
    link = ProbeLink([0.0])
    holder = []
    calls = []

    def forward_kinematics(q):
        calls.append(1)
        if len(calls) == 5:
            if how == "cycle-collected":
                gc.collect()
            else:
                holder.clear()
        return np.zeros(6)

    loop = (SubclassedLoop if how == "subclass" else Loopkeeper)(500.0)
    loop.set_communication_interface(link)
    loop.set_shared_state(SharedRobostate(1))
    loop.set_forward_kinematics(forward_kinematics)
    loop.start_loop()
    holder.append(loop)
    if how == "cycle-collected":
        holder.append(holder)
        holder = None
    callable_alive = weakref.ref(forward_kinematics)
    del loop, forward_kinematics

    deadline = time.monotonic() + 20.0
    while callable_alive() is not None and time.monotonic() < deadline:
        time.sleep(0.001)
    reads = link.reads
    time.sleep(0.05)
    print(callable_alive() is None, link.reads == reads, link.shutdowns, len(calls))
    """
)


@pytest.mark.parametrize("how", ["reference-dropped", "cycle-collected", "subclass"])
def test_manager_losing_its_last_reference_on_its_own_loop_thread(how):
    # The thread cannot join itself: it ends the loop after the tick and destroys the manager.
    done = subprocess.run(
        [sys.executable, "-c", LAST_REFERENCE_ON_LOOP_THREAD, how], capture_output=True, text=True, timeout=120
    )
    assert (done.returncode, done.stderr) == (0, "")
    # The callable is let go at once (the same tick's second call is never made), the loop stops,
    # and destruction shuts nothing down.
    assert done.stdout == "True True 0 5\n"


LEFT_RUNNING_IN_PYTHON_CODE = textwrap.dedent(
    """
    import sys
    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    sys.setswitchinterval(1e-6)  # the loop thread gives the interpreter lock up inside its Python code
    calls = []

    def slow_pose(q):
        calls.append(sum(range(20000)))
        return np.zeros(6)

    link = ProbeLink([0.0])
    loop = Loopkeeper(1000.0)
    loop.set_communication_interface(link)
    loop.set_shared_state(SharedRobostate(1))
    loop.set_forward_kinematics(slow_pose)
    loop.start_loop()
    while len(calls) < 20:
        pass
    """
)


def test_exit_while_the_loop_thread_runs_python_code():
    for _ in range(3):  # the unwinding that corrupted the interpreter hit almost every exit
        done = subprocess.run([sys.executable, "-c", LEFT_RUNNING_IN_PYTHON_CODE], capture_output=True, timeout=120)
        assert (done.returncode, done.stderr) == (0, b"")


# The callable waits for good on an event nobody sets, so the exit's wait for the call under way
# never ends by itself. `ending` says what else meets the stuck loop as the exit goes on. The blocked
# call keeps the globals of __main__ alive to the end: what the interpreter is to free while it
# finalizes lives in a module of its own.
EXIT_WAITING_FOR_A_BLOCKED_CALL = textwrap.dedent(
    """
    import atexit
    import sys
    import threading
    import time
    import types
    import numpy as np
    from vorenta.calvix._loop_test_doubles import ProbeLink
    from vorenta.calvix.loopkeeper import Loopkeeper
    from vorenta.calvix.robostate import SharedRobostate

    class SubclassedLoop(Loopkeeper):
        pass

    class Release:
        def __init__(self, event):
            self.event = event

        def __del__(self, sleep=time.sleep):
            self.event.set()  # the loop thread asks for the interpreter lock back meanwhile
            sleep(0.3)

    ending = sys.argv[1]
    never_set = threading.Event()
    called = threading.Event()

    def blocked_pose(q):
        called.set()
        never_set.wait()
        return np.zeros(6)

    freed = sys.modules["freed_while_finalizing"] = types.ModuleType("freed_while_finalizing")
    freed.loop = (SubclassedLoop if ending == "subclass finalized" else Loopkeeper)(1000.0)
    if ending == "stopped by an earlier exit hook":
        atexit.register(freed.loop.stop_loop)  # runs after the module's own hook, registered below
    freed.loop.set_communication_interface(ProbeLink([0.0]))
    freed.loop.set_shared_state(SharedRobostate(1))
    freed.loop.set_forward_kinematics(blocked_pose)
    atexit.register(print, "exit waits", flush=True)  # runs just before the module's hook
    freed.loop.start_loop()
    called.wait()
    if ending == "call returns while finalizing":
        freed.release = Release(never_set)
    del freed
    sys.exit(3)
    """
)


@pytest.mark.parametrize("ending", ["dropped", "subclass finalized", "stopped by an earlier exit hook",
                                    "call returns while finalizing"])
def test_ctrl_c_ends_the_exits_wait_for_a_blocked_forward_kinematics_call(ending):
    done = interrupt_in_child(EXIT_WAITING_FOR_A_BLOCKED_CALL, ending, memory_limit=4 << 30, timeout=20,
                              after_line="exit waits")
    # As when Ctrl-C ends Python's own wait for its threads: the exit goes on with the program's status.
    assert done.returncode == 3, done.stderr
    assert done.stderr.endswith("KeyboardInterrupt: \n"), done.stderr
    assert done.stdout == ""
