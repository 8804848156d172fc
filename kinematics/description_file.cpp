#include "kinematics/description_file.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace calvix::kinematics {

namespace {

struct Markup {
    std::int64_t elementsAndAttributes = 0;
    std::int64_t mostAttributes = 0;
    std::int64_t deepestNesting = 0;
};

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Counts what the XML reader would build, following the markup as it does: comments, CDATA
// sections, processing instructions and declarations hold no elements, an attribute value runs to
// its closing quote whatever it holds, and a start tag ends at the first '>' outside a value.
// Malformed text stops the readers where this scan goes on, so it counts at least what they read.
class MarkupScan {
public:
    MarkupScan(std::string_view text, XmlReader reader) : text_(text), reader_(reader) {}

    Markup run() {
        while ((at_ = text_.find('<', at_)) != std::string_view::npos) {
            if (startsWith("<!--")) {
                skipPast(4, "-->");
            } else if (startsWith("<![CDATA[")) {
                skipPast(9, "]]>");
            } else if (startsWith("<?")) {
                skipPast(2, "?>");
            } else if (reader_ == XmlReader::kBoostPropertyTree && startsWith("<!DOCTYPE") &&
                       at_ + 9 < text_.size() && isXmlSpace(text_[at_ + 9])) {
                skipDoctype();
            } else if (startsWith("<!")) {
                skipPast(2, ">");
            } else if (startsWith("</")) {
                depth_ = std::max<std::int64_t>(depth_ - 1, 0);
                skipPast(2, ">");
            } else {
                readStartTag();
            }
        }
        return markup_;
    }

private:
    bool startsWith(std::string_view prefix) const { return text_.compare(at_, prefix.size(), prefix) == 0; }

    void skipPast(std::size_t opening, std::string_view closing) {
        const std::size_t found = text_.find(closing, at_ + opening);
        at_ = found == std::string_view::npos ? text_.size() : found + closing.size();
    }

    // As boost's reader does: to the first '>' outside brackets, matching brackets by depth alone.
    void skipDoctype() {
        at_ += 9;
        while (at_ < text_.size() && text_[at_] != '>') {
            if (text_[at_++] == '[') {
                for (int brackets = 1; brackets > 0 && at_ < text_.size(); ++at_) {
                    brackets += text_[at_] == '[' ? 1 : text_[at_] == ']' ? -1 : 0;
                }
            }
        }
        at_ = std::min(at_ + 1, text_.size());
    }

    void readStartTag() {
        std::int64_t attributes = 0;
        bool selfClosing = false;
        for (++at_; at_ < text_.size() && text_[at_] != '>';) {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                ++attributes;
                const std::size_t closing = text_.find(c, at_ + 1);
                at_ = closing == std::string_view::npos ? text_.size() : closing + 1;
                selfClosing = false;
            } else {
                selfClosing = c == '/';
                ++at_;
            }
        }
        at_ = std::min(at_ + 1, text_.size());
        markup_.elementsAndAttributes += 1 + attributes;
        markup_.mostAttributes = std::max(markup_.mostAttributes, attributes);
        markup_.deepestNesting = std::max(markup_.deepestNesting, depth_ + 1);
        if (!selfClosing) {
            ++depth_;
        }
    }

    std::string_view text_;
    XmlReader reader_;
    std::size_t at_ = 0;
    std::int64_t depth_ = 0;
    Markup markup_;
};

}  // namespace

void refuseTooLarge(const std::string& path, const std::string& what, std::int64_t value, std::int64_t bound,
                    const char* unit) {
    throw std::invalid_argument(path + " is too large: " + what + std::to_string(value) + unit + ", and at most " +
                                std::to_string(bound) + " are accepted.");
}

std::optional<std::string> readDescription(const std::string& path, XmlReader reader) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    // A read that fails (a folder, an I/O error) raises the stream's own error, not a short text.
    stream.exceptions(std::ios::badbit);
    // Read in chunks and stop one byte past the bound: a pipe or a device may never end.
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::string text;
    while (stream) {
        const std::size_t held = text.size();
        text.resize(held + kChunk);
        stream.read(text.data() + held, kChunk);
        text.resize(held + static_cast<std::size_t>(stream.gcount()));
        if (static_cast<std::int64_t>(text.size()) > kMaxDescriptionBytes) {
            refuseTooLarge(path, "it has more than ", kMaxDescriptionBytes, kMaxDescriptionBytes, " bytes");
        }
    }
    text.resize(std::min(text.find('\0'), text.size()));
    text.shrink_to_fit();

    const Markup markup = MarkupScan(text, reader).run();
    if (markup.deepestNesting > kMaxElementNesting) {
        refuseTooLarge(path, "its elements nest ", markup.deepestNesting, kMaxElementNesting, " deep");
    }
    if (markup.mostAttributes > kMaxAttributesPerElement) {
        refuseTooLarge(path, "an element has ", markup.mostAttributes, kMaxAttributesPerElement, " attributes");
    }
    if (markup.elementsAndAttributes > kMaxElementsAndAttributes) {
        refuseTooLarge(path, "it has ", markup.elementsAndAttributes, kMaxElementsAndAttributes,
                       " elements and attributes");
    }
    return text;
}

}  // namespace calvix::kinematics
