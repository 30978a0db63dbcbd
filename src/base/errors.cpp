/*
 * Keeps an error's message and log detail as heap blocks that each object owns alone, so copying
 * duplicates them and the destructor frees both. Blocks are allocated without throwing: when
 * memory is short the text becomes null and no second exception starts. The derived constructors
 * pass their failure kind to the base and then store a fixed prefix joined to the inner text.
 */
#include "base/errors.hpp"

#include <cstring>
#include <new>

namespace {

// Returns a fresh copy of the concatenation, or null when memory runs out.
char* joinedCopy(const char* first, const char* second) noexcept {
    const std::size_t firstLength = std::strlen(first);
    const std::size_t secondLength = std::strlen(second);
    char* block = new (std::nothrow) char[firstLength + secondLength + 1];
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, first, firstLength);
    // The extra byte is the second text's terminator: "ab" and "c" need 2 + 1 + 1 = 4 bytes.
    std::memcpy(block + firstLength, second, secondLength + 1);
    return block;
}

// Replaces `held` with a copy of `text`, or with nothing when `text` is null or memory runs
// out. The copy is made before the old block goes, so a text taken from `held` survives.
void replaceText(char*& held, const char* text) noexcept {
    char* copy = text != nullptr ? joinedCopy("", text) : nullptr;
    delete[] held;
    held = copy;
}

}  // namespace

Exception::Exception(const Exception& other) noexcept
    : kind(other.kind), outlook(other.outlook), retryAfter(other.retryAfter) {
    // The member initializers have already set both pointers to null, so replaceText has nothing
    // to free here.
    replaceText(message, other.message);
    replaceText(detail, other.detail);
}

Exception& Exception::operator=(const Exception& other) noexcept {
    if (this != &other) {
        replaceText(message, other.message);
        replaceText(detail, other.detail);
        kind = other.kind;
        outlook = other.outlook;
        retryAfter = other.retryAfter;
    }
    return *this;
}

Exception::~Exception() {
    delete[] message;
    delete[] detail;
}

const char* Exception::getMessage() const noexcept {
    return message;
}

void Exception::setMessage(const char* text) noexcept {
    // Null is stored as an empty text, so getMessage() then gives "" and not null, unless memory
    // runs out.
    replaceText(message, text != nullptr ? text : "");
}

const char* Exception::logDetail() const noexcept {
    return detail;
}

std::string Exception::reasonText(const char* otherwise) const {
    // `otherwise` must not be null when no message is held, since a std::string is built from it.
    std::string reason = message != nullptr ? message : otherwise;
    if (detail != nullptr) {
        reason += std::string(" (") + detail + ")";
    }
    return reason;
}

void Exception::setLogDetail(const char* text) noexcept {
    replaceText(detail, text);
}

void Exception::setPrefixedMessage(const char* prefix, const char* inner) noexcept {
    // Joined before the old block is freed, so `inner` may point into the current message.
    char* copy = joinedCopy(prefix, inner != nullptr ? inner : "");
    delete[] message;
    message = copy;
}

CGIException::CGIException(const char* inner, Failure failure) noexcept : Exception(failure) {
    setPrefixedMessage("A CGI error happened: ", inner);
}

SMTPException::SMTPException(const char* inner, Failure failure) noexcept : Exception(failure) {
    setPrefixedMessage("A SMTP error happened: ", inner);
}

SocketException::SocketException(const char* inner, Failure failure) noexcept : Exception(failure) {
    setPrefixedMessage("A Socket error happened: ", inner);
}
