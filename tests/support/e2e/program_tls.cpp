#include "support/e2e/program_tls.hpp"

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"

bool programSpeaksTLS() {
    static const bool speaks = [] {
        ProgramRequest request = ProgramRequest::posting(formBody(
            {{"To", "to@example.org"}, {"From", "from@example.org"}, {"File", "/thanks.html"}}));
        request.environment = {{"FORMLETTER_RELAY", "127.0.0.1:1"},
                               {"FORMLETTER_RELAY_TLS", "starttls"}};
        const ProgramRun run = runProgram(request);
        return run.output.find("The relay settings are not valid.") == std::string::npos;
    }();
    return speaks;
}
