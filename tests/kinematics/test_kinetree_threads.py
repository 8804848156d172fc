"""One KinematicModel shared by several Python threads: the queries run without the interpreter lock,
so they must neither see one another's scratch data nor the robot that a rebuild or a new frame
replaces under them."""

import numpy as np

import kinetree

QUERY_THREADS = 4
ROUNDS_PER_THREAD = 300
MAX_MUTATIONS = 600  # bounds the mutating thread should the queries take long
EXACT = {"rtol": 0, "atol": 1e-12}


def test_concurrent_queries_match_one_thread_while_the_robot_changes(ur5_paths, run_concurrently):
    model = kinetree.KinematicModel()
    model.build_from_urdf(ur5_paths.urdf, ur5_paths.package_dir, ur5_paths.srdf, 0.005)
    rng = np.random.default_rng(7)
    configurations = rng.uniform(model.lower_position_limits(), model.upper_position_limits(), size=(40, model.nq()))
    expected = [
        (model.forward_kinematics(q, "tool0"), model.all_frame_transforms(q), model.has_self_collision(q))
        for q in configurations
    ]
    collisions = [collides for _, _, collides in expected]
    assert any(collisions) and not all(collisions)
    mismatches = []

    def query(first):
        for round_ in range(ROUNDS_PER_THREAD):
            index = (first + round_) % len(configurations)
            q = configurations[index]
            tool, frames, collides = expected[index]
            if not np.allclose(model.forward_kinematics(q, "tool0"), tool, **EXACT):
                mismatches.append(("forward_kinematics", index))
            transforms = model.all_frame_transforms(q)
            if not all(np.allclose(transforms[name], pose, **EXACT) for name, pose in frames.items()):
                mismatches.append(("all_frame_transforms", index))
            if model.has_self_collision(q) != collides:
                mismatches.append(("has_self_collision", index))

    def change_robot(round_):
        # A new frame replaces the scratch data; a rebuild replaces model, data and collision geometry.
        if round_ % 20 == 19:
            model.build_from_urdf(ur5_paths.urdf, ur5_paths.package_dir, ur5_paths.srdf, 0.005)
        else:
            model.add_frame("tool0", f"tip_{round_}", np.eye(4))

    workers = [lambda first=10 * i: query(first) for i in range(QUERY_THREADS)]
    failures = run_concurrently(workers, change_robot, MAX_MUTATIONS)

    assert failures == []
    assert mismatches == []
    assert np.allclose(model.forward_kinematics(configurations[0], "tool0"), expected[0][0], **EXACT)
