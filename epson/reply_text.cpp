#include "epson/reply_text.hpp"

#include <algorithm>
#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace epson {

std::string printableReply(const std::string& reply) {
    std::string text;
    text.reserve(reply.size());
    for (const unsigned char byte : reply) {
        if ((byte >= 0x20 && byte < 0x7f) || byte == '\n' || byte == '\t') {
            text += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text;
}

std::vector<double> parseStateValues(const std::string& text) {
    constexpr std::size_t stateValueCount = 12;
    std::string blanks = text;
    std::replace(blanks.begin(), blanks.end(), ',', ' ');
    std::istringstream stream(blanks);
    stream.imbue(std::locale::classic());

    std::vector<double> values;
    double value = 0.0;
    while (stream >> value) {
        values.push_back(value);
    }
    if (values.size() != stateValueCount) {
        throw std::runtime_error("Failed to parse robot state. Expected 12 values, received " +
                                 std::to_string(values.size()) + ": \"" + printableReply(text) + "\"");
    }
    return values;
}

}  // namespace epson
