"""The shared runner for risky cases: the ceiling and the time limit must really hold, or a
regression in a guarded case would take the whole machine or the whole run with it."""

import signal

import pytest

from child_interpreter import interrupt_in_child

GIB = 1 << 30


@pytest.mark.needs_address_limit
def test_allocation_past_the_ceiling_fails_inside_the_child(run_in_child):
    done = run_in_child(
        "try:\n    bytearray(3 << 30)\nexcept MemoryError:\n    print('refused')\n",
        memory_limit=2 * GIB, timeout=60)
    assert (done.returncode, done.stdout) == (0, "refused\n"), done.stderr


def test_child_that_overruns_its_time_fails_the_test(run_in_child):
    with pytest.raises(pytest.fail.Exception, match="did not finish within"):
        run_in_child("import time\ntime.sleep(60)\n", memory_limit=2 * GIB, timeout=0.5)


def test_child_runs_as_main_with_its_arguments_where_it_is_asked(run_in_child, tmp_path):
    done = run_in_child("import os, sys\nprint(__name__, sys.argv[1:], os.getcwd())\n", "a", 2,
                        memory_limit=2 * GIB, timeout=60, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (0, f"__main__ ['a', '2'] {tmp_path}\n"), done.stderr


def test_interrupted_child_ends_with_what_its_signal_handler_does():
    done = interrupt_in_child("import time\nprint('ready', flush=True)\ntime.sleep(60)\n",
                              memory_limit=2 * GIB, timeout=60, after_line="ready")
    # An uncaught KeyboardInterrupt ends the interpreter by the signal itself.
    assert (done.returncode, done.stdout) == (-signal.SIGINT, "")
    assert done.stderr.endswith("KeyboardInterrupt\n")


def test_child_that_outlives_its_interrupt_fails_the_test():
    script = "import signal, time\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\nprint('ready', flush=True)\n" \
             "time.sleep(60)\n"
    with pytest.raises(pytest.fail.Exception, match="did not end within .* of SIGINT"):
        interrupt_in_child(script, memory_limit=2 * GIB, timeout=0.5, after_line="ready")
