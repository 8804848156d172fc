#include "kinematics/description_file.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <tinyxml2.h>
#include <utility>
#include <vector>

namespace calvix::kinematics {

namespace {

// tinyxml2's character classes for the C locale: a byte from 0x80 is never white space and may
// always start a name.
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isNameStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == ':' || u == '_';
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// tinyxml2 10.0.0's XMLDocument::Parse and ParseDeep methods, step for step but without recursion
// and without building anything: the scan stops wherever tinyxml2 sets an error (but for its nesting
// limit, far past the bound), since tinyxml2 reads nothing after one, and counts what tinyxml2 has
// built up to there. Entities and white space modes change no token's end, only values.
class Tinyxml2Scan {
public:
    explicit Tinyxml2Scan(std::string_view text) : text_(text.substr(0, std::min(text.find('\0'), text.size()))) {}

    Markup run() {
        skipWhiteSpace();
        if (startsWith("\xEF\xBB\xBF")) {
            at_ += 3;
        }
        if (at_ == text_.size()) {
            return markup_;  // an empty document
        }
        while (true) {
            skipWhiteSpace();
            if (at_ == text_.size()) {
                markup_.complete = open_.empty();  // else an element is never closed
                return markup_;
            }
            Node node = Node::kBroken;
            if (startsWith("<?")) {
                // A declaration stands only at the start of the document.
                const bool wellPlaced = open_.empty() && onlyDeclarations_;
                node = skipPast(2, "?>") == Node::kOther && wellPlaced ? Node::kDeclaration : Node::kBroken;
            } else if (startsWith("<!--")) {
                node = skipPast(4, "-->");
            } else if (startsWith("<![CDATA[")) {
                node = skipPast(9, "]]>");
            } else if (startsWith("<!")) {
                node = skipPast(2, ">");  // a DOCTYPE too ends at its first '>'
            } else if (text_[at_] == '<') {
                node = readTag();
            } else {
                // Text runs to the next '<', which must not be the last byte.
                const std::size_t next = text_.find('<', at_);
                if (next != std::string_view::npos && next + 1 < text_.size()) {
                    at_ = next;
                    node = Node::kOther;
                }
            }
            switch (node) {
                case Node::kBroken:
                    return markup_;
                case Node::kEndOfDocument:
                    markup_.complete = true;
                    return markup_;
                case Node::kOther:
                    // Inside an element too: the document then holds that element.
                    onlyDeclarations_ = false;
                    break;
                case Node::kDeclaration:
                case Node::kClosingTag:
                    break;
            }
        }
    }

private:
    enum class Node { kDeclaration, kOther, kClosingTag, kEndOfDocument, kBroken };

    bool startsWith(std::string_view prefix) const { return text_.compare(at_, prefix.size(), prefix) == 0; }

    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

    void skipWhiteSpace() {
        while (at_ < text_.size() && isWhiteSpace(text_[at_])) {
            ++at_;
        }
    }

    // Past the first `closing` after the `opening` bytes; broken when there is none.
    Node skipPast(std::size_t opening, std::string_view closing) {
        const std::size_t found = text_.find(closing, at_ + opening);
        if (found == std::string_view::npos) {
            return Node::kBroken;
        }
        at_ = found + closing.size();
        return Node::kOther;
    }

    std::string_view readName() {
        const std::size_t start = at_;
        if (!isNameStart(at(at_))) {
            return {};
        }
        for (++at_; isNameChar(at(at_)); ++at_) {
        }
        return text_.substr(start, at_ - start);
    }

    // One attribute, as XMLAttribute::ParseDeep and the duplicate check after it read it; false
    // where tinyxml2 fails.
    bool readAttribute() {
        const std::string_view name = readName();
        if (at_ == text_.size()) {
            return false;
        }
        skipWhiteSpace();
        if (at(at_) != '=') {
            return false;
        }
        ++at_;
        skipWhiteSpace();
        const char quote = at(at_);
        if (quote != '"' && quote != '\'') {
            return false;
        }
        const std::size_t closing = text_.find(quote, at_ + 1);
        if (closing == std::string_view::npos) {
            return false;
        }
        at_ = closing + 1;
        // Past the bound the file is refused anyway: the scan stops comparing there.
        if (static_cast<std::int64_t>(names_.size()) <= kMaxAttributesPerElement) {
            if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
                return false;
            }
            names_.push_back(name);
        }
        return true;
    }

    // A tag from its '<', as XMLElement::ParseDeep and ParseAttributes read it: a closing tag is
    // read like a start tag, attributes included, and "</name .../>" is an element of its own.
    Node readTag() {
        ++at_;
        skipWhiteSpace();
        const bool closing = at(at_) == '/';
        at_ += closing ? 1 : 0;
        const std::string_view name = readName();
        if (name.empty()) {
            return Node::kBroken;
        }
        names_.clear();
        std::int64_t attributes = 0;
        bool selfClosed = false;
        bool broken = false;
        while (true) {
            skipWhiteSpace();
            const char c = at(at_);
            if (isNameStart(c)) {
                if (!readAttribute()) {
                    broken = true;
                    break;
                }
                ++attributes;
            } else if (c == '>') {
                ++at_;
                break;
            } else if (c == '/' && at(at_ + 1) == '>') {
                at_ += 2;
                selfClosed = true;
                break;
            } else {
                broken = true;  // the end of the text too
                break;
            }
        }
        // A closing tag's attributes are built and compared too, then dropped with the tag.
        markup_.elementsAndAttributes += attributes;
        markup_.mostAttributes = std::max(markup_.mostAttributes, attributes);
        if (closing && !selfClosed) {
            if (broken || (!open_.empty() && open_.back() != name)) {
                return Node::kBroken;
            }
            if (open_.empty()) {
                return Node::kEndOfDocument;  // what follows is never read
            }
            open_.pop_back();
            return Node::kClosingTag;
        }
        ++markup_.elementsAndAttributes;
        markup_.deepestNesting = std::max(markup_.deepestNesting, static_cast<std::int64_t>(open_.size()) + 1);
        if (broken) {
            return Node::kBroken;
        }
        if (!selfClosed) {
            // A start tag that ends the text is never closed. tinyxml2 also refuses elements nested
            // 499 deep, far past the bound: the scan goes on there, to tell the whole depth.
            if (at_ == text_.size()) {
                return Node::kBroken;
            }
            open_.push_back(name);
        }
        return Node::kOther;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<std::string_view> open_;   // the elements whose content is being read
    std::vector<std::string_view> names_;  // the attributes of the tag being read
    bool onlyDeclarations_ = true;         // of the nodes read so far
    Markup markup_;
};

// Writes an element with its attributes, text and elements below, and nothing else. Values are
// escaped so that every XML reader reads them as tinyxml2 did: markup characters as entities, and
// CR, TAB and LF as character references, since readers normalise them where they stand raw (the
// URDF parser's tinyxml2 reads a CR as a LF, a conforming reader reads all three in an attribute
// as spaces, and boost's reader keeps them).
class PlainWriter : public tinyxml2::XMLVisitor {
public:
    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* attribute) override {
        text_ += '<';
        text_ += element.Name();
        for (; attribute != nullptr; attribute = attribute->Next()) {
            text_ += ' ';
            text_ += attribute->Name();
            text_ += "=\"";
            writeEscaped(attribute->Value());
            text_ += '"';
        }
        text_ += element.NoChildren() ? "/>" : ">";
        return true;
    }
    bool VisitExit(const tinyxml2::XMLElement& element) override {
        if (!element.NoChildren()) {
            text_ += "</";
            text_ += element.Name();
            text_ += '>';
        }
        return true;
    }
    bool Visit(const tinyxml2::XMLText& text) override {
        writeEscaped(text.Value());  // a CDATA section's too
        return true;
    }

    std::string take() { return std::move(text_); }

private:
    void writeEscaped(const char* value) {
        for (const char* c = value; *c != '\0'; ++c) {
            switch (*c) {
                case '&': text_ += "&amp;"; break;
                case '<': text_ += "&lt;"; break;
                case '>': text_ += "&gt;"; break;
                case '"': text_ += "&quot;"; break;
                case '\r': text_ += "&#13;"; break;
                case '\t': text_ += "&#9;"; break;
                case '\n': text_ += "&#10;"; break;
                default: text_ += *c;
            }
        }
    }

    std::string text_;
};

}  // namespace

std::string plainXml(const tinyxml2::XMLElement& root) {
    PlainWriter writer;
    root.Accept(&writer);
    return writer.take();
}

Markup scanMarkup(std::string_view text) { return Tinyxml2Scan(text).run(); }

void refuseTooLarge(const std::string& path, const std::string& what, std::int64_t value, std::int64_t bound,
                    const char* unit) {
    throw std::invalid_argument(path + " is too large: " + what + std::to_string(value) + unit + ", and at most " +
                                std::to_string(bound) + " are accepted.");
}

std::string readDescription(std::istream& stream, const std::string& path) {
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

    const Markup markup = scanMarkup(text);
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

std::optional<std::string> readDescription(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    return readDescription(stream, path);
}

}  // namespace calvix::kinematics
