/*
 * Builds the Go and Move statement text from a destination, flags and options, refusing bad
 * arguments with std::invalid_argument. The head carries the verb, destination and modifier
 * keywords in a fixed order. optionsText appends the search expression, the parallel-processing
 * text between exclamation marks, and SYNC. Every user-supplied string is then checked for
 * characters that would break the quoted request.
 */
#include "epson/statements.hpp"

#include <stdexcept>

namespace epson {
namespace {

// A quote would close the quoted statement and a line break would start a second request,
// after which every reply would answer the wrong request; a NUL byte has no place in a request line.
void refuseStatementBreak(const std::string& name, const std::optional<std::string>& text) {
    // The length 4 is given explicitly so the embedded NUL is part of the set; built from the
    // literal alone, the string would stop before it.
    static const std::string breaking("\"\r\n\0", 4);
    // An absent option has nothing to check.
    if (text && text->find_first_of(breaking) != std::string::npos) {
        throw std::invalid_argument(name + " must not contain a double quote, CR, LF or NUL");
    }
}

std::string optionsText(const std::optional<std::string>& search_expression,
                        const std::optional<std::string>& parallel_processing, bool sync) {
    std::string text;
    if (search_expression) {
        // Present but empty is refused; it would leave a bare blank in the statement.
        if (search_expression->empty()) {
            throw std::invalid_argument("search_expression must not be empty");
        }
        text += " " + *search_expression;
    }
    if (parallel_processing) {
        if (parallel_processing->empty()) {
            throw std::invalid_argument("parallel_processing must not be empty");
        }
        // Example: "D1" appends " !D1!".
        text += " !" + *parallel_processing + "!";
    }
    if (sync) {
        text += " SYNC";
    }
    return text;
}

std::string finishStatement(const std::string& verb, const std::string& destination, const std::string& head,
                            const std::optional<std::string>& search_expression,
                            const std::optional<std::string>& parallel_processing, bool sync) {
    // Built before the break checks, so an empty option is reported before a quote or line break
    // in the destination.
    const std::string statement = head + optionsText(search_expression, parallel_processing, sync);
    refuseStatementBreak(verb + " destination", destination);
    refuseStatementBreak("search_expression", search_expression);
    refuseStatementBreak("parallel_processing", parallel_processing);
    return statement;
}

}  // namespace

std::string goStatement(const std::string& destination, bool cp, bool ljm,
                        const std::optional<int>& orientation_flag,
                        const std::optional<std::string>& search_expression,
                        const std::optional<std::string>& parallel_processing, bool sync) {
    if (destination.empty()) {
        throw std::invalid_argument("Go destination must not be empty");
    }
    // orientation_flag is written only after LJM, so without LJM it would be dropped; it is
    // refused instead.
    if (orientation_flag && !ljm) {
        throw std::invalid_argument("orientation_flag can only be used when LJM is enabled");
    }
    std::string head = "Go " + destination;
    if (cp) {
        head += " CP";
    }
    if (ljm) {
        head += " LJM";
        if (orientation_flag) {
            // Example: destination P1 with cp, ljm and flag 2 gives "Go P1 CP LJM 2".
            head += " " + std::to_string(*orientation_flag);
        }
    }
    return finishStatement("Go", destination, head, search_expression, parallel_processing, sync);
}

std::string moveStatement(const std::string& destination, bool rot, bool ecp, bool cp,
                          const std::optional<std::string>& search_expression,
                          const std::optional<std::string>& parallel_processing, bool sync) {
    if (destination.empty()) {
        throw std::invalid_argument("Move destination must not be empty");
    }
    // Example: P2 with rot and cp gives "Move P2 ROT CP"; adding sync gives "Move P2 ROT CP SYNC".
    std::string head = "Move " + destination;
    if (rot) {
        head += " ROT";
    }
    if (ecp) {
        head += " ECP";
    }
    if (cp) {
        head += " CP";
    }
    return finishStatement("Move", destination, head, search_expression, parallel_processing, sync);
}

}  // namespace epson
