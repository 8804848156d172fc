/*
 * Gives communication interfaces the command-type setter, with an interface-specific refusal
 * message.
 */
#include "core/linkbase.hpp"

namespace calvix::communication_interfaces {

void Linkbase::setCommandType(const std::string& commandType) {
    selectCommandType(commandType, "Communication interface does not support command type ");
}

}  // namespace calvix::communication_interfaces
