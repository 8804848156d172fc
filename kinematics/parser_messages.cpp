#include "kinematics/parser_messages.hpp"

#include <algorithm>
#include <console_bridge/console.h>
#include <iostream>
#include <mutex>

namespace calvix::kinematics {

namespace {

// Where this thread's captured messages go; null when it captures none.
thread_local std::vector<ParserMessages::Message>* tCapture = nullptr;

// console_bridge has one output handler for the whole process. This one stands in while any thread
// captures: it keeps the messages of a thread that captures, and hands those of other threads to the
// handler it displaced. Captures run inside builds, which hold the interpreter lock while they parse,
// so today two never overlap; the count and the per-thread target keep overlapping captures on two
// threads apart all the same. console_bridge calls log() under its own mutex, and install() and
// uninstall() change the handler under it, so log() never sees `displaced_` change.
class CapturingHandler : public console_bridge::OutputHandler {
public:
    void log(const std::string& text, console_bridge::LogLevel level, const char* file, int line) override {
        if (tCapture != nullptr) {
            tCapture->push_back({static_cast<int>(level), text});
        } else if (displaced_ != nullptr) {
            displaced_->log(text, level, file, line);
        }
    }

    void install() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (captures_++ == 0) {
            // console_bridge keeps the handler it replaces as its "previous" one: this may be back.
            console_bridge::OutputHandler* current = console_bridge::getOutputHandler();
            if (current != this) {
                displaced_ = current;
                console_bridge::useOutputHandler(this);
            }
        }
    }

    void uninstall() {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A handler put in place meanwhile by other code stays.
        if (--captures_ == 0 && console_bridge::getOutputHandler() == this) {
            console_bridge::useOutputHandler(displaced_);
        }
    }

private:
    std::mutex mutex_;
    int captures_ = 0;
    console_bridge::OutputHandler* displaced_ = nullptr;
};

// Never destroyed: console_bridge may still point at it as its previous handler at exit.
CapturingHandler& capturingHandler() {
    static CapturingHandler* const handler = new CapturingHandler;
    return *handler;
}

bool sameMessage(const ParserMessages::Message& a, const ParserMessages::Message& b) {
    return a.level == b.level && a.text == b.text;
}

std::vector<ParserMessages::Message> distinct(const std::vector<ParserMessages::Message>& messages) {
    std::vector<ParserMessages::Message> kept;
    for (const auto& message : messages) {
        if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return sameMessage(k, message); })) {
            kept.push_back(message);
        }
    }
    return kept;
}

std::string joinedErrors(const std::vector<ParserMessages::Message>& messages) {
    std::string joined;
    for (const auto& message : distinct(messages)) {
        if (message.level >= console_bridge::CONSOLE_BRIDGE_LOG_ERROR) {
            joined += (joined.empty() ? " The URDF parser reports: " : "; ") + message.text;
        }
    }
    return joined;
}

// The line the parser logs last on dropping an element of a link ("Could not parse inertial element
// for Link [arm]"), after those that say why.
bool closesDroppedElement(const std::string& text) {
    return text.rfind("Could not parse ", 0) == 0 && text.find(" element for Link [") != std::string::npos;
}

}  // namespace

ParserMessages::ParserMessages() : enclosing_(tCapture) {
    capturingHandler().install();
    tCapture = &messages_;
}

ParserMessages::~ParserMessages() {
    tCapture = enclosing_;
    capturingHandler().uninstall();
    if (enclosing_ != nullptr) {
        try {
            enclosing_->insert(enclosing_->end(), messages_.begin(), messages_.end());
        } catch (...) {
            // Out of memory: the enclosing capture goes without them.
        }
    }
}

std::string ParserMessages::reason() const { return joinedErrors(messages_); }

std::string ParserMessages::reasonForDroppedElements(const std::string& link) const {
    const std::string visual = "Could not parse visual element for Link [" + link + "]";
    const std::string collision = "Could not parse collision element for Link [" + link + "]";
    std::vector<Message> forLink;
    std::vector<Message> pending;
    for (const auto& message : messages_) {
        pending.push_back(message);
        if (message.text == visual || message.text == collision) {
            forLink.insert(forLink.end(), pending.begin(), pending.end());
            pending.clear();
        } else if (closesDroppedElement(message.text)) {
            pending.clear();  // another link's, or an inertial element
        }
    }
    return joinedErrors(forLink);
}

void ParserMessages::print() const {
    static const char* const kLevels[] = {"Debug:   ", "Info:    ", "Warning: ", "Error:   "};
    for (const auto& message : distinct(messages_)) {
        const int level = std::clamp(message.level, 0, 3);
        std::ostream& out = level >= console_bridge::CONSOLE_BRIDGE_LOG_WARN ? std::cerr : std::cout;
        out << kLevels[level] << message.text << std::endl;
    }
}

}  // namespace calvix::kinematics
