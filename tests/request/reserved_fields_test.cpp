#include <gtest/gtest.h>

#include "request/request_flow.hpp"

namespace {

TEST(ReservedFields, OnlyTheSevenSteeringNamesWrittenExactlyAreReserved) {
    const std::pair<const char*, bool> cases[] = {
        {"Subject", true},  {"File", true},      {"SMTP", true},     {"To", true},
        {"From", true},     {"ToName", true},    {"FromName", true}, {"", false},
        {"smtp", false},    {"subject", false},  {"TO", false},      {"SMTP ", false},
        {" To", false},     {"T", false},        {"Fro", false},     {"FromNam", false},
        {"ToNames", false}, {"FileName", false}, {"Name", false},    {"Subject\r", false},
    };
    for (const auto& [name, reserved] : cases) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_EQ(isReservedField(name), reserved);
    }
}

}  // namespace
