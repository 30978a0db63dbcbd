// The operator's own error page: an HTML file in the site's look, read when an error is to be
// shown and not before, so that a request that succeeds never opens it. Each "{{message}}" in
// it takes the error's text, escaped as the program's own page escapes it (writeOperatorPage,
// cgi/reply.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes the page may hold: a page, not a site.
inline constexpr std::size_t OPERATOR_PAGE_LIMIT = 64 * 1024;

// Where the error's text goes; every one of them takes it.
inline constexpr std::string_view MESSAGE_PLACEHOLDER = "{{message}}";

// The page as read, or why it cannot be used.
struct OperatorPage {
    // The file's bytes with each CR LF made one LF, since the text layer writes every LF as
    // CR LF: a page saved with either line end goes out with CR LF.
    std::string html;
    // Empty when the page can be used; else why not, for the operator's log, naming the path
    // and never what the file holds: "<path> does not exist: <system's reason>", "<path>
    // cannot be read: <system's reason>", "<path> is not a file", "<path> is larger than
    // 64 KiB".
    std::string fault;
};

// Reads the page at `path` (through base/os.hpp). Raises std::bad_alloc.
OperatorPage readOperatorPage(const std::string& path);
