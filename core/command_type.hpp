#pragma once

#include <string>
#include <vector>

namespace calvix {

// Lower-cases `requested` (ASCII only) and returns it if `supported` holds it exactly;
// otherwise throws std::invalid_argument with `refusal` followed by `requested` as passed.
std::string selectCommandType(const std::vector<std::string>& supported,
                              const std::string& requested,
                              const char* refusal);

}  // namespace calvix
