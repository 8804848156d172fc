import re
import sys
import threading

import numpy as np
import pytest

import ikseek

SOLVERS = [ikseek.ClikSolver, ikseek.MultiStartClikSolver]


def make_solver(cls, arm, **kwargs):
    return cls(arm.urdf, "", arm.frame, **kwargs)


def test_module_registers_three_classes_in_order():
    assert "inverse kinematics" in ikseek.__doc__ and "pinocchio" in ikseek.__doc__
    classes = [name for name, value in vars(ikseek).items() if isinstance(value, type)]
    assert classes == ["SolveProfiledResult", "ClikSolver", "MultiStartClikSolver"]


@pytest.mark.parametrize("cls", SOLVERS)
def test_constructor_defaults(cls):
    signature = cls.__init__.__doc__
    defaults = {"eps": "1e-09", "it_max": "10000", "dt": "0.75", "damp": "1e-12", "timeout": "None", "verbose": "False"}
    for name, value in defaults.items():
        assert re.search(rf"\b{name}: [^,=]+ = {value}[,)]", signature), name
    assert re.search(r"urdf_path: str, package_dir: str, frame_name: str, eps:", signature)


@pytest.mark.parametrize(
    "cls, solve_doc, profiled_doc",
    [
        (
            ikseek.ClikSolver,
            "Solve IK from a single seed. Throws RuntimeError on failure.",
            "Solve IK from a single seed with profiling data.",
        ),
        (
            ikseek.MultiStartClikSolver,
            "Solve IK with multiple random restarts. Throws RuntimeError on timeout.",
            "Solve IK with multiple random restarts and profiling data.",
        ),
    ],
)
def test_solve_docstrings(cls, solve_doc, profiled_doc):
    assert cls.solve.__doc__.rstrip().endswith(solve_doc)
    assert cls.solve_profiled.__doc__.rstrip().endswith(profiled_doc)


@pytest.mark.parametrize("cls", SOLVERS)
def test_repr_and_sizes(ik_two_link, ik_robot_paths, cls):
    urdf, frame = ik_robot_paths["ur5"]
    ur5 = cls(urdf, "", frame)
    assert repr(ur5) == f"<ikseek.{cls.__name__} nq=6>"
    arm = make_solver(cls, ik_two_link)
    assert repr(arm) == f"<ikseek.{cls.__name__} nq=2>"
    assert (arm.nq(), arm.nv()) == (2, 2)
    np.testing.assert_array_equal(arm.neutral_configuration(), [0.0, 0.0])


def test_solver_classes_are_unrelated(ik_two_link):
    multi = make_solver(ikseek.MultiStartClikSolver, ik_two_link)
    assert not isinstance(multi, ikseek.ClikSolver)
    with pytest.raises(TypeError):
        ikseek.ClikSolver.nq(multi)


@pytest.mark.parametrize("cls", SOLVERS)
def test_construction_by_keyword_and_any_package_dir(ik_two_link, cls):
    solver = cls(urdf_path=ik_two_link.urdf, package_dir="/no/such/dir", frame_name="tool", timeout=2.0)
    assert solver.nq() == 2


@pytest.mark.parametrize("frame", ["tool", "link2", "joint2", "tool_joint"])
def test_any_frame_type_can_be_solved_for(ik_two_link, frame):
    solver = ikseek.ClikSolver(ik_two_link.urdf, "", frame)
    assert solver.nq() == 2


@pytest.mark.parametrize("cls", SOLVERS)
def test_missing_frame_names_frame_and_path(ik_two_link, cls):
    with pytest.raises(RuntimeError) as error:
        cls(ik_two_link.urdf, "", "flange")
    assert str(error.value) == f"Frame 'flange' not found in URDF model loaded from: {ik_two_link.urdf}"


@pytest.mark.parametrize("cls", SOLVERS)
def test_frame_name_borne_by_several_frames_is_refused(two_link_urdf, cls):
    # The tip link named after joint2 gives a body frame and a joint frame of one name.
    urdf = two_link_urdf(1.0, 0.8, 0.05, (-3.0, 3.0), (-3.0, 3.0), tip_link="joint2")
    with pytest.raises(ValueError):
        cls(urdf, "", "joint2")


@pytest.mark.parametrize("cls", SOLVERS)
def test_unreadable_urdf_is_refused(tmp_path, cls):
    with pytest.raises((RuntimeError, ValueError)):
        cls(str(tmp_path / "missing.urdf"), "", "tool")


@pytest.mark.parametrize("cls", SOLVERS)
@pytest.mark.parametrize("lower, upper", [([0.0], [1.0]), ([0.0, 0.0], [1.0, 1.0, 1.0]), ([0.0] * 3, [1.0] * 3)])
def test_joint_limits_of_wrong_size_are_refused(ik_two_link, cls, lower, upper):
    solver = make_solver(cls, ik_two_link)
    with pytest.raises(ValueError) as error:
        solver.set_joint_limits(lower, upper)
    assert str(error.value) == "Joint limit vectors must have size 2"
    np.testing.assert_array_equal(solver.lower_position_limits(), [-3.0, -3.0])
    np.testing.assert_array_equal(solver.upper_position_limits(), [3.0, 3.0])


def test_limit_getters_return_copies_and_follow_set_joint_limits(ik_two_link):
    solver = make_solver(ikseek.ClikSolver, ik_two_link)
    lower = solver.lower_position_limits()
    lower[0] = 99.0
    assert solver.lower_position_limits()[0] == -3.0
    assert solver.lower_position_limits() is not solver.lower_position_limits()

    solver.set_joint_limits([0.5, 2.0], [0.4, 2.5])  # crossed bounds are stored as given
    np.testing.assert_array_equal(solver.lower_position_limits(), [0.5, 2.0])
    np.testing.assert_array_equal(solver.upper_position_limits(), [0.4, 2.5])
    for _ in range(20):  # random seeds keep coming from the URDF's own limits
        q = solver.random_configuration()
        assert np.all(np.abs(q) <= 3.0)


@pytest.mark.parametrize("cls", SOLVERS)
@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.solve(np.eye(3)),
        lambda s: s.solve(np.zeros((4, 3))),
        lambda s: s.solve(None),
        lambda s: s.solve_profiled(np.eye(3)),
        lambda s: s.set_it_max(2**31),
        lambda s: s.set_it_max(5.0),
        lambda s: s.set_timeout(),
        lambda s: s.set_eps("small"),
    ],
)
def test_unconvertible_arguments_raise_type_error(ik_two_link, cls, call):
    with pytest.raises(TypeError):
        call(make_solver(cls, ik_two_link))


@pytest.mark.parametrize("cls", SOLVERS)
def test_solve_call_forms_agree(ik_two_link, cls):
    solver = make_solver(cls, ik_two_link)
    pose = ik_two_link.pose((1.0, 0.5))
    answers = [solver.solve(pose), solver.solve(pose, None), solver.solve(target_pose=pose, q_init=None)]
    for q in answers:
        assert q.dtype == np.float64 and q.shape == (2,) and q.flags.writeable
        np.testing.assert_allclose(q, [1.0, 0.5], atol=1e-8)


@pytest.mark.parametrize("cls", SOLVERS)
def test_setters_take_effect_on_the_next_solve(ik_two_link, cls):
    solver = make_solver(cls, ik_two_link, it_max=0, timeout=-1.0)
    pose = ik_two_link.pose((1.0, 0.5))
    solver.set_it_max(10000)
    solver.set_timeout(None)
    solver.set_eps(1)  # an int is taken as 1.0: the neutral seed is already close enough
    assert solver.solve_profiled(pose, [1.1, 0.4]).seed_iterations == [1]
    solver.set_eps(1e-9)
    solver.set_dt(1.0)
    solver.set_damp(1e-6)
    np.testing.assert_allclose(solver.solve(pose), [1.0, 0.5], atol=1e-8)


def test_other_threads_run_during_a_solve(ik_two_link):
    solver = make_solver(ikseek.MultiStartClikSolver, ik_two_link, timeout=0.5)
    unreachable = ik_two_link.pose((1.0, 0.5))
    unreachable[2, 3] = 0.5
    inside_solve = threading.Event()
    solve_returned = threading.Event()

    def solve():
        inside_solve.set()
        with pytest.raises(RuntimeError):
            solver.solve(unreachable)
        solve_returned.set()

    # With no forced switching, this thread can only run during the solve if the solve lets go of the lock.
    switch_interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        worker = threading.Thread(target=solve)
        worker.start()
        inside_solve.wait()
        ran_while_solving = not solve_returned.is_set()
        worker.join()
    finally:
        sys.setswitchinterval(switch_interval)
    assert ran_while_solving
