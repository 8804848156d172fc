import subprocess
import sys
import textwrap

import pytest

from vorenta.calvix._loop_test_doubles import ProbeCtrl, ProbeLink

STDERR_PREFIX = "Control loop stopped after an error while "


def fail_read(link, controller, loop):
    link.fail_reads("sensor cable unplugged")


def fail_read_unknown(link, controller, loop):
    link.fail_reads_unknown()


def fail_compute(link, controller, loop):
    controller.fail_computes("solver diverged")


def fail_displaced_shutdown(link, controller, loop):
    link.fail_shutdowns("brake stuck")
    loop.set_communication_interface(ProbeLink([0.0]))


@pytest.mark.parametrize(
    "break_it, message",
    [
        (fail_read, "reading the communication interface: sensor cable unplugged"),
        (fail_read_unknown, "reading the communication interface: unknown exception"),
        (fail_compute, "computing the control command: solver diverged"),
        (fail_displaced_shutdown, "shutting down the displaced communication interface: brake stuck"),
    ],
    ids=["read", "read-non-standard", "compute", "displaced-shutdown"],
)
def test_failing_tick_ends_the_loop_with_its_phase(make_loop, ticks_pass, eventually, capfd, break_it, message):
    link, controller = ProbeLink([0.0]), ProbeCtrl()
    loop = make_loop()
    loop.set_controller(controller)
    loop.set_communication_interface(link)
    loop.start_loop()
    ticks_pass(link)

    break_it(link, controller, loop)
    eventually(lambda: not loop.is_running, "the loop to end")
    assert loop.last_error == message
    assert capfd.readouterr().err == STDERR_PREFIX + message + "\n"


def test_failed_loop_is_shut_down_by_stop_and_restarts_clean(make_loop, ticks_pass, eventually):
    link = ProbeLink([0.0])
    loop = make_loop()
    loop.set_communication_interface(link)
    loop.start_loop()
    ticks_pass(link)
    link.fail_reads("glitch")
    eventually(lambda: not loop.is_running, "the loop to end")
    assert link.shutdowns == 0  # the loop never shuts an interface down after a failure

    link.heal_reads()
    loop.start_loop()
    assert loop.last_error == ""
    assert loop.is_running
    ticks_pass(link)
    loop.stop_loop()
    assert link.shutdowns == 1


def test_stop_after_failure_shuts_the_interface_down(make_loop, ticks_pass, eventually):
    link = ProbeLink([0.0])
    loop = make_loop()
    loop.set_communication_interface(link)
    loop.start_loop()
    link.fail_reads("glitch")
    eventually(lambda: not loop.is_running, "the loop to end")
    loop.stop_loop()
    loop.stop_loop()
    assert link.shutdowns == 1
    assert loop.last_error == "reading the communication interface: glitch"


def test_shutdown_error_reaches_stop_after_the_loop_stopped(make_loop, ticks_pass):
    link = ProbeLink([0.0])
    loop = make_loop()
    loop.set_communication_interface(link)
    loop.start_loop()
    ticks_pass(link)
    link.fail_shutdowns("brake stuck")
    with pytest.raises(RuntimeError, match="^brake stuck$"):
        loop.stop_loop()
    assert not loop.is_running
    loop.stop_loop()  # already stopped: no second shutdown
    assert link.shutdowns == 1


def test_error_text_that_is_not_utf8_raises_on_read(make_loop, eventually, capfd):
    link = ProbeLink([0.0])
    link.fail_reads(b"\xff\xfe")
    loop = make_loop()
    loop.set_communication_interface(link)
    loop.start_loop()
    eventually(lambda: not loop.is_running, "the loop to end")
    with pytest.raises(UnicodeDecodeError):
        loop.last_error


def test_thread_that_cannot_start_leaves_the_loop_stopped():
    # A tight address-space limit makes the thread's stack allocation fail.
    script = textwrap.dedent(
        """
        import resource
        from vorenta.calvix._loop_test_doubles import ProbeLink
        from vorenta.calvix.loopkeeper import Loopkeeper

        link = ProbeLink([0.0])
        loop = Loopkeeper(100.0)
        loop.set_communication_interface(link)
        with open("/proc/self/statm") as statm:
            mapped = int(statm.read().split()[0]) * resource.getpagesize()
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (1 << 20), hard))
        try:
            loop.start_loop()
            failure = None
        except RuntimeError as error:
            failure = error
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        assert failure is not None, "the thread started despite the limit"
        assert loop.is_running is False
        loop.stop_loop()
        assert link.shutdowns == 0, "stop after a failed start shut the interface down"
        loop.start_loop()
        assert loop.is_running
        loop.stop_loop()
        assert link.shutdowns == 1
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
