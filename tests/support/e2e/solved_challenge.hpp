// A visitor's proof of work against the built program: fetch a challenge with GET ?challenge
// under the given settings, solve it (support/altcha_solver.hpp) and add the field.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"

// `form` with its "altcha" field holding a fresh challenge of the program run with `settings`,
// solved. A challenge that does not come is a test failure (and an empty field).
FormFields withSolvedChallenge(FormFields form,
                               const std::vector<std::pair<std::string, std::string>>& settings);
