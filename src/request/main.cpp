// The program's entry: one process serves one form submission. The command line is not read.
#include <cstdio>
#include <cstdlib>

#include "base/os.hpp"
#include "cgi/form.hpp"
#include "cgi/text_stream.hpp"
#include "request/request_flow.hpp"
#include "settings/known_settings.hpp"

int main() {
    const char* contentLength = std::getenv("CONTENT_LENGTH");
    os::prepareMemory(contentLength != nullptr ? CGI::lengthFrom(contentLength) : 0);
    os::prepareStandardStreams();
    // The web server's configuration sets the operator's settings; a visitor's headers reach
    // the environment only as HTTP_* variables, so they cannot.
    const RequestContext context{
        .contentLength = contentLength,
        .input = standardInput(),
        .output = standardOutput(),
        .setting = [](const char* name) -> const char* { return std::getenv(name); },
        .settingNames = os::environmentNames(SETTING_PREFIX),
        .contentType = std::getenv("CONTENT_TYPE"),
        .accept = std::getenv("HTTP_ACCEPT"),
        // The web server keeps what a CGI program writes to standard error in its error log.
        .errorLog =
            [](std::string_view line) {
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
            },
        .method = std::getenv("REQUEST_METHOD"),
        .query = std::getenv("QUERY_STRING"),
        .origin = std::getenv("HTTP_ORIGIN"),
        .referer = std::getenv("HTTP_REFERER"),
        .requestedHeaders = std::getenv("HTTP_ACCESS_CONTROL_REQUEST_HEADERS"),
        .remoteAddress = std::getenv("REMOTE_ADDR"),
        // A web server that reads standard error through a pipe writes each line with its
        // own time (Apache's mod_cgi, nginx through fcgiwrap); one that hands the program its
        // log file (Apache's mod_cgid, lighttpd) writes the bytes bare.
        .logsTime = [] { return !os::standardErrorIsPipe(); }};
    return serveRequest(context);
}
