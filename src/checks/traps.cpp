/*
 * Matches a form's field names against the operator's trap list, stopping at the first filled one;
 * with an empty list the form is not walked.
 */
#include "checks/traps.hpp"

#include "base/text.hpp"
#include "cgi/form.hpp"
#include "settings/policy.hpp"

bool isTrapField(const OperatorPolicy& policy, const char* name) noexcept {
    const std::string_view wanted(name);
    return !policy.trapList().empty() &&
           anyListEntry(policy.trapList(),
                        [wanted](std::string_view entry) { return entry == wanted; });
}

const char* filledTrap(const OperatorPolicy& policy, const ArgumentList& form) noexcept {
    if (policy.trapList().empty()) {
        return nullptr;
    }
    for (int i = 0; i < form.count(); ++i) {
        const char* name = form.nameAt(i);
        // Only the empty string counts as unfilled: a value of one space springs the trap.
        if (*form.valueAt(i) != '\0' && isTrapField(policy, name)) {
            return name;
        }
    }
    return nullptr;
}
