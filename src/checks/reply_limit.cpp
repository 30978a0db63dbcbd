/*
 * Puts a form's From through a chain of tests and counts the reply last, so an address refused
 * earlier uses up nothing of its limit. The permit carries the outcome from one call to the other:
 * a count in it means the reply may go, and giveBackReply() hands that same count to uncount().
 * Exceptions raised on the way are turned into text for the log.
 */
#include "checks/reply_limit.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "mail/address_check.hpp"

namespace {

constexpr const char* REPLY_RECORD_PREFIX = "reply";

}  // namespace

std::string replyRecordName(const std::string& recordKey, const std::string& envelopeAddress) {
    const std::size_t at = envelopeAddress.rfind('@');
    const std::string address =
        envelopeAddress.substr(0, at + 1) + lowerAsciiText(envelopeAddress.substr(at + 1));
    const std::array<char, 64> hex = sha256::hexOf(sha256::hmac(recordKey, address));
    return std::string(hex.begin(), hex.end());
}

ReplyPermit permitReply(const StateSettings& state, const ReplySettings& reply, const char* from,
                        std::int64_t nowMs, Deadline deadline) noexcept {
    ReplyPermit permit;
    try {
        if (from == nullptr) {
            permit.whyNot = "the form has no From";
            return permit;
        }
        // Caught on its own, or the outer handler would blame the reply limit for a bad address.
        try {
            permit.recipient = mail::envelopeAddress(from);
        } catch (const Exception&) {
            permit.whyNot = "its From is no valid address";
            return permit;
        }
        const std::string domain =
            lowerAsciiText(permit.recipient.substr(permit.recipient.rfind('@') + 1));
        // Whole names are compared: an entry "example.org" does not cover "mail.example.org".
        if (std::find(reply.notTo.begin(), reply.notTo.end(), domain) != reply.notTo.end()) {
            permit.whyNot = std::string("its From is of a domain of ") + REPLY_NOT_TO_SETTING;
            return permit;
        }
        permit.count = countInRecord(state, reply.limit, REPLY_RECORD_PREFIX,
                                     replyRecordName(reply.recordKey, permit.recipient),
                                     "its address", nowMs, deadline);
    } catch (const Exception& error) {
        // The null test matters, as a std::string cannot be built from a null pointer.
        permit.whyNot = error.failure() == Failure::tooMany
                            ? std::string("its address had its replies: ") +
                                  (error.logDetail() != nullptr ? error.logDetail() : "")
                            : "the reply limit cannot be counted: " + error.reasonText();
    } catch (...) {
        permit.whyNot = "the reply limit cannot be counted";
    }
    return permit;
}

std::string giveBackReply(const StateSettings& state, const ReplyPermit& permit,
                          Deadline deadline) noexcept {
    try {
        if (permit.count) {
            uncount(state, *permit.count, deadline);
        }
        return "";
    } catch (const Exception& error) {
        return "its count stays: " + error.reasonText();
    } catch (...) {
        return "its count stays";
    }
}
