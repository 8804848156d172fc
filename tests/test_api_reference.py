"""docs/api.md names every public class and member of the thirteen modules, each in its own section.

Members come from the imported modules, not from a list kept by hand: a class's own public names
(properties, methods, static methods) and the special methods it binds natively (`__del__`,
`__repr__`, ...), with a natively bound `__init__` standing for the constructor row `ClassName(...)`.
pybind11's own additions (`_pybind11_conduit_v1_`, `__module__`, `__doc__`, the slot of a class
without a constructor) are not the class's API."""

import importlib
import re
import types
from functools import cache
from pathlib import Path

import pytest

API_PAGE = Path(__file__).parents[1] / "docs" / "api.md"

MODULES = [
    "vorenta.calvix.robostate",
    "vorenta.calvix.controllers.ctrlbase",
    "vorenta.calvix.controllers.jointfollow",
    "vorenta.calvix.communication_interfaces.linkbase",
    "vorenta.calvix.communication_interfaces.linkidle",
    "vorenta.calvix.loopkeeper",
    "vorenta.calvix.trajectory_generators.trapprof",
    "vorenta.calvix.trajectory_generators.jointpath",
    "vorenta.calvix.trajectory_generators.cartpath",
    "kinetree",
    "ikseek",
    "vorenta.calvix.hardware_interfaces.epson._epsonwire",
    "vorenta.calvix.communication_interfaces.epsonlink",
]

CONSTRUCTOR = "__init__"


def public_classes(module):
    return [
        value for name, value in vars(module).items()
        if isinstance(value, type) and value.__module__ == module.__name__ and not name.startswith("_")
    ]


def natively_bound(value):
    # pybind11 binds a method as an instance method around a native function.
    return isinstance(getattr(value, "__func__", None), types.BuiltinFunctionType)


def public_members(cls):
    for name, value in vars(cls).items():
        if not name.startswith("_"):
            yield name
        elif name.startswith("__") and name.endswith("__") and natively_bound(value):
            yield name


def cases():
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for cls in public_classes(module):
            for member in [None, *public_members(cls)]:
                label = f"{module_name}.{cls.__name__}" + (f".{member}" if member else "")
                yield pytest.param(module_name, cls.__name__, member, id=label)


@cache
def page_lines():
    return API_PAGE.read_text(encoding="utf-8").splitlines()


def section(heading, lines, ends):
    """The lines after `heading` up to the next line that starts with one of `ends`, or None."""
    try:
        start = lines.index(heading) + 1
    except ValueError:
        return None
    end = next((i for i in range(start, len(lines)) if lines[i].startswith(ends)), len(lines))
    return lines[start:end]


def class_section(module_name, class_name):
    module_lines = section(f"## `{module_name}`", page_lines(), ("## ",))
    if module_lines is None:
        return None
    return section(f"### `{class_name}`", module_lines, ("##",))


def names_in_backticks(lines):
    """The leading name of every `code span`, without a `Class.` or `obj.` qualifier, and whether a `(`
    follows it."""
    names = set()
    for span in re.findall(r"`([^`\n]+)`", "\n".join(lines)):
        found = re.match(r"(?:\w+\.)*(\w+)(\()?", span)
        if found:
            names.add((found.group(1), found.group(2) is not None))
    return names


@pytest.mark.parametrize("module_name", MODULES)
def test_module_has_a_section_listed_in_the_contents(module_name):
    lines = page_lines()
    assert f"## `{module_name}`" in lines, f"docs/api.md has no section for {module_name}"
    contents = section("## Contents", lines, ("## ",)) or []
    assert any(line.startswith(f"- [`{module_name}`](#") for line in contents), \
        f"the Contents of docs/api.md do not link {module_name}"


@pytest.mark.parametrize("module_name, class_name, member", list(cases()))
def test_member_is_named_in_its_class_section(module_name, class_name, member):
    lines = class_section(module_name, class_name)
    assert lines is not None, f"docs/api.md has no section ### `{class_name}` under ## `{module_name}`"
    if member is None:
        return
    names = names_in_backticks(lines)
    if member == CONSTRUCTOR:
        assert (class_name, True) in names, f"the section of {class_name} has no constructor row `{class_name}(...)`"
    else:
        assert (member, True) in names or (member, False) in names, \
            f"the section of {class_name} does not name `{member}`"
