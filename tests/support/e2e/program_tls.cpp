/*
 * Finds out what the built program supports by running it with chosen relay settings and searching
 * its output for the refusal message. Both probes share one helper and keep their answer in a
 * function-local static, so later calls run nothing.
 */
#include "support/e2e/program_tls.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"

namespace {

namespace fs = std::filesystem;

// Whether the program takes these relay settings, for a relay where nothing listens.
bool takesRelaySettings(std::vector<std::pair<std::string, std::string>> settings) {
    ProgramRequest request = ProgramRequest::posting(formBody(
        {{"To", "to@example.org"}, {"From", "from@example.org"}, {"File", "/thanks.html"}}));
    request.environment = {{"FORMLETTER_RELAY", "127.0.0.1:1"}};
    request.environment.insert(request.environment.end(), settings.begin(), settings.end());
    const ProgramRun run = runProgram(request);
    // Any other outcome counts as taken, a failed connection to port 1 included. If the program's
    // wording changed, this would return true for refused settings too.
    return run.output.find("The relay settings are not valid.") == std::string::npos;
}

}  // namespace

bool programSpeaksTLS() {
    static const bool speaks = takesRelaySettings({{"FORMLETTER_RELAY_TLS", "starttls"}});
    return speaks;
}

bool programChecksFileModes() {
    static const bool checks = [] {
        std::random_device random;
        const fs::path file =
            fs::temp_directory_path() / ("formletter-shared-password-" + std::to_string(random()));
        // The unnamed stream is closed at the end of this statement, so the password is in the
        // file before the program runs.
        std::ofstream(file) << "secret\n";
        // Sets mode 0644 explicitly, as the umask could otherwise have withheld the read bit for
        // others that this probe depends on.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
        const bool taken = takesRelaySettings({{"FORMLETTER_RELAY_TLS", "starttls"},
                                               {"FORMLETTER_RELAY_USER", "fay"},
                                               {"FORMLETTER_RELAY_PASSWORD_FILE", file.string()}});
        std::error_code ignored;
        fs::remove(file, ignored);
        return !taken;
    }();
    return checks;
}
