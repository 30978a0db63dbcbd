// The header lines of cross-origin answers (CORS), which let a script on another site read
// what this program answers. Which origins may have them is the operator's choice
// (checks/origins.hpp); these writers only say it. None raises: a failed write is silent.
#pragma once

#include <string_view>

class TextOutput;

// "Access-Control-Allow-Origin: " + origin and "Vary: Origin", each on its own line; nothing
// when `origin` is empty. Never "*", and never a credentials line: the form needs no cookie.
// A part of an answer: it goes with the flush of the writer that calls it.
void writeAllowOrigin(TextOutput& out, std::string_view origin) noexcept;

// The whole answer to a preflight (an OPTIONS request) from `origin`, which must be allowed:
// "Status: 204 No Content", the two lines of writeAllowOrigin,
// "Access-Control-Allow-Methods: POST", "Access-Control-Allow-Headers: " + those of the
// requested headers (the Access-Control-Request-Headers text: names separated by commas, in
// any letter case) that are Accept, Content-Type or X-Requested-With, each once, in the order
// asked and joined by ", " (the line is left out when there are none),
// "Access-Control-Max-Age: 7200", then the empty line. A null `requestedHeaders` asks for none.
void writePreflightAnswer(TextOutput& out, std::string_view origin,
                          const char* requestedHeaders) noexcept;
