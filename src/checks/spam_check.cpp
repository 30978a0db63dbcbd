/*
 * Turns a spam check's outcome into an exception with a fixed text and a separate log detail.
 */
#include "checks/spam_check.hpp"

#include <string>

namespace {

[[noreturn]] void raise(const char* text, Failure failure, std::string_view detail) {
    CGIException error(text, failure);
    // A string_view need not end in NUL, so a terminated copy is passed.
    error.setLogDetail(std::string(detail).c_str());
    throw error;
}

}  // namespace

void refuseAsSpam(std::string_view detail) {
    raise(SPAM_CHECK_FAILED, Failure::refused, detail);
}

void spamCheckNotMade(std::string_view detail, Failure failure) {
    raise(SPAM_CHECK_NOT_MADE, failure, detail);
}
