"""Runs a risky case in a child interpreter under a memory ceiling and a time limit, in a way that
also holds when the suite runs under the sanitizers. A plain module, so that module-level helpers
of any test folder can import it (tests/conftest.py puts this folder on sys.path)."""

import os
import select
import signal
import subprocess
import sys
import time

import pytest

# Set by tools/run-sanitized-tests. ASan reserves terabytes of address space for its shadow memory,
# so no address-space ceiling can hold a sanitized interpreter, and instrumented code runs slower.
SANITIZED = os.environ.get("CALVIX_SANITIZED") == "1"
SLOWDOWN = 5 if SANITIZED else 1

# Runs the script (argv[3:] as its arguments) after capping the address space, if a cap is given.
_CHILD = """\
import resource, sys
limit, script = int(sys.argv[1]), sys.argv[2]
del sys.argv[1:3]
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
exec(compile(script, "<child>", "exec"), {"__name__": "__main__"})
"""


def _child_command(script, args, memory_limit):
    """The command line and environment that run `script` under the memory ceiling (see run_in_child)."""
    env = None
    limit = memory_limit
    if SANITIZED:
        env = dict(os.environ)
        rss_mb = 2 * memory_limit // (1 << 20) + 512
        env["ASAN_OPTIONS"] = f"{env.get('ASAN_OPTIONS', '')}:hard_rss_limit_mb={rss_mb}"
        limit = 0
    return [sys.executable, "-c", _CHILD, str(limit), script, *map(str, args)], env


def run_in_child(script, *args, memory_limit, timeout, cwd=None):
    """Runs `script` in a fresh interpreter (in `cwd`, if given) whose address space is capped at
    `memory_limit` bytes, and fails the test if it takes longer than `timeout` seconds. Returns the
    CompletedProcess (text mode). Under the sanitizers the cap becomes a resident-memory limit
    with room for ASan's own memory (ASan ends the child when it passes it), and the time limit
    is stretched."""
    command, env = _child_command(script, args, memory_limit)
    try:
        return subprocess.run(
            command, capture_output=True, text=True, timeout=timeout * SLOWDOWN, env=env, cwd=cwd)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child interpreter did not finish within {timeout * SLOWDOWN} s")


def interrupt_in_child(script, *args, memory_limit, timeout, after_line, settle=0.2):
    """Runs `script` as run_in_child does and sends it SIGINT `settle` seconds after it has printed
    the line `after_line` (flushed). Returns the CompletedProcess (text mode; stdout without the
    line) once the child has ended. Fails the test, killing the child, if the line has not come
    within `timeout` seconds, or the child has not ended `timeout` seconds after the signal."""
    # A test run started in the background ignores SIGINT, and its children inherit that; the child
    # answers the signal as Python does by default.
    script = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n" + script
    command, env = _child_command(script, args, memory_limit)
    limit = timeout * SLOWDOWN
    marker = after_line.encode() + b"\n"
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env) as child:
        try:
            seen = b""
            deadline = time.monotonic() + limit
            while marker not in seen:
                ready, _, _ = select.select([child.stdout], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(child.stdout.fileno(), 65536) if ready else b""
                if not chunk:
                    pytest.fail(f"the child interpreter did not print {after_line!r} within {limit} s: "
                                f"{child.poll()=}, {seen!r}")
                seen += chunk
            time.sleep(settle * SLOWDOWN)
            child.send_signal(signal.SIGINT)
            try:
                stdout, stderr = child.communicate(timeout=limit)
            except subprocess.TimeoutExpired:
                pytest.fail(f"the child interpreter did not end within {limit} s of SIGINT")
        finally:
            if child.poll() is None:
                child.kill()
    return subprocess.CompletedProcess(
        command, child.returncode, (seen + stdout).replace(marker, b"", 1).decode(), stderr.decode())
