// The program's entry: one process serves one form submission. Outside a web server, a
// command line runs the delivery command instead (delivery/deliver_command.hpp).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/os.hpp"
#include "cgi/form.hpp"
#include "cgi/text_stream.hpp"
#include "checks/content_scan.hpp"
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

// False when `name` is a setting's (it has the settings' prefix) and not among `setNames`,
// the settings that the environment holds, so that getenv would find nothing.
bool isSetIn(const std::vector<std::string>& setNames, const char* name) {
    const std::string_view wanted = name;
    if (!wanted.starts_with(SETTING_PREFIX) || !os::environmentNamesAreCaseSensitive()) {
        return true;
    }
    for (const std::string& setName : setNames) {
        if (setName == wanted) {
            return true;
        }
    }
    return false;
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
            os::commandArguments(argc, argv), environmentSettings(),
            os::environmentNames(SETTING_PREFIX),
            {.print = [](std::string_view text) { writeTo(stdout, text); },
             .log = [](std::string_view text) { writeTo(stderr, text); }},
            scannedAgain);
    }
    // The web server's configuration sets the operator's settings; a visitor's headers reach
    // the environment only as HTTP_* variables, so they cannot. A request looks up some forty
    // settings where a site sets a few: one pass over the environment finds the names that are
    // set, and only those are looked up, instead of forty walks of the whole environment.
    const std::vector<std::string> settingNames = os::environmentNames(SETTING_PREFIX);
    const RequestContext context{
        .contentLength = contentLength,
        .input = standardInput(),
        .output = standardOutput(),
        // Only a reference is captured: the lookup is made before anything may fail soundly,
        // so it must not allocate.
        .setting = [&settingNames](const char* name) -> const char* {
            return isSetIn(settingNames, name) ? environmentSetting(name) : nullptr;
        },
        .settingNames = settingNames,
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
