#pragma once

#include <string>
#include <vector>

namespace calvix::kinematics {

// What the URDF parser logs (through console_bridge) on this thread while an object of this class
// lives, kept instead of printed: a refused file's reasons go into its exception, and a built file's
// messages are printed once, though the model parses its text twice, and without the parser's source
// locations (paths on the machine its wheel was built on). Captures nest: what an inner one kept
// goes on to the one around it when it ends. Only messages at or above console_bridge's log level
// are logged at all (warnings by default; importing pinocchio's Python module keeps errors only).
class ParserMessages {
public:
    struct Message {
        int level;  // console_bridge's LogLevel
        std::string text;
    };

    ParserMessages();
    ~ParserMessages();
    ParserMessages(const ParserMessages&) = delete;
    ParserMessages& operator=(const ParserMessages&) = delete;

    // " The URDF parser reports: " and its distinct errors joined by "; ", or empty when it logged none.
    std::string reason() const;
    // The same for the errors it logged on dropping a <visual> or <collision> element of `link`.
    std::string reasonForDroppedElements(const std::string& link) const;
    // Writes every distinct message once, as console_bridge does but for the source location.
    void print() const;

private:
    std::vector<Message> messages_;
    std::vector<Message>* enclosing_;
};

}  // namespace calvix::kinematics
