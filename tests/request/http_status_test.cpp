/*
 * Checks statusLineOf against a table that pairs each listed Failure value with the full status
 * line expected, code and reason phrase together; a row that differs is reported and the remaining
 * rows still run.
 */
#include <gtest/gtest.h>

#include <utility>

#include "request/http_status.hpp"

namespace {

TEST(HttpStatus, EachKindOfFailureHasItsStatusLine) {
    const std::pair<Failure, const char*> cases[] = {
        {Failure::badForm, "400 Bad Request"},
        {Failure::refused, "403 Forbidden"},
        {Failure::tooLarge, "413 Content Too Large"},
        {Failure::unsupportedType, "415 Unsupported Media Type"},
        {Failure::badGateway, "502 Bad Gateway"},
        {Failure::gatewayTimeout, "504 Gateway Timeout"},
        {Failure::internal, "500 Internal Server Error"},
    };
    for (const auto& [failure, line] : cases) {
        EXPECT_STREQ(statusLineOf(failure), line);
    }
}

}  // namespace
