/*
 * Defines the state statement and reads its printed reply: twelve numbers are parsed in the
 * classic locale, then split into six joint values and six pose values.
 */
#include "epson/state_query.hpp"

#include "epson/reply_text.hpp"

#include <algorithm>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace epson {

const char* const stateStatement =
    "Print Agl(1),Agl(2),Agl(3),Agl(4),Agl(5),Agl(6),CX(Here),CY(Here),CZ(Here),CU(Here),CV(Here),CW(Here)";

std::vector<double> parseStateValues(const std::string& text) {
    std::string blanks = text;
    // Commas become blanks so extraction treats both separators alike; e.g. "1.5,2" reads 1.5,
    // then 2.
    std::replace(blanks.begin(), blanks.end(), ',', ' ');
    std::istringstream stream(blanks);
    // The decimal point is '.' whatever the process's global locale.
    stream.imbue(std::locale::classic());

    std::vector<double> values;
    double value = 0.0;
    // Stops at the first token that is not a number; a short count is then reported below.
    while (stream >> value) {
        values.push_back(value);
    }
    if (values.size() != stateValueCount) {
        throw std::runtime_error("Failed to parse robot state. Expected " + std::to_string(stateValueCount) +
                                 " values, received " + std::to_string(values.size()) + ": \"" +
                                 printableReply(text) + "\"");
    }
    return values;
}

std::vector<double> jointValues(const std::vector<double>& state) {
    // Needs at least stateValueCount values, which parseStateValues guarantees.
    return {state.begin(), state.begin() + jointValueCount};
}

std::vector<double> tcpPoseValues(const std::vector<double>& state) {
    return {state.begin() + jointValueCount, state.begin() + stateValueCount};
}

}  // namespace epson
