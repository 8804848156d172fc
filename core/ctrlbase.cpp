/*
 * Gives controllers the command-type setter, with a controller-specific refusal message.
 */
#include "core/ctrlbase.hpp"

namespace calvix::controllers {

void Ctrlbase::setCommandType(const std::string& commandType) {
    selectCommandType(commandType, "Controller does not support command type ");
}

}  // namespace calvix::controllers
