"""A Cartpath lets the garbage collector see its inverse-kinematics callable, so cycles through it are freed."""

import textwrap

import pytest

# A fault in the collector's hooks crashes the interpreter, so every case runs in a child.
CYCLES = textwrap.dedent(
    """
    import gc
    import sys
    import weakref

    from vorenta.calvix.trajectory_generators.cartpath import Cartpath

    owners = []

    def generate(path):
        return path.generate([0.0] * 6, [1.0, 0.0, 0.0, 0.0, 0.0, 90.0], 0.25, None, 1.0, 2.0, 90.0, 180.0)

    class Owner:
        def __init__(self, collect_in_ik=False):
            owners.append(weakref.ref(self))
            self.collect_in_ik = collect_in_ik
            self.path = Cartpath(self.tool_joints)

        def tool_joints(self, pose, seed):
            if self.collect_in_ik:
                gc.collect()
            return pose[:3]

    class OwnPath(Cartpath):
        def __init__(self):
            owners.append(weakref.ref(self))
            super().__init__(self.tool_joints)

        def tool_joints(self, pose, seed):
            return pose[:3]

    case = sys.argv[1]
    gc.disable()  # only the collections the case makes
    if case == "collection in the ik":
        # The owner is dropped at once: the running call alone holds the cycle while it collects.
        print(generate(Owner(collect_in_ik=True).path)[-1].joint_positions.tolist())
    else:
        owner = OwnPath() if case == "own path" else Owner()
        if case == "after a move":
            generate(owner.path)
        del owner
    print(owners[0]() is not None)
    gc.collect()
    print(owners[0]() is None, gc.garbage)
    """
)


@pytest.mark.parametrize(
    "case, move",
    [
        ("never generated", ""),
        ("after a move", ""),
        ("own path", ""),  # a Cartpath subclass whose inverse kinematics is its own method
        ("collection in the ik", "[1.0, 0.0, 0.0]\n"),
    ],
)
def test_unreachable_cycle_through_the_ik_is_collected(run_in_child, case, move):
    done = run_in_child(CYCLES, case, memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == move + "True\nTrue []\n"
