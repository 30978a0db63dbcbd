#include "cgi/status_line.hpp"

#include "cgi/text_stream.hpp"

void writeStatus(TextOutput& out, const char* status) noexcept {
    out.write("Status: ");
    out.write(status);
    out.put('\n');
}
