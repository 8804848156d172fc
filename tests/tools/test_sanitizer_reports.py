"""Which sanitizer reports fail the sanitized run: those that touch our code, and those whose stack
cannot show that they do not."""

import importlib.util
from pathlib import Path

import pytest

_spec = importlib.util.spec_from_file_location(
    "sanitizer_reports", Path(__file__).resolve().parents[2] / "tools" / "sanitizer_reports.py")
sanitizer_reports = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sanitizer_reports)

ROOT = "/src/calvix"
KINETREE = "/venv/site-packages/kinetree.cpython-311-x86_64-linux-gnu.so"
NUMPY = "/venv/site-packages/numpy/_core/_multiarray_umath.cpython-311-x86_64-linux-gnu.so"
PINOCCHIO = "/venv/site-packages/cmeel.prefix/lib/libpinocchio_parsers.so.3"
PYTHON = "/usr/lib/libpython3.11.so.1.0"


def frames(*entries):
    return "".join(f"    #{n} 0x7f00{n:08x} in {where} in {binary}\n" for n, (where, binary) in enumerate(entries))


def asan(kind, stack):
    return f"=================================================================\n==4242==ERROR: AddressSanitizer: {kind} on address 0x6020000000f0\n{stack}\nSUMMARY: AddressSanitizer: {kind}\n"


CALLED_FROM_PYTHON = [("_PyEval_EvalFrameDefault Python/ceval.c:4769", PYTHON), ("main", "/usr/bin/python3.11")]
EIGEN_IN_OUR_MODULE = (
    "/venv/site-packages/cmeel.prefix/include/eigen3/Eigen/src/Cholesky/LLT.h:62:7: runtime error: load of value "
    "3200171710, which is not a valid value for type 'ComputationInfo'\n"
    + frames(("Eigen::LLT<...>::operator=(...) /venv/include/eigen3/Eigen/src/Cholesky/LLT.h:62", KINETREE),
             *CALLED_FROM_PYTHON))


@pytest.mark.parametrize("log, counted", [
    # Template code compiled into one of our modules.
    (EIGEN_IN_OUR_MODULE, 1),
    # Our source file, whatever binary it landed in.
    (asan("heap-buffer-overflow", frames((f"build_model {ROOT}/kinematics/urdf_model.cpp:40", "/tmp/x.so"),
                                         *CALLED_FROM_PYTHON)), 1),
    # Our module far down a stack of uninstrumented library frames.
    (asan("heap-use-after-free", frames(("pinocchio::urdf::parse (libpinocchio_parsers.so.3+0x1234)", PINOCCHIO),
                                        ("build (kinetree.so+0x99)", KINETREE), *CALLED_FROM_PYTHON)), 1),
    # Only the interpreter and NumPy: not ours.
    (asan("memcpy-param-overlap", frames(("PyArray_NewCopy numpy/_core/src/ctors.c:10", NUMPY),
                                         *CALLED_FROM_PYTHON)), 0),
    # A header under the build tree (the default venv lives there) is not our source.
    (asan("heap-buffer-overflow", frames((f"f {ROOT}/build/sanitize/venv/include/numpy/ndarraytypes.h:3", NUMPY),
                                         *CALLED_FROM_PYTHON)), 0),
    # A stack cut at the unwinder's limit may have lost our frames: counted.
    (asan("stack-overflow", frames(*[("pinocchio::urdf::details::parseTree (+0x10)", PINOCCHIO)] * 256)), 1),
    # No stack at all: nothing clears it.
    ("==4242==AddressSanitizer: hard rss limit exhausted (2560Mb vs 2561Mb)\n==4242==Process memory map follows:\n"
     "\t0x00007fff7000-0x00008fff7000\t\n==4242==End of process memory map.\n", 1),
    ("==4242==ERROR: AddressSanitizer failed to allocate 0x10000 (65536) bytes of SizeClassAllocator64\n", 1),
    ("==4242==AddressSanitizer CHECK failed: asan_allocator.cpp:190 \"((m->chunk_state)) == ((CHUNK_QUARANTINE))\"\n", 1),
    # A UBSan report glued to the end of an ASan one is a report of its own.
    (asan("memcpy-param-overlap", frames(("PyArray_NewCopy", NUMPY), *CALLED_FROM_PYTHON)).rstrip()
     + "allocated by thread T0 here:" + EIGEN_IN_OUR_MODULE, 1),
    ("==4242==WARNING: ASan doesn't fully support makecontext/swapcontext functions\n", 0),
])
def test_reports_that_count(tmp_path, log, counted):
    (tmp_path / "report.4242").write_text(log)
    groups = sanitizer_reports.classify(tmp_path, ROOT, {KINETREE})
    assert sum(len(found) for found in groups[True].values()) == counted


def test_one_fault_seen_in_many_processes_is_one_group_at_its_first_frame_in_our_code(tmp_path):
    for pid in (11, 12, 13):
        (tmp_path / f"report.{pid}").write_text(EIGEN_IN_OUR_MODULE)
    groups = sanitizer_reports.classify(tmp_path, ROOT, {KINETREE})
    ((kind, place), found), = groups[True].items()
    assert kind == "load of value 3200171710, which is not a valid value for type 'ComputationInfo'"
    assert place == "/venv/include/eigen3/Eigen/src/Cholesky/LLT.h:62"
    assert [name for name, _ in found] == ["report.11", "report.12", "report.13"]
    assert not groups[False]


@pytest.mark.parametrize("log, kind, place", [
    (asan("heap-buffer-overflow", frames(("PyArray_NewCopy", NUMPY), (f"calvix::f() {ROOT}/core/robostate.cpp:12", KINETREE))),
     "AddressSanitizer: heap-buffer-overflow", "core/robostate.cpp:12"),
    ("==4242==ERROR: AddressSanitizer: SEGV on unknown address 0x000000000000 (pc 0x7f00 bp 0x7f00 sp 0x7f00 T0)\n"
     + frames(("(libpinocchio_parsers.so.3+0x10)", PINOCCHIO), ("(kinetree.so+0x99)", KINETREE)),
     "AddressSanitizer: SEGV", "(kinetree.so+0x99)"),
])
def test_reports_are_named_by_kind_and_place(tmp_path, log, kind, place):
    (tmp_path / "report.7").write_text(log)
    groups = sanitizer_reports.classify(tmp_path, ROOT, {KINETREE})
    assert list(groups[True]) == [(kind, place)]
