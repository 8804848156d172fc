#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLElement;
}

namespace calvix::kinematics {

// What a robot description file (URDF or SRDF) may hold before tinyxml2, the one XML reader of
// both, sees it, checked by one linear scan of its bytes that reads them as tinyxml2 10.0.0 does (a
// closing tag with its attributes included) up to where tinyxml2 stops: the bounds hold for any
// bytes, well-formed or not. tinyxml2 takes time and memory in proportion to what it builds and
// compares every attribute of a tag with those before it; boost's reader, which reads the URDF again
// for pinocchio's collision geometry, gets only what tinyxml2 read (plainXml). A first build by the
// kinematic model costs 1.3 to 2.1 us and 400 to 420 bytes per element or attribute of a URDF;
// within the bounds a build took at most 1.1 s and 0.21 GiB; comments and text runs, which no bound
// counts, took up to 1.8 s and 0.45 GiB for 8 MiB of them. The largest description of
// example-robot-data has 0.2 MB, about 8,000 elements and attributes and 12 attributes on an element.
inline constexpr std::int64_t kMaxDescriptionBytes = std::int64_t{8} << 20;
inline constexpr std::int64_t kMaxElementsAndAttributes = 500000;
inline constexpr std::int64_t kMaxAttributesPerElement = 100;
inline constexpr std::int64_t kMaxElementNesting = 100;

// What tinyxml2 reads in a text: the elements it builds and the attributes of every tag it reads
// (closing tags included, whose attributes it reads, compares and drops), the most attributes of
// one tag, and how deep the elements nest. `complete` tells whether tinyxml2 accepts the text, for
// a text within the bounds (the scan goes past tinyxml2's own nesting limit, 499, and compares the
// names of no more than 101 attributes of a tag).
struct Markup {
    std::int64_t elementsAndAttributes = 0;
    std::int64_t mostAttributes = 0;
    std::int64_t deepestNesting = 0;
    bool complete = false;
};

// Scans `text` (up to its first NUL, as tinyxml2 reads it) without building anything.
Markup scanMarkup(std::string_view text);

// One element of a document tinyxml2 read, with its attributes, text and elements below, written
// out as a document of its own: no DOCTYPE, comment, CDATA section or processing instruction, and
// nothing beside it, every value escaped. Every XML reader reads in it just what tinyxml2 read
// (pinocchio's collision geometry reads the URDF again with boost's reader, which ends a DOCTYPE
// at its matching ']' and so could go on inside what tinyxml2 read as a value or a comment, and
// which keeps a CR that tinyxml2 reads as a LF).
std::string plainXml(const tinyxml2::XMLElement& root);

// Throws std::invalid_argument "<path> is too large: " + what + value + unit + ", and at most " + bound +
// " are accepted.".
[[noreturn]] void refuseTooLarge(const std::string& path, const std::string& what, std::int64_t value,
                                 std::int64_t bound, const char* unit);

// Reads `stream` to its end once, up to its first NUL (where tinyxml2 stops), and throws
// std::invalid_argument "<path> is too large: ..." when it holds more than the bounds above.
std::string readDescription(std::istream& stream, const std::string& path);

// The same for the file at `path`, opened once; empty when it cannot be opened.
std::optional<std::string> readDescription(const std::string& path);

}  // namespace calvix::kinematics
