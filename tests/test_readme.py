"""The README stays true: its quick start runs as written, and its examples table lists what
examples/ holds."""

import pathlib
import re

from child_interpreter import run_in_child

ROOT = pathlib.Path(__file__).resolve().parents[1]
README = (ROOT / "README.md").read_text(encoding="utf-8")


def section(title):
    """The text of the README's `## title` section, up to the next `## ` heading."""
    match = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", README, re.MULTILINE | re.DOTALL)
    assert match, f"the README has no '## {title}' section"
    return match.group(1)


def test_the_quick_start_runs_as_written(tmp_path):
    quick_start = re.search(r"^```python\n(.*?)^```$", README, re.MULTILINE | re.DOTALL)
    assert quick_start, "the README has no ```python block"
    # From an empty folder, so nothing of the checkout can stand in for the installed package.
    done = run_in_child(quick_start.group(1), memory_limit=4 << 30, timeout=60, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_examples_table_names_every_example():
    named = re.findall(r"^\| `([^`]+)` \|", section("Examples"), re.MULTILINE)
    assert sorted(named) == sorted(path.name for path in (ROOT / "examples").glob("*.py"))
