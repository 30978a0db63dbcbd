#include "checks/proof_of_work.hpp"

#include <cstring>
#include <optional>

#include "base/base64.hpp"
#include "base/errors.hpp"
#include "base/json_reader.hpp"
#include "base/os.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "cgi/form.hpp"
#include "checks/spent_challenges.hpp"

namespace {

constexpr std::size_t randomSaltBytes = 16;
constexpr std::string_view expiresParameter = "?expires=";
// The widget's payload is about 300 characters; anything much longer is no payload of it.
constexpr std::size_t maxPayloadSize = 2048;

std::string_view textOf(const std::array<char, 64>& hex) noexcept {
    return {hex.data(), hex.size()};
}

std::string hexOfBytes(const unsigned char* bytes, std::size_t size) {
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        appendHex(text, bytes[i], HexLetters::lower);
    }
    return text;
}

void fillRandom(unsigned char* buffer, int size) {
    if (!os::randomBytes(buffer, size)) {
        spamCheckNotMade("the system's random source failed", Failure::internal);
    }
}

// A uniform number below `bound`: random words at or above the largest multiple of `bound`
// are drawn again, so that no remainder is likelier than another.
std::uint64_t randomBelow(std::uint64_t bound) {
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
        unsigned char bytes[8];
        fillRandom(bytes, sizeof bytes);
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        if (word < limit) {
            return word % bound;
        }
    }
}

std::string challengeOf(std::string_view salt, std::string_view number) {
    sha256::Hasher hasher;
    hasher.add(salt);
    hasher.add(number);
    return std::string(textOf(sha256::hexOf(hasher.finish())));
}

std::string signatureOf(const ProofOfWork& settings, std::string_view challenge) {
    return std::string(textOf(sha256::hexOf(sha256::hmac(settings.key, challenge))));
}

bool isLowerHex(std::string_view text) noexcept {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The expiry second of a salt of exactly the issued shape: 32 lower-case hexadecimal digits,
// "?expires=", a decimal without leading zeros, '&', and nothing after it. Any other salt
// gives nothing, whatever a general parameter reader would make of it.
std::optional<std::int64_t> expiryOf(std::string_view salt) noexcept {
    const std::size_t randomDigits = 2 * randomSaltBytes;
    if (salt.size() <= randomDigits + expiresParameter.size() + 1 ||
        !isLowerHex(salt.substr(0, randomDigits)) ||
        salt.substr(randomDigits, expiresParameter.size()) != expiresParameter ||
        salt.back() != '&') {
        return std::nullopt;
    }
    const std::string_view digits =
        salt.substr(randomDigits + expiresParameter.size(),
                    salt.size() - randomDigits - expiresParameter.size() - 1);
    const LeadingDecimal expires = leadingDecimal(digits);
    if (expires.digits != digits.size() || digits.size() > 18 ||
        (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(expires.value);
}

// A whole number as JSON writes it: digits only (no sign, fraction or exponent), few enough
// for a browser's numbers to hold exactly.
bool isWholeNumber(std::string_view text) noexcept {
    return !text.empty() && text.size() <= 16 && leadingDecimal(text).digits == text.size();
}

const std::string& stringMember(const json::Value& payload, const char* name) {
    const json::Value* member = payload.member(name);
    const std::string* text = member != nullptr ? member->string() : nullptr;
    if (text == nullptr) {
        refuseAsSpam("the altcha payload lacks a string member it needs");
    }
    return *text;
}

// The payload's object, read strictly: only the widget's members, each of its kind.
json::Value payloadOf(std::string_view field) {
    if (field.size() > maxPayloadSize) {
        refuseAsSpam("the altcha field is too long");
    }
    const std::optional<std::string> decoded = base64::decoded(field);
    if (!decoded) {
        refuseAsSpam("the altcha field is not base64");
    }
    json::Value payload;
    try {
        payload = json::read(*decoded, json::Limits{.maxSize = maxPayloadSize, .maxDepth = 1});
    } catch (const JSONException&) {
        refuseAsSpam("the altcha field is not JSON");
    }
    const std::vector<json::Member>* members = payload.object();
    if (members == nullptr) {
        refuseAsSpam("the altcha payload is not an object");
    }
    for (const json::Member& member : *members) {
        const bool known = member.name == "algorithm" || member.name == "challenge" ||
                           member.name == "number" || member.name == "salt" ||
                           member.name == "signature" || member.name == "took";
        if (!known) {
            refuseAsSpam("the altcha payload has a member it may not have");
        }
    }
    if (const json::Value* took = payload.member("took"); took != nullptr && !took->number()) {
        refuseAsSpam("the altcha payload's took is not a number");
    }
    return payload;
}

// The one value of the form's "altcha" field.
std::string_view fieldOf(const ArgumentList& form) {
    const char* value = nullptr;
    for (int i = 0; i < form.count(); ++i) {
        if (std::strcmp(form.nameAt(i), PROOF_OF_WORK_FIELD) == 0) {
            if (value != nullptr) {
                refuseAsSpam("the form has two altcha fields");
            }
            value = form.valueAt(i);
        }
    }
    if (value == nullptr) {
        refuseAsSpam("the form has no altcha field");
    }
    return value;
}

}  // namespace

std::string issueChallenge(const ProofOfWork& settings, std::int64_t now) {
    unsigned char randomPart[randomSaltBytes];
    fillRandom(randomPart, sizeof randomPart);
    const std::string salt = hexOfBytes(randomPart, sizeof randomPart) +
                             std::string(expiresParameter) +
                             std::to_string(now + settings.lifetimeSeconds) + "&";
    const std::string challenge = challengeOf(salt, std::to_string(randomBelow(settings.cost)));
    // Every part is hexadecimal, digits or the salt's "?expires=&": nothing to escape.
    return "{\"algorithm\":\"SHA-256\",\"challenge\":\"" + challenge +
           "\",\"maxnumber\":" + std::to_string(settings.cost) + ",\"salt\":\"" + salt +
           "\",\"signature\":\"" + signatureOf(settings, challenge) + "\"}";
}

SpentSolution checkSolution(const ProofOfWork& settings, const ArgumentList& form, std::int64_t now,
                            const StateSettings* state, Deadline deadline) {
    const json::Value payload = payloadOf(fieldOf(form));
    if (stringMember(payload, "algorithm") != "SHA-256") {
        refuseAsSpam("the altcha algorithm is not SHA-256");
    }
    const std::string& salt = stringMember(payload, "salt");
    const std::optional<std::int64_t> expires = expiryOf(salt);
    if (!expires) {
        refuseAsSpam("the altcha salt is not one this program issues");
    }
    // A challenge that claims to live longer than the lifetime was not issued under it: its
    // spent file would be cleaned up while it still lived.
    if (*expires <= now || *expires > now + settings.lifetimeSeconds) {
        refuseAsSpam("the altcha challenge has expired");
    }
    const json::Value* number = payload.member("number");
    const std::string* numberText = number != nullptr ? number->numberText() : nullptr;
    if (numberText == nullptr || !isWholeNumber(*numberText)) {
        refuseAsSpam("the altcha number is not a whole number");
    }
    const std::string& challenge = stringMember(payload, "challenge");
    if (!sha256::equalInConstantTime(challengeOf(salt, *numberText), challenge)) {
        refuseAsSpam("the altcha number does not solve the challenge");
    }
    const std::string& signature = stringMember(payload, "signature");
    if (!sha256::equalInConstantTime(signatureOf(settings, challenge), signature)) {
        refuseAsSpam("the altcha signature is not this program's");
    }
    SpentChallenges spent =
        state != nullptr && state->redis
            ? SpentChallenges(*state->redis, state->prefix, settings.lifetimeSeconds, deadline)
            : SpentChallenges(settings.spentFolder, settings.lifetimeSeconds);
    spent.spend(signature);
    spent.cleanUp(now);
    return SpentSolution(std::move(spent), signature);
}
