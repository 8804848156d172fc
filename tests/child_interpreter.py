"""Runs a risky case in a child interpreter under a memory ceiling and a time limit, in a way that
also holds when the suite runs under the sanitizers. A plain module, so that module-level helpers
of any test folder can import it (tests/conftest.py puts this folder on sys.path)."""

import os
import subprocess
import sys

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


def run_in_child(script, *args, memory_limit, timeout, cwd=None):
    """Runs `script` in a fresh interpreter (in `cwd`, if given) whose address space is capped at
    `memory_limit` bytes, and fails the test if it takes longer than `timeout` seconds. Returns the
    CompletedProcess (text mode). Under the sanitizers the cap becomes a resident-memory limit
    with room for ASan's own memory (ASan ends the child when it passes it), and the time limit
    is stretched."""
    env = None
    limit = memory_limit
    if SANITIZED:
        env = dict(os.environ)
        rss_mb = 2 * memory_limit // (1 << 20) + 512
        env["ASAN_OPTIONS"] = f"{env.get('ASAN_OPTIONS', '')}:hard_rss_limit_mb={rss_mb}"
        limit = 0
    try:
        return subprocess.run(
            [sys.executable, "-c", _CHILD, str(limit), script, *map(str, args)],
            capture_output=True, text=True, timeout=timeout * SLOWDOWN, env=env, cwd=cwd)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child interpreter did not finish within {timeout * SLOWDOWN} s")
