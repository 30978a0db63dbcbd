/*
 * Runs the program once for a challenge, cuts the JSON body out of its output, solves it and puts
 * the payload into the caller's form.
 */
#include "support/e2e/solved_challenge.hpp"

#include <gtest/gtest.h>

#include "support/altcha_solver.hpp"
#include "support/e2e/program_runner.hpp"

FormFields withSolvedChallenge(FormFields form,
                               const std::vector<std::pair<std::string, std::string>>& settings) {
    ProgramRequest fetch = ProgramRequest::posting("");
    fetch.environment = settings;
    fetch.environment.insert(fetch.environment.end(),
                             {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "challenge"}});
    const ProgramRun run = runProgram(fetch);
    const std::string head = "Content-Type: application/json\r\nCache-Control: no-store\r\n\r\n";
    EXPECT_TRUE(run.output.starts_with(head)) << run.output << run.errorOutput;
    // EXPECT_TRUE records the failure but goes on, so this check keeps substr from running on
    // output without the expected head.
    if (!run.output.starts_with(head)) {
        return withField(std::move(form), "altcha", "");
    }
    return withField(std::move(form), "altcha",
                     payloadField(payloadJson(solveChallenge(run.output.substr(head.size())))));
}
