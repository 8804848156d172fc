#pragma once

#include <iosfwd>
#include <string>

namespace epson {

// Writes `text` and a newline to `stream` and flushes it, so the line shows before anything that follows.
void printLine(std::ostream& stream, const std::string& text);

// Writes `message` to standard error, then throws it as std::runtime_error.
[[noreturn]] void failWithLine(const std::string& message);

}  // namespace epson
