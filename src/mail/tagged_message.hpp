// A finished mail marked after the fact, its bytes otherwise as they were: the Date, the
// Message-ID and the body stay, so that the mail that goes is the one a filter judged, and a
// mail kept in a store can be marked as well as one just made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/message.hpp"

namespace mail {

// `message` with `prefix` and a space before the text of its Subject field (a reader decodes
// the encoded-words after it as before), and `fields` right after that field, each its lines
// ended by CR LF, which the caller has made safe to send. The prefix goes on the field's first
// line; when that line would then pass 78 characters, the rest of it goes folded onto the next.
// A mail without a Subject gets one that holds the prefix alone. Raises std::bad_alloc only.
Message taggedMessage(const Message& message, std::string_view prefix,
                      const std::vector<std::string>& fields);

}  // namespace mail
