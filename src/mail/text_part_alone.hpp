// A finished mail without its files, for a reader that takes only so many bytes: a content
// scanner scores the words a visitor typed, and a large file would keep it from scoring any.
#pragma once

#include "mail/message.hpp"

namespace mail {

// `message` with the same envelope and header fields, and of a multipart body (its
// Content-Type multipart/..., its boundary quoted or not) only the first part, the text that
// mail::MessageBuilder puts first, closed by the boundary's last delimiter. A mail that is not
// multipart, or whose first part has no delimiter after it, is given back as it is. Raises
// std::bad_alloc only.
Message textPartAlone(const Message& message);

}  // namespace mail
