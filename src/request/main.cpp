// The program's entry: one process serves one form submission. Outside a web server, a
// command line runs the delivery command instead (delivery/deliver_command.hpp).
#include <cstdio>

#include "base/os.hpp"
#include "cgi/form.hpp"
#include "cgi/text_stream.hpp"
#include "delivery/deliver_command.hpp"
#include "request/request_flow.hpp"
#include "settings/known_settings.hpp"
#include "settings/setting_reader.hpp"

namespace {

// A variable of the web server's as UTF-8 text (os::environmentText): what no text was in it
// reads as U+FFFD, which matches no setting's value.
const char* variable(const char* name) {
    return os::environmentText(name).value;
}

void writeTo(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    const char* contentLength = variable("CONTENT_LENGTH");
    os::prepareMemory(contentLength != nullptr ? CGI::lengthFrom(contentLength) : 0);
    os::prepareStandardStreams();
    // Under a web server every argument is ignored: Apache passes the words of a query
    // without '=' as arguments (RFC 3875, section 4.4), which any visitor may write.
    if (argc > 1 && variable("GATEWAY_INTERFACE") == nullptr &&
        variable("REQUEST_METHOD") == nullptr) {
        return delivery::runCommandLine(
            {argv + 1, argv + argc}, environmentSettings(), os::environmentNames(SETTING_PREFIX),
            {.print = [](std::string_view text) { writeTo(stdout, text); },
             .log = [](std::string_view text) { writeTo(stderr, text); }});
    }
    // The web server's configuration sets the operator's settings; a visitor's headers reach
    // the environment only as HTTP_* variables, so they cannot.
    const RequestContext context{
        .contentLength = contentLength,
        .input = standardInput(),
        .output = standardOutput(),
        .setting = environmentSettings(),
        .settingNames = os::environmentNames(SETTING_PREFIX),
        .contentType = variable("CONTENT_TYPE"),
        .accept = variable("HTTP_ACCEPT"),
        // The web server keeps what a CGI program writes to standard error in its error log.
        .errorLog =
            [](std::string_view line) {
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
            },
        .method = variable("REQUEST_METHOD"),
        .query = variable("QUERY_STRING"),
        .origin = variable("HTTP_ORIGIN"),
        .referer = variable("HTTP_REFERER"),
        .requestedHeaders = variable("HTTP_ACCESS_CONTROL_REQUEST_HEADERS"),
        .remoteAddress = variable("REMOTE_ADDR"),
        // A web server that reads standard error through a pipe writes each line with its
        // own time (Apache's mod_cgi, nginx through fcgiwrap); one that hands the program its
        // log file (Apache's mod_cgid, lighttpd) writes the bytes bare.
        .logsTime = [] { return !os::standardErrorIsPipe(); }};
    return serveRequest(context);
}
