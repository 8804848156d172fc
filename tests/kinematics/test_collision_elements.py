"""A <collision> element that the URDF parser cannot read, and so skips with a console line, makes
the kinematic model refuse the description, naming the link: without it the self-collision test
would answer "no collision" where there is one."""

import numpy as np
import pytest

import kinetree

SPHERE = '<collision><geometry><sphere radius="1"/></geometry></collision>'


def two_spheres(arm_link):
    """A sphere on the base and the arm's link body at the same place: they overlap."""
    return f"""<?xml version="1.0"?><robot name="r"><link name="base">{SPHERE}</link>
<joint name="j" type="revolute"><parent link="base"/><child link="arm"/><axis xyz="0 0 1"/>
<limit lower="-1" upper="1" effort="1" velocity="1"/></joint><link name="arm">{arm_link}</link></robot>"""


@pytest.mark.parametrize(
    "arm_link, skipped",
    [
        # The parser drops every collision element of the link, the good sphere too.
        (SPHERE + '<collision><geometry><sphere radius="0,5"/></geometry></collision>', "2 of 2"),
        (SPHERE + '<collision><geometry><sphere radius=" 1 "/></geometry></collision>', "2 of 2"),
        (SPHERE + '<collision><geometry><sphere radius="nan"/></geometry></collision>', "2 of 2"),
        (SPHERE + '<collision><geometry><capsule radius="1" length="1"/></geometry></collision>', "2 of 2"),
        (SPHERE + '<collision><geometry><box size="1 1"/></geometry></collision>', "2 of 2"),
        (SPHERE + '<collision><origin xyz="0 0"/><geometry><sphere radius="1"/></geometry></collision>', "2 of 2"),
        # Visual elements come first: a spoiled one takes every collision element of its link along.
        ('<visual><geometry><sphere radius="x"/></geometry></visual>' + SPHERE, "1 of 1"),
    ],
    ids=["decimal comma", "spaces", "nan", "capsule", "two-value box", "two-value origin",
         "spoiled visual"],
)
def test_a_collision_element_that_cannot_be_read_is_refused(tmp_path, arm_link, skipped):
    good, spoiled = tmp_path / "good.urdf", tmp_path / "spoiled.urdf"
    good.write_text(two_spheres(SPHERE))
    spoiled.write_text(two_spheres(arm_link))
    model = kinetree.KinematicModel()
    model.build_from_urdf(str(good), "")
    frames = model.frame_names()
    with pytest.raises(ValueError) as error:
        model.build_from_urdf(str(spoiled), "")
    assert str(error.value) == (f"{spoiled} is not a valid URDF: link 'arm' has <collision> elements that could"
                                f" not be read ({skipped}).")
    assert model.frame_names() == frames
    assert model.has_self_collision(np.zeros(1)) is True
