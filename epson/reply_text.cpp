/*
 * Escapes a controller reply for messages: printable ASCII, LF and TAB pass through, and every
 * other byte becomes \xNN.
 */
#include "epson/reply_text.hpp"

#include <cstdio>

namespace epson {

std::string printableReply(const std::string& reply) {
    std::string text;
    text.reserve(reply.size());
    for (const unsigned char byte : reply) {
        if ((byte >= 0x20 && byte < 0x7f) || byte == '\n' || byte == '\t') {
            text += static_cast<char>(byte);
        } else {
            // Four characters plus the terminating NUL; e.g. byte 0x0d gives \x0d.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text;
}

}  // namespace epson
