#include "support/altcha_solver.hpp"

#include <stdexcept>

#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "base/sha256.hpp"

namespace {

std::string stringOf(const json::Value& object, const char* name) {
    const json::Value* member = object.member(name);
    if (member == nullptr || member->string() == nullptr) {
        throw std::runtime_error(std::string("the challenge has no string ") + name);
    }
    return *member->string();
}

}  // namespace

AltchaSolution solveChallenge(const std::string& challengeJson) {
    const json::Value challenge = json::read(challengeJson);
    const json::Value* maxnumber = challenge.member("maxnumber");
    if (maxnumber == nullptr || !maxnumber->number()) {
        throw std::runtime_error("the challenge has no maxnumber");
    }
    AltchaSolution solution{stringOf(challenge, "algorithm"), stringOf(challenge, "challenge"), 0,
                            stringOf(challenge, "salt"), stringOf(challenge, "signature")};
    const auto most = static_cast<std::uint64_t>(*maxnumber->number());
    for (std::uint64_t number = 0; number <= most; ++number) {
        const auto hex = sha256::hexOf(sha256::hash(solution.salt + std::to_string(number)));
        if (std::string(hex.data(), hex.size()) == solution.challenge) {
            solution.number = number;
            return solution;
        }
    }
    throw std::runtime_error("no number up to maxnumber solves the challenge");
}

std::string payloadJson(const AltchaSolution& solution) {
    return "{\"algorithm\":\"" + solution.algorithm + "\",\"challenge\":\"" + solution.challenge +
           "\",\"number\":" + std::to_string(solution.number) + ",\"salt\":\"" + solution.salt +
           "\",\"signature\":\"" + solution.signature + "\",\"took\":12}";
}

std::string payloadField(const std::string& json) {
    return base64::encoded(json);
}
