/*
 * Declares builders that turn a destination and statement options into the text of a Go or a Move
 * statement.
 */
#pragma once

#include <optional>
#include <string>

namespace epson {

// Texts of the Go and Move statements; invalid options throw std::invalid_argument.
std::string goStatement(const std::string& destination, bool cp, bool ljm,
                        const std::optional<int>& orientation_flag,
                        const std::optional<std::string>& search_expression,
                        const std::optional<std::string>& parallel_processing, bool sync);
// Move takes rot and ecp where Go takes ljm and an orientation flag; both share the search
// expression, parallel processing and sync options.
std::string moveStatement(const std::string& destination, bool rot, bool ecp, bool cp,
                          const std::optional<std::string>& search_expression,
                          const std::optional<std::string>& parallel_processing, bool sync);

}  // namespace epson
