#include <gtest/gtest.h>

#include <string>

#include "mail/address_check.hpp"
#include "support/raised.hpp"

namespace {

const std::string invalidAddress = "A SMTP error happened: Invalid address.";

TEST(AddressCheck, PassesOnlyWhatTheLooseTestAllows) {
    struct Case {
        std::string address;
        bool passes;
    };
    const Case cases[] = {
        {"a@b.c", true},
        {"user@example.com", true},
        {"someone@example.info", true},
        {"ann@studio.online", true},
        {"team@example.photography", true},
        {"a@b." + std::string(63, 'x'), true},         // the longest DNS label
        {"a@b." + std::string(64, 'x'), false},        // one byte longer than any label
        {"a." + std::string(64, 'x') + "@b.c", true},  // only the part after the last '.'
        {"ab@c.", true},                               // an empty last part passes
        {"@.com", true},
        {"a.b@c", true},  // the last '.' may stand before the '@'
        {"first.lastname@example.com", true},
        {"a b@c.d", true},     // spaces are not tested
        {"a@b.", false},       // only 4 bytes
        {"abcd@efgh", false},  // no '.'
        {"abcde", false},      // no '@'
        {"", false},
        {"a@b.c\r\n", false},
        {"a@b.c\n", false},
        {"a\r@b.c", false},
        {"a@@b..c", true},                     // nothing counts the '@' or the '.'
        {"\x80\xff@\xe9.\xe0\xe1\xe2", true},  // any byte may stand anywhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(raisedMessage([&] { mail::checkAddress(c.address.c_str()); }),
                  c.passes ? nothingRaised : invalidAddress);
    }
}

}  // namespace
