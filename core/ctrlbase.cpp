#include "core/ctrlbase.hpp"

#include "core/command_type.hpp"

namespace calvix::controllers {

void Ctrlbase::setCommandType(const std::string& commandType) {
    commandType_ = selectCommandType(supportedCommandTypes_, commandType,
                                     "Controller does not support command type ");
}

}  // namespace calvix::controllers
