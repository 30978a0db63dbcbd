// What an operation raised, as text, so that a table of cases can hold the expected outcome.
#pragma once

#include <string>
#include <utility>

#include "base/errors.hpp"

// The stand-in for "returned normally" in such tables.
inline const std::string nothingRaised = "(nothing raised)";

// Runs action and gives the message of the Exception it raised, or nothingRaised.
template <typename Action>
std::string raisedMessage(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Exception& error) {
        const char* message = error.getMessage();
        return message != nullptr ? message : "(an error without text)";
    }
    return nothingRaised;
}
