// The HTTP status that answers each kind of failure: the base's errors say what failed, and
// only the request flow, which answers the web server, knows HTTP.
#pragma once

#include "base/errors.hpp"

// The status as a CGI "Status:" header gives it, code and reason: "400 Bad Request".
const char* statusLineOf(Failure failure) noexcept;
