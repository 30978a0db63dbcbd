/*
 * Keeps each error's text as a heap copy that the error alone owns. The texts are built by
 * joinedCopy, which returns null instead of throwing, so raising or copying an error cannot itself
 * raise. The derived constructors only add their prefix through setPrefixedMessage.
 */
#include "request/errors.hpp"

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
    // The extra byte is the terminator of `second`: "ab" and "c" fill a block of 4.
    std::memcpy(block + firstLength, second, secondLength + 1);
    return block;
}

}  // namespace

Exception::Exception(const Exception& other) noexcept {
    if (other.message != nullptr) {
        setMessage(other.message);
    }
}

Exception& Exception::operator=(const Exception& other) noexcept {
    if (this != &other) {
        // Handled apart because setMessage(nullptr) stores an empty text, which is not the same as
        // holding none.
        if (other.message != nullptr) {
            setMessage(other.message);
        } else {
            delete[] message;
            message = nullptr;
        }
    }
    return *this;
}

Exception::~Exception() {
    delete[] message;
}

const char* Exception::getMessage() const noexcept {
    return message;
}

// The copy is made before the old block goes, so a text taken from this very error survives.
void Exception::setMessage(const char* text) noexcept {
    char* copy = joinedCopy("", text != nullptr ? text : "");
    delete[] message;
    message = copy;
}

// Copies before it deletes, so `inner` may point into this error's own text. `prefix` must not be
// null.
void Exception::setPrefixedMessage(const char* prefix, const char* inner) noexcept {
    char* copy = joinedCopy(prefix, inner != nullptr ? inner : "");
    delete[] message;
    message = copy;
}

CGIException::CGIException(const char* inner) noexcept {
    setPrefixedMessage("A CGI error happened: ", inner);
}

SMTPException::SMTPException(const char* inner) noexcept {
    setPrefixedMessage("A SMTP error happened: ", inner);
}

SocketException::SocketException(const char* inner) noexcept {
    setPrefixedMessage("A Socket error happened: ", inner);
}
