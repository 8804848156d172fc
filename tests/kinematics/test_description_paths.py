"""A path with a NUL is refused by name before any file is opened: the file system would read it
only up to the NUL, and so open another file. The SRDF paths that name no readable file are in
test_kinetree.py."""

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
