"""What the URDF parser logs never reaches the console as it logs it: a file it refuses raises with
its reasons at the end of the message and prints nothing, and a file that builds prints the parser's
messages once (the model parses the text twice) without the parser's source locations."""

import threading

import pytest

import ikseek
import kinetree

BUILDERS = {
    "model": lambda path: kinetree.KinematicModel().build_from_urdf(path, ""),
    "single-seed solver": lambda path: ikseek.ClikSolver(path, "", "tool"),
    "multi-start solver": lambda path: ikseek.MultiStartClikSolver(path, "", "tool"),
}

LIMIT = '<limit lower="-1" upper="1" effort="1" velocity="1"/>'


def robot(joint_type="revolute", limit=LIMIT, base="", arm="", more=""):
    return f"""<?xml version="1.0"?><robot name="r"><link name="base">{base}</link>
<joint name="j" type="{joint_type}"><parent link="base"/><child link="arm"/><axis xyz="0 0 1"/>{limit}</joint>
<link name="arm">{arm}</link><joint name="t" type="fixed"><parent link="arm"/><child link="tool"/></joint>
<link name="tool"/>{more}</robot>"""


REFUSED = {
    "unknown joint type": (robot(joint_type="bogus"),
                           "Joint [j] has no known type [bogus]; joint xml is not initialized correctly"),
    "limit not a float": (robot(limit=LIMIT.replace('"-1"', '"x"')),
                          "lower value (x) is not a valid float; Could not parse limit element for joint [j]; "
                          "joint xml is not initialized correctly"),
    "two roots": (robot(more='<link name="other"/>'),
                  "Failed to find root link: Two root links found: [base] and [other]"),
    "no robot element": ("<robot_description/>", "Could not find the 'robot' element in the xml file"),
    "not XML": ("<robot><link",
                "Error=XML_ERROR_PARSING_ELEMENT ErrorID=6 (0x6) Line number=1: XMLElement name=link"),
}


@pytest.mark.parametrize("builder", BUILDERS)
@pytest.mark.parametrize("case", REFUSED)
def test_a_refused_file_raises_with_the_parsers_reasons_and_prints_nothing(tmp_path, capfd, builder, case):
    text, reasons = REFUSED[case]
    path = tmp_path / "robot.urdf"
    path.write_text(text)
    with pytest.raises(ValueError) as error:
        BUILDERS[builder](str(path))
    assert str(error.value) == (f"The file {path} does not contain a valid URDF model."
                                f" The URDF parser reports: {reasons}")
    assert capfd.readouterr() == ("", "")


def test_dropped_collision_elements_give_the_reasons_for_their_link_only(tmp_path, capfd):
    # The parser drops the base's collision along with its visual, and the arm's for its radius; the
    # model names the first link, and only what the parser said about it.
    sphere = '<collision><geometry><sphere radius="{}"/></geometry></collision>'
    path = tmp_path / "robot.urdf"
    path.write_text(robot(base='<visual><geometry><blob/></geometry></visual>' + sphere.format(1),
                          arm=sphere.format("0,5")))
    with pytest.raises(ValueError) as error:
        BUILDERS["model"](str(path))
    assert str(error.value) == (f"{path} is not a valid URDF: link 'base' has <collision> elements that could not"
                                " be read (1 of 1). The URDF parser reports: Unknown geometry type 'blob';"
                                " Could not parse visual element for Link [base]")
    assert capfd.readouterr() == ("", "")


# In a fresh interpreter: console_bridge's log level is the process's, and importing pinocchio's
# Python module sets it to errors only.
BUILD_IN_CHILD = """
import sys, ikseek, kinetree
if sys.argv[2] == "yes":
    import pinocchio
{build}
"""
CHILD_BUILDS = {
    "model": "kinetree.KinematicModel().build_from_urdf(sys.argv[1], '')",
    "single-seed solver": "ikseek.ClikSolver(sys.argv[1], '', 'tool')",
    "multi-start solver": "ikseek.MultiStartClikSolver(sys.argv[1], '', 'tool')",
}
PARSER_ERRORS = "Error:   Unknown geometry type 'blob'\nError:   Could not parse visual element for Link [arm]\n"


@pytest.mark.parametrize("builder", CHILD_BUILDS)
@pytest.mark.parametrize("pinocchio_imported, printed", [
    ("no", "Warning: link 'base' material 'nope' undefined.\n" + PARSER_ERRORS),
    ("yes", PARSER_ERRORS),
])
def test_a_file_that_builds_prints_the_parsers_messages_once(tmp_path, run_in_child, builder, pinocchio_imported,
                                                             printed):
    path = tmp_path / "robot.urdf"
    path.write_text(robot(base='<visual><geometry><box size="1 1 1"/></geometry><material name="nope"/></visual>',
                          arm='<visual><geometry><blob/></geometry></visual>'))
    done = run_in_child(BUILD_IN_CHILD.format(build=CHILD_BUILDS[builder]), path, pinocchio_imported,
                        memory_limit=2 << 30, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", printed)


def test_builds_on_several_threads_each_get_their_own_reasons(tmp_path, capfd):
    runs = [("unknown joint type", "model"), ("limit not a float", "single-seed solver"),
            ("unknown joint type", "multi-start solver"), ("limit not a float", "model")]
    for case in REFUSED:
        (tmp_path / f"{case}.urdf").write_text(REFUSED[case][0])
    wrong = []

    def build(case, builder):
        for _ in range(20):
            try:
                BUILDERS[builder](str(tmp_path / f"{case}.urdf"))
                wrong.append(f"{case} built")
            except ValueError as error:
                if not str(error).endswith(f" The URDF parser reports: {REFUSED[case][1]}"):
                    wrong.append(str(error))

    threads = [threading.Thread(target=build, args=run) for run in runs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []
    assert capfd.readouterr() == ("", "")
