"""Reads the sanitizer log files of a test run and fails when a report involves the toolkit's code.

A report counts when one of its stack frames lies in one of our installed modules or in our source
tree, or when its stack cannot clear it (no frames, or cut at the unwinder's depth limit). The rest
come from the uninstrumented interpreter and libraries: they are shown, not counted.

usage: sanitizer_reports.py REPORT_DIR ROOT
"""

import re
import sys
from collections import defaultdict
from importlib.metadata import files
from pathlib import Path

# The start of an ASan report or of a failure of the runtime itself, or the location line that opens
# a UBSan one (logs are not always broken into lines where a report starts: searched anywhere).
HEADER = re.compile(r"==\d+==(?:ERROR: )?\w*Sanitizer\b.*|[^\s:]+:\d+:\d+: runtime error: .*")
# "    #3 0x7f... in function file:line in /path/to/binary", the format the runner asks for.
FRAME = re.compile(r"^\s*#(\d+) 0x[0-9a-f]+ (.*) in (\S+)$", re.MULTILINE)
UNWIND_DEPTH_LIMIT = 250


def our_modules():
    return {str(Path(f.locate()).resolve()) for f in files("vorenta-calvix") or () if f.name.endswith(".so")}


def reports_in(path):
    text = path.read_text(errors="replace")
    starts = [m.start() for m in HEADER.finditer(text)]
    for begin, end in zip(starts, starts[1:] + [len(text)]):
        yield text[begin:end].rstrip()


def in_tree(where, root):
    return root + "/" in where and root + "/build/" not in where


def from_us(frame, modules, root):
    _, where, binary = frame
    return binary in modules or in_tree(where, root)


def is_ours(report, modules, root):
    frames = FRAME.findall(report)
    if not frames or max(int(n) for n, _, _ in frames) >= UNWIND_DEPTH_LIMIT:
        return True
    return in_tree(report.splitlines()[0], root) or any(from_us(f, modules, root) for f in frames)


def signature(report, modules, root):
    """The kind of fault and where it was raised: the file and line of its first frame in our code
    (or of its first frame at all)."""
    header = report.splitlines()[0]
    if "runtime error: " in header:
        kind = header.split("runtime error: ", 1)[1]
    else:
        kind = re.sub(r" on (unknown )?address .*|^==\d+==(ERROR: )?", "", header)
    frames = FRAME.findall(report)
    ours = [f[1] for f in frames if from_us(f, modules, root)]
    place = (ours or [where for _, where, _ in frames] or [""])[0]
    return kind.strip()[:160], place.split(" ")[-1].replace(root + "/", "")


def classify(report_dir, root, modules):
    """{counted: {(kind, place): [(log file name, report text), ...]}} for counted True and False."""
    groups = {True: defaultdict(list), False: defaultdict(list)}
    for path in sorted(Path(report_dir).glob("report.*")):
        for report in reports_in(path):
            ours = is_ours(report, modules, root)
            groups[ours][signature(report, modules, root)].append((path.name, report))
    return groups


def main(report_dir, root):
    root = str(Path(root).resolve())
    groups = classify(report_dir, root, our_modules())

    for ours, title in ((False, "outside the toolkit, not counted"), (True, "COUNTED")):
        for (kind, place), found in groups[ours].items():
            print(f"==== sanitizer report ({title}): {kind}\n     at {place or '(no stack)'}, seen {len(found)} time(s), "
                  f"first in {found[0][0]}\n{found[0][1]}\n", file=sys.stderr)
    counted = sum(len(found) for found in groups[True].values())
    print(f"sanitizers: {counted} report(s) counted, "
          f"{sum(len(found) for found in groups[False].values())} outside the toolkit", file=sys.stderr)
    return 1 if counted else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
