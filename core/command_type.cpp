/*
 * Implements the command-type lookup and the case-folding selection that controllers and
 * communication interfaces share.
 */
#include "core/command_type.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace calvix {

bool CommandTypes::supportsCommandType(const std::string& type) const {
    return std::find(supportedCommandTypes_.begin(), supportedCommandTypes_.end(), type) !=
           supportedCommandTypes_.end();
}

void CommandTypes::selectCommandType(const std::string& requested, const char* refusal) {
    // Only ASCII A to Z are folded, so "Position" becomes "position" while other bytes pass
    // unchanged; the lookup below stays case-sensitive.
    std::string lowered = requested;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!supportsCommandType(lowered)) {
        throw std::invalid_argument(refusal + requested);
    }
    commandType_ = std::move(lowered);
}

}  // namespace calvix
