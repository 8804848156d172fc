"""Every script in bench/ answers --help with its usage, a whole description and a help text for every
argument, without running anything."""

import os
import pathlib
import subprocess
import sys

import pytest

BENCH = pathlib.Path(__file__).resolve().parents[1] / "bench"


@pytest.mark.parametrize("script", sorted(p.name for p in BENCH.glob("*.py")))
def test_bench_script_answers_help_with_its_usage(script):
    done = subprocess.run([sys.executable, BENCH / script, "--help"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"usage: {script}")


def argument_entries(help_text):
    """(invocation, has help) for every argument --help lists: an invocation line is indented by two
    spaces, and its help follows two or more spaces later on that line or on deeper-indented lines."""
    lines = help_text.splitlines()
    entries = []
    for i, line in enumerate(lines):
        if line.startswith("  ") and not line.startswith("   "):
            invocation, _, help_text_on_line = line.strip().partition("  ")
            continued = i + 1 < len(lines) and lines[i + 1].startswith("   ")
            entries.append((invocation, bool(help_text_on_line.strip()) or continued))
    return entries


@pytest.mark.parametrize("script", sorted(p.name for p in BENCH.glob("*.py")))
def test_bench_script_help_reads_whole(script):
    done = subprocess.run([sys.executable, BENCH / script, "--help"], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "COLUMNS": "100"})
    description = done.stdout.split("\n\n")[1]
    assert description.rstrip().endswith("."), description
    undocumented = [invocation for invocation, documented in argument_entries(done.stdout) if not documented]
    assert undocumented == []
