// The proof-of-work spam check, as the altcha widget speaks it (its challenge protocol v1:
// SHA-256 and HMAC-SHA-256). The program issues a signed puzzle; the visitor's browser finds
// the number that solves it and posts the solution in the field "altcha"; the program checks
// the solution with one hash and one HMAC, and spends it, so that it is taken only once.
// No third party is asked anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "checks/spam_check.hpp"
#include "checks/spent_challenges.hpp"
#include "settings/proof_of_work_settings.hpp"
#include "settings/state_settings.hpp"

class ArgumentList;

// A solution that checkSolution took and spent, for the request that posted it.
class SpentSolution {
public:
    SpentSolution(SpentChallenges spent, std::string signature)
        : spent(std::move(spent)), signature(std::move(signature)) {}

    // Makes the solution good for one more form: for a form whose mail no server accepted
    // (refused, or the connection failed before the server's answer to its end), so that
    // the visitor's retry is taken. Never after a server accepted it, and at most once: a
    // replay of a mailed solution must stay refused. The contract and its safety against
    // other requests are SpentChallenges::giveBack's. False when it could not be given back.
    // Never raises.
    bool giveBack() const noexcept { return spent.giveBack(signature); }

private:
    SpentChallenges spent;
    std::string signature;
};

// A new challenge, as the widget fetches it:
//   {"algorithm":"SHA-256","challenge":HEX,"maxnumber":N,"salt":SALT,"signature":HEX}
// SALT is 16 random bytes in hexadecimal, "?expires=", the second at which the challenge
// ends (`now` plus the lifetime, seconds since 1970) and a closing '&', so that no digits can
// be moved between the random part and the number; the challenge is the SHA-256 of SALT and a
// random number below the cost, in decimal; the signature is the HMAC of the challenge's
// hexadecimal text under the key. Raises CGIException "The spam check could not be made."
// (500) when the system's random source fails.
std::string issueChallenge(const ProofOfWork& settings, std::int64_t now);

// Checks the solution that `form` carries and spends its challenge. The form must hold the
// field "altcha" exactly once; its value must be canonical base64 of a JSON object with the
// members algorithm "SHA-256", challenge, number (a whole number, in decimal), salt and
// signature, and no others but the widget's "took" (its solving time, a number, not used).
// The salt must have the shape issueChallenge gives it, with an end after `now` and no later
// than one lifetime after it; SHA-256 of salt and number must be the challenge; the HMAC of
// the challenge must be the signature (compared in constant time); and the challenge must not
// have been spent. Raises CGIException "The spam check failed." (403) when any of that does
// not hold, its log detail naming the check, and "The spam check could not be made." (500)
// when the spent folder cannot be written. The log detail never holds the key. Gives the
// solution as spent, which the request may give back while no server has accepted its mail.
// With a Redis `state` the challenge is spent there, within `deadline`.
SpentSolution checkSolution(const ProofOfWork& settings, const ArgumentList& form, std::int64_t now,
                            const StateSettings* state = nullptr, Deadline deadline = {});
