// What every spam check (the CAPTCHA, checks/captcha.hpp; the proof of work,
// checks/proof_of_work.hpp) raises when it refuses a form or cannot decide. Each comes after
// "A CGI error happened: "; the log detail says which check and why, never a secret.
#pragma once

#include <string_view>

#include "base/errors.hpp"

inline constexpr const char* SPAM_CHECK_FAILED = "The spam check failed.";
inline constexpr const char* SPAM_CHECK_NOT_MADE = "The spam check could not be made.";

// Raises CGIException SPAM_CHECK_FAILED (403) with `detail` for the log.
[[noreturn]] void refuseAsSpam(std::string_view detail);

// Raises CGIException SPAM_CHECK_NOT_MADE with `detail` for the log, as `failure`: 500 when
// the fault is this host's, 502 or 504 when the provider's.
[[noreturn]] void spamCheckNotMade(std::string_view detail, Failure failure);
