// The visitor's side of the proof-of-work check, as the altcha widget does it: read the
// challenge, try every number from 0 to maxnumber until SHA-256 of salt and number is the
// challenge, and post base64 of the JSON solution in the field "altcha".
#pragma once

#include <cstdint>
#include <string>

struct AltchaSolution {
    std::string algorithm;
    std::string challenge;
    std::uint64_t number = 0;
    std::string salt;
    std::string signature;
};

// Solves the challenge JSON that the program issued. Raises std::runtime_error when it is not
// one, or when no number up to maxnumber solves it.
AltchaSolution solveChallenge(const std::string& challengeJson);

// {"algorithm":...,"challenge":...,"number":N,"salt":...,"signature":...,"took":12}, the
// widget's payload with its members in the widget's order.
std::string payloadJson(const AltchaSolution& solution);

// The field's value: base64 of the payload JSON.
std::string payloadField(const std::string& json);
