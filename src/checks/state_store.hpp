// The one way the checks talk to a Redis state (settings/state_settings.hpp): one connection
// for one command, within at most STATE_STORE_MS of the request's deadline. A store that is
// down, slow, refuses AUTH or answers anything unexpected fails closed, as every spam check
// does.
#pragma once

#include <string>
#include <vector>

#include "base/deadline.hpp"
#include "settings/state_settings.hpp"
#include "store/resp_reply.hpp"

// The most of the request's time that one use of the state may take.
inline constexpr int STATE_STORE_MS = 2000;

// The deadline of one use of the state within the request's `deadline`.
Deadline stateDeadline(Deadline deadline) noexcept;

// Runs `words` on `redis` by `deadline` and gives the reply, which is never an error reply.
// Raises CGIException "The spam check could not be made." (checks/spam_check.hpp), 504 once
// the deadline has passed and 502 for any other fault, whose log detail names the store
// ("the state redis://host:port/db") and the reason, never the password.
resp::Reply callState(const RedisEndpoint& redis, const std::vector<std::string>& words,
                      Deadline deadline);

// Raises the same error for a reply that `redis` gave but the caller cannot take.
[[noreturn]] void unexpectedState(const RedisEndpoint& redis, const std::string& what);
