// The two replies to the browser, written through the text layer so that every line end
// reaches the web server as CR LF. Neither raises: a failed write is silent.
#pragma once

class TextOutput;

// "Location: " + location without its CR and LF bytes, then the empty line.
void writeRedirect(TextOutput& out, const char* location) noexcept;

// "Status: " + status ("400 Bad Request"), the header line that gives the web server the
// HTTP status of the reply. Every reply that carries one writes it first.
void writeStatus(TextOutput& out, const char* status) noexcept;

// A minimal HTML page. The title goes out unchanged, the text with '&', '<' and '>' escaped.
// Unless `cacheable`, the header block carries "Pragma: no-cache". A `status` other than null
// comes first, as writeStatus writes it; without one the web server answers 200.
void writePage(TextOutput& out, const char* title, const char* text, bool cacheable,
               const char* status = nullptr) noexcept;
