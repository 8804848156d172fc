#pragma once

#include <string>

namespace epson {

// The reply with every byte outside printable ASCII (LF and TAB kept) written as \xNN,
// so a message built from it always decodes as UTF-8.
std::string printableReply(const std::string& reply);

}  // namespace epson
