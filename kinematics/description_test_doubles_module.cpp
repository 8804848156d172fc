// The description scan and tinyxml2 side by side, for the scan's tests: what the scan counts in
// some bytes, and what tinyxml2 builds from them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tinyxml2.h>
#include <tuple>
#include <utility>
#include <vector>

#include "kinematics/description_file.hpp"

namespace py = pybind11;

namespace {

using Counts = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// The elements plus attributes of the document tinyxml2 builds from `text` (read up to its first
// NUL, as the URDF parser hands it over), the most attributes of one element and how deep the
// elements nest; empty when tinyxml2 refuses the text.
std::optional<Counts> readerCounts(const std::string& text) {
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    std::int64_t most = 0;
    std::int64_t deepest = 0;
    std::vector<std::pair<const tinyxml2::XMLNode*, std::int64_t>> pending{{&document, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (const tinyxml2::XMLElement* element = node->ToElement()) {
            std::int64_t attributes = 0;
            for (auto* a = element->FirstAttribute(); a; a = a->Next()) {
                ++attributes;
            }
            total += 1 + attributes;
            most = std::max(most, attributes);
            deepest = std::max(deepest, depth);
        }
        for (auto* child = node->FirstChild(); child; child = child->NextSibling()) {
            pending.emplace_back(child, depth + 1);
        }
    }
    return Counts{total, most, deepest};
}

}  // namespace

PYBIND11_MODULE(_description_test_doubles, m) {
    m.doc() = "The description scan and tinyxml2 side by side, for tests only.";
    m.def(
        "scan",
        [](const py::bytes& data) {
            const calvix::kinematics::Markup markup = calvix::kinematics::scanMarkup(std::string(data));
            return py::make_tuple(markup.elementsAndAttributes, markup.mostAttributes, markup.deepestNesting,
                                  markup.complete);
        },
        py::arg("data"),
        "(elements and attributes, most attributes of a tag, deepest nesting, whether tinyxml2 would accept "
        "the text) as the description scan counts them in `data`.");
    m.def(
        "read", [](const py::bytes& data) { return readerCounts(std::string(data)); }, py::arg("data"),
        "(elements and attributes, most attributes of an element, deepest nesting) of the document tinyxml2 "
        "builds from `data`, or None when it refuses it.");
}
