#pragma once

#include <string>
#include <vector>

namespace epson {

// The reply with every byte outside printable ASCII (LF and TAB kept) written as \xNN,
// so a message built from it always decodes as UTF-8.
std::string printableReply(const std::string& reply);

// The twelve numbers of the state query, separated by commas or blanks; read in the "C" locale.
std::vector<double> parseStateValues(const std::string& text);

}  // namespace epson
