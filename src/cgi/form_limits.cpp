/*
 * Compares strictly, so a body of exactly maxBody bytes passes and one byte more raises the shared
 * tooLarge exception.
 */
#include "cgi/form_limits.hpp"

#include "base/errors.hpp"

void raiseFormTooLarge() {
    throw CGIException("The form is too large.", Failure::tooLarge);
}

void FormLimits::checkBody(std::uint64_t bytes) const {
    if (bytes > maxBody) {
        raiseFormTooLarge();
    }
}

void FormLimits::checkFields(std::uint64_t fields) const {
    if (fields > maxFields) {
        raiseFormTooLarge();
    }
}
