import pytest

from vorenta.calvix.communication_interfaces.linkbase import Linkbase
from vorenta.calvix.communication_interfaces.linkidle import Linkidle
from vorenta.calvix.controllers.ctrlbase import Ctrlbase
from vorenta.calvix.controllers.jointfollow import Jointfollow

CONTROLLER_REFUSAL = "Controller does not support command type "
INTERFACE_REFUSAL = "Communication interface does not support command type "

OWNERS = [
    pytest.param(lambda: Jointfollow(100.0), CONTROLLER_REFUSAL, id="controller"),
    pytest.param(lambda: Linkidle([0.0, 0.0]), INTERFACE_REFUSAL, id="interface"),
]


@pytest.mark.parametrize("make, refusal", OWNERS)
@pytest.mark.parametrize("name", ["position", "POSITION", "Position"])
def test_command_type_is_lowered(make, refusal, name):
    owner = make()
    owner.command_type = name
    assert owner.command_type == "position"


@pytest.mark.parametrize("make, refusal", OWNERS)
@pytest.mark.parametrize("name", ["velocity", "Velocity", "", " position", "position ", "POSİTION"])
def test_unsupported_command_type_is_refused_as_passed(make, refusal, name):
    owner = make()
    with pytest.raises(ValueError) as error:
        owner.command_type = name
    assert str(error.value) == refusal + name
    assert owner.command_type == "position"


@pytest.mark.parametrize("make, refusal", OWNERS)
def test_supported_command_types_is_a_fresh_list(make, refusal):
    owner = make()
    listed = owner.supported_command_types
    assert listed == ["position"]
    listed.append("velocity")
    assert owner.supported_command_types == ["position"]


@pytest.mark.parametrize("make, refusal", OWNERS)
def test_command_type_setter_refuses_non_strings(make, refusal):
    owner = make()
    with pytest.raises(TypeError):
        owner.command_type = 3


@pytest.mark.parametrize("base", [Ctrlbase, Linkbase])
def test_bases_cannot_be_constructed(base):
    with pytest.raises(TypeError, match="No constructor defined!"):
        base()

    class Derived(base):
        def __init__(self):
            super().__init__()

    with pytest.raises(TypeError):
        Derived()
