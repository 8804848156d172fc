"""A path with a NUL is refused by name before any file is opened: the file system would read it
only up to the NUL, and so open another file. A description, URDF or SRDF, is read once: what was
checked is what is built. The SRDF paths that name no readable file are in test_kinetree.py."""

import os
import subprocess
import sys

import pytest

import ikseek
import kinetree

BUILDS = {
    "model": lambda model, paths: model.build_from_urdf(**paths),
    "single-seed solver": lambda _, paths: ikseek.ClikSolver(paths["urdf_path"], "", "tool"),
    "multi-start solver": lambda _, paths: ikseek.MultiStartClikSolver(paths["urdf_path"], "", "tool"),
}


@pytest.mark.parametrize(
    "builder, argument",
    [
        ("model", "urdf_path"),
        ("model", "package_dir"),
        ("model", "srdf_path"),
        ("single-seed solver", "urdf_path"),
        ("multi-start solver", "urdf_path"),
    ],
)
def test_a_path_with_a_nul_is_refused(ik_two_link, two_link_srdf, tmp_path, builder, argument):
    model = kinetree.KinematicModel()
    model.build_from_urdf(ik_two_link.urdf, "")
    frames = model.frame_names()
    paths = {"urdf_path": ik_two_link.urdf, "package_dir": str(tmp_path), "srdf_path": two_link_srdf([])}
    # Cut at the NUL, the path still names its file.
    paths[argument] += "\0.urdf"
    with pytest.raises(ValueError) as error:
        BUILDS[builder](model, paths)
    assert str(error.value) == f"{argument} must not contain a NUL character."
    assert model.frame_names() == frames


def chain(links):
    parts = ['<link name="l0"/>'] + [
        f'<link name="l{i}"/><joint name="j{i}" type="fixed"><parent link="l{i - 1}"/><child link="l{i}"/></joint>'
        for i in range(1, links)
    ]
    return f'<robot name="chain">{"".join(parts)}</robot>'


# Hands each reader that opens the pipe the next file, once it has taken the one before to its end.
PIPE_WRITER = """
import shutil, sys, time
pipe, *sources = sys.argv[1:]
for source in sources:
    with open(pipe, "wb") as out, open(source, "rb") as text:
        shutil.copyfileobj(text, out)
    time.sleep(1)
"""

# Each builder: the kind of file the pipe stands for, and a build that reads it (`path`), beside the
# small chain at `small` for the SRDF.
PIPE_BUILDS = {
    "model": ("urdf", "model = kinetree.KinematicModel(); model.build_from_urdf(path, ''); "
                      "print(model.frame_names()[-1])"),
    "single-seed solver": ("urdf", "ikseek.ClikSolver(path, '', 'l2'); print('l2')"),
    "multi-start solver": ("urdf", "ikseek.MultiStartClikSolver(path, '', 'l2'); print('l2')"),
    "model's SRDF": ("srdf", "model = kinetree.KinematicModel(); model.build_from_urdf(small, '', path); "
                             "print(model.frame_names()[-1])"),
}


@pytest.mark.parametrize("builder", PIPE_BUILDS)
def test_a_named_pipe_is_read_once(tmp_path, run_in_child, builder):
    # A second read of the pipe would get a chain too deep for pinocchio's tree walk (it crashed), or
    # an SRDF that does not read.
    kind, build = PIPE_BUILDS[builder]
    files = {"small.urdf": chain(3), "deep.urdf": chain(20_000),
             "small.srdf": '<robot name="chain"><disable_collisions link1="l0" link2="l1"/></robot>',
             "broken.srdf": "<robot><disable_collisions"}
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    first, later = (tmp_path / "small.urdf", tmp_path / "deep.urdf") if kind == "urdf" else (
        tmp_path / "small.srdf", tmp_path / "broken.srdf")
    pipe = tmp_path / f"robot.{kind}"
    os.mkfifo(pipe)
    writer = subprocess.Popen([sys.executable, "-c", PIPE_WRITER, pipe, first, later, later])
    try:
        done = run_in_child(f"import sys, ikseek, kinetree\npath, small = sys.argv[1:]\n{build}", pipe,
                            tmp_path / "small.urdf", memory_limit=1 << 30, timeout=60)
    finally:
        writer.kill()
        writer.wait()
    assert done.returncode == 0, f"child died with {done.returncode}: {done.stderr[-2000:]}"
    assert done.stdout.split() == ["l2"]


# Feeds the pipe from a thread of the child itself, 0.2 s after the build has started to wait on it:
# that thread runs only if the read lets the interpreter lock go.
FED_BY_A_THREAD = """
import sys, threading, time, ikseek, kinetree
path, small, text = sys.argv[1:]

def feed():
    time.sleep(0.2)
    with open(path, "w") as pipe:
        pipe.write(text)

threading.Thread(target=feed).start()
{build}
"""


@pytest.mark.parametrize("builder", PIPE_BUILDS)
def test_a_named_pipe_fed_by_a_thread_of_the_same_process_builds(tmp_path, run_in_child, builder):
    kind, build = PIPE_BUILDS[builder]
    (tmp_path / "small.urdf").write_text(chain(3))
    text = chain(3) if kind == "urdf" else '<robot name="chain"><disable_collisions link1="l0" link2="l1"/></robot>'
    pipe = tmp_path / f"robot.{kind}"
    os.mkfifo(pipe)
    done = run_in_child(FED_BY_A_THREAD.format(build=build), pipe, tmp_path / "small.urdf", text,
                        memory_limit=1 << 30, timeout=30)
    assert done.returncode == 0, f"child died with {done.returncode}: {done.stderr[-2000:]}"
    assert done.stdout.split() == ["l2"]
