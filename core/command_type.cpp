#include "core/command_type.hpp"

#include <algorithm>
#include <stdexcept>

namespace calvix {

std::string selectCommandType(const std::vector<std::string>& supported,
                              const std::string& requested,
                              const char* refusal) {
    std::string lowered = requested;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (std::find(supported.begin(), supported.end(), lowered) == supported.end()) {
        throw std::invalid_argument(refusal + requested);
    }
    return lowered;
}

}  // namespace calvix
