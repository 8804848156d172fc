#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace epson {

// The state query prints J1..J6 (degrees), then X, Y, Z (mm) and U, V, W (degrees).
constexpr std::size_t jointValueCount = 6;
constexpr std::size_t tcpPoseValueCount = 6;
constexpr std::size_t stateValueCount = jointValueCount + tcpPoseValueCount;

// The statement whose printed text is the state.
extern const char* const stateStatement;

// The twelve numbers of the state query, separated by commas or blanks; read in the "C" locale.
std::vector<double> parseStateValues(const std::string& text);

// The joint angles and the tool pose of a parsed state.
std::vector<double> jointValues(const std::vector<double>& state);
std::vector<double> tcpPoseValues(const std::vector<double>& state);

}  // namespace epson
