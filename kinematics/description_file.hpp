#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace calvix::kinematics {

// What a robot description file (URDF or SRDF) may hold before any XML reader sees it, checked by one
// linear scan of its bytes. The readers take time and memory in proportion to the elements and
// attributes they hold (1.5 to 2.2 us and 350 to 375 bytes each over all the reads of a URDF build,
// less in an SRDF: within about 1 s and 0.2 GiB at the bounds), tinyxml2 compares every attribute
// with the others of its element, and the SRDF's reader goes down nested elements recursively
// (100,000 deep overflow an 8 MiB stack). The largest description of example-robot-data has 0.2 MB,
// about 8,000 elements and attributes and 12 attributes on an element.
inline constexpr std::int64_t kMaxDescriptionBytes = std::int64_t{8} << 20;
inline constexpr std::int64_t kMaxElementsAndAttributes = 500000;
inline constexpr std::int64_t kMaxAttributesPerElement = 100;
inline constexpr std::int64_t kMaxElementNesting = 100;

// The XML reader a description goes to: they part only over a DOCTYPE's internal subset, which
// tinyxml2 (under the URDF parser) ends at its first '>' and boost's reader (under the SRDF's) at
// the '>' after its matching ']'.
enum class XmlReader { kTinyxml2, kBoostPropertyTree };

// Throws std::invalid_argument "<path> is too large: " + what + value + unit + ", and at most " + bound +
// " are accepted.".
[[noreturn]] void refuseTooLarge(const std::string& path, const std::string& what, std::int64_t value,
                                 std::int64_t bound, const char* unit);

// Reads the file at `path` once, up to its first NUL (where both XML readers stop), and throws
// std::invalid_argument "<path> is too large: ..." when it holds more than the bounds above; the
// scan follows the markup as `reader` does. Empty when the file cannot be opened.
std::optional<std::string> readDescription(const std::string& path, XmlReader reader);

}  // namespace calvix::kinematics
