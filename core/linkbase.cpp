#include "core/linkbase.hpp"

#include "core/command_type.hpp"

namespace calvix::communication_interfaces {

void Linkbase::setCommandType(const std::string& commandType) {
    commandType_ = selectCommandType(supportedCommandTypes_, commandType,
                                     "Communication interface does not support command type ");
}

}  // namespace calvix::communication_interfaces
