/*
 * Writes flushed lines to a stream and reports fatal errors on standard error and as an exception.
 */
#include "epson/console_lines.hpp"

#include <iostream>
#include <stdexcept>

namespace epson {

void printLine(std::ostream& stream, const std::string& text) {
    // std::endl flushes, so the line appears even if the program stops right after.
    stream << text << std::endl;
}

void failWithLine(const std::string& message) {
    printLine(std::cerr, message);
    throw std::runtime_error(message);
}

}  // namespace epson
