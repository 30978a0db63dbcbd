// The two figures of the form's SMTP dialogue that callers above the session also name: the
// server's port and how long any reply may take.
#pragma once

namespace mail {

inline constexpr int SMTP_PORT = 25;
inline constexpr int REPLY_TIMEOUT_MS = 60000;

}  // namespace mail
