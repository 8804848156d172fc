#pragma once

#include <string>
#include <vector>

namespace calvix {

// The command types a controller or an interface accepts and the one in force, with the one rule
// that selects a type. Derived constructors fill both fields directly.
class CommandTypes {
public:
    const std::vector<std::string>& supportedCommandTypes() const { return supportedCommandTypes_; }
    const std::string& commandType() const { return commandType_; }
    // Exact, case-sensitive comparison of whole names, as stored.
    bool supportsCommandType(const std::string& type) const;

protected:
    CommandTypes() = default;
    ~CommandTypes() = default;

    // Lower-cases `requested` (ASCII only) and makes it the command type if supported; otherwise throws
    // std::invalid_argument with `refusal` followed by `requested` as passed, changing nothing.
    void selectCommandType(const std::string& requested, const char* refusal);

    std::vector<std::string> supportedCommandTypes_;
    std::string commandType_;
};

}  // namespace calvix
