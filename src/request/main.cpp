// The program's entry: one process serves one form submission. The command line is not read.
#include <cstdlib>

#include "cgi/text_stream.hpp"
#include "request/request_flow.hpp"

int main() {
    prepareStandardStreams();
    const RequestContext context{std::getenv("CONTENT_LENGTH"), standardInput(), standardOutput()};
    return serveRequest(context);
}
