// The replies to the browser, written through the text layer so that every line end
// reaches the web server as CR LF. Neither raises: a failed write is silent. Each writer of a
// whole answer hands all of it over in one write before it returns, so the web server has the
// answer before the program goes on (to the mail server's goodbye, say), and wakes once for it.
#pragma once

#include <string>
#include <string_view>

#include "cgi/status_line.hpp"

class TextOutput;

// The redirect target as writeRedirect writes it: `location` without its CR and LF bytes,
// handed to `take` as the runs between them, in order, so that nothing is copied. Both the
// writer and the operator's check of the target read it through this one rule.
template <typename Take>
void forEachRunOfRedirectTarget(std::string_view location, Take&& take) {
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < location.size(); ++i) {
        if (location[i] == '\r' || location[i] == '\n') {
            take(location.substr(runStart, i - runStart));
            runStart = i + 1;
        }
    }
    take(location.substr(runStart));
}

// The same target as one text. Raises std::bad_alloc when memory runs out.
std::string redirectTarget(std::string_view location);

// "Location: " + the redirect target of `location`, then the empty line. An `allowOrigin`
// other than empty comes first, as writeAllowOrigin (cgi/cors.hpp) writes it; so for
// writePage and the JSON answers.
void writeRedirect(TextOutput& out, const char* location,
                   std::string_view allowOrigin = {}) noexcept;

// A minimal HTML page. The title goes out unchanged, the text with '&', '<' and '>' escaped.
// Unless `cacheable`, the header block carries "Pragma: no-cache". A `status` other than null
// comes first, as writeStatus writes it; without one the web server answers 200. A
// `retryAfterSeconds` above 0 follows it as "Retry-After: <seconds>" (writeRetryAfter).
void writePage(TextOutput& out, const char* title, const char* text, bool cacheable,
               const char* status = nullptr, std::string_view allowOrigin = {},
               long retryAfterSeconds = 0) noexcept;

// The operator's page (cgi/operator_page.hpp) in place of writePage's document: the same
// header block as writePage writes for a cacheable page with these arguments, then `html` as
// it stands, each MESSAGE_PLACEHOLDER in it replaced by `text` escaped as writePage escapes
// it. The replaced text is not looked at again, so a placeholder that a form's value brings
// stays text.
void writeOperatorPage(TextOutput& out, std::string_view html, const char* text,
                       const char* status = nullptr, std::string_view allowOrigin = {},
                       long retryAfterSeconds = 0) noexcept;
