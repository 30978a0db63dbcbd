#include <gtest/gtest.h>

#include <string>

#include "mail/address_check.hpp"
#include "support/error_texts.hpp"
#include "support/raised.hpp"

namespace {

const std::string invalidAddress = smtpError("Invalid address.");

TEST(AddressCheck, PassesOnlyWhatTheTestAllows) {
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
        {"ab@c.", false},                              // an empty last label
        {"@.com", false},                              // an empty local part and an empty label
        {"a.b@c", true},                               // the last '.' may stand before the '@'
        {"first.lastname@example.com", true},
        {"a b@c.d", false},    // a space ends an address on the wire
        {"a@b.", false},       // only 4 bytes
        {"abcd@efgh", false},  // no '.'
        {"abcde", false},      // no '@'
        {"", false},
        {"a@b.c\r\n", false},
        {"a@b.c\n", false},
        {"a\r@b.c", false},
        {"a@@b..c", false},  // two '@' and an empty label
        {"ann+forms@example.org", true},
        {"o'brien@example.org", true},
        {"ann@m\xc3\xbcller.de", true},  // a domain beyond ASCII, in UTF-8
        {"ann@m\xfc"
         "ller.de",
         false},                                // a domain beyond ASCII, not UTF-8
        {"\xc3\xa4nn@example.org", false},      // a local part beyond ASCII
        {"\x80\xff@\xe9.\xe0\xe1\xe2", false},  // bytes that are no UTF-8 at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(raisedMessage([&] { mail::checkAddress(c.address.c_str()); }),
                  c.passes ? nothingRaised : invalidAddress);
    }
}

// One address is one address: nothing in it may carry ESMTP parameters onto MAIL FROM or
// RCPT TO, a second address into a header, or a control byte onto the wire.
TEST(AddressCheck, AByteThatCouldEndOrSplitAnAddressIsRefused) {
    const std::string refused[] = {
        "ann@example.org> RET=FULL ENVID=x",
        "ann@example.org> NOTIFY=SUCCESS ORCPT=rfc822;eve@evil.test",
        "ann@example.net,eve@evil.test",
        "ann@example.net, eve@evil.test",
        "ann@example.net;eve@evil.test",
        "ann@example.org\f",
        "ann\x0b@example.org",
        "ann@example.org\x1f",
        "ann@example.org\x7f",
        "ann@exam\tple.org",
        "<ann@example.org>",
        "ann(x)@example.org",
        "\"ann\"@example.org",
        "ann@[192.0.2.1].org",
        "ann\\@example.org",
    };
    for (const std::string& address : refused) {
        SCOPED_TRACE(address);
        EXPECT_EQ(raisedMessage([&] { mail::checkAddress(address.c_str()); }), invalidAddress);
        EXPECT_EQ(raisedMessage([&] { mail::envelopeAddress(address.c_str()); }), invalidAddress);
    }
}

// An address is a dot-atom, one '@' and a host name: nothing else passes, however loosely it
// looks like one.
TEST(AddressCheck, OnlyADotAtomAtAHostNamePasses) {
    struct Case {
        std::string address;
        bool passes;
    };
    const Case cases[] = {
        {".a..b.@example.org", false},
        {".ann@example.org", false},
        {"ann.@example.org", false},
        {"a..b@example.org", false},
        {"a@b@example.org", false},
        {"a@b@m\xc3\xbc"
         "ller.de",
         false},
        {"Bank:ceo@evil.example", false},
        {"ann@example..org", false},
        {"ann@.example.org", false},
        {"ann@example.org.", false},
        {"ann@-example.org", false},
        {"ann@example-.org", false},
        {"ann@exa_mple.org", false},
        {"ann@exa!mple.org", false},
        {"ann@example.org:25", false},
        {"ann@" + std::string(64, 'x') + ".org", false},  // a label past 63 bytes
        {"ann@" + std::string(63, 'x') + ".org", true},
        {"ann@m\xc3\xbc"
         "ller-b\xc3\xa4"
         "cker.de",
         true},
        {"ann@m\xc3\xbc_ller.de", false},           // ASCII beside the UTF-8 that no label holds
        {"!#$%&'*+-/=?^_`{|}~@example.org", true},  // every atext character
        {"first.middle.last@ex-ample.co.uk", true},
        {"Ann.Lee@Example.ORG", true},
        {"1234@192.0.2.1", true},  // a host name of digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(raisedMessage([&] { mail::checkAddress(c.address.c_str()); }),
                  c.passes ? nothingRaised : invalidAddress);
    }
}

// The envelope and the headers carry a domain beyond ASCII as its A-label; SMTPUTF8 is not
// spoken, so no other form would be read right.
TEST(EnvelopeAddress, ADomainBeyondAsciiGoesAsItsALabel) {
    const struct {
        std::string typed;
        std::string sent;
    } cases[] = {
        {"ann@example.org", "ann@example.org"},
        {"Ann.Lee@Example.ORG", "Ann.Lee@Example.ORG"},  // ASCII stays byte for byte
        {"ann@m\xc3\xbcller.de", "ann@xn--mller-kva.de"},
        {"ann@b\xc3\xbc"
         "cher.m\xc3\xbcller.de",
         "ann@xn--bcher-kva.xn--mller-kva.de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(mail::envelopeAddress(c.typed.c_str()), c.sent);
    }
}

TEST(EnvelopeAddress, ADomainThatIsNoIdnaNameIsAnInvalidAddress) {
    std::string tooLongLabel;
    for (int i = 0; i < 60; ++i) {
        tooLongLabel += "\xc3\xbc";
    }
    const std::string refused[] = {
        "ann@" + tooLongLabel + ".de",  // its A-label would pass 63 bytes
        "ann@m\xfc"
        "ller.de",
    };
    for (const std::string& address : refused) {
        SCOPED_TRACE(address);
        EXPECT_EQ(raisedMessage([&] { mail::envelopeAddress(address.c_str()); }), invalidAddress);
    }
}

}  // namespace
