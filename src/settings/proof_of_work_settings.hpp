// The operator's settings of the proof-of-work check (checks/proof_of_work.hpp):
//   FORMLETTER_POW_KEY_FILE  a file whose first line is the HMAC key, at least 32 bytes; it
//                            turns the check on
//   FORMLETTER_POW_SPENT     the folder of spent challenges; required with the key, unless
//                            FORMLETTER_STATE holds them (settings/state_settings.hpp)
//   FORMLETTER_POW_COST      the puzzle's maxnumber, 1 to 2^53 (100000)
//   FORMLETTER_POW_MINUTES   how long a challenge lives, 1 to 1440 (20)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class SettingReader;

// The field that carries the widget's solution: base64 of a JSON object.
inline constexpr const char* PROOF_OF_WORK_FIELD = "altcha";

struct ProofOfWork {
    // The defaults of FORMLETTER_POW_COST and FORMLETTER_POW_MINUTES.
    static constexpr std::uint64_t DEFAULT_COST = 100000;
    static constexpr std::int64_t DEFAULT_LIFETIME_SECONDS = 20 * 60;

    std::string key;          // the HMAC key: the secret, never shown anywhere
    std::string spentFolder;  // where spent challenges are remembered (checks/spent_challenges.hpp)
    std::uint64_t cost = DEFAULT_COST;  // the puzzle's maxnumber: the number lies below it
    std::int64_t lifetimeSeconds = DEFAULT_LIFETIME_SECONDS;
};

inline constexpr const char* POW_KEY_FILE_SETTING = "FORMLETTER_POW_KEY_FILE";
inline constexpr const char* POW_SPENT_SETTING = "FORMLETTER_POW_SPENT";
inline constexpr const char* POW_COST_SETTING = "FORMLETTER_POW_COST";
inline constexpr const char* POW_MINUTES_SETTING = "FORMLETTER_POW_MINUTES";

// The check the settings describe, or none when FORMLETTER_POW_KEY_FILE is absent or empty.
// Raises the settings error ("A CGI error happened: The operator settings are not valid.", 500)
// whose log detail names the setting and the reason: a key file that fails the rules of a secret
// file (settings/setting_reader.hpp), a key shorter than 32 bytes, no spent folder (nor
// FORMLETTER_STATE), a spent folder beside FORMLETTER_STATE, or one that is not there (its path and
// the system's reason in the detail), a cost or lifetime that is not a number in its range, or any
// of the other three set without the key.
std::optional<ProofOfWork> proofOfWorkFromSettings(const SettingReader& settings);
